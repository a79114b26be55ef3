// Streaming symmetric contexts: AES, DES and triple DES with modes and paddings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_oracle.h"
#include "DoZA/ZidiruDido/middle/StreamingCipher.h"

using namespace zdtest;

namespace {

struct Container {
    explicit Container(uint32_t id) : c(create_ZidiruDidoContainer(id)) {}
    ~Container() { destroy_ZidiruDidoContainer(c); }
    ZidiruDidoContainer* operator->() const { return c; }
    ZidiruDidoContainer* c;
};

uint32_t blockSize(uint32_t id)
{
    return (id == ZD_ID_DES || id == ZD_ID_TDES) ? 8 : 16;
}

// Encrypts msg as a stream (process in two pieces, then final without input).
int32_t encryptStream(uint32_t id, uint32_t mode, uint32_t padding, const Bytes& key, const uint8_t* iv,
                      const Bytes& msg, Bytes& out, size_t split)
{
    Container c(id);
    if (c.c == nullptr) return -1;
    int32_t rc = c->cipherInit(c.c, mode, padding, key.data(), uint32_t(key.size()), iv);
    if (rc != 0) return rc;
    out.assign(msg.size() + 2 * 16, 0xCD);
    split = std::min(split, msg.size());
    uint32_t n1 = 0, n2 = 0, n3 = 0;
    if ((rc = c->cipherProcess(c.c, msg.data(), uint32_t(split), out.data(), &n1)) != 0) return rc;
    if ((rc = c->cipherProcess(c.c, msg.data() + split, uint32_t(msg.size() - split), out.data() + n1, &n2)) != 0)
        return rc;
    rc = c->cipherFinal(c.c, nullptr, 0, out.data() + n1 + n2, &n3);
    out.resize(n1 + n2 + n3);
    return rc;
}

// Decrypts a stream the way the glue does: every block but the last through
// process, the last block through final.
int32_t decryptStream(uint32_t id, uint32_t mode, uint32_t padding, const Bytes& key, const uint8_t* iv,
                      const Bytes& cipher, Bytes& out, uint32_t* finalCount = nullptr)
{
    Container c(id);
    if (c.c == nullptr) return -1;
    const uint32_t b = blockSize(id);
    int32_t rc = c->cipherInit(c.c, mode, padding, key.data(), uint32_t(key.size()), iv);
    if (rc != 0) return rc;
    out.assign(cipher.size() + 16, 0xCD);
    const uint32_t head = uint32_t(cipher.size()) - b;
    uint32_t n1 = 0, n2 = 0;
    if ((rc = c->cipherProcess(c.c, cipher.data(), head, out.data(), &n1)) != 0) return rc;
    rc = c->cipherFinal(c.c, cipher.data() + head, b, out.data() + n1, &n2);
    if (finalCount != nullptr) *finalCount = n2;
    out.resize(n1 + (padding == ZD_PAD_NONE ? b : n2));   // an unpadded last block is written, not counted
    return rc;
}

Bytes xorBytes(const Bytes& a, const Bytes& b)
{
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = uint8_t(a[i] ^ b[i]);
    return r;
}

// ---------------------------------------------------------------------------

const char* kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

struct Sp80038aCase {
    uint32_t id;
    uint32_t encMode;
    const char* cipher;
};

const char* keyFor(uint32_t id)
{
    switch (id) {
    case ZD_ID_AES128: return "2b7e151628aed2a6abf7158809cf4f3c";
    case ZD_ID_AES192: return "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
    default: return "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    }
}

// NIST SP 800-38A appendix F.1 (ECB), F.2 (CBC), F.3.13-F.3.18 (CFB128), F.4 (OFB), F.5 (CTR).
const Sp80038aCase kSp80038a[] = {
    {ZD_ID_AES128, ZD_MODE_ECB_ENC, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {ZD_ID_AES192, ZD_MODE_ECB_ENC, "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {ZD_ID_AES256, ZD_MODE_ECB_ENC, "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {ZD_ID_AES128, ZD_MODE_CBC_ENC, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {ZD_ID_AES192, ZD_MODE_CBC_ENC, "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {ZD_ID_AES256, ZD_MODE_CBC_ENC, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {ZD_ID_AES128, ZD_MODE_CFB_ENC, "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {ZD_ID_AES192, ZD_MODE_CFB_ENC, "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {ZD_ID_AES256, ZD_MODE_CFB_ENC, "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {ZD_ID_AES128, ZD_MODE_OFB_ENC, "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed8259740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {ZD_ID_AES192, ZD_MODE_OFB_ENC, "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c11004018d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
    {ZD_ID_AES256, ZD_MODE_OFB_ENC, "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    {ZD_ID_AES128, ZD_MODE_CTR_ENC, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {ZD_ID_AES192, ZD_MODE_CTR_ENC, "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {ZD_ID_AES256, ZD_MODE_CTR_ENC, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(ZdSymStreaming, Sp80038aVectorsWithoutPadding)
{
    const Bytes plain = FromHex(kSp80038aPlain);
    for (const auto& v : kSp80038a) {
        const Bytes key = FromHex(keyFor(v.id));
        const Bytes iv = FromHex(v.encMode == ZD_MODE_CTR_ENC ? "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
                                                          : "000102030405060708090a0b0c0d0e0f");
        const uint8_t* ivp = v.encMode == ZD_MODE_ECB_ENC ? nullptr : iv.data();
        for (size_t split : {0, 5, 16, 37, 64}) {
            Bytes out;
            ASSERT_EQ(encryptStream(v.id, v.encMode, ZD_PAD_NONE, key, ivp, plain, out, split), 0);
            EXPECT_EQ(ToHex(out), v.cipher) << v.id << " mode " << v.encMode << " split " << split;
        }
        Bytes back;
        uint32_t finalCount = 99;
        ASSERT_EQ(decryptStream(v.id, v.encMode + 10, ZD_PAD_NONE, key, ivp, FromHex(v.cipher), back, &finalCount), 0);
        EXPECT_EQ(finalCount, 0u);   // the last block is written but not counted
        EXPECT_EQ(ToHex(back), kSp80038aPlain) << v.id << " mode " << v.encMode + 10;
    }
}

// ---------------------------------------------------------------------------
// Every cipher and mode against openssl, the padding added by the test.

struct ModeCase {
    uint32_t id;
    uint32_t keyLen;
    const char* opensslName;   // nullptr: CTR over DES / triple DES, built from ECB
    uint32_t encMode;
};

const ModeCase kModes[] = {
    {ZD_ID_AES128, 16, "aes-128-ecb", ZD_MODE_ECB_ENC}, {ZD_ID_AES128, 16, "aes-128-cbc", ZD_MODE_CBC_ENC},
    {ZD_ID_AES128, 16, "aes-128-cfb", ZD_MODE_CFB_ENC}, {ZD_ID_AES128, 16, "aes-128-ofb", ZD_MODE_OFB_ENC},
    {ZD_ID_AES128, 16, "aes-128-ctr", ZD_MODE_CTR_ENC}, {ZD_ID_AES192, 24, "aes-192-cbc", ZD_MODE_CBC_ENC},
    {ZD_ID_AES192, 24, "aes-192-ctr", ZD_MODE_CTR_ENC}, {ZD_ID_AES256, 32, "aes-256-cfb", ZD_MODE_CFB_ENC},
    {ZD_ID_AES256, 32, "aes-256-ofb", ZD_MODE_OFB_ENC}, {ZD_ID_AES256, 32, "aes-256-ecb", ZD_MODE_ECB_ENC},
    {ZD_ID_DES, 8, "des-ecb", ZD_MODE_ECB_ENC},         {ZD_ID_DES, 8, "des-cbc", ZD_MODE_CBC_ENC},
    {ZD_ID_DES, 8, "des-cfb", ZD_MODE_CFB_ENC},         {ZD_ID_DES, 8, "des-ofb", ZD_MODE_OFB_ENC},
    {ZD_ID_DES, 8, nullptr, ZD_MODE_CTR_ENC},           {ZD_ID_TDES, 16, "des-ede-ecb", ZD_MODE_ECB_ENC},
    {ZD_ID_TDES, 16, "des-ede-cbc", ZD_MODE_CBC_ENC},   {ZD_ID_TDES, 16, "des-ede-cfb", ZD_MODE_CFB_ENC},
    {ZD_ID_TDES, 16, "des-ede-ofb", ZD_MODE_OFB_ENC},   {ZD_ID_TDES, 16, nullptr, ZD_MODE_CTR_ENC},
    {ZD_ID_TDES, 24, "des-ede3-ecb", ZD_MODE_ECB_ENC},  {ZD_ID_TDES, 24, "des-ede3-cbc", ZD_MODE_CBC_ENC},
    {ZD_ID_TDES, 24, "des-ede3-cfb", ZD_MODE_CFB_ENC},  {ZD_ID_TDES, 24, "des-ede3-ofb", ZD_MODE_OFB_ENC},
    {ZD_ID_TDES, 24, nullptr, ZD_MODE_CTR_ENC},
};

Bytes addPadding(const Bytes& msg, uint32_t padding, uint32_t b)
{
    Bytes p = msg;
    const uint32_t n = b - uint32_t(msg.size() % b);
    uint8_t value = uint8_t(n);
    if (padding == ZD_PAD_PKCS7_MINUS1) value = uint8_t(n - 1);
    if (padding == ZD_PAD_ZERO) value = 0;
    p.insert(p.end(), n, value);
    return p;
}

Bytes opensslEncrypt(const ModeCase& m, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    const std::string legacy = m.id == ZD_ID_AES128 || m.id == ZD_ID_AES192 || m.id == ZD_ID_AES256
                                   ? ""
                                   : " -provider legacy -provider default";
    if (m.opensslName != nullptr) {
        const bool ecb = std::string(m.opensslName).find("ecb") != std::string::npos;
        return openssl(std::string("enc -") + m.opensslName + legacy + " -nopad -K " + ToHex(key) +
                           (ecb ? "" : " -iv " + ToHex(iv)),
                       data);
    }
    // DES and triple-DES CTR: IV bytes 0..3, then a 32-bit counter from 0.
    Bytes blocks;
    for (uint32_t i = 0; i < data.size() / 8; ++i) {
        blocks.insert(blocks.end(), iv.begin(), iv.begin() + 4);
        for (int s = 24; s >= 0; s -= 8) blocks.push_back(uint8_t(i >> s));
    }
    const char* ecb = m.id == ZD_ID_DES ? "des-ecb" : key.size() == 16 ? "des-ede-ecb" : "des-ede3-ecb";
    return xorBytes(data, openssl(std::string("enc -") + ecb + legacy + " -nopad -K " + ToHex(key), blocks));
}

TEST(ZdSymStreaming, ModesAndPaddingsMatchOpenssl)
{
    const uint32_t paddings[] = {ZD_PAD_PKCS7, ZD_PAD_PKCS7_MINUS1, ZD_PAD_ZERO, ZD_PAD_DEFAULT};
    int round = 0;
    for (const auto& m : kModes) {
        const uint32_t b = blockSize(m.id);
        const Bytes key = pattern(m.keyLen, m.encMode + m.keyLen);
        Bytes iv = pattern(b, 99 + m.id);
        if (b == 16) iv[12] = 0;   // no 32-bit counter wrap here
        for (uint32_t len : {0u, 1u, b - 1, b, b + 1, 3 * b + 5}) {
            const uint32_t padding = paddings[round++ % 4];
            Bytes msg = pattern(len, len + m.encMode);
            if (!msg.empty() && msg.back() == 0) msg.back() = 0x42;   // zero padding strips trailing zeros
            const Bytes expect = opensslEncrypt(m, key, iv, addPadding(msg, padding, b));
            const std::string what = std::string(m.opensslName ? m.opensslName : "ctr") + " key " +
                                     std::to_string(m.keyLen) + " len " + std::to_string(len) + " padding " +
                                     std::to_string(padding);
            Bytes out;
            ASSERT_EQ(encryptStream(m.id, m.encMode, padding, key, iv.data(), msg, out, len / 2), 0) << what;
            EXPECT_EQ(ToHex(out), ToHex(expect)) << what;
            Bytes back;
            ASSERT_EQ(decryptStream(m.id, m.encMode + 10, padding, key, iv.data(), out, back), 0) << what;
            EXPECT_EQ(ToHex(back), ToHex(msg)) << what;
        }
    }
}

TEST(ZdSymStreaming, AesCtrCounterWrapsWithoutCarry)
{
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("00112233445566778899aabbfffffffe");
    const Bytes msg = pattern(64, 17);
    Bytes ours;
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key, iv.data(), msg, ours, 64), 0);
    const Bytes theirs = openssl("enc -aes-128-ctr -nopad -K " + ToHex(key) + " -iv " + ToHex(iv), msg);
    ASSERT_EQ(theirs.size(), 64u);
    // Blocks 0 and 1 (counters ...fffffffe, ...ffffffff) agree; from the wrap on the
    // carry into byte 11 is missing here.
    EXPECT_EQ(ToHex(ours.data(), 32), ToHex(theirs.data(), 32));
    EXPECT_NE(ToHex(ours.data() + 32, 16), ToHex(theirs.data() + 32, 16));
    EXPECT_NE(ToHex(ours.data() + 48, 16), ToHex(theirs.data() + 48, 16));
    const Bytes counters = FromHex(
        "00112233445566778899aabbfffffffe00112233445566778899aabbffffffff"
        "00112233445566778899aabb0000000000112233445566778899aabb00000001");
    const Bytes keystream = openssl("enc -aes-128-ecb -nopad -K " + ToHex(key), counters);
    EXPECT_EQ(ToHex(ours), ToHex(xorBytes(msg, keystream)));
}

// ---------------------------------------------------------------------------
// Paddings, finals and init, case by case.

class ZdSymStreamingEdges : public ::testing::Test {
protected:
    Bytes key16 = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes iv16 = FromHex("0f0e0d0c0b0a09080706050403020100");
    Bytes key8 = FromHex("133457799bbcdff1");

    // Raw decryption of a whole stream (no padding handling) to see what was padded.
    Bytes rawDecrypt(uint32_t id, const Bytes& key, const Bytes& cipher)
    {
        Bytes out;
        decryptStream(id, ZD_MODE_ECB_DEC, ZD_PAD_NONE, key, nullptr, cipher, out);
        out.resize(cipher.size());
        return out;
    }
};

TEST_F(ZdSymStreamingEdges, EncryptionPadsEveryMessageIncludingAlignedOnes)
{
    struct {
        uint32_t padding;
        uint32_t len;
        uint32_t outLen;
        const char* tail;   // expected padding bytes after the message
    } cases[] = {
        {ZD_PAD_PKCS7, 0, 16, "10101010101010101010101010101010"},
        {ZD_PAD_DEFAULT, 32, 48, "10101010101010101010101010101010"},
        {ZD_PAD_PKCS7_MINUS1, 5, 16, "0a0a0a0a0a0a0a0a0a0a0a"},
        {ZD_PAD_PKCS7_MINUS1, 16, 32, "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"},
        {ZD_PAD_ZERO, 16, 32, "00000000000000000000000000000000"},
        {ZD_PAD_NONE, 32, 32, ""},
    };
    for (const auto& c : cases) {
        const Bytes msg = pattern(c.len, 3);
        Bytes out;
        ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_ECB_ENC, c.padding, key16, nullptr, msg, out, 3), 0);
        ASSERT_EQ(out.size(), c.outLen) << c.padding;
        const Bytes plain = rawDecrypt(ZD_ID_AES128, key16, out);
        EXPECT_EQ(ToHex(plain.data(), c.len), ToHex(msg));
        EXPECT_EQ(ToHex(plain.data() + c.len, c.outLen - c.len), c.tail) << c.padding;
    }

    // An unpadded stream cannot end in an incomplete block.
    Container c(ZD_ID_AES128);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CBC_ENC, ZD_PAD_NONE, key16.data(), 16, iv16.data()), 0);
    uint8_t out[32];
    uint32_t n = 0;
    ASSERT_EQ(c->cipherProcess(c.c, key16.data(), 5, out, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(n, 0u);
}

TEST_F(ZdSymStreamingEdges, DecryptionFinalChecksPaddingAndLength)
{
    struct {
        uint32_t id;
        uint32_t padding;
        const char* lastBlock;   // plaintext of the final block
        int32_t rc;
        uint32_t count;
    } cases[] = {
        {ZD_ID_AES128, ZD_PAD_PKCS7, "0102030405060708090a0b0c0d0e0f00", ZD_ERR_INVALID, 0},
        {ZD_ID_AES128, ZD_PAD_PKCS7, "0102030405060708090a0b0c0d0e0f11", ZD_ERR_INVALID, 0},
        {ZD_ID_AES128, ZD_PAD_PKCS7, "0102030405060708090a0b0c0d0e0302", ZD_ERR_INVALID, 0},
        {ZD_ID_AES128, ZD_PAD_DEFAULT, "0102030405060708090a0b0c0d030303", 0, 13},
        {ZD_ID_AES128, ZD_PAD_PKCS7, "10101010101010101010101010101010", 0, 0},
        {ZD_ID_AES128, ZD_PAD_PKCS7_MINUS1, "0102030405060708090a0b0c0d020202", 0, 13},
        {ZD_ID_AES128, ZD_PAD_PKCS7_MINUS1, "0102030405060708090a0b0c0d0e0f00", 0, 15},
        {ZD_ID_AES128, ZD_PAD_PKCS7_MINUS1, "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", 0, 0},
        {ZD_ID_AES128, ZD_PAD_PKCS7_MINUS1, "10101010101010101010101010101010", ZD_ERR_INVALID, 0},
        {ZD_ID_AES128, ZD_PAD_PKCS7_MINUS1, "0102030405060708090a0b0c0d0e0202", ZD_ERR_INVALID, 0},
        {ZD_ID_DES, ZD_PAD_ZERO, "0102030405060700", 0, 7},
        {ZD_ID_DES, ZD_PAD_ZERO, "0102030400000007", 0, 8},
        {ZD_ID_DES, ZD_PAD_ZERO, "0000000000000000", 0, 0},
        {ZD_ID_DES, ZD_PAD_PKCS7, "0102030405060702", ZD_ERR_INVALID, 0},
        {ZD_ID_DES, ZD_PAD_PKCS7, "0102030405060709", ZD_ERR_INVALID, 0},
    };
    for (const auto& c : cases) {
        const Bytes& key = c.id == ZD_ID_DES ? key8 : key16;
        const Bytes plain = FromHex(c.lastBlock);
        Bytes cipher;
        ASSERT_EQ(encryptStream(c.id, ZD_MODE_CBC_ENC, ZD_PAD_NONE, key, iv16.data(), plain, cipher, 0), 0);
        Bytes out;
        uint32_t count = 99;
        EXPECT_EQ(decryptStream(c.id, ZD_MODE_CBC_DEC, c.padding, key, iv16.data(), cipher, out, &count), c.rc)
            << c.lastBlock;
        EXPECT_EQ(count, c.count) << c.lastBlock;
    }

    // The block is left in the output even when its padding is refused.
    Container c(ZD_ID_AES128);
    Bytes cipher;
    const Bytes bad = FromHex("0102030405060708090a0b0c0d0e0f00");
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_ECB_ENC, ZD_PAD_NONE, key16, nullptr, bad, cipher, 0), 0);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_ECB_DEC, ZD_PAD_PKCS7, key16.data(), 16, nullptr), 0);
    uint8_t out[16] = {};
    uint32_t n = 5;
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data(), 16, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ToHex(out, 16), ToHex(bad));

    // Buffered bytes plus input must make exactly one block.
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_ECB_DEC, ZD_PAD_PKCS7, key16.data(), 16, nullptr), 0);
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data(), 15, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), ZD_ERR_INVALID);
    ASSERT_EQ(c->cipherProcess(c.c, cipher.data(), 4, out, &n), 0);
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data() + 4, 13, out, &n), ZD_ERR_INVALID);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_ECB_DEC, ZD_PAD_NONE, key16.data(), 16, nullptr), 0);
    ASSERT_EQ(c->cipherProcess(c.c, cipher.data(), 4, out, &n), 0);
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data() + 4, 12, out, &n), 0);
    EXPECT_EQ(ToHex(out, 16), ToHex(bad));
    EXPECT_EQ(n, 0u);
    // Unpadded without input: nothing to do.
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(ZdSymStreamingEdges, EncryptFinalWithInputProcessesItFirst)
{
    const Bytes msg = pattern(45, 8);
    Bytes expect;
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CBC_ENC, ZD_PAD_PKCS7, key16, iv16.data(), msg, expect, 45), 0);
    Container c(ZD_ID_AES128);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CBC_ENC, ZD_PAD_PKCS7, key16.data(), 16, iv16.data()), 0);
    uint8_t out[64];
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(c->cipherProcess(c.c, msg.data(), 10, out, &n1), 0);
    ASSERT_EQ(c->cipherFinal(c.c, msg.data() + 10, 35, out + n1, &n2), 0);
    EXPECT_EQ(n1 + n2, 48u);
    EXPECT_EQ(ToHex(out, 48), ToHex(expect));
}

