// The key manager's AES and key wrap against published vectors, and long
// wraps against OpenSSL's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/support/VFVectors.h"

namespace {

std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

VFTest::VectorFile vectors(const char* name)
{
    return VFTest::ReadVectors(std::string(VF_CRYPTO_VECTORS "/") + name);
}

// FIPS-197 appendix C.
TEST(KmmAes, EncryptsAndDecryptsTheFipsExamples)
{
    const auto cases = vectors("fips197-aes.vec").Group("Cipher");
    ASSERT_EQ(cases.size(), 3u);
    for (const VFTest::Vector& c : cases) {
        const auto key = c.Hex("Key"), plain = c.Hex("Plain");
        const int bits = int(key.size() * 8);
        KMM_AES_CONTEXT enc, dec;
        ASSERT_EQ(gen_aes_enc_xkey_contex(key.data(), bits, &enc), 0);
        ASSERT_EQ(gen_aes_dec_xkey_contex(key.data(), bits, &dec), 0);
        EXPECT_EQ(enc.rounds, uint32_t(bits / 32 + 6));
        std::vector<uint8_t> block = plain;
        aes_encrypt(block.data(), block.data(), &enc); // in place
        EXPECT_EQ(block, c.Hex("Cipher")) << c.Where();
        std::vector<uint8_t> back(16);
        aes_decrypt(block.data(), back.data(), &dec);
        EXPECT_EQ(back, plain) << bits;
    }
}

TEST(KmmAes, ScheduleRefusesBadArgumentsAndWipes)
{
    uint8_t key[32] = {};
    KMM_AES_CONTEXT context{};
    EXPECT_EQ(gen_aes_enc_xkey_contex(key, 100, &context), -2);
    EXPECT_EQ(gen_aes_dec_xkey_contex(key, 64, &context), -2);
    EXPECT_EQ(gen_aes_enc_xkey_contex(nullptr, 128, &context), -1);
    EXPECT_EQ(gen_aes_dec_xkey_contex(key, 128, nullptr), -1);
    ASSERT_EQ(gen_aes_enc_xkey_contex(key, 256, &context), 0);
    clr_aes_xkey_contex(&context);
    for (uint32_t word : context.rk) EXPECT_EQ(word, 204u);
}

TEST(KmmAesDeathTest, MissingBlockArgumentsStopTheProcess)
{
    KMM_AES_CONTEXT context{};
    uint8_t block[16] = {};
    gen_aes_enc_xkey_contex(block, 128, &context);
    EXPECT_DEATH(aes_encrypt(nullptr, block, &context), "in && out && key");
    EXPECT_DEATH(aes_encrypt(block, nullptr, &context), "in && out && key");
    EXPECT_DEATH(aes_decrypt(block, block, nullptr), "in && out && key");
}

// RFC 3394 section 4.
TEST(KmmKeyWrap, MatchesRfc3394Examples)
{
    const auto cases = vectors("rfc3394-keywrap.vec").vectors;
    ASSERT_EQ(cases.size(), 6u);
    for (const VFTest::Vector& c : cases) {
        const auto kek = c.Hex("KEK"), data = c.Hex("Data"), expected = c.Hex("Wrapped");
        const int bits = int(kek.size() * 8);
        KMM_AES_CONTEXT context;
        ASSERT_EQ(gen_aes_enc_xkey_contex(kek.data(), bits, &context), 0);
        std::vector<uint8_t> out(data.size() + 8);
        ASSERT_EQ(aes_wrap_key(&context, nullptr, out.data(), data.data(), unsigned(data.size())),
                  int(data.size() + 8));
        EXPECT_EQ(out, expected) << c.Where();
        ASSERT_EQ(gen_aes_dec_xkey_contex(kek.data(), bits, &context), 0);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(aes_unwrap_key(&context, nullptr, back.data(), out.data(), unsigned(out.size())), int(data.size()));
        EXPECT_EQ(back, data);
        EXPECT_EQ(AES_wrap_unwrap_test(kek.data(), bits, data.data(), unsigned(data.size()), expected.data()), 1);
    }
}

// Up to 42 blocks the wrap is RFC 3394's (OpenSSL's wrap agrees); from 43 blocks
// on, the step counter passes 255 and enters the register's last byte only, modulo
// 256, so the result leaves the RFC's. The first 16 bytes of the long wraps were
// computed apart from this code (the wrap done by hand over AES-ECB, Python's
// cryptography package), and every wrap unwraps again.
TEST(KmmKeyWrap, LongDataCounterEntersTheLastByteOnly)
{
    const auto kek = counting(16);
    KMM_AES_CONTEXT enc, dec;
    gen_aes_enc_xkey_contex(kek.data(), 128, &enc);
    gen_aes_dec_xkey_contex(kek.data(), 128, &dec);
    struct Case {
        size_t blocks;
        const char* first16; // null: RFC 3394's wrap
    } cases[] = {{2, nullptr},
                 {42, nullptr},
                 {43, "9913b3b3c1782a84a8b0daee46d37638"},
                 {64, "13bb4a3da65851d92a054de85bb1e55f"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(8 * c.blocks);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + c.blocks);
        const auto rfc = VFTest::OracleBytes(
            VFTest::Openssl({"enc", "-id-aes128-wrap", "-K", VFTest::ToHex(kek), "-iv", "A6A6A6A6A6A6A6A6"}, data));
        std::vector<uint8_t> out(data.size() + 8);
        ASSERT_EQ(aes_wrap_key(&enc, nullptr, out.data(), data.data(), unsigned(data.size())), int(out.size()));
        if (c.first16 == nullptr) {
            EXPECT_EQ(out, rfc) << c.blocks;
        } else {
            EXPECT_EQ(VFTest::ToHex(out.data(), 16), c.first16) << c.blocks;
            EXPECT_NE(out, rfc) << c.blocks;
        }
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(aes_unwrap_key(&dec, nullptr, back.data(), out.data(), unsigned(out.size())), int(data.size()));
        EXPECT_EQ(back, data) << c.blocks;
        // The RFC's wrap of a long value does not pass this unwrap's check.
        if (c.first16 != nullptr) {
            EXPECT_EQ(aes_unwrap_key(&dec, nullptr, back.data(), rfc.data(), unsigned(rfc.size())), 0) << c.blocks;
        }
    }
}

// Record values over 336 bytes that earlier versions of this system wrapped with
// RFC 3394's counter (OpenSSL's wrap here, and its padded wrap for a length that
// is not whole blocks) still unwrap, so their stored files still load; a changed
// byte still fails and leaves 0xCC.
TEST(KmmKeyWrap, EarlierRfcWrapsOfLongValuesStillUnwrap)
{
    const auto kek = counting(16);
    KMM_AES_CONTEXT dec;
    gen_aes_dec_xkey_contex(kek.data(), 128, &dec);
    for (unsigned length : {344u, 421u, 512u}) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + 3);
        const bool whole = length % 8 == 0;
        auto wrapped =
            VFTest::OracleBytes(VFTest::Openssl({"enc", whole ? "-id-aes128-wrap" : "-id-aes128-wrap-pad", "-K",
                                                 VFTest::ToHex(kek), "-iv", whole ? "A6A6A6A6A6A6A6A6" : "A65959A6"},
                                                data));
        ASSERT_EQ(wrapped.size(), aes_wraped_key_size(length)) << length;
        std::vector<uint8_t> back(length);
        EXPECT_TRUE(kmm_unwrap_value(&dec, back.data(), wrapped.data(), unsigned(wrapped.size()), length)) << length;
        EXPECT_EQ(back, data) << length;
        wrapped[20] ^= 1;
        EXPECT_FALSE(kmm_unwrap_value(&dec, back.data(), wrapped.data(), unsigned(wrapped.size()), length)) << length;
        EXPECT_EQ(back, std::vector<uint8_t>(length, 0xCC)) << length;
    }
}

