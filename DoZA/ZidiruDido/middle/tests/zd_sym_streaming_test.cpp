// Streaming symmetric contexts: AES, DES and triple DES with modes and paddings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "DoZA/ZidiruDido/middle/StreamingCipher.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;
using VFTest::Openssl;
using VFTest::OracleBytes;

namespace {

// Checks streaming block ciphers from outside: the tests drive containers through init, process
// and final and compare the bytes with published vectors, openssl output or hand-built blocks.
// Most round trips go through two helpers, one that encrypts a message cut in two and one that
// holds the last cipher block back for final. The caller keeps a running output offset from the
// counts each call reports, because process may write less than it was given. Further tests pin
// down paddings, refused arguments, counter behaviour and calls made on a container of another
// algorithm. A container is released when its wrapper leaves scope.
struct Container {
    explicit Container(uint32_t id) : c(create_ZidiruDidoContainer(id)) {}
    // Copying a Container would run destroy twice on the same pointer, so each one stays a local
    // with a single owner.
    ~Container() { destroy_ZidiruDidoContainer(c); }
    // The operations reached this way take the container again as their first argument, hence the
    // c->cipherInit(c.c, ...) form throughout.
    ZidiruDidoContainer* operator->() const { return c; }
    ZidiruDidoContainer* c;
};

uint32_t blockSize(uint32_t id)
{
    // An id not named here falls to 16, so another cipher with 8-byte blocks has to be added, or
    // decryptStream would hold back the wrong number of bytes.
    return (id == ZD_ID_DES || id == ZD_ID_TDES) ? 8 : 16;
}

// Encrypts msg as a stream (process in two pieces, then final without input).
int32_t encryptStream(uint32_t id, uint32_t mode, uint32_t padding, const Bytes& key, const uint8_t* iv,
                      const Bytes& msg, Bytes& out, size_t split)
{
    Container c(id);
    // -1 stands for a container that could not be created; callers that assert 0 or a ZD_ERR_ code
    // fail on it.
    if (c.c == nullptr) return -1;
    int32_t rc = c->cipherInit(c.c, mode, padding, key.data(), uint32_t(key.size()), iv);
    if (rc != 0) return rc;
    // Padding adds at most one block, so 32 spare bytes are enough. The 0xCD fill makes bytes that
    // were counted but not written show up in a comparison.
    out.assign(msg.size() + 2 * 16, 0xCD);
    // Callers may pass a split beyond the message: 3 with an empty message becomes 0, and both
    // process calls then get no input.
    split = std::min(split, msg.size());
    uint32_t n1 = 0, n2 = 0, n3 = 0;
    if ((rc = c->cipherProcess(c.c, msg.data(), uint32_t(split), out.data(), &n1)) != 0) return rc;
    // The second piece is written at n1, not at split: process can hold back an incomplete block,
    // so 5 bytes into AES give a count of 0.
    if ((rc = c->cipherProcess(c.c, msg.data() + split, uint32_t(msg.size() - split), out.data() + n1, &n2)) != 0)
        return rc;
    // Final takes no input here and flushes what is buffered plus the padding. The output is cut
    // to the counted bytes even if final fails.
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
    // The cipher text must hold at least one block, because this subtraction is unsigned. With
    // exactly one block head is 0 and process gets nothing.
    const uint32_t head = uint32_t(cipher.size()) - b;
    uint32_t n1 = 0, n2 = 0;
    if ((rc = c->cipherProcess(c.c, cipher.data(), head, out.data(), &n1)) != 0) return rc;
    rc = c->cipherFinal(c.c, cipher.data() + head, b, out.data() + n1, &n2);
    // Stored after final has run, whatever it returned; an earlier return leaves the caller's
    // value untouched.
    if (finalCount != nullptr) *finalCount = n2;
    out.resize(n1 + (padding == ZD_PAD_NONE ? b : n2)); // an unpadded last block is written, not counted
    return rc;
}

// The result has the length of a, so b must be at least as long.
Bytes xorBytes(const Bytes& a, const Bytes& b)
{
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = uint8_t(a[i] ^ b[i]);
    return r;
}

// ---------------------------------------------------------------------------

struct Sp80038aMode {
    // Name under which the vector file keeps the entries of this mode.
    const char* group;
    // Encryption mode; the tests reach the matching decryption mode by adding 10.
    uint32_t encMode;
};

// The modes of SP 800-38A appendix F: F.1 (ECB), F.2 (CBC), F.3.13-F.3.18 (CFB128), F.4 (OFB), F.5 (CTR).
const Sp80038aMode kSp80038aModes[] = {{"ECB", ZD_MODE_ECB_ENC},
                                       {"CBC", ZD_MODE_CBC_ENC},
                                       {"CFB128", ZD_MODE_CFB_ENC},
                                       {"OFB", ZD_MODE_OFB_ENC},
                                       {"CTR", ZD_MODE_CTR_ENC}};

uint32_t aesContainerFor(size_t keyBytes)
{
    // Lengths other than 16 and 24 all map to AES-256, whose init then refuses a wrong key size.
    return keyBytes == 16 ? ZD_ID_AES128 : keyBytes == 24 ? ZD_ID_AES192 : ZD_ID_AES256;
}

// Each vector is encrypted once per split and decrypted once, so the result must not depend on
// where the stream is cut.
TEST(ZdSymStreaming, Sp80038aVectorsWithoutPadding)
{
    const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sp800-38a-aes.vec");
    size_t count = 0;
    for (const Sp80038aMode& mode : kSp80038aModes) {
        for (const VFTest::Vector& v : file.Group(mode.group)) {
            ++count;
            const Bytes key = v.Hex("Key"), plain = v.Hex("Plain"), cipher = v.Hex("Cipher");
            const uint32_t id = aesContainerFor(key.size());
            const Bytes iv = v.Has("IV") ? v.Hex("IV") : Bytes();
            // Entries without an IV, such as ECB ones, pass null rather than a pointer into an
            // empty vector.
            const uint8_t* ivp = iv.empty() ? nullptr : iv.data();
            // 5 and 37 cut inside a 16-byte block, 16 and 64 on a boundary, and 0 leaves the first
            // piece empty.
            for (size_t split : {0, 5, 16, 37, 64}) {
                Bytes out;
                ASSERT_EQ(encryptStream(id, mode.encMode, ZD_PAD_NONE, key, ivp, plain, out, split), 0) << v.Where();
                EXPECT_EQ(ToHex(out), ToHex(cipher)) << v.Where() << " split " << split;
            }
            Bytes back;
            uint32_t finalCount = 99;
            ASSERT_EQ(decryptStream(id, mode.encMode + 10, ZD_PAD_NONE, key, ivp, cipher, back, &finalCount), 0)
                << v.Where();
            EXPECT_EQ(finalCount, 0u); // the last block is written but not counted
            EXPECT_EQ(ToHex(back), ToHex(plain)) << v.Where();
        }
    }
    // Five modes with three key sizes each. Without this count a missing or renamed group would
    // make the loops pass without testing anything.
    EXPECT_EQ(count, 15u);
}

// ---------------------------------------------------------------------------
// Every cipher and mode against openssl, the padding added by the test.

struct ModeCase {
    uint32_t id;
    // Triple DES shares one id for both key forms, so this length selects two keys (16) or three
    // (24).
    uint32_t keyLen;
    const char* opensslName; // nullptr: CTR over DES / triple DES, built from ECB
    uint32_t encMode;
};

// AES entries must carry an openssl name, because the long-message test builds a string from it
// without a null check.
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

// Builds the padded message that openssl then encrypts with its own padding off. ZD_PAD_DEFAULT
// gets the PKCS7 bytes; ZD_PAD_NONE must not be passed, since it would be padded too.
Bytes addPadding(const Bytes& msg, uint32_t padding, uint32_t b)
{
    Bytes p = msg;
    // n runs from 1 to b, so an aligned message gains a whole block. With b = 16, length 17 gives
    // 15 and length 16 gives 16.
    const uint32_t n = b - uint32_t(msg.size() % b);
    uint8_t value = uint8_t(n);
    // The value is one less than the number of bytes added: length 5 in a 16-byte block adds
    // eleven bytes of 0x0a.
    if (padding == ZD_PAD_PKCS7_MINUS1) value = uint8_t(n - 1);
    if (padding == ZD_PAD_ZERO) value = 0;
    p.insert(p.end(), n, value);
    return p;
}

// The data must already be whole blocks, as openssl runs with -nopad. Named modes go straight to
// openssl; a null name means counter mode, which is assembled here from ECB and XOR.
Bytes opensslEncrypt(const ModeCase& m, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    const bool aes = m.id == ZD_ID_AES128 || m.id == ZD_ID_AES192 || m.id == ZD_ID_AES256;
    // Single DES lives in openssl's legacy provider. Naming a provider stops the default one from
    // loading by itself, so both are listed.
    const std::vector<std::string> legacy =
        aes ? std::vector<std::string>{} : std::vector<std::string>{"-provider", "legacy", "-provider", "default"};
    if (m.opensslName != nullptr) {
        const bool ecb = std::string(m.opensslName).find("ecb") != std::string::npos;
        std::vector<std::string> args = {"enc", std::string("-") + m.opensslName};
        args.insert(args.end(), legacy.begin(), legacy.end());
        args.insert(args.end(), {"-nopad", "-K", ToHex(key)});
        // ECB has no IV, so the option is left out for it.
        if (!ecb) args.insert(args.end(), {"-iv", ToHex(iv)});
        return OracleBytes(Openssl(args, data));
    }
    // DES and triple-DES CTR: IV bytes 0..3, then a 32-bit counter from 0.
    Bytes blocks;
    // One 8-byte counter block is made per data block, which gives a keystream exactly as long as
    // the data.
    for (uint32_t i = 0; i < data.size() / 8; ++i) {
        blocks.insert(blocks.end(), iv.begin(), iv.begin() + 4);
        // The counter is written high byte first: i = 1 appends 00 00 00 01.
        for (int s = 24; s >= 0; s -= 8) blocks.push_back(uint8_t(i >> s));
    }
    // The key length tells two-key from three-key triple DES, as in the mode table.
    const char* ecb = m.id == ZD_ID_DES ? "des-ecb" : key.size() == 16 ? "des-ede-ecb" : "des-ede3-ecb";
    std::vector<std::string> args = {"enc", std::string("-") + ecb};
    args.insert(args.end(), legacy.begin(), legacy.end());
    // With openssl's own padding on, an extra block would follow the keystream.
    args.insert(args.end(), {"-nopad", "-K", ToHex(key)});
    return xorBytes(data, OracleBytes(Openssl(args, blocks)));
}

// The cipher is given the bare message and openssl the padded one, so equal output proves the
// padding as well as the mode.
TEST(ZdSymStreaming, ModesAndPaddingsMatchOpenssl)
{
    const uint32_t paddings[] = {ZD_PAD_PKCS7, ZD_PAD_PKCS7_MINUS1, ZD_PAD_ZERO, ZD_PAD_DEFAULT};
    int round = 0;
    for (const auto& m : kModes) {
        const uint32_t b = blockSize(m.id);
        const Bytes key = pattern(m.keyLen, m.encMode + m.keyLen);
        Bytes iv = pattern(b, 99 + m.id);
        // Byte 12 is the top byte of the AES counter. With it at zero the counter starts at
        // 0x00ffffff or lower, far from the wrap after which openssl gives different bytes.
        if (b == 16) iv[12] = 0; // no 32-bit counter wrap here
        // Empty, one byte, one short of a block, exactly one, one over, and several blocks with a
        // rest: 53 bytes for AES, 29 for DES.
        for (uint32_t len : {0u, 1u, b - 1, b, b + 1, 3 * b + 5}) {
            // round keeps counting across modes. Six lengths against four paddings shift the
            // pairing by two per mode, so length 0 meets PKCS7 in the first mode and zero padding
            // in the second.
            const uint32_t padding = paddings[round++ % 4];
            Bytes msg = pattern(len, len + m.encMode);
            if (!msg.empty() && msg.back() == 0) msg.back() = 0x42; // zero padding strips trailing zeros
            const Bytes expect = opensslEncrypt(m, key, iv, addPadding(msg, padding, b));
            const std::string what = std::string(m.opensslName ? m.opensslName : "ctr") + " key " +
                                     std::to_string(m.keyLen) + " len " + std::to_string(len) + " padding " +
                                     std::to_string(padding);
            Bytes out;
            // Half the length often cuts inside a block: 53 splits into 26 and 27.
            ASSERT_EQ(encryptStream(m.id, m.encMode, padding, key, iv.data(), msg, out, len / 2), 0) << what;
            EXPECT_EQ(ToHex(out), ToHex(expect)) << what;
            Bytes back;
            ASSERT_EQ(decryptStream(m.id, m.encMode + 10, padding, key, iv.data(), out, back), 0) << what;
            EXPECT_EQ(ToHex(back), ToHex(msg)) << what;
        }
    }
}

// Long messages fed in uneven pieces: process gets a buffered partial block and
// then many whole blocks at once (the multi-block functions, several blocks in
// flight), in every AES mode and direction, on the path the environment chooses.
TEST(ZdSymStreaming, LongMessagesInUnevenPiecesMatchOpenssl)
{
    // The sizes repeat in a cycle and sum to 452. The first two leave 1 and then 2 bytes over from
    // a block, so the 300-byte piece starts on a partly filled one.
    const size_t pieces[] = {1, 17, 300, 5, 129};
    for (const ModeCase& m : kModes) {
        // Leaves the AES entries, for which the fixed 16-byte IV and held-back block below are
        // right.
        if (blockSize(m.id) != 16) continue;
        const Bytes key = pattern(m.keyLen, m.encMode + 7);
        Bytes iv = pattern(16, m.id + 11);
        iv[12] = 0; // no 32-bit counter wrap here
        const Bytes msg = pattern(1003, m.encMode);
        // 1003 bytes take 5 bytes of padding, so the cipher text is 1008 bytes long.
        const Bytes expect = opensslEncrypt(m, key, iv, addPadding(msg, ZD_PAD_PKCS7, 16));
        const std::string what = std::string(m.opensslName) + " key " + std::to_string(m.keyLen);
        for (bool decrypt : {false, true}) {
            const Bytes& input = decrypt ? expect : msg;
            Container c(m.id);
            ASSERT_EQ(c->cipherInit(c.c, m.encMode + (decrypt ? 10 : 0), ZD_PAD_PKCS7, key.data(), m.keyLen, iv.data()),
                      0);
            Bytes out(input.size() + 32, 0xCD);
            size_t in = 0, produced = 0;
            // Decryption holds the last block back for final, as the glue does.
            const size_t body = decrypt ? input.size() - 16 : input.size();
            for (size_t i = 0; in < body; ++i) {
                // The last piece is clipped to what remains: in the third cycle the 300 becomes 81
                // when encrypting and 70 when decrypting.
                const size_t n = std::min(pieces[i % std::size(pieces)], body - in);
                uint32_t got = 0;
                ASSERT_EQ(c->cipherProcess(c.c, input.data() + in, uint32_t(n), out.data() + produced, &got), 0)
                    << what;
                in += n;
                produced += got;
            }
            uint32_t got = 0;
            // The remaining length is 0 for encryption, here with a non-null pointer, and 16 for
            // decryption.
            ASSERT_EQ(c->cipherFinal(c.c, input.data() + in, uint32_t(input.size() - in), out.data() + produced, &got),
                      0)
                << what;
            out.resize(produced + got);
            EXPECT_EQ(ToHex(out), ToHex(decrypt ? msg : expect)) << what << (decrypt ? " decrypt" : " encrypt");
        }
    }
}

// The cipher counts in the last four IV bytes alone, while openssl carries through all sixteen.
// The test fixes that difference so that a change in either direction is noticed.
TEST(ZdSymStreaming, AesCtrCounterWrapsWithoutCarry)
{
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    // The counter part starts two blocks before the wrap, so a four-block message has two blocks
    // on each side of it.
    const Bytes iv = FromHex("00112233445566778899aabbfffffffe");
    const Bytes msg = pattern(64, 17);
    Bytes ours;
    // A split of 64 hands all four blocks to a single process call, so the wrap happens within it.
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key, iv.data(), msg, ours, 64), 0);
    const Bytes theirs =
        OracleBytes(Openssl({"enc", "-aes-128-ctr", "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, msg));
    // Checked first because the comparisons below read at fixed offsets up to byte 64.
    ASSERT_EQ(theirs.size(), 64u);
    // Blocks 0 and 1 (counters ...fffffffe, ...ffffffff) agree; from the wrap on the
    // carry into byte 11 is missing here.
    EXPECT_EQ(ToHex(ours.data(), 32), ToHex(theirs.data(), 32));
    // Here openssl encrypts the counter block ...aabc00000000, and this cipher ...aabb00000000.
    EXPECT_NE(ToHex(ours.data() + 32, 16), ToHex(theirs.data() + 32, 16));
    EXPECT_NE(ToHex(ours.data() + 48, 16), ToHex(theirs.data() + 48, 16));
    // The four counter blocks written out, with byte 11 still bb after the wrap.
    const Bytes counters = FromHex("00112233445566778899aabbfffffffe00112233445566778899aabbffffffff"
                                   "00112233445566778899aabb0000000000112233445566778899aabb00000001");
    // ECB over the counter blocks yields the CTR keystream, so the last check proves which blocks
    // were used and not merely that they differ from openssl's.
    const Bytes keystream = OracleBytes(Openssl({"enc", "-aes-128-ecb", "-nopad", "-K", ToHex(key)}, counters));
    EXPECT_EQ(ToHex(ours), ToHex(xorBytes(msg, keystream)));
}

// ---------------------------------------------------------------------------
// Paddings, finals and init, case by case.

class ZdSymStreamingEdges : public ::testing::Test {
protected:
    Bytes key16 = FromHex("000102030405060708090a0b0c0d0e0f");
    // Also passed to the DES cases, whose chain needs just the first 8 bytes.
    Bytes iv16 = FromHex("0f0e0d0c0b0a09080706050403020100");
    Bytes key8 = FromHex("133457799bbcdff1");

    // Raw decryption of a whole stream (no padding handling) to see what was padded.
    Bytes rawDecrypt(uint32_t id, const Bytes& key, const Bytes& cipher)
    {
        // The return code is dropped. If decryption fails early, the resize to the cipher length
        // fills with zeros, so callers can still read at their offsets and the comparison fails
        // instead.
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
        // Length after padding: 5 bytes grow to 16, and an aligned 32 to 48 unless padding is off.
        uint32_t outLen;
        const char* tail; // expected padding bytes after the message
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
        // Split 3 makes the first piece an incomplete block; for the empty message it is clamped
        // to 0.
        ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_ECB_ENC, c.padding, key16, nullptr, msg, out, 3), 0);
        // Stops before the offsets below could run past a shorter output.
        ASSERT_EQ(out.size(), c.outLen) << c.padding;
        const Bytes plain = rawDecrypt(ZD_ID_AES128, key16, out);
        EXPECT_EQ(ToHex(plain.data(), c.len), ToHex(msg));
        // For the unpadded case the length is 0, which matches the empty tail.
        EXPECT_EQ(ToHex(plain.data() + c.len, c.outLen - c.len), c.tail) << c.padding;
    }

    // An unpadded stream cannot end in an incomplete block.
    Container c(ZD_ID_AES128);
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CBC_ENC, ZD_PAD_NONE, key16.data(), 16, iv16.data()), 0);
    uint8_t out[32];
    uint32_t n = 0;
    // Five bytes stay buffered, so nothing is written and final is left with an incomplete block.
    // The key merely serves as input bytes.
    ASSERT_EQ(c->cipherProcess(c.c, key16.data(), 5, out, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(n, 0u);
}

TEST_F(ZdSymStreamingEdges, DecryptionFinalChecksPaddingAndLength)
{
    struct {
        uint32_t id;
        // PKCS7 accepts a last byte from 1 to the block size and requires that many equal bytes.
        // In the minus-one form the last byte v stands for v + 1 bytes, so 00 strips one and 0f
        // all sixteen.
        uint32_t padding;
        // Zero padding strips the trailing zeros alone: 0102030405060700 keeps 7 bytes, while
        // 0102030400000007 keeps all 8.
        const char* lastBlock; // plaintext of the final block
        int32_t rc;
        // Message bytes left in the last block: 030303 at the end of 16 leaves 13. A full block of
        // padding leaves 0, and so does a refusal, which rc tells apart.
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
        // Encrypted without padding, so the chosen plaintext, good or bad, reaches the decrypting
        // final unchanged.
        ASSERT_EQ(encryptStream(c.id, ZD_MODE_CBC_ENC, ZD_PAD_NONE, key, iv16.data(), plain, cipher, 0), 0);
        Bytes out;
        // The 99 survives if decryptStream returns before final. A count of 0 next to
        // ZD_ERR_INVALID therefore shows that final refused the block, not init or process.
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
    // Starts nonzero so that the check below proves final sets the count to 0 on refusal.
    uint32_t n = 5;
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data(), 16, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ToHex(out, 16), ToHex(bad));

    // Buffered bytes plus input must make exactly one block.
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_ECB_DEC, ZD_PAD_PKCS7, key16.data(), 16, nullptr), 0);
    // Three wrong totals follow on a single init: 15 bytes, none, and 4 buffered plus 13, which is
    // 17.
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data(), 15, out, &n), ZD_ERR_INVALID);
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), ZD_ERR_INVALID);
    ASSERT_EQ(c->cipherProcess(c.c, cipher.data(), 4, out, &n), 0);
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data() + 4, 13, out, &n), ZD_ERR_INVALID);
    // A fresh init drops the 4 bytes still buffered, so that 4 + 12 makes exactly one block.
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_ECB_DEC, ZD_PAD_NONE, key16.data(), 16, nullptr), 0);
    ASSERT_EQ(c->cipherProcess(c.c, cipher.data(), 4, out, &n), 0);
    EXPECT_EQ(c->cipherFinal(c.c, cipher.data() + 4, 12, out, &n), 0);
    // Without padding the block is written although the count stays 0, which is why decryptStream
    // adds the block size itself.
    EXPECT_EQ(ToHex(out, 16), ToHex(bad));
    EXPECT_EQ(n, 0u);
    // Unpadded without input: nothing to do.
    EXPECT_EQ(c->cipherFinal(c.c, nullptr, 0, out, &n), 0);
    EXPECT_EQ(n, 0u);
}