TEST_F(ZdSymStreamingEdges, InitValidatesResetsAndDefaultsTheIv)
{
    Container aes256(ZD_ID_AES256);
    const Bytes key32(32, 7);
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, ZD_PAD_PKCS7, key16.data(), 16, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, 1116, ZD_PAD_PKCS7, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, 1120, ZD_PAD_PKCS7, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, 1200, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, 1205, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, 0, 0, nullptr, 32, nullptr), ZD_ERR_NULL);   // pointers first
    EXPECT_EQ(aes256->cipherInit(nullptr, ZD_MODE_CBC_ENC, 0, key32.data(), 32, nullptr), ZD_ERR_NULL);
    Container des(ZD_ID_DES), tdes(ZD_ID_TDES);
    EXPECT_EQ(des->cipherInit(des.c, ZD_MODE_ECB_ENC, 0, key16.data(), 16, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(tdes->cipherInit(tdes.c, ZD_MODE_ECB_ENC, 0, key16.data(), 8, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(tdes->cipherInit(tdes.c, ZD_MODE_ECB_ENC, 0, key32.data(), 32, nullptr), ZD_ERR_INVALID);

    // Without an IV the chain starts at zero.
    const Bytes msg = pattern(40, 4);
    const Bytes zeroIv(16, 0);
    Bytes a, b;
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CBC_ENC, 0, key16, nullptr, msg, a, 7), 0);
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CBC_ENC, 0, key16, zeroIv.data(), msg, b, 7), 0);
    EXPECT_EQ(ToHex(a), ToHex(b));

    // A second init throws away buffered bytes, chain and counter.
    Container c(ZD_ID_AES128);
    uint8_t out[96];
    uint32_t n = 0, total = 0;
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CTR_ENC, 0, key16.data(), 16, iv16.data()), 0);
    ASSERT_EQ(c->cipherProcess(c.c, msg.data(), 21, out, &n), 0);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CBC_ENC, 0, key16.data(), 16, zeroIv.data()), 0);
    ASSERT_EQ(c->cipherProcess(c.c, msg.data(), 40, out, &n), 0);
    total = n;
    ASSERT_EQ(c->cipherFinal(c.c, nullptr, 0, out + total, &n), 0);
    total += n;
    EXPECT_EQ(ToHex(out, total), ToHex(a));
}

