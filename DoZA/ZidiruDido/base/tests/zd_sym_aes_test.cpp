// AES key schedules, one-block functions and one-block mode steps.
#include <gtest/gtest.h>

#include <cstring>

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/BlockMode.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_oracle.h"

using namespace zdtest;

namespace {

struct ExpansionCase {
    const char* key;
    int rounds;
    const char* words;   // every round-key word, in order
};

// FIPS 197 appendix A.1 to A.3 key expansions.
const ExpansionCase kExpansions[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 10,
     "2b7e1516 28aed2a6 abf71588 09cf4f3c a0fafe17 88542cb1 23a33939 2a6c7605 f2c295f2 7a96b943 5935807a "
     "7359f67f 3d80477d 4716fe3e 1e237e44 6d7a883b ef44a541 a8525b7f b671253b db0bad00 d4d1c6f8 7c839d87 "
     "caf2b8bc 11f915bc 6d88a37a 110b3efd dbf98641 ca0093fd 4e54f70e 5f5fc9f3 84a64fb2 4ea6dc4f ead27321 "
     "b58dbad2 312bf560 7f8d292f ac7766f3 19fadc21 28d12941 575c006e d014f9a8 c9ee2589 e13f0cc8 b6630ca6"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12,
     "8e73b0f7 da0e6452 c810f32b 809079e5 62f8ead2 522c6b7b fe0c91f7 2402f5a5 ec12068e 6c827f6b 0e7a95b9 "
     "5c56fec2 4db7b4bd 69b54118 85a74796 e92538fd e75fad44 bb095386 485af057 21efb14f a448f6d9 4d6dce24 "
     "aa326360 113b30e6 a25e7ed5 83b1cf9a 27f93943 6a94f767 c0a69407 d19da4e1 ec1786eb 6fa64971 485f7032 "
     "22cb8755 e26d1352 33f0b7b3 40beeb28 2f18a259 6747d26b 458c553e a7e1466c 9411f1df 821f750a ad07d753 "
     "ca400538 8fcc5006 282d166a bc3ce7b5 e98ba06f 448c773c 8ecc7204 01002202"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
     "603deb10 15ca71be 2b73aef0 857d7781 1f352c07 3b6108d7 2d9810a3 0914dff4 9ba35411 8e6925af a51a8b5f "
     "2067fcde a8b09c1a 93d194cd be49846e b75d5b9a d59aecb8 5bf3c917 fee94248 de8ebe96 b5a9328a 2678a647 "
     "98312229 2f6c79b3 812c81ad dadf48ba 24360af2 fab8b464 98c5bfc9 bebd198e 268c3ba7 09e04214 68007bac "
     "b2df3316 96e939e4 6c518d80 c814e204 76a9fb8a 5025c02d 59c58239 de136967 6ccc5a71 fa256395 9674ee15 "
     "5886ca5d 2e2f31d7 7e0af1fa 27cf73c3 749c47ab 18501dda e2757e4f 7401905a cafaaae3 e4d59b34 9adf6ace "
     "bd10190d fe4890d1 e6188d0b 046df344 706c631e"},
};

TEST(ZdSymAes, KeyExpansionMatchesFips197AppendixA)
{
    for (const auto& c : kExpansions) {
        const Bytes key = FromHex(c.key);
        uint32_t rk[VDRM_AES_MAX_RK_WORDS] = {};
        ASSERT_EQ(VDRM_rijndaelKeySetupEnc(rk, key.data(), int(key.size() * 8)), c.rounds);
        const Bytes words = FromHex(c.words);
        ASSERT_EQ(words.size(), size_t(16 * (c.rounds + 1)));
        for (int i = 0; i < 4 * (c.rounds + 1); ++i) {
            const uint32_t w = (uint32_t(words[4 * i]) << 24) | (uint32_t(words[4 * i + 1]) << 16) |
                               (uint32_t(words[4 * i + 2]) << 8) | words[4 * i + 3];
            EXPECT_EQ(rk[i], w) << c.key << " word " << i;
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

struct BlockCase {
    const char* key;
    const char* cipher;
    ZD_BlockFn enc;
    ZD_BlockFn dec;
};

// FIPS 197 appendix C.1 to C.3 (plaintext 00112233445566778899aabbccddeeff).
const BlockCase kAppendixC[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", VDRM_AES128_Encryption,
     VDRM_AES128_Decryption},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191",
     VDRM_AES192_Encryption, VDRM_AES192_Decryption},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089",
     VDRM_AES256_Encryption, VDRM_AES256_Decryption},
};

TEST(ZdSymAes, OneBlockFunctionsMatchFips197AppendixC)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : kAppendixC) {
        const Bytes key = FromHex(c.key);
        uint8_t out[16];
        uint8_t back[16];
        EXPECT_EQ(c.enc(out, plain.data(), key.data()), 0);
        EXPECT_EQ(ToHex(out, 16), c.cipher);
        EXPECT_EQ(c.dec(back, out, key.data()), 0);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain));

        // The schedule-level functions give the same, in place too.
        uint32_t ek[VDRM_AES_MAX_RK_WORDS], dk[VDRM_AES_MAX_RK_WORDS];
        const int rounds = VDRM_rijndaelKeySetupEnc(ek, key.data(), int(key.size() * 8));
        ASSERT_EQ(VDRM_rijndaelKeySetupDec(dk, key.data(), int(key.size() * 8)), rounds);
        uint8_t buf[16];
        memcpy(buf, plain.data(), 16);
        VDRM_rijndaelEncrypt(ek, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), c.cipher);
        VDRM_rijndaelDecrypt(dk, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), ToHex(plain));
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
    EXPECT_EQ(ToHex(separate), ToHex(openssl("enc -aes-128-cbc -nopad -K " + ToHex(key) + " -iv " + ToHex(iv), data)));

    // CBC and CFB decryption in place keep the previous ciphertext block as chain.
    struct {
        decltype(&VDRM_CBC_Dec) step;
        const uint32_t* schedule;
        const char* cipherArg;
        decltype(&VDRM_CBC_Enc) encStep;
    } decs[] = {{VDRM_CBC_Dec, dk, "-aes-128-cbc", VDRM_CBC_Enc}, {VDRM_CFB_Dec, ek, "-aes-128-cfb", VDRM_CFB_Enc}};
    for (const auto& d : decs) {
        const Bytes cipher = openssl(std::string("enc ") + d.cipherArg + " -nopad -K " + ToHex(key) + " -iv " +
                                         ToHex(iv), data);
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