// Final with input must act like process followed by an empty final. The 35 bytes go on top of 10
// buffered ones, so it has whole blocks to encrypt before it pads 45 to 48.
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
    // Written at out + n1, so the two outputs join without a gap.
    ASSERT_EQ(c->cipherFinal(c.c, msg.data() + 10, 35, out + n1, &n2), 0);
    EXPECT_EQ(n1 + n2, 48u);
    EXPECT_EQ(ToHex(out, 48), ToHex(expect));
}

TEST_F(ZdSymStreamingEdges, InitValidatesResetsAndDefaultsTheIv)
{
    Container aes256(ZD_ID_AES256);
    const Bytes key32(32, 7);
    // AES-256 refuses a key of 16 bytes instead of choosing a smaller key size by itself.
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, ZD_PAD_PKCS7, key16.data(), 16, nullptr), ZD_ERR_INVALID);
    // In these four calls the key is valid and a missing IV is allowed, so the mode or padding
    // number must be what gets refused.
    EXPECT_EQ(aes256->cipherInit(aes256.c, 1116, ZD_PAD_PKCS7, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, 1120, ZD_PAD_PKCS7, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, 1200, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(aes256->cipherInit(aes256.c, ZD_MODE_CBC_ENC, 1205, key32.data(), 32, nullptr), ZD_ERR_INVALID);
    // The mode is 0 as well, yet the null key decides the answer.
    EXPECT_EQ(aes256->cipherInit(aes256.c, 0, 0, nullptr, 32, nullptr), ZD_ERR_NULL); // pointers first
    // The function is reached through a valid container but handed a null one.
    EXPECT_EQ(aes256->cipherInit(nullptr, ZD_MODE_CBC_ENC, 0, key32.data(), 32, nullptr), ZD_ERR_NULL);
    Container des(ZD_ID_DES), tdes(ZD_ID_TDES);
    EXPECT_EQ(des->cipherInit(des.c, ZD_MODE_ECB_ENC, 0, key16.data(), 16, nullptr), ZD_ERR_INVALID);
    // Triple DES takes 16 or 24 bytes; 8 and 32 lie on either side of that.
    EXPECT_EQ(tdes->cipherInit(tdes.c, ZD_MODE_ECB_ENC, 0, key16.data(), 8, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(tdes->cipherInit(tdes.c, ZD_MODE_ECB_ENC, 0, key32.data(), 32, nullptr), ZD_ERR_INVALID);

    // Without an IV the chain starts at zero.
    const Bytes msg = pattern(40, 4);
    const Bytes zeroIv(16, 0);
    Bytes a, b;
    // Padding 0 does pad: 40 bytes leave half a block open, which final would refuse under
    // ZD_PAD_NONE.
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CBC_ENC, 0, key16, nullptr, msg, a, 7), 0);
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CBC_ENC, 0, key16, zeroIv.data(), msg, b, 7), 0);
    EXPECT_EQ(ToHex(a), ToHex(b));

    // A second init throws away buffered bytes, chain and counter.
    Container c(ZD_ID_AES128);
    uint8_t out[96];
    uint32_t n = 0, total = 0;
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CTR_ENC, 0, key16.data(), 16, iv16.data()), 0);
    // 21 bytes are one block and 5 more, so counter and buffer both hold state when the next init
    // comes.
    ASSERT_EQ(c->cipherProcess(c.c, msg.data(), 21, out, &n), 0);
    // The mode changes too, from CTR to CBC, and the result has to equal the stream that a fresh
    // container produced above.
    ASSERT_EQ(c->cipherInit(c.c, ZD_MODE_CBC_ENC, 0, key16.data(), 16, zeroIv.data()), 0);
    ASSERT_EQ(c->cipherProcess(c.c, msg.data(), 40, out, &n), 0);
    // Saved before final overwrites n with its own count.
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
    // The three blocks use counters 5, 6 and 7, well short of the wrap, so openssl's CTR can be
    // compared directly.
    ASSERT_EQ(encryptStream(ZD_ID_AES128, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key16, iv.data(), msg, out, 48), 0);
    const Bytes theirs =
        OracleBytes(Openssl({"enc", "-aes-128-ctr", "-nopad", "-K", ToHex(key16), "-iv", ToHex(iv)}, msg));
    EXPECT_EQ(ToHex(out), ToHex(theirs));

    // DES: the counter starts at 0 whatever IV bytes 4..7 hold; decryption runs the same transform.
    const Bytes desIv = FromHex("1122334455667788");
    // IV bytes 55667788 are replaced by the counters 0 and 1, the same layout opensslEncrypt
    // builds.
    const Bytes blocks = FromHex("11223344000000001122334400000001");
    const std::vector<std::string> desEcb = {"enc",     "-des-ecb", "-provider", "legacy",   "-provider",
                                             "default", "-nopad",   "-K",        ToHex(key8)};
    const Bytes ks = OracleBytes(Openssl(desEcb, blocks));
    const Bytes data = pattern(16, 2);
    // Split 3 cuts inside the first block, so both pieces must draw on the same keystream block.
    ASSERT_EQ(encryptStream(ZD_ID_DES, ZD_MODE_CTR_ENC, ZD_PAD_NONE, key8, desIv.data(), data, out, 3), 0);
    EXPECT_EQ(ToHex(out), ToHex(xorBytes(data, ks)));
    Bytes back;
    ASSERT_EQ(decryptStream(ZD_ID_DES, ZD_MODE_CTR_DEC, ZD_PAD_NONE, key8, desIv.data(), out, back), 0);
    EXPECT_EQ(ToHex(back), ToHex(data));
}

