// The key manager's AES and key wrap against published vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "testbed/support/VFTestTools.h"

namespace {

using VFTest::FromHex;

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

struct BlockCase {
    const char* key;
    const char* cipher;
};

// FIPS-197 appendix C: plaintext 00112233445566778899aabbccddeeff.
TEST(KmmAes, EncryptsAndDecryptsTheFipsExamples) {
    const BlockCase cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        const auto key = FromHex(c.key);
        const int bits = int(key.size() * 8);
        KMM_AES_CONTEXT enc, dec;
        ASSERT_EQ(gen_aes_enc_xkey_contex(key.data(), bits, &enc), 0);
        ASSERT_EQ(gen_aes_dec_xkey_contex(key.data(), bits, &dec), 0);
        EXPECT_EQ(enc.rounds, uint32_t(bits / 32 + 6));
        std::vector<uint8_t> block = plain;
        aes_encrypt(block.data(), block.data(), &enc);   // in place
        EXPECT_EQ(block, FromHex(c.cipher)) << bits;
        std::vector<uint8_t> back(16);
        aes_decrypt(block.data(), back.data(), &dec);
        EXPECT_EQ(back, plain) << bits;
    }
}

TEST(KmmAes, ScheduleRefusesBadArgumentsAndWipes) {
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

TEST(KmmAesDeathTest, MissingBlockArgumentsStopTheProcess) {
    KMM_AES_CONTEXT context{};
    uint8_t block[16] = {};
    gen_aes_enc_xkey_contex(block, 128, &context);
    EXPECT_DEATH(aes_encrypt(nullptr, block, &context), "in && out && key");
    EXPECT_DEATH(aes_encrypt(block, nullptr, &context), "in && out && key");
    EXPECT_DEATH(aes_decrypt(block, block, nullptr), "in && out && key");
}

struct WrapCase {
    const char* kek;
    const char* data;
    const char* wrapped;
};

// RFC 3394 section 4, and 43 blocks of counting bytes (the step counter
// passes 255) from an independent implementation.
const WrapCase kRfc3394[] = {
    {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
     "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
};

TEST(KmmKeyWrap, MatchesRfc3394Examples) {
    for (const auto& c : kRfc3394) {
        const auto kek = FromHex(c.kek), data = FromHex(c.data), expected = FromHex(c.wrapped);
        const int bits = int(kek.size() * 8);
        KMM_AES_CONTEXT context;
        ASSERT_EQ(gen_aes_enc_xkey_contex(kek.data(), bits, &context), 0);
        std::vector<uint8_t> out(data.size() + 8);
        ASSERT_EQ(aes_wrap_key(&context, nullptr, out.data(), data.data(), unsigned(data.size())),
                  int(data.size() + 8));
        EXPECT_EQ(out, expected) << c.wrapped;
        ASSERT_EQ(gen_aes_dec_xkey_contex(kek.data(), bits, &context), 0);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(aes_unwrap_key(&context, nullptr, back.data(), out.data(), unsigned(out.size())),
                  int(data.size()));
        EXPECT_EQ(back, data);
        EXPECT_EQ(AES_wrap_unwrap_test(kek.data(), bits, data.data(), unsigned(data.size()), expected.data()), 1);
    }
}

TEST(KmmKeyWrap, LongDataFollowsTheStandardCounter) {
    const auto kek = counting(16), data = counting(344);
    const auto expected = FromHex(
        "ffd0999566ccee80a3a6dbe3c771984befbaab34c3ec152563cc3e223c520115baa1819c878a8f1c4b56a96308a39a1a93a7e2035a5"
        "14aedf691d54be2472c4eef5f63af83e09a11e45a6544e103e01cf1ccb5dd2591ddf4d291a73bf9a4fb5c656a125a5bdb176e537c7c"
        "36910d45b1063398789d8e5ed166aee0de5134d415786597a4ca90d610b0905c671f3e1d73fe0aa1602056bd3c430bc04c379c6c8bb"
        "93f7a8a3e4d49588701e427698aec884b7dfb8bf6221ee836a93ff8f8e89a64e032bfe4ad51513afc469192636f3f7f7ae321a8c5f8"
        "fc007978e787b27a5178b6d7724b429833568cded8330c1c5e4d289941d52ef5fbe89cffaf1af65cf20c6662995fe2ca66721b60d20"
        "b57ab12c2c9bb779da682e8b57092f05a8c2ec6a7066ee6bf6dc0a5e6a9638ec3ba05e0f52515e8c1d95f4edcdcb55b47a94a451143"
        "0a6ecc151deecc0491987d848c7354181749e3fa2c62c9db4393c05cd8c9be");
    KMM_AES_CONTEXT context;
    gen_aes_enc_xkey_contex(kek.data(), 128, &context);
    std::vector<uint8_t> out(352);
    ASSERT_EQ(aes_wrap_key(&context, nullptr, out.data(), data.data(), 344), 352);
    EXPECT_EQ(out, expected);
}

TEST(KmmKeyWrap, RefusesBadLengthsAndDetectsTampering) {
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

TEST(KmmKeyWrap, WrappedSizes) {
    const std::pair<unsigned, unsigned> sizes[] = {{0, 16}, {1, 16}, {8, 16}, {9, 24}, {16, 24}, {20, 32}, {512, 520}};
    for (auto [n, w] : sizes) EXPECT_EQ(aes_wraped_key_size(n), w) << n;
}

// RFC 5649 section 6.
TEST(KmmKeyWrap, PaddedWrapMatchesRfc5649Examples) {
    const WrapCase cases[] = {
        {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "c37b7e6492584340bed12207808941155068f738",
         "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
        {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369", "afbeb0f07dfbf5419200f2ccb50bb24f"},
    };
    for (const auto& c : cases) {
        const auto kek = FromHex(c.kek), data = FromHex(c.data), expected = FromHex(c.wrapped);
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

TEST(KmmKeyWrap, EmptyValuesAreZerosAndNeedNoUnwrap) {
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

}  // namespace

namespace {

TEST(KmmKeyWrap, SelfTestReportsEveryExample) {
    DoZA_PrintCapture printed;
    test_key_wrap();
    const std::string out = printed.text(DOZA_STDERR);
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "Key test result 1\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
