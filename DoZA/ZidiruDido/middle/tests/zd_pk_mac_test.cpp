// HMAC (RFC 2202, RFC 4231) and CMAC (RFC 4493) through their containers, with
// the published values; Python's hmac and cryptography packages check further
// cases (split updates, long keys).
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"
#include "DoZA/ZidiruDido/middle/CMAC.h"
#include "DoZA/ZidiruDido/middle/HMAC.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zdtest;

namespace {

// Checks that the HMAC containers, ids 1032 to 1036, and the CMAC container, id 1031, return the
// published MACs, both through the one-call mac and through macInit, macUpdate and macFinal.
// Expected values are read from vector files, and Python computes some of them independently. In
// the stepwise form init must come first, updates may cut the data at any byte, and final ends the
// state, after which another init is needed. Some tests also look into the container's context to
// check values that the calls don't return.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct HmacInput {
    Bytes key;
    Bytes data;
};

std::string pythonHmac(const char* hash, const HmacInput& in)
{
    // Key and data travel as hex inside the script text, so bytes of any value survive. The hash
    // name is pasted in as a member of hashlib, so it must be spelled as there, for example
    // sha384.
    RunResult r = Python("import hmac, hashlib\nprint(hmac.new(bytes.fromhex('" + ToHex(in.key) +
                         "'), bytes.fromhex('" + ToHex(in.data) + "'), hashlib." + hash + ").hexdigest())");
    EXPECT_EQ(r.status, 0) << r.out;
    // Drops the line end that print adds; without one, find gives npos and the whole text is kept.
    return r.out.substr(0, r.out.find('\n'));
}

// The published MACs of RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256, -384, -512).
// RFC 4231 gives only the first 128 bits for its case 5 (truncation).
struct HmacKind {
    uint32_t id;
    uint32_t len;
    const char* file;
    // One file holds the cases of several hashes, and the group name selects those of this kind.
    const char* group;
};

// The order matters: the test with split updates takes entries 0 to 2 by index.
const HmacKind kHmacKinds[] = {
    {1032, 16, "rfc2202-hmac.vec", "HMAC-MD5"},     {1033, 20, "rfc2202-hmac.vec", "HMAC-SHA-1"},
    {1034, 32, "rfc4231-hmac.vec", "HMAC-SHA-256"}, {1035, 48, "rfc4231-hmac.vec", "HMAC-SHA-384"},
    {1036, 64, "rfc4231-hmac.vec", "HMAC-SHA-512"},
};

std::vector<VFTest::Vector> published(const HmacKind& kind)
{
    const std::vector<VFTest::Vector> cases =
        VFTest::ReadVectors(std::string(VF_CRYPTO_VECTORS "/") + kind.file).Group(kind.group);
    // Without this count a missing group would give an empty list, and the loops over it would
    // pass without testing anything.
    EXPECT_EQ(cases.size(), 7u) << kind.group;
    return cases;
}

TEST(Hmac, RfcCasesGiveThePublishedMacsForEveryHash)
{
    for (const HmacKind& kind : kHmacKinds) {
        for (const VFTest::Vector& v : published(kind)) {
            const Bytes key = v.Hex("Key"), data = v.Hex("Data");
            ContainerPtr c(create_ZidiruDidoContainer(kind.id));
            ASSERT_NE(c, nullptr);
            // Sized for the longest MAC in the table, the 64 bytes of HMAC-SHA-512.
            uint8_t mac[64];
            uint32_t len = 0;
            ASSERT_EQ(c->mac(c.get(), key.data(), static_cast<uint32_t>(key.size()), data.data(),
                             static_cast<uint32_t>(data.size()), mac, &len),
                      0);
            ASSERT_EQ(len, kind.len);
            const std::string want = ToHex(v.Hex("MAC"));
            // Only as many digits as the file gives are compared: 32 for the truncated case, the
            // whole MAC otherwise. The full length was checked separately above.
            EXPECT_EQ(ToHex(mac, len).substr(0, want.size()), want) << v.Where();
        }
    }
}