TEST_F(ZdSymStreamingEdges, TripleDesThreeKeyExample)
{
    // NIST SP 800-67 three-key example, streaming ECB with a 24-byte key.
    const VFTest::VectorFile example = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sp800-67-tdes.vec");
    // Guards the indexing of vectors[0] in the lines that follow.
    ASSERT_EQ(example.vectors.size(), 1u);
    const Bytes key = example.vectors[0].Hex("Key");
    const Bytes plain = example.vectors[0].Hex("Plain");
    Bytes out;
    // Split 11 is one 8-byte block and 3 bytes of the next.
    ASSERT_EQ(encryptStream(ZD_ID_TDES, ZD_MODE_ECB_ENC, ZD_PAD_NONE, key, nullptr, plain, out, 11), 0);
    EXPECT_EQ(ToHex(out), ToHex(example.vectors[0].Hex("Cipher")));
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
        // The functions are called directly, because the foreign container's own operations would
        // be those of its own algorithm.
        ZD_CipherInitFn init;
        ZD_CipherProcessFn process;
        // Same signature as process; null where the table has no final to test, and the loop then
        // skips that call.
        ZD_CipherProcessFn final;
        uint32_t keyLen;
        // Algorithm of the container handed in. Triple DES gets a DES one, so even a close
        // relative has to be refused.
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
        // The size must match the context the container really holds. The last branch assumes AES,
        // so a further foreign id needs its own branch here.
        const size_t size = c.foreignId == ZD_ID_SHA1  ? sizeof(VDRM_SHA1_CTX)
                            : c.foreignId == ZD_ID_MD5 ? sizeof(VDRM_MD5_CTX)
                            : c.foreignId == ZD_ID_DES ? sizeof(VDRM_DES_CTX)
                                                       : sizeof(VDRM_AES_CTX);
        // The string is a plain byte snapshot; the explicit size keeps zero bytes from ending it.
        const std::string before(static_cast<const char*>(*other.c->ctx), size);
        EXPECT_EQ(c.init(other.c, ZD_MODE_ECB_ENC, 0, key.data(), c.keyLen, iv.data()), ZD_ERR_INVALID) << c.name;
        EXPECT_EQ(c.process(other.c, in, 32, out, &n), ZD_ERR_INVALID) << c.name;
        if (c.final != nullptr) {
            EXPECT_EQ(c.final(other.c, nullptr, 0, out, &n), ZD_ERR_INVALID) << c.name;
        }
        // Compared after all the calls, so a write by init, process or final would show.
        EXPECT_EQ(std::string(static_cast<const char*>(*other.c->ctx), size), before) << c.name;
    }
}

