// ARIA: block cipher vectors, the text engine and the debug printers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DoZA/Aria/Aria.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;

namespace {

// One example of RFC 5794 appendix A, with the key-size code that selects its
// key length in DoZA's mapping words.
struct AriaExample {
    Bytes key, plain;
    std::string cipher;
    int bits;
    int rounds;
    uint32_t keySizeCode;
    std::string where;
};

std::vector<AriaExample> rfc5794()
{
    std::vector<AriaExample> out;
    for (const VFTest::Vector& v : VFTest::ReadVectors(VF_CRYPTO_VECTORS "/rfc5794-aria.vec").vectors) {
        AriaExample e{v.Hex("Key"), v.Hex("Plain"), ToHex(v.Hex("Cipher")), 0, int(v.Number("Rounds")), 0, v.Where()};
        e.bits = int(e.key.size() * 8);
        e.keySizeCode = e.bits == 128 ? 192 : e.bits == 192 ? 224 : 240;
        out.push_back(e);
    }
    return out;
}

TEST(AriaCipher, Rfc5794KeySetupAndBlocks)
{
    const std::vector<AriaExample> examples = rfc5794();
    ASSERT_EQ(examples.size(), 3u);
    for (const auto& c : examples) {
        const Bytes& key = c.key;
        const Bytes& plain = c.plain;
        uint8_t ek[ARIA_ROUND_KEY_BYTES], dk[ARIA_ROUND_KEY_BYTES];
        ASSERT_EQ(EncKeySetup(key.data(), ek, c.bits), c.rounds) << c.where;
        ASSERT_EQ(DecKeySetup(key.data(), dk, c.bits), c.rounds) << c.where;
        uint8_t out[16], back[16];
        Crypt(plain.data(), c.rounds, ek, out);
        EXPECT_EQ(ToHex(out, 16), c.cipher) << c.where;
        Crypt(out, c.rounds, dk, back);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << c.where;
        // Decryption keys: the first and last are the encryption keys swapped.
        EXPECT_EQ(memcmp(dk, ek + 16 * c.rounds, 16), 0);
        EXPECT_EQ(memcmp(dk + 16 * c.rounds, ek, 16), 0);
    }
    uint8_t rk[ARIA_ROUND_KEY_BYTES];
    const Bytes key(32, 1);
    EXPECT_EQ(EncKeySetup(key.data(), rk, 160), 0);
    EXPECT_EQ(DecKeySetup(key.data(), rk, 64), 0);
}

// Texts without zero bytes: the engine adds the terminator and the padding, which
// the test adds itself for openssl.
TEST(AriaEngine, TextsMatchOpensslEcbAndDecryptBackToTheirLength)
{
    for (const auto& c : rfc5794()) {
        const Bytes key = pattern(size_t(c.bits / 8), uint32_t(c.bits));
        for (uint32_t len : {0u, 1u, 15u, 16u, 17u, 40u}) {
            Bytes text = pattern(len, len + 1);
            for (auto& b : text) b = uint8_t(b | 1); // no zero bytes
            const uint32_t blocks = len / 16 + 1;
            Bytes padded = text;
            padded.resize(blocks * 16, 0);
            const std::string cipher = "-aria-" + std::to_string(c.bits) + "-ecb";
            const Bytes expect =
                VFTest::OracleBytes(VFTest::Openssl({"enc", cipher, "-nopad", "-K", ToHex(key)}, padded));

            ARIA_CTX enc{};
            ASSERT_EQ(ARIA_Init(c.keySizeCode, &enc, key.data(), ARIA_OP_ENCRYPT), 0);
            EXPECT_EQ(enc.rounds, c.rounds);
            Bytes out(blocks * 16, 0xEE);
            uint32_t outLen = 0;
            ASSERT_EQ(ARIA_Update(nullptr, &enc, text.data(), len, out.data(), &outLen, ARIA_OP_ENCRYPT), 0);
            EXPECT_EQ(outLen, blocks * 16) << len;
            EXPECT_EQ(ToHex(out), ToHex(expect)) << c.bits << " len " << len;
            EXPECT_EQ(ARIA_Final(nullptr, &enc), 0);

            ARIA_CTX dec{};
            ASSERT_EQ(ARIA_Init(c.keySizeCode, &dec, key.data(), ARIA_OP_DECRYPT), 0);
            Bytes back(out.size(), 0xEE);
            ASSERT_EQ(ARIA_Update(nullptr, &dec, out.data(), outLen, back.data(), &outLen, ARIA_OP_DECRYPT), 0);
            EXPECT_EQ(outLen, len);
            EXPECT_EQ(ToHex(back.data(), len), ToHex(text));
            EXPECT_EQ(ARIA_Final(nullptr, &dec), 0);
        }
    }
}

TEST(AriaEngine, RefusalsAndLifecycle)
{
    const Bytes key(32, 0x5A);
    ARIA_CTX ctx{};
    // 160-bit and unknown key-size codes are refused without allocating.
    EXPECT_EQ(ARIA_Init(208, &ctx, key.data(), ARIA_OP_ENCRYPT), 11);
    EXPECT_EQ(ARIA_Init(256, &ctx, key.data(), ARIA_OP_ENCRYPT), 11);
    EXPECT_EQ(ctx.roundKeys, nullptr);
    EXPECT_EQ(ARIA_Final(nullptr, &ctx), 0); // after a failed Init
    EXPECT_EQ(ARIA_Final(nullptr, &ctx), 0);

    // An unknown operation leaves zeroed keys and the round count.
    ctx.rounds = 77;
    ASSERT_EQ(ARIA_Init(192, &ctx, key.data(), 3), 0);
    ASSERT_NE(ctx.roundKeys, nullptr);
    EXPECT_EQ(ctx.rounds, 77);
    for (int i = 0; i < ARIA_ROUND_KEY_BYTES; ++i) ASSERT_EQ(ctx.roundKeys[i], 0);
    {
        // A round count that no key set-up produced would run past the round keys.
        uint8_t text[16] = {0x41}, sink[16];
        uint32_t n = 0;
        EXPECT_EQ(ARIA_Update(nullptr, &ctx, text, 1, sink, &n, ARIA_OP_ENCRYPT), 5);
        EXPECT_EQ(ARIA_Update(nullptr, &ctx, text, 16, sink, &n, ARIA_OP_DECRYPT), 5);
        // An operation that is neither does nothing, whatever the keys.
        n = 9;
        EXPECT_EQ(ARIA_Update(nullptr, &ctx, text, 16, sink, &n, 3), 0);
        EXPECT_EQ(n, 9u);
    }
    ASSERT_EQ(ARIA_Init(192, &ctx, key.data(), ARIA_OP_DECRYPT), 0); // again, without leaking
    EXPECT_EQ(ctx.rounds, 12);

    // Decryption refuses less than one block; text without a zero byte reports all of it.
    uint8_t in[32], out[32];
    memset(in, 0x33, sizeof(in));
    uint32_t outLen = 0;
    EXPECT_EQ(ARIA_Update(nullptr, &ctx, in, 15, out, &outLen, ARIA_OP_DECRYPT), 5);
    ARIA_CTX enc{};
    ASSERT_EQ(ARIA_Init(192, &enc, key.data(), ARIA_OP_ENCRYPT), 0);
    uint8_t noZero[16];
    memset(noZero, 0x41, 16);
    uint8_t cipher[16];
    Crypt(noZero, enc.rounds, enc.roundKeys, cipher);
    memcpy(in, cipher, 16);
    memcpy(in + 16, cipher, 16);
    ASSERT_EQ(ARIA_Update(nullptr, &ctx, in, 31, out, &outLen, ARIA_OP_DECRYPT), 0);
    EXPECT_EQ(outLen, 16u); // one whole block of 31 bytes, no terminator in it
    ASSERT_EQ(ARIA_Update(nullptr, &ctx, in, 32, out, &outLen, ARIA_OP_DECRYPT), 0);
    EXPECT_EQ(outLen, 32u);
    // Any other operation does nothing.
    outLen = 123;
    EXPECT_EQ(ARIA_Update(nullptr, &ctx, in, 32, out, &outLen, 7), 0);
    EXPECT_EQ(outLen, 123u);

    EXPECT_EQ(ARIA_Final(nullptr, &ctx), 0);
    EXPECT_EQ(ctx.roundKeys, nullptr);
    EXPECT_EQ(ARIA_Final(nullptr, &ctx), 0);
    EXPECT_EQ(ARIA_Update(nullptr, &ctx, in, 32, out, &outLen, ARIA_OP_DECRYPT), 5); // keys released
    EXPECT_EQ(ARIA_Final(nullptr, &enc), 0);
}

TEST(AriaPrint, BlocksPrintInGroupsOfFourBytes)
{
    const Bytes bytes = FromHex("00112233445566778899aabbccddeeff");
    struct {
        int count;
        const char* text;
    } cases[] = {{16, "00112233 44556677 8899aabb ccddeeff"}, {5, "00112233 44"}, {4, "00112233"}, {0, ""}};
    DoZA_PrintCapture printed;
    for (const auto& c : cases) {
        printBlockOfLength(bytes.data(), c.count);
        EXPECT_EQ(printed.take(), c.text);
    }
    printBlock(bytes.data());
    EXPECT_EQ(printed.take(), "00112233 44556677 8899aabb ccddeeff");
}

} // namespace