TEST_F(ZdSymStreamingEdges, CounterStartsFromIvForAesAndFromZeroForDes)
{
    // AES: IV bytes 12..15 = 00 00 00 05 start the counter at 5 (the IV is used as is).
    const Bytes iv = FromHex("a0a1a2a3a4a5a6a7a8a9aaab00000005");
    const Bytes msg = pattern(48, 6);
    Bytes out;
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key16, iv.data(), msg, out, 48), 0);
    EXPECT_EQ(ToHex(out), ToHex(openssl("enc -aes-128-ctr -nopad -K " + ToHex(key16) + " -iv " + ToHex(iv), msg)));

    // DES: the counter starts at 0 whatever IV bytes 4..7 hold; decryption runs the same transform.
    const Bytes desIv = FromHex("1122334455667788");
    const Bytes blocks = FromHex("11223344000000001122334400000001");
    const Bytes ks = openssl("enc -des-ecb -provider legacy -provider default -nopad -K " + ToHex(key8), blocks);
    const Bytes data = pattern(16, 2);
    ASSERT_EQ(encryptStream(ZD_ID_DES, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key8, desIv.data(), data, out, 3), 0);
    EXPECT_EQ(ToHex(out), ToHex(xorBytes(data, ks)));
    Bytes back;
    ASSERT_EQ(decryptStream(ZD_ID_DES, ZD_MODE_CTR_DEC, ZD_PAD_NONE, key8, desIv.data(), out, back), 0);
    EXPECT_EQ(ToHex(back), ToHex(data));
}

