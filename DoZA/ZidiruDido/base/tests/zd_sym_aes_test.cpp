// AES key schedules, one-block functions and one-block mode steps.
#include <gtest/gtest.h>

#include <cstring>

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/BlockMode.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;
using VFTest::Openssl;
using VFTest::OracleBytes;

namespace {

const VFTest::VectorFile& fips197()
{
    static const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/fips197-aes.vec");
    return file;
}

TEST(ZdSymAes, KeyExpansionMatchesFips197AppendixA)
{
    const auto vectors = fips197().Group("KeyExpansion");
    ASSERT_EQ(vectors.size(), 3u);
    for (const VFTest::Vector& v : vectors) {
        const Bytes key = v.Hex("Key");
        const int rounds = int(v.Number("Rounds"));
        uint32_t rk[VDRM_AES_MAX_RK_WORDS] = {};
        ASSERT_EQ(VDRM_rijndaelKeySetupEnc(rk, key.data(), int(key.size() * 8)), rounds) << v.Where();
        const Bytes words = v.Hex("Words");
        ASSERT_EQ(words.size(), size_t(16 * (rounds + 1))) << v.Where();
        for (int i = 0; i < 4 * (rounds + 1); ++i) {
            const uint32_t w = (uint32_t(words[4 * i]) << 24) | (uint32_t(words[4 * i + 1]) << 16) |
                               (uint32_t(words[4 * i + 2]) << 8) | words[4 * i + 3];
            EXPECT_EQ(rk[i], w) << v.Where() << " word " << i;
        }
    }
}

TEST(ZdSymAes, UnsupportedKeySizeGivesNoRounds)
{
    const Bytes key(32, 0x11);
    uint32_t rk[VDRM_AES_MAX_RK_WORDS];
    for (int bits : {0, 64, 160, 224, 512}) {
        EXPECT_EQ(VDRM_rijndaelKeySetupEnc(rk, key.data(), bits), 0) << bits;
        EXPECT_EQ(VDRM_rijndaelKeySetupDec(rk, key.data(), bits), 0) << bits;
    }
}

struct OneBlock {
    size_t keyBytes;
    ZD_BlockFn enc;
    ZD_BlockFn dec;
};

const OneBlock kOneBlock[] = {
    {16, VDRM_AES128_Encryption, VDRM_AES128_Decryption},
    {24, VDRM_AES192_Encryption, VDRM_AES192_Decryption},
    {32, VDRM_AES256_Encryption, VDRM_AES256_Decryption},
};

TEST(ZdSymAes, OneBlockFunctionsMatchFips197AppendixC)
{
    const auto vectors = fips197().Group("Cipher");
    ASSERT_EQ(vectors.size(), 3u);
    for (const VFTest::Vector& v : vectors) {
        const Bytes key = v.Hex("Key"), plain = v.Hex("Plain");
        const std::string cipher = ToHex(v.Hex("Cipher"));
        const OneBlock* functions = nullptr;
        for (const OneBlock& candidate : kOneBlock) {
            if (candidate.keyBytes == key.size()) functions = &candidate;
        }
        ASSERT_NE(functions, nullptr) << v.Where();
        uint8_t out[16];
        uint8_t back[16];
        EXPECT_EQ(functions->enc(out, plain.data(), key.data()), 0);
        EXPECT_EQ(ToHex(out, 16), cipher) << v.Where();
        EXPECT_EQ(functions->dec(back, out, key.data()), 0);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << v.Where();

        // The schedule-level functions give the same, in place too.
        uint32_t ek[VDRM_AES_MAX_RK_WORDS], dk[VDRM_AES_MAX_RK_WORDS];
        const int rounds = VDRM_rijndaelKeySetupEnc(ek, key.data(), int(key.size() * 8));
        ASSERT_EQ(VDRM_rijndaelKeySetupDec(dk, key.data(), int(key.size() * 8)), rounds);
        uint8_t buf[16];
        memcpy(buf, plain.data(), 16);
        VDRM_rijndaelEncrypt(ek, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), cipher) << v.Where();
        VDRM_rijndaelDecrypt(dk, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), ToHex(plain)) << v.Where();
    }
}

// ---------------------------------------------------------------------------
// Mode steps.

class ZdSymModeStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
        VDRM_rijndaelKeySetupEnc(ek, key.data(), 128);
        VDRM_rijndaelKeySetupDec(dk, key.data(), 128);
        data = pattern(64, 7);
    }
    Bytes key;
    Bytes data;
    uint32_t ek[VDRM_AES_MAX_RK_WORDS];
    uint32_t dk[VDRM_AES_MAX_RK_WORDS];
};

