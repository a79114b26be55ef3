// DES and triple DES: key schedules and one-block functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;

namespace {

TEST(ZdSymDes, Sp80017KnownAnswers)
{
    const VFTest::VectorFile kats = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sp800-17-des.vec");
    // The exact count catches a truncated or unread file; with no vectors the loop below would
    // pass without checking anything.
    ASSERT_EQ(kats.vectors.size(), 142u);
    for (const VFTest::Vector& k : kats.vectors) {
        const Bytes key = k.Hex("Key"), plain = k.Hex("Plain");
        const std::string cipher = ToHex(k.Hex("Cipher"));
        uint8_t out[8], back[8];
        ASSERT_EQ(VDRM_DES64_Encryption(out, plain.data(), key.data()), 0);
        EXPECT_EQ(ToHex(out, 8), cipher) << k.Where();
        // Decryption takes the ciphertext just produced, so this checks the round trip as well as
        // the known answer.
        ASSERT_EQ(VDRM_DES64_Decryption(back, out, key.data()), 0);
        EXPECT_EQ(ToHex(back, 8), ToHex(plain)) << k.Where();

        // Triple DES with three equal keys is single DES, for two- and three-key schedules.
        Bytes tkey = key;
        // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two steps
        // cancel, leaving one DES encryption. Here the key grows to 16 bytes, the two-key form.
        tkey.insert(tkey.end(), key.begin(), key.end());
        uint8_t t16[8];
        ASSERT_EQ(VDRM_TDES64_Encryption(t16, plain.data(), tkey.data()), 0);
        EXPECT_EQ(ToHex(t16, 8), cipher) << k.Where();
        // A third copy makes 24 bytes, the three-key form, which goes through an explicit
        // schedule.
        tkey.insert(tkey.end(), key.begin(), key.end());
        uint32_t ks[VDRM_TDES_SCHEDULE_WORDS];
        ASSERT_EQ(VDRM_TDES_KeySched(ks, tkey.data(), 24, 1), 0);
        uint8_t t24[8];
        // The argument order differs from the one-block functions: schedule, input, output here,
        // but output, input, key there.
        VDRM_TDES_Encryption(ks, plain.data(), t24);
        EXPECT_EQ(ToHex(t24, 8), cipher) << k.Where();
    }
}

TEST(ZdSymDes, DecryptionScheduleIsEncryptionScheduleReversed)
{
    const Bytes key = FromHex("0123456789abcdef");
    uint32_t enc[VDRM_DES_SCHEDULE_WORDS], dec[VDRM_DES_SCHEDULE_WORDS];
    ASSERT_EQ(VDRM_DES_KeySched(enc, key.data(), 0, 1), 0);
    // Start 15 with step -1 stores the rounds backwards, where 0 and 1 store them forwards.
    ASSERT_EQ(VDRM_DES_KeySched(dec, key.data(), 15, -1), 0);
    for (int r = 0; r < 16; ++r) {
        // Each round takes two words, and their order within the pair is kept: enc[0] and enc[1]
        // must equal dec[30] and dec[31].
        EXPECT_EQ(enc[2 * r], dec[2 * (15 - r)]);
        EXPECT_EQ(enc[2 * r + 1], dec[2 * (15 - r) + 1]);
    }
    // Parity bits do not matter.
    const Bytes noParity = FromHex("0022446688aaccee");
    // The two keys differ in the lowest bit of some bytes, such as 01 against 00 and 23 against
    // 22, which DES ignores.
    const Bytes parity = FromHex("0123456789abcdef");
    uint8_t a[8], b[8];
    const Bytes plain = FromHex("4e6f772069732074");
    VDRM_DES64_Encryption(a, plain.data(), noParity.data());
    VDRM_DES64_Encryption(b, plain.data(), parity.data());
    EXPECT_EQ(ToHex(a, 8), ToHex(b, 8));
}

TEST(ZdSymDes, TripleDesKeyShapes)
{
    // The three-key example, first block.
    const VFTest::VectorFile example = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sp800-67-tdes.vec");
    ASSERT_EQ(example.vectors.size(), 1u);
    const Bytes key3 = example.vectors[0].Hex("Key");
    const Bytes text = example.vectors[0].Hex("Plain");
    const Bytes plain(text.begin(), text.begin() + 8); // "The qufc"
    const Bytes cipher = example.vectors[0].Hex("Cipher");
    uint32_t ks[VDRM_TDES_SCHEDULE_WORDS], dks[VDRM_TDES_SCHEDULE_WORDS];
    ASSERT_EQ(VDRM_TDES_KeySched(ks, key3.data(), 24, 1), 0);
    // Direction -1 builds the decryption schedule, so VDRM_TDES_Encryption serves for both
    // directions below.
    ASSERT_EQ(VDRM_TDES_KeySched(dks, key3.data(), 24, -1), 0);
    uint8_t out[8], back[8];
    VDRM_TDES_Encryption(ks, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), ToHex(cipher.data(), 8));
    VDRM_TDES_Encryption(dks, out, back);
    EXPECT_EQ(ToHex(back, 8), ToHex(plain));

    // A 16-byte key uses K3 = K1; the one-block functions take two-key keys.
    const Bytes key2 = FromHex("0123456789abcdeffedcba9876543210");
    const Bytes data = pattern(8, 9);
    // The -nopad option keeps the result at one 8-byte block; with padding, OpenSSL would append a
    // second one.
    const Bytes expect =
        VFTest::OracleBytes(VFTest::Openssl({"enc", "-des-ede-ecb", "-nopad", "-K", ToHex(key2)}, data));
    ASSERT_EQ(VDRM_TDES64_Encryption(out, data.data(), key2.data()), 0);
    EXPECT_EQ(ToHex(out, 8), ToHex(expect));
    ASSERT_EQ(VDRM_TDES64_Decryption(back, out, key2.data()), 0);
    EXPECT_EQ(ToHex(back, 8), ToHex(data));

    // The key pointer is good here, so the length of 8 alone causes the refusal.
    EXPECT_EQ(VDRM_TDES_KeySched(ks, key3.data(), 8, 1), ZD_ERR_INVALID);
    // Here the length is acceptable and the null key is what gets reported.
    EXPECT_EQ(VDRM_TDES_KeySched(ks, nullptr, 16, 1), ZD_ERR_NULL);
}

} // namespace