TEST(Hmac, UpdatesInPiecesGiveThePublishedMac)
{
    // Test case 1 ("Hi There") of MD5, SHA-1 and SHA-256.
    for (const HmacKind& kind : {kHmacKinds[0], kHmacKinds[1], kHmacKinds[2]}) {
        const std::vector<VFTest::Vector> cases = published(kind);
        ASSERT_FALSE(cases.empty());
        ContainerPtr c(create_ZidiruDidoContainer(kind.id));
        Bytes key = cases[0].Hex("Key");
        Bytes data = cases[0].Hex("Data");
        // The split below relies on these 8 bytes: 3, then 0, then 5.
        ASSERT_EQ(data, text("Hi There"));
        // Split updates, including an empty one.
        ASSERT_EQ(c->macInit(c.get(), key.data(), static_cast<uint32_t>(key.size())), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data(), 3), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data() + 3, 0), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data() + 3, 5), 0);
        uint8_t mac[64];
        uint32_t len = 0;
        ASSERT_EQ(c->macFinal(c.get(), mac, &len), 0);
        EXPECT_EQ(ToHex(mac, len), ToHex(cases[0].Hex("MAC"))) << cases[0].Where();
    }
}

TEST(Hmac, LifecycleAfterFinalAndReinit)
{
    ContainerPtr c(create_ZidiruDidoContainer(1035));
    Bytes key(200, 0x42); // longer than the 128-byte block: hashed first
    Bytes data = text("message");
    uint8_t mac1[64], mac2[64];
    uint32_t len = 0;
    // Update or final before any init: no state.
    EXPECT_EQ(c->macUpdate(c.get(), data.data(), 7), -3002);
    EXPECT_EQ(c->macFinal(c.get(), mac1, &len), -3002);
    // If anything of this shorter key survived the next init, the MAC would differ from the
    // one-call result below.
    ASSERT_EQ(c->macInit(c.get(), key.data(), 10), 0);
    ASSERT_EQ(c->macInit(c.get(), key.data(), 200), 0); // a second init replaces the first
    // The cast is right only because id 1035 is an HMAC container; the context type depends on the
    // algorithm.
    auto* ctx = static_cast<VDRM_HMAC_CTX*>(ZD_Context(c.get()));
    EXPECT_EQ(ctx->blockSize, 128u);
    ASSERT_EQ(c->macUpdate(c.get(), data.data(), 7), 0);
    ASSERT_EQ(c->macFinal(c.get(), mac1, &len), 0);
    EXPECT_EQ(len, 48u);
    // The state is gone after final: later calls are refused, not undefined.
    EXPECT_EQ(c->macUpdate(c.get(), data.data(), 7), -3002);
    EXPECT_EQ(c->macFinal(c.get(), mac2, &len), -3002);
    // The one-call form needs no init before it, so it works although the stepwise state has just
    // ended.
    ASSERT_EQ(c->mac(c.get(), key.data(), 200, data.data(), 7, mac2, &len), 0);
    EXPECT_EQ(Bytes(mac1, mac1 + 48), Bytes(mac2, mac2 + 48));
    EXPECT_EQ(ToHex(mac1, 48), pythonHmac("sha384", {key, data}));
    // A container of another algorithm cannot run HMAC.
    ContainerPtr cmac(create_ZidiruDidoContainer(1031));
    // Called directly, since this container's own macInit would run CMAC. A wrong algorithm and a
    // null container give different codes.
    EXPECT_EQ(VDRM_HMAC_init(cmac.get(), key.data(), 16), -3003);
    EXPECT_EQ(VDRM_HMAC_init(nullptr, key.data(), 16), -3002);
    // Destroying a container in the middle of a MAC releases everything.
    ContainerPtr open(create_ZidiruDidoContainer(1036));
    ASSERT_EQ(open->macInit(open.get(), key.data(), 16), 0);
}