TEST_F(ZdSymModeStep, InPlaceStepsEqualSeparateBuffersAndChainOnCiphertext)
{
    const Bytes iv = pattern(16, 3);
    // CBC encryption: separate buffers vs in place.
    uint8_t chainA[16], chainB[16];
    memcpy(chainA, iv.data(), 16);
    memcpy(chainB, iv.data(), 16);
    Bytes separate(64), inPlace = data;
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(VDRM_CBC_Enc(ZD_ID_AES128, separate.data() + 16 * b, data.data() + 16 * b, ek, chainA), 0);
        ASSERT_EQ(VDRM_CBC_Enc(ZD_ID_AES128, inPlace.data() + 16 * b, inPlace.data() + 16 * b, ek, chainB), 0);
    }
    EXPECT_EQ(ToHex(separate), ToHex(inPlace));
    EXPECT_EQ(ToHex(chainB, 16), ToHex(separate.data() + 48, 16));
    EXPECT_EQ(ToHex(separate),
              ToHex(OracleBytes(Openssl({"enc", "-aes-128-cbc", "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, data))));

    // CBC and CFB decryption in place keep the previous ciphertext block as chain.
    struct {
        decltype(&VDRM_CBC_Dec) step;
        const uint32_t* schedule;
        const char* cipherArg;
        decltype(&VDRM_CBC_Enc) encStep;
    } decs[] = {{VDRM_CBC_Dec, dk, "-aes-128-cbc", VDRM_CBC_Enc}, {VDRM_CFB_Dec, ek, "-aes-128-cfb", VDRM_CFB_Enc}};
    for (const auto& d : decs) {
        const Bytes cipher =
            OracleBytes(Openssl({"enc", d.cipherArg, "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, data));
        ASSERT_EQ(cipher.size(), 64u);
        Bytes buf = cipher;
        uint8_t chain[16];
        memcpy(chain, iv.data(), 16);
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(d.step(ZD_ID_AES128, buf.data() + 16 * b, buf.data() + 16 * b, d.schedule, chain), 0);
            EXPECT_EQ(ToHex(chain, 16), ToHex(cipher.data() + 16 * b, 16)) << d.cipherArg << " block " << b;
        }
        EXPECT_EQ(ToHex(buf), ToHex(data)) << d.cipherArg;
    }
}

TEST_F(ZdSymModeStep, CtrWritesCounterMostSignificantByteFirst)
{
    uint8_t counterBlock[16];
    memset(counterBlock, 0xEE, 16);
    uint8_t out[16];
    ASSERT_EQ(VDRM_CTR_Enc(ZD_ID_AES128, out, data.data(), ek, counterBlock, 0x01020304u), 0);
    EXPECT_EQ(ToHex(counterBlock, 16), "eeeeeeeeeeeeeeeeeeeeeeee01020304");
    uint8_t ks[16];
    VDRM_rijndaelEncrypt(ek, 10, counterBlock, ks);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], uint8_t(ks[i] ^ data[i]));

    // DES and triple DES use bytes 4..7 of their 8-byte block.
    uint32_t desKs[VDRM_DES_SCHEDULE_WORDS];
    const Bytes desKey = FromHex("133457799bbcdff1");
    VDRM_DES_KeySched(desKs, desKey.data(), 0, 1);
    uint8_t desBlock[8];
    memset(desBlock, 0xAB, 8);
    ASSERT_EQ(VDRM_CTR_Enc(ZD_ID_DES, out, data.data(), desKs, desBlock, 0x0A0B0C0Du), 0);
    EXPECT_EQ(ToHex(desBlock, 8), "abababab0a0b0c0d");
}

TEST_F(ZdSymModeStep, NonBlockCipherIdWritesNothing)
{
    uint8_t out[16], chain[16], keep[16];
    memset(out, 0x5A, 16);
    memset(chain, 0xC3, 16);
    memcpy(keep, chain, 16);
    for (uint32_t id : {ZD_ID_RC4, ZD_ID_SNOW2, ZD_ID_TDES_3KEY, ZD_ID_SHA1, 0u}) {
        EXPECT_EQ(VDRM_ECB_Enc(id, out, data.data(), ek), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_ECB_Dec(id, out, data.data(), dk), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CBC_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CBC_Dec(id, out, data.data(), dk, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CFB_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CFB_Dec(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_OFB_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CTR_Enc(id, out, data.data(), ek, chain, 7), ZD_ERR_INVALID);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], 0x5A) << id;
        ASSERT_EQ(memcmp(chain, keep, 16), 0) << id;
    }
}

} // namespace
