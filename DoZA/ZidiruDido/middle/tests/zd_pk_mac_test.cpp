// HMAC (RFC 2202, RFC 4231 inputs) and CMAC (RFC 4493) through their containers.
// Expected HMAC values come from Python's hmac module at test time (and a few
// published values quoted below); the CMAC values are those of RFC 4493 and are
// cross-checked with the cryptography package.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"
#include "DoZA/ZidiruDido/middle/CMAC.h"
#include "DoZA/ZidiruDido/middle/HMAC.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zdtest;

namespace {

struct Destroy {
    void operator()(ZidiruDidoContainer* c) const { destroy_ZidiruDidoContainer(c); }
};
using ContainerPtr = std::unique_ptr<ZidiruDidoContainer, Destroy>;

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes seq(uint8_t from, uint8_t to)
{
    Bytes b;
    for (int v = from; v <= to; ++v) b.push_back(static_cast<uint8_t>(v));
    return b;
}

struct HmacInput {
    Bytes key;
    Bytes data;
};

// The test-case inputs of RFC 2202 (keys sized for MD5 / SHA-1) and RFC 4231.
std::vector<HmacInput> rfc2202(size_t keyLen)
{
    return {
        {Bytes(keyLen, 0x0b), text("Hi There")},
        {text("Jefe"), text("what do ya want for nothing?")},
        {Bytes(keyLen, 0xaa), Bytes(50, 0xdd)},
        {seq(1, 25), Bytes(50, 0xcd)},
        {Bytes(keyLen, 0x0c), text("Test With Truncation")},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First")},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")},
    };
}

std::vector<HmacInput> rfc4231()
{
    return {
        {Bytes(20, 0x0b), text("Hi There")},
        {text("Jefe"), text("what do ya want for nothing?")},
        {Bytes(20, 0xaa), Bytes(50, 0xdd)},
        {seq(1, 25), Bytes(50, 0xcd)},
        {Bytes(20, 0x0c), text("Test With Truncation")},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First")},
        {Bytes(131, 0xaa), text("This is a test using a larger than block-size key and a larger than block-size "
                                "data. The key needs to be hashed before being used by the HMAC algorithm.")},
    };
}

std::string pythonHmac(const TempDir& dir, const char* hash, const HmacInput& in)
{
    RunResult r = python(dir, "import hmac, hashlib\nprint(hmac.new(bytes.fromhex('" + toHex(in.key) +
                                  "'), bytes.fromhex('" + toHex(in.data) + "'), hashlib." + hash +
                                  ").hexdigest())");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out.substr(0, r.out.find('\n'));
}

struct HmacKind {
    uint32_t id;
    const char* hash;
    uint32_t len;
};

TEST(Hmac, RfcCasesMatchPythonHmacForEveryHash)
{
    TempDir dir;
    const HmacKind kinds[] = {{1032, "md5", 16}, {1033, "sha1", 20}, {1034, "sha256", 32},
                              {1035, "sha384", 48}, {1036, "sha512", 64}};
    for (const HmacKind& kind : kinds) {
        auto inputs = kind.id == 1032 ? rfc2202(16) : kind.id == 1033 ? rfc2202(20) : rfc4231();
        for (size_t i = 0; i < inputs.size(); ++i) {
            ContainerPtr c(create_ZidiruDidoContainer(kind.id));
            ASSERT_NE(c, nullptr);
            uint8_t mac[64];
            uint32_t len = 0;
            ASSERT_EQ(c->mac(c.get(), inputs[i].key.data(), static_cast<uint32_t>(inputs[i].key.size()),
                             inputs[i].data.data(), static_cast<uint32_t>(inputs[i].data.size()), mac, &len),
                      0);
            ASSERT_EQ(len, kind.len);
            std::string want = pythonHmac(dir, kind.hash, inputs[i]);
            // RFC 4231 case 5 publishes only the first 128 bits.
            size_t compare = (kind.id >= 1034 && i == 4) ? 32 : want.size();
            EXPECT_EQ(toHex(mac, len).substr(0, compare), want.substr(0, compare)) << kind.hash << " case " << i + 1;
        }
    }
}