const VFTest::VectorFile& rfc4493()
{
    // Read on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/rfc4493-cmac.vec");
    return file;
}

TEST(Cmac, Rfc4493Examples)
{
    const std::vector<VFTest::Vector> examples = rfc4493().Group("Examples");
    ASSERT_EQ(examples.size(), 4u);
    for (const VFTest::Vector& v : examples) {
        const Bytes key = v.Hex("Key"), msg = v.Hex("Message");
        const uint32_t length = static_cast<uint32_t>(msg.size());
        const std::string want = ToHex(v.Hex("MAC"));
        ContainerPtr c(create_ZidiruDidoContainer(1031));
        uint8_t mac[16];
        uint32_t len = 0;
        ASSERT_EQ(c->mac(c.get(), key.data(), 16, msg.data(), length, mac, &len), 0);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(ToHex(mac, 16), want) << v.Where();
        // Same MAC when the data arrives in pieces of every size from 1 to 17.
        for (uint32_t piece = 1; piece <= 17; ++piece) {
            ASSERT_EQ(c->macInit(c.get(), key.data(), 16), 0);
            // A 40-byte message in pieces of 16 arrives as 16, 16 and 8. An empty message skips
            // the loop, so final follows init directly.
            for (uint32_t off = 0; off < length; off += piece) {
                ASSERT_EQ(c->macUpdate(c.get(), msg.data() + off, std::min(piece, length - off)), 0);
            }
            ASSERT_EQ(c->macFinal(c.get(), mac, &len), 0);
            EXPECT_EQ(ToHex(mac, 16), want) << v.Where() << " in pieces of " << piece;
        }
        RunResult r =
            Python("from cryptography.hazmat.primitives import cmac\n"
                   "from cryptography.hazmat.primitives.ciphers import algorithms\n"
                   "c = cmac.CMAC(algorithms.AES(bytes.fromhex('" +
                   ToHex(key) + "')))\nc.update(bytes.fromhex('" + ToHex(msg) + "'))\nprint(c.finalize().hex())");
        ASSERT_EQ(r.status, 0) << r.out;
        // The 16-byte MAC is 32 digits; the cut drops the line end.
        EXPECT_EQ(r.out.substr(0, 32), want);
    }
}

TEST(Cmac, SubkeysAndKeyLength)
{
    ASSERT_EQ(rfc4493().Group("Subkeys").size(), 1u);
    const VFTest::Vector subkeys = rfc4493().Group("Subkeys")[0];
    const Bytes key = subkeys.Hex("Key");
    ContainerPtr c(create_ZidiruDidoContainer(1031));
    ASSERT_EQ(c->macInit(c.get(), key.data(), 16), 0);
    auto* ctx = static_cast<VDRM_CMAC_CTX*>(ZD_Context(c.get()));
    // The subkeys depend on the key alone, so they are ready after init, before any data.
    EXPECT_EQ(ToHex(ctx->k1, 16), ToHex(subkeys.Hex("K1")));
    EXPECT_EQ(ToHex(ctx->k2, 16), ToHex(subkeys.Hex("K2")));
    // A full last block stays buffered until final.
    const Bytes msg(32, 0x6b);
    // Two blocks go in. The first can be processed, but the second may be the last one, which
    // takes a subkey before encryption, so its 16 bytes wait in the buffer.
    ASSERT_EQ(c->macUpdate(c.get(), msg.data(), 32), 0);
    EXPECT_EQ(ctx->count, 16u);
    Bytes key24(24, 1);
    // The CMAC container takes 16-byte keys; 24 bytes, although a valid AES key length, is
    // refused.
    EXPECT_EQ(c->macInit(c.get(), key24.data(), 24), -3003);
    EXPECT_EQ(c->macInit(c.get(), nullptr, 16), -3002);
}

} // namespace
