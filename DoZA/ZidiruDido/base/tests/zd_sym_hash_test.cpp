// MD5, SHA-1, SHA-256, SHA-384 and SHA-512: low-level functions and container operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/SHA2.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_oracle.h"

using namespace zdtest;

namespace {

const std::string kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kMsg896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string kMillionA(1000000, 'a');

struct HashAlg {
    const char* name;     // python hashlib name
    uint32_t id;          // container id
    uint32_t digestLen;
};

const HashAlg kAlgs[] = {
    {"md5", ZD_ID_MD5, 16}, {"sha1", ZD_ID_SHA1, 20}, {"sha256", ZD_ID_SHA256, 32},
    {"sha384", ZD_ID_SHA384, 48}, {"sha512", ZD_ID_SHA512, 64},
};

// Digest through the container, the message fed in pieces of `piece` bytes (0: at once).
std::string containerDigest(uint32_t id, const std::string& msg, size_t piece)
{
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
    if (c == nullptr) return "no container";
    uint8_t digest[64];
    const auto* data = reinterpret_cast<const uint8_t*>(msg.data());
    EXPECT_EQ(c->hashInit(c), 0);
    if (piece == 0) {
        EXPECT_EQ(c->hashUpdate(c, data, uint32_t(msg.size())), 0);
    } else {
        for (size_t off = 0; off < msg.size(); off += piece) {
            const size_t n = std::min(piece, msg.size() - off);
            EXPECT_EQ(c->hashUpdate(c, data + off, uint32_t(n)), 0);
        }
    }
    EXPECT_EQ(c->hashFinal(c, digest), 0);
    uint32_t len = 0;
    for (const auto& a : kAlgs) {
        if (a.id == id) len = a.digestLen;
    }
    uint8_t digest2[64];
    EXPECT_EQ(c->hash(c, data, uint32_t(msg.size()), digest2), 0);
    EXPECT_EQ(memcmp(digest, digest2, len), 0) << "one-shot differs for id " << id;
    destroy_ZidiruDidoContainer(c);
    return ToHex(digest, len);
}

struct Vector {
    uint32_t id;
    const std::string* msg;
    const char* text;   // used when msg is null
    const char* digest;
};

// RFC 1321 appendix A.5; FIPS 180-4 examples ("abc", the two-block messages,
// one million "a"). The MD5 digest of one million "a" comes from python3 hashlib.
const Vector kVectors[] = {
    {ZD_ID_MD5, nullptr, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {ZD_ID_MD5, nullptr, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {ZD_ID_MD5, nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {ZD_ID_MD5, nullptr, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {ZD_ID_MD5, nullptr, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {ZD_ID_MD5, nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {ZD_ID_MD5, nullptr, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {ZD_ID_MD5, &kMillionA, nullptr, "7707d6ae4e027c70eea2a935c2296f21"},
    {ZD_ID_SHA1, nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {ZD_ID_SHA1, nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {ZD_ID_SHA1, &kMsg448, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {ZD_ID_SHA1, &kMillionA, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {ZD_ID_SHA256, nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {ZD_ID_SHA256, nullptr, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {ZD_ID_SHA256, &kMsg448, nullptr, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {ZD_ID_SHA256, &kMillionA, nullptr, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {ZD_ID_SHA384, nullptr, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {ZD_ID_SHA384, nullptr, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {ZD_ID_SHA384, &kMsg896, nullptr,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {ZD_ID_SHA384, &kMillionA, nullptr,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {ZD_ID_SHA512, nullptr, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
     "23643ce80e2a9ac94fa54ca49f"},
    {ZD_ID_SHA512, nullptr, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931"
     "bd47417a81a538327af927da3e"},
    {ZD_ID_SHA512, &kMsg896, nullptr,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329"
     "eeb6dd26545e96e55b874be909"},
    {ZD_ID_SHA512, &kMillionA, nullptr,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c"
     "5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(ZdSymHash, PublishedVectorsAtOnceAndInPieces)
{
    for (const auto& v : kVectors) {
        const std::string msg = v.msg ? *v.msg : std::string(v.text);
        EXPECT_EQ(containerDigest(v.id, msg, 0), v.digest) << v.id << " len " << msg.size();
        if (msg.size() < 100000) {
            for (size_t piece : {1, 63, 64, 65}) {
                EXPECT_EQ(containerDigest(v.id, msg, piece), v.digest) << v.id << " piece " << piece;
            }
        } else {
            EXPECT_EQ(containerDigest(v.id, msg, 65537), v.digest) << v.id;
        }
    }
}

// Every length around the one- and two-block padding boundaries against python3 hashlib.
TEST(ZdSymHash, PaddingBoundariesMatchPython)
{
    std::ostringstream program;
    program << "import hashlib\n"
            << "for n in range(0, 300):\n"
            << "    m = bytes((i * 7 + 3) & 255 for i in range(n))\n"
            << "    print(' '.join(hashlib.new(a, m).hexdigest() for a in ['md5','sha1','sha256','sha384','sha512']))\n";
    std::istringstream lines(python(program.str()));
    for (size_t n = 0; n < 300; ++n) {
        std::string msg(n, '\0');
        for (size_t i = 0; i < n; ++i) msg[i] = char((i * 7 + 3) & 255);
        for (const auto& a : kAlgs) {
            std::string expected;
            lines >> expected;
            ASSERT_EQ(containerDigest(a.id, msg, 0), expected) << a.name << " length " << n;
        }
    }
}

TEST(ZdSymHash, MissingPointersAnswerNullCode)
{
    for (const auto& a : kAlgs) {
        ZidiruDidoContainer* c = create_ZidiruDidoContainer(a.id);
        ASSERT_NE(c, nullptr);
        const uint8_t data[3] = {'a', 'b', 'c'};
        ASSERT_EQ(c->hashInit(c), 0);
        ASSERT_EQ(c->hashUpdate(c, data, 3), 0);

        // A null digest leaves the running context untouched.
        const size_t ctxSize = a.id == ZD_ID_MD5 ? sizeof(VDRM_MD5_CTX)
                               : a.id == ZD_ID_SHA1 ? sizeof(VDRM_SHA1_CTX)
                               : a.id == ZD_ID_SHA256 ? sizeof(VDRM_SHA256_CTX)
                                                      : sizeof(VDRM_SHA512_CTX);
        std::string before(static_cast<const char*>(*c->ctx), ctxSize);
        EXPECT_EQ(c->hashFinal(c, nullptr), ZD_ERR_NULL) << a.name;
        EXPECT_EQ(std::string(static_cast<const char*>(*c->ctx), ctxSize), before) << a.name;
        uint8_t digest[64];
        ASSERT_EQ(c->hashFinal(c, digest), 0);
        EXPECT_EQ(containerDigest(a.id, "abc", 0), ToHex(digest, a.digestLen)) << a.name;

        // Null container and a container without context.
        EXPECT_EQ(c->hashInit(nullptr), ZD_ERR_NULL);
        EXPECT_EQ(c->hashUpdate(nullptr, data, 3), ZD_ERR_NULL);
        EXPECT_EQ(c->hashFinal(nullptr, digest), ZD_ERR_NULL);
        EXPECT_EQ(c->hash(nullptr, data, 3, digest), ZD_ERR_NULL);
        void* saved = *c->ctx;
        *c->ctx = nullptr;
        EXPECT_EQ(c->hashInit(c), ZD_ERR_NULL);
        EXPECT_EQ(c->hashUpdate(c, data, 3), ZD_ERR_NULL);
        EXPECT_EQ(c->hashFinal(c, digest), ZD_ERR_NULL);
        EXPECT_EQ(c->hash(c, data, 3, digest), ZD_ERR_NULL);
        *c->ctx = saved;
        destroy_ZidiruDidoContainer(c);
    }
}

// Called directly on a container of another algorithm, a hash operation answers
// -3003 and leaves that container's (smaller or differently shaped) context alone.
TEST(ZdSymHash, OperationsRefuseAnotherAlgorithmsContainer)
{
    const uint8_t data[3] = {'a', 'b', 'c'};
    for (const auto& a : kAlgs) {
        ZidiruDidoContainer* own = create_ZidiruDidoContainer(a.id);
        ZidiruDidoContainer* other = create_ZidiruDidoContainer(a.id == ZD_ID_MD5 ? ZD_ID_SHA1 : ZD_ID_MD5);
        ASSERT_NE(own, nullptr);
        ASSERT_NE(other, nullptr);
        const size_t otherSize = other->id == ZD_ID_MD5 ? sizeof(VDRM_MD5_CTX) : sizeof(VDRM_SHA1_CTX);
        const std::string before(static_cast<const char*>(*other->ctx), otherSize);
        uint8_t digest[64];
        memset(digest, 0xA5, sizeof(digest));
        EXPECT_EQ(own->hashInit(other), ZD_ERR_INVALID) << a.name;
        EXPECT_EQ(own->hashUpdate(other, data, 3), ZD_ERR_INVALID) << a.name;
        EXPECT_EQ(own->hashFinal(other, digest), ZD_ERR_INVALID) << a.name;
        EXPECT_EQ(own->hash(other, data, 3, digest), ZD_ERR_INVALID) << a.name;
        EXPECT_EQ(std::string(static_cast<const char*>(*other->ctx), otherSize), before) << a.name;
        for (uint8_t b : digest) ASSERT_EQ(b, 0xA5) << a.name;
        destroy_ZidiruDidoContainer(own);
        destroy_ZidiruDidoContainer(other);
    }
    // SHA-384 and SHA-512 share a context shape but not their initial values.
    ZidiruDidoContainer* c384 = create_ZidiruDidoContainer(ZD_ID_SHA384);
    ZidiruDidoContainer* c512 = create_ZidiruDidoContainer(ZD_ID_SHA512);
    ASSERT_NE(c384, nullptr);
    ASSERT_NE(c512, nullptr);
    EXPECT_EQ(c512->hashInit(c384), ZD_ERR_INVALID);
    EXPECT_EQ(c384->hashInit(c512), ZD_ERR_INVALID);
    destroy_ZidiruDidoContainer(c384);
    destroy_ZidiruDidoContainer(c512);
}

// Digests of an empty stream and of an empty tail after 2^29 bytes already compressed.
template <typename Ctx>
std::pair<std::string, std::string> emptyAndAfter2To29(void (*init)(Ctx*), void (*final)(Ctx*, uint8_t*),
                                                      size_t digestLen)
{
    uint8_t a[64], b[64];
    Ctx s1, s2;
    init(&s1);
    init(&s2);
    s2.totalLen = uint64_t(1) << 29;
    final(&s1, a);
    final(&s2, b);
    return {ToHex(a, digestLen), ToHex(b, digestLen)};
}

// The SHA-2 length count does not wrap at 2^32 bits (512 MiB): a stream that has
// already compressed 2^29 bytes must not end like an empty one.
TEST(ZdSymHash, Sha2LengthCountIsWiderThan32Bits)
{
    const auto [empty256, long256] = emptyAndAfter2To29(VDRM_SHA256_Init, VDRM_SHA256_Final, 32);
    EXPECT_NE(empty256, long256);
    EXPECT_EQ(empty256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto [empty512, long512] = emptyAndAfter2To29(VDRM_SHA512_Init, VDRM_SHA512_Final, 64);
    EXPECT_NE(empty512, long512);
}

TEST(ZdSymHash, Md5FinalClearsContextAndEncodeIsLittleEndian)
{
    VDRM_MD5_CTX ctx;
    VDRM_MD5_Init(&ctx);
    VDRM_MD5_Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t digest[16];
    VDRM_MD5_Final(&ctx, digest);
    VDRM_MD5_CTX zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);

    const uint32_t words[2] = {0x04030201u, 0x08070605u};
    uint8_t out[6];
    VDRM_Encode(out, words, 6);
    EXPECT_EQ(ToHex(out, 6), "010203040506");

    int bigEndian = -1;
    VDRM_endianTest(&bigEndian);
    EXPECT_EQ(bigEndian, 0);   // x86-64
}

} // namespace