TEST(KmmKeyWrap, RefusesBadLengthsAndDetectsTampering)
{
    const auto kek = counting(16);
    KMM_AES_CONTEXT enc, dec;
    gen_aes_enc_xkey_contex(kek.data(), 128, &enc);
    gen_aes_dec_xkey_contex(kek.data(), 128, &dec);
    uint8_t data[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t out[40];
    EXPECT_EQ(aes_wrap_key(&enc, nullptr, out, data, 12), -1);
    EXPECT_EQ(aes_wrap_key(&enc, nullptr, out, data, 0), -1);
    EXPECT_EQ(aes_unwrap_key(&dec, nullptr, out, data, 8), -1);
    EXPECT_EQ(aes_unwrap_key(&dec, nullptr, out, data, 20), -1);

    // One block of data wraps into 16 bytes and comes back.
    uint8_t wrapped[16], back[8];
    ASSERT_EQ(aes_wrap_key(&enc, nullptr, wrapped, data, 8), 16);
    EXPECT_EQ(aes_unwrap_key(&dec, nullptr, back, wrapped, 16), 8);
    EXPECT_EQ(cmp_mem(back, data, 8), 0);

    // A changed first block fails the check and leaves 0xCC.
    ASSERT_EQ(aes_wrap_key(&enc, nullptr, out, data, 16), 24);
    out[0] ^= 1;
    uint8_t plain[16];
    EXPECT_EQ(aes_unwrap_key(&dec, nullptr, plain, out, 24), 0);
    for (uint8_t b : plain) EXPECT_EQ(b, 0xCC);

    // Another IV than the one used to wrap fails as well.
    out[0] ^= 1;
    const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(aes_unwrap_key(&dec, iv, plain, out, 24), 0);
}

TEST(KmmKeyWrap, WrappedSizes)
{
    const std::pair<unsigned, unsigned> sizes[] = {{0, 16}, {1, 16}, {8, 16}, {9, 24}, {16, 24}, {20, 32}, {512, 520}};
    for (auto [n, w] : sizes) EXPECT_EQ(aes_wraped_key_size(n), w) << n;
}

// RFC 5649 section 6.
TEST(KmmKeyWrap, PaddedWrapMatchesRfc5649Examples)
{
    const auto cases = vectors("rfc5649-keywrap.vec").vectors;
    ASSERT_EQ(cases.size(), 2u);
    for (const VFTest::Vector& c : cases) {
        const auto kek = c.Hex("KEK"), data = c.Hex("Data"), expected = c.Hex("Wrapped");
        KMM_AES_CONTEXT enc, dec;
        gen_aes_enc_xkey_contex(kek.data(), 192, &enc);
        gen_aes_dec_xkey_contex(kek.data(), 192, &dec);
        const unsigned n = unsigned(data.size());
        std::vector<uint8_t> out(aes_wraped_key_size(n));
        ASSERT_EQ(kmm_wrap_value(&enc, out.data(), data.data(), n), expected.size());
        EXPECT_EQ(out, expected);
        std::vector<uint8_t> back(n);
        EXPECT_TRUE(kmm_unwrap_value(&dec, back.data(), out.data(), unsigned(out.size()), n));
        EXPECT_EQ(back, data);
        // The expected length is part of the check.
        EXPECT_FALSE(kmm_unwrap_value(&dec, back.data(), out.data(), unsigned(out.size()), n - 1));
        out.back() ^= 0x80;
        EXPECT_FALSE(kmm_unwrap_value(&dec, back.data(), out.data(), unsigned(out.size()), n));
    }
}

TEST(KmmKeyWrap, EmptyValuesAreZerosAndNeedNoUnwrap)
{
    const auto kek = counting(16);
    KMM_AES_CONTEXT enc, dec;
    gen_aes_enc_xkey_contex(kek.data(), 128, &enc);
    gen_aes_dec_xkey_contex(kek.data(), 128, &dec);
    uint8_t out[16];
    std::fill(out, out + 16, 0x55);
    EXPECT_EQ(kmm_wrap_value(&enc, out, nullptr, 0), 16u);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    uint8_t plain[1] = {7};
    EXPECT_TRUE(kmm_unwrap_value(&dec, plain, out, 16, 0));
    EXPECT_EQ(plain[0], 7);
    EXPECT_FALSE(kmm_unwrap_value(&dec, plain, out, 8, 0));
}

} // namespace

namespace {

TEST(KmmKeyWrap, SelfTestReportsEveryExample)
{
    DoZA_PrintCapture printed;
    test_key_wrap();
    const std::string out = printed.text(DOZA_STDERR);
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "Key test result 1\n";
    EXPECT_EQ(out, expected);
}

} // namespace
