// MD5, SHA-1, SHA-256, SHA-384 and SHA-512: low-level functions and container operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/SHA2.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;

namespace {

struct HashAlg {
    const char* name; // python hashlib name
    uint32_t id;      // container id
    uint32_t digestLen;
};

const HashAlg kAlgs[] = {
    {"md5", ZD_ID_MD5, 16},       {"sha1", ZD_ID_SHA1, 20},     {"sha256", ZD_ID_SHA256, 32},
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

// The published digests: RFC 1321 for MD5, FIPS 180-4 for the SHA family.
struct Published {
    uint32_t id;
    std::string message;
    std::string digest;
    std::string where;
};

std::vector<Published> publishedDigests()
{
    const struct {
        const char* group;
        uint32_t id;
    } groups[] = {
        {"SHA-1", ZD_ID_SHA1}, {"SHA-256", ZD_ID_SHA256}, {"SHA-384", ZD_ID_SHA384}, {"SHA-512", ZD_ID_SHA512}};
    std::vector<Published> out;
    auto add = [&out](uint32_t id, const VFTest::Vector& v) {
        std::string message;
        const unsigned long repeat = v.Has("Repeat") ? v.Number("Repeat") : 1;
        for (unsigned long i = 0; i < repeat; ++i) message += v.Text("Text");
        out.push_back({id, message, ToHex(v.Hex("Digest")), v.Where()});
    };
    for (const VFTest::Vector& v : VFTest::ReadVectors(VF_CRYPTO_VECTORS "/rfc1321-md5.vec").vectors) add(ZD_ID_MD5, v);
    const VFTest::VectorFile sha = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/fips180-4-sha.vec");
    for (const auto& g : groups) {
        for (const VFTest::Vector& v : sha.Group(g.group)) add(g.id, v);
    }
    return out;
}

TEST(ZdSymHash, PublishedVectorsAtOnceAndInPieces)
{
    const std::vector<Published> vectors = publishedDigests();
    ASSERT_EQ(vectors.size(), 23u);
    for (const auto& v : vectors) {
        const std::string& msg = v.message;
        EXPECT_EQ(containerDigest(v.id, msg, 0), v.digest) << v.where << " len " << msg.size();
        if (msg.size() < 100000) {
            for (size_t piece : {1, 63, 64, 65}) {
                EXPECT_EQ(containerDigest(v.id, msg, piece), v.digest) << v.where << " piece " << piece;
            }
        } else {
            EXPECT_EQ(containerDigest(v.id, msg, 65537), v.digest) << v.where;
        }
    }
}

// Every length around the one- and two-block padding boundaries, and MD5 over
// one million "a", against python3 hashlib.
TEST(ZdSymHash, PaddingBoundariesMatchPython)
{
    std::ostringstream program;
    program << "import hashlib\n"
            << "for n in range(0, 300):\n"
            << "    m = bytes((i * 7 + 3) & 255 for i in range(n))\n"
            << "    print(' '.join(hashlib.new(a, m).hexdigest() for a in ['md5','sha1','sha256','sha384','sha512']))\n"
            << "print(hashlib.md5(b'a' * 1000000).hexdigest())\n";
    const VFTest::RunResult python = VFTest::Python(program.str());
    ASSERT_EQ(python.status, 0);
    std::istringstream lines(python.out);
    for (size_t n = 0; n < 300; ++n) {
        std::string msg(n, '\0');
        for (size_t i = 0; i < n; ++i) msg[i] = char((i * 7 + 3) & 255);
        for (const auto& a : kAlgs) {
            std::string expected;
            lines >> expected;
            ASSERT_EQ(containerDigest(a.id, msg, 0), expected) << a.name << " length " << n;
        }
    }
    std::string millionA;
    lines >> millionA;
    EXPECT_EQ(containerDigest(ZD_ID_MD5, std::string(1000000, 'a'), 65537), millionA);
}

// SHA-1 and SHA-256 on the CPU's SHA instructions and in the portable code give
// the same digests for every length up to several blocks, fed at once and in
// uneven pieces (the published vectors and the boundaries above run on the path
// the environment chooses; the crypto tests run once with each).
TEST(ZdSymHash, PortableAndAcceleratedPathsAgree)
{
    std::string msg;
    for (size_t i = 0; i < 1100; ++i) msg.push_back(char((i * 131 + 17) & 255));
    for (uint32_t id : {ZD_ID_SHA1, ZD_ID_SHA256}) {
        for (size_t len = 0; len <= msg.size(); len += (len < 300 ? 1 : 97)) {
            const std::string m = msg.substr(0, len);
            std::vector<std::string> digests;
            forEachPath([&](const std::string&) {
                digests.push_back(containerDigest(id, m, 0));
                digests.push_back(containerDigest(id, m, 1 + len % 131));
            });
            for (size_t i = 1; i < digests.size(); ++i) {
                ASSERT_EQ(digests[i], digests[0]) << "id " << id << " length " << len << " result " << i;
            }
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
        const size_t ctxSize = a.id == ZD_ID_MD5      ? sizeof(VDRM_MD5_CTX)
                               : a.id == ZD_ID_SHA1   ? sizeof(VDRM_SHA1_CTX)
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
    EXPECT_EQ(bigEndian, 0); // x86-64
}

} // namespace