TEST_F(ZdSymStreamingEdges, TripleDesThreeKeyExample)
{
    // NIST SP 800-67 three-key example, streaming ECB with a 24-byte key.
    const Bytes key = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    const Bytes plain = FromHex("5468652071756663 6B2062726F776E20 666F78206A756D70");
    Bytes out;
    ASSERT_EQ(encryptStream(ZD_ID_TDES, ZD_MODE_ECB_ENC, ZD_PAD_NONE, key, nullptr, plain, out, 11), 0);
    EXPECT_EQ(ToHex(out), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
    Bytes back;
    ASSERT_EQ(decryptStream(ZD_ID_TDES, ZD_MODE_ECB_DEC, ZD_PAD_NONE, key, nullptr, out, back), 0);
    EXPECT_EQ(ToHex(back), ToHex(plain));
}

// Called directly on a container of another algorithm, a streaming operation
// answers -3003 and leaves that container's (differently shaped) context alone.
TEST(ZdSymStreamingKeys, OperationsRefuseAnotherAlgorithmsContainer)
{
    const Bytes key(32, 0x21), iv(16, 0x43);
    uint8_t in[32] = {}, out[32];
    uint32_t n = 0;
    struct {
        const char* name;
        ZD_CipherInitFn init;
        ZD_CipherProcessFn process;
        ZD_CipherProcessFn final;
        uint32_t keyLen;
        uint32_t foreignId;
    } cases[] = {
        {"AES", VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, 16, ZD_ID_SHA1},
        {"DES", VDRM_DES_init, VDRM_DES_process, VDRM_DES_final, 8, ZD_ID_MD5},
        {"TDES", VDRM_TDES_init, VDRM_TDES_process, VDRM_TDES_final, 24, ZD_ID_DES},
        {"RC4", VDRM_RC4_init, VDRM_RC4_process, nullptr, 16, ZD_ID_SHA1},
        {"SNOW2", VDRM_SNOW2_init, VDRM_SNOW2_process, nullptr, 16, ZD_ID_AES128},
    };
    for (const auto& c : cases) {
        Container other(c.foreignId);
        ASSERT_NE(other.c, nullptr);
        const size_t size = c.foreignId == ZD_ID_SHA1 ? sizeof(VDRM_SHA1_CTX)
                            : c.foreignId == ZD_ID_MD5 ? sizeof(VDRM_MD5_CTX)
                            : c.foreignId == ZD_ID_DES ? sizeof(VDRM_DES_CTX)
                                                       : sizeof(VDRM_AES_CTX);
        const std::string before(static_cast<const char*>(*other.c->ctx), size);
        EXPECT_EQ(c.init(other.c, ZD_MODE_ECB_ENC, 0, key.data(), c.keyLen, iv.data()), ZD_ERR_INVALID) << c.name;
        EXPECT_EQ(c.process(other.c, in, 32, out, &n), ZD_ERR_INVALID) << c.name;
        if (c.final != nullptr) {
            EXPECT_EQ(c.final(other.c, nullptr, 0, out, &n), ZD_ERR_INVALID) << c.name;
        }
        EXPECT_EQ(std::string(static_cast<const char*>(*other.c->ctx), size), before) << c.name;
    }
}

TEST(ZdSymStreamingKeys, ScheduleHelpers)
{
    uint32_t rk[96];
    const Bytes key(24, 3);
    for (uint32_t id : {ZD_ID_AES128, ZD_ID_AES192, ZD_ID_DES, ZD_ID_TDES, ZD_ID_TDES_3KEY}) {
        EXPECT_EQ(VDRM_getEncRoundKey(id, key.data(), rk), 0) << id;
        EXPECT_EQ(VDRM_getDecRoundKey(id, key.data(), rk), 0) << id;
    }
    EXPECT_EQ(VDRM_getEncRoundKey(ZD_ID_RC4, key.data(), rk), ZD_ERR_INVALID);
    EXPECT_EQ(VDRM_getDecRoundKey(1040, key.data(), rk), ZD_ERR_INVALID);
    EXPECT_EQ(VDRM_getEncRoundKey(ZD_ID_AES128, nullptr, rk), ZD_ERR_NULL);
    EXPECT_EQ(VDRM_getDecRoundKey(ZD_ID_AES128, key.data(), nullptr), ZD_ERR_NULL);
}

} // namespace