TEST(ZdSymStreamingKeys, ScheduleHelpers)
{
    // One buffer serves all the schedules in turn, so it must have room for the largest.
    uint32_t rk[96];
    // The helpers take no key length and must infer it from the id. 24 bytes cover the ids in the
    // loop; AES-256 would need 32.
    const Bytes key(24, 3);
    for (uint32_t id : {ZD_ID_AES128, ZD_ID_AES192, ZD_ID_DES, ZD_ID_TDES, ZD_ID_TDES_3KEY}) {
        // Return codes alone are checked here, not the round keys.
        EXPECT_EQ(VDRM_getEncRoundKey(id, key.data(), rk), 0) << id;
        EXPECT_EQ(VDRM_getDecRoundKey(id, key.data(), rk), 0) << id;
    }
    // RC4 is a stream cipher without round keys, so its id is refused.
    EXPECT_EQ(VDRM_getEncRoundKey(ZD_ID_RC4, key.data(), rk), ZD_ERR_INVALID);
    EXPECT_EQ(VDRM_getDecRoundKey(1040, key.data(), rk), ZD_ERR_INVALID);
    // The id is valid in both null checks, so the missing key or output buffer must cause the
    // error.
    EXPECT_EQ(VDRM_getEncRoundKey(ZD_ID_AES128, nullptr, rk), ZD_ERR_NULL);
    EXPECT_EQ(VDRM_getDecRoundKey(ZD_ID_AES128, key.data(), nullptr), ZD_ERR_NULL);
}

} // namespace
