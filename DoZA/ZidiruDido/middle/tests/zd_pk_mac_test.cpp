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

using namespace zdtest;

namespace {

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

std::string pythonHmac(const char* hash, const HmacInput& in)
{
    RunResult r = python("import hmac, hashlib\nprint(hmac.new(bytes.fromhex('" + ToHex(in.key) +
                         "'), bytes.fromhex('" + ToHex(in.data) + "'), hashlib." + hash + ").hexdigest())");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out.substr(0, r.out.find('\n'));
}

struct HmacKind {
    uint32_t id;
    uint32_t len;
    const char* mac[7]; // published values, in case order
};

// The published MACs of RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256, -384, -512).
// RFC 4231 gives only the first 128 bits for its case 5 (truncation).
const HmacKind kHmacKinds[] = {
    {1032, 16, {"9294727a3638bb1c13f48ef8158bfc9d", "750c783e6ab0b503eaa86e310a5db738",
                "56be34521d144c88dbb8c733f0e8b3f6", "697eaf0aca3a3aea3a75164746ffaa79",
                "56461ef2342edc00f9bab995690efd4c", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
                "6f630fad67cda0ee1fb1f562db3aa53e"}},
    {1033, 20, {"b617318655057264e28bc0b6fb378c8ef146be00", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
                "125d7342b9ac11cd91a39af48aa17b4f63f175d3", "4c9007f4026250c6bc8414f9bf50c86c2d7235da",
                "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", "aa4ae5e15272d00e95705637ce8a3b55ed402112",
                "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"}},
    {1034, 32, {"b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
                "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
                "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
                "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
                "a3b6167473100ee06e0c796c2955552b",
                "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
                "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}},
    {1035, 48, {"afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
                "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
                "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
                "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
                "3abf34c3503b2a23a46efc619baef897",
                "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
                "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"}},
    {1036, 64, {"87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
                "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
                "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
                "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
                "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb",
                "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
                "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd",
                "415fad6271580a531d4179bc891d87a6",
                "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
                "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
                "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
                "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"}},
};

TEST(Hmac, RfcCasesGiveThePublishedMacsForEveryHash)
{
    for (const HmacKind& kind : kHmacKinds) {
        auto inputs = kind.id == 1032 ? rfc2202(16) : kind.id == 1033 ? rfc2202(20) : rfc4231();
        ASSERT_EQ(inputs.size(), 7u);
        for (size_t i = 0; i < inputs.size(); ++i) {
            ContainerPtr c(create_ZidiruDidoContainer(kind.id));
            ASSERT_NE(c, nullptr);
            uint8_t mac[64];
            uint32_t len = 0;
            ASSERT_EQ(c->mac(c.get(), inputs[i].key.data(), static_cast<uint32_t>(inputs[i].key.size()),
                             inputs[i].data.data(), static_cast<uint32_t>(inputs[i].data.size()), mac, &len),
                      0);
            ASSERT_EQ(len, kind.len);
            const std::string want = kind.mac[i];
            EXPECT_EQ(ToHex(mac, len).substr(0, want.size()), want) << kind.id << " case " << i + 1;
        }
    }
}

TEST(Hmac, UpdatesInPiecesGiveThePublishedMac)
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
        EXPECT_EQ(ToHex(mac, len), cs.mac);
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
    EXPECT_EQ(ToHex(mac1, 48), pythonHmac("sha384", {key, data}));
    // A container of another algorithm cannot run HMAC.
    ContainerPtr cmac(create_ZidiruDidoContainer(1031));
    EXPECT_EQ(VDRM_HMAC_init(cmac.get(), key.data(), 16), -3003);
    EXPECT_EQ(VDRM_HMAC_init(nullptr, key.data(), 16), -3002);
    // Destroying a container in the middle of a MAC releases everything.
    ContainerPtr open(create_ZidiruDidoContainer(1036));
    ASSERT_EQ(open->macInit(open.get(), key.data(), 16), 0);
}

const Bytes kCmacKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kCmacMsg = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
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
    for (const Case& cs : cases) {
        ContainerPtr c(create_ZidiruDidoContainer(1031));
        uint8_t mac[16];
        uint32_t len = 0;
        ASSERT_EQ(c->mac(c.get(), kCmacKey.data(), 16, kCmacMsg.data(), cs.len, mac, &len), 0);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(ToHex(mac, 16), cs.mac) << cs.len;
        // Same MAC when the data arrives in pieces of every size from 1 to 17.
        for (uint32_t piece = 1; piece <= 17; ++piece) {
            ASSERT_EQ(c->macInit(c.get(), kCmacKey.data(), 16), 0);
            for (uint32_t off = 0; off < cs.len; off += piece) {
                ASSERT_EQ(c->macUpdate(c.get(), kCmacMsg.data() + off, std::min(piece, cs.len - off)), 0);
            }
            ASSERT_EQ(c->macFinal(c.get(), mac, &len), 0);
            EXPECT_EQ(ToHex(mac, 16), cs.mac) << cs.len << " in pieces of " << piece;
        }
        RunResult r = python("from cryptography.hazmat.primitives import cmac\n"
                             "from cryptography.hazmat.primitives.ciphers import algorithms\n"
                             "c = cmac.CMAC(algorithms.AES(bytes.fromhex('" +
                             ToHex(kCmacKey) + "')))\nc.update(bytes.fromhex('" +
                             ToHex(Bytes(kCmacMsg.begin(), kCmacMsg.begin() + cs.len)) +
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
    EXPECT_EQ(ToHex(ctx->k1, 16), "fbeed618357133667c85e08f7236a8de");
    EXPECT_EQ(ToHex(ctx->k2, 16), "f7ddac306ae266ccf90bc11ee46d513b");
    // A full last block stays buffered until final.
    ASSERT_EQ(c->macUpdate(c.get(), kCmacMsg.data(), 32), 0);
    EXPECT_EQ(ctx->count, 16u);
    Bytes key24(24, 1);
    EXPECT_EQ(c->macInit(c.get(), key24.data(), 24), -3003);
    EXPECT_EQ(c->macInit(c.get(), nullptr, 16), -3002);
}

} // namespace