TEST(Hmac, PublishedFirstCases)
{
    struct Case {
        uint32_t id;
        size_t keyLen;
        const char* mac;
    } cases[] = {
        {1032, 16, "9294727a3638bb1c13f48ef8158bfc9d"},                                   // RFC 2202
        {1033, 20, "b617318655057264e28bc0b6fb378c8ef146be00"},                           // RFC 2202
        {1034, 20, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},   // RFC 4231
    };
    for (const Case& cs : cases) {
        ContainerPtr c(create_ZidiruDidoContainer(cs.id));
        Bytes key(cs.keyLen, 0x0b);
        Bytes data = text("Hi There");
        // Split updates, including an empty one.
        ASSERT_EQ(c->macInit(c.get(), key.data(), static_cast<uint32_t>(key.size())), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data(), 3), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data() + 3, 0), 0);
        ASSERT_EQ(c->macUpdate(c.get(), data.data() + 3, 5), 0);
        uint8_t mac[64];
        uint32_t len = 0;
        ASSERT_EQ(c->macFinal(c.get(), mac, &len), 0);
        EXPECT_EQ(toHex(mac, len), cs.mac);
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
    ASSERT_EQ(c->macInit(c.get(), key.data(), 10), 0);
    ASSERT_EQ(c->macInit(c.get(), key.data(), 200), 0); // a second init replaces the first
    auto* ctx = static_cast<VDRM_HMAC_CTX*>(ZD_Context(c.get()));
    EXPECT_EQ(ctx->blockSize, 128u);
    ASSERT_EQ(c->macUpdate(c.get(), data.data(), 7), 0);
    ASSERT_EQ(c->macFinal(c.get(), mac1, &len), 0);
    EXPECT_EQ(len, 48u);
    // The state is gone after final: later calls are refused, not undefined.
    EXPECT_EQ(c->macUpdate(c.get(), data.data(), 7), -3002);
    EXPECT_EQ(c->macFinal(c.get(), mac2, &len), -3002);
    ASSERT_EQ(c->mac(c.get(), key.data(), 200, data.data(), 7, mac2, &len), 0);
    EXPECT_EQ(Bytes(mac1, mac1 + 48), Bytes(mac2, mac2 + 48));
    TempDir dir;
    EXPECT_EQ(toHex(mac1, 48), pythonHmac(dir, "sha384", {key, data}));
    // A container of another algorithm cannot run HMAC.
    ContainerPtr cmac(create_ZidiruDidoContainer(1031));
    EXPECT_EQ(VDRM_HMAC_init(cmac.get(), key.data(), 16), -3003);
    EXPECT_EQ(VDRM_HMAC_init(nullptr, key.data(), 16), -3002);
    // Destroying a container in the middle of a MAC releases everything.
    ContainerPtr open(create_ZidiruDidoContainer(1036));
    ASSERT_EQ(open->macInit(open.get(), key.data(), 16), 0);
}

const Bytes kCmacKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kCmacMsg = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

TEST(Cmac, Rfc4493Examples)
{
    struct Case {
        uint32_t len;
        const char* mac;
    } cases[] = {
        {0, "bb1d6929e95937287fa37d129b756746"},
        {16, "070a16b46b4d4144f79bdd9dd04a287c"},
        {40, "dfa66747de9ae63030ca32611497c827"},
        {64, "51f0bebf7e3b9d92fc49741779363cfe"},
    };
    TempDir dir;
    for (const Case& cs : cases) {
        ContainerPtr c(create_ZidiruDidoContainer(1031));
        uint8_t mac[16];
        uint32_t len = 0;
        ASSERT_EQ(c->mac(c.get(), kCmacKey.data(), 16, kCmacMsg.data(), cs.len, mac, &len), 0);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(toHex(mac, 16), cs.mac) << cs.len;
        // Same MAC when the data arrives in pieces of every size from 1 to 17.
        for (uint32_t piece = 1; piece <= 17; ++piece) {
            ASSERT_EQ(c->macInit(c.get(), kCmacKey.data(), 16), 0);
            for (uint32_t off = 0; off < cs.len; off += piece) {
                ASSERT_EQ(c->macUpdate(c.get(), kCmacMsg.data() + off, std::min(piece, cs.len - off)), 0);
            }
            ASSERT_EQ(c->macFinal(c.get(), mac, &len), 0);
            EXPECT_EQ(toHex(mac, 16), cs.mac) << cs.len << " in pieces of " << piece;
        }
        RunResult r = python(dir, "from cryptography.hazmat.primitives import cmac\n"
                                  "from cryptography.hazmat.primitives.ciphers import algorithms\n"
                                  "c = cmac.CMAC(algorithms.AES(bytes.fromhex('" +
                                      toHex(kCmacKey) + "')))\nc.update(bytes.fromhex('" +
                                      toHex(Bytes(kCmacMsg.begin(), kCmacMsg.begin() + cs.len)) +
                                      "'))\nprint(c.finalize().hex())");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, 32), cs.mac);
    }
}

TEST(Cmac, SubkeysAndKeyLength)
{
    ContainerPtr c(create_ZidiruDidoContainer(1031));
    ASSERT_EQ(c->macInit(c.get(), kCmacKey.data(), 16), 0);
    auto* ctx = static_cast<VDRM_CMAC_CTX*>(ZD_Context(c.get()));
    EXPECT_EQ(toHex(ctx->k1, 16), "fbeed618357133667c85e08f7236a8de");
    EXPECT_EQ(toHex(ctx->k2, 16), "f7ddac306ae266ccf90bc11ee46d513b");
    // A full last block stays buffered until final.
    ASSERT_EQ(c->macUpdate(c.get(), kCmacMsg.data(), 32), 0);
    EXPECT_EQ(ctx->count, 16u);
    Bytes key24(24, 1);
    EXPECT_EQ(c->macInit(c.get(), key24.data(), 24), -3003);
    EXPECT_EQ(c->macInit(c.get(), nullptr, 16), -3002);
}

} // namespace
