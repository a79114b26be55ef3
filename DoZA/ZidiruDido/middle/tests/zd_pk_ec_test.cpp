// ECDSA and ECDH on secp160r1 through their containers against OpenSSL: our
// signatures verify in OpenSSL (and theirs here), shared secrets equal
// `openssl pkeyutl -derive`.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace zdtest;

namespace {

// Runs signing, verification, key generation and shared-secret calls on secp160r1 containers and
// holds the results against the openssl command line or the published GEC 2 values. The suite
// set-up loads the curve and makes two OpenSSL keys once, and the tests take these static values
// but build their own containers. A container is given its curve first, then a key pair for ECDSA;
// the ECDH calls take the private value and the peer's point as arguments. Data reaches OpenSSL
// through files in one shared directory, where names such as h.bin are overwritten by later calls.
struct EcKey {
    std::string pem;    // private key (OpenSSL)
    std::string pubPem; // public key
    Bytes d, x, y;      // 20 bytes each
};

// The private value and the public point of a secp160r1 key in DER (RFC 5915:
// version, private value, [0] curve, [1] public point).
bool readKeyDer(const Bytes& der, EcKey& key)
{
    // The whole input must be one SEQUENCE with a one-byte length. A key of this curve fits: its
    // parts take 3 + 23 + 9 + 46 = 81 bytes, below the limit of 127.
    if (der.size() < 2 || der[0] != 0x30 || der[1] != der.size() - 2) return false;
    for (size_t at = 2; at + 2 <= der.size();) {
        const uint8_t tag = der[at];
        const size_t length = der[at + 1];
        // Long-form lengths are refused, and so is a value that would run past the end, so the
        // copy below stays inside der.
        if (length >= 0x80 || at + 2 + length > der.size()) return false;
        const Bytes value(der.begin() + long(at + 2), der.begin() + long(at + 2 + length));
        // The group order has 161 bits, so the private value is written in 21 bytes with a leading
        // zero; the containers are given 20.
        if (tag == 0x04) key.d = leftPad(stripZeros(value), 20);
        // The public point is a BIT STRING inside the [1] element: tag, length, unused-bit count
        // and the 0x04 of an uncompressed point, then x and y, 4 + 20 + 20 = 44 bytes.
        if (tag == 0xa1 && value.size() == 44 && value[0] == 0x03 && value[3] == 0x04) {
            key.x = Bytes(value.begin() + 4, value.begin() + 24);
            key.y = Bytes(value.begin() + 24, value.end());
        }
        at += 2 + length;
    }
    // An element that was not found leaves its field empty, which fails here.
    return key.d.size() == 20 && key.x.size() == 20 && key.y.size() == 20;
}

class EcWithOpenssl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        ASSERT_TRUE(loadCurve("secp160r1", 20, 21, curve_));
        // k1 signs and is one side of the key agreement; k2 is the peer.
        for (const char* name : {"k1", "k2"}) {
            EcKey key;
            key.pem = dir_->file(std::string(name) + ".pem");
            key.pubPem = dir_->file(std::string(name) + "pub.pem");
            ASSERT_EQ(Openssl({"ecparam", "-name", "secp160r1", "-genkey", "-noout", "-out", key.pem}).status, 0);
            ASSERT_EQ(Openssl({"ec", "-in", key.pem, "-pubout", "-out", key.pubPem}).status, 0);
            const RunResult der = Openssl({"ec", "-in", key.pem, "-outform", "DER"});
            ASSERT_EQ(der.status, 0);
            // The command had no -out, so the DER is taken from its captured output.
            ASSERT_TRUE(readKeyDer(VFTest::OracleBytes(der), key));
            keys_[name] = key;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        keys_.clear();
    }

    static ContainerPtr container(uint32_t id)
    {
        ContainerPtr c(create_ZidiruDidoContainer(id));
        EXPECT_NE(c, nullptr);
        // Operations are members called with the container itself as first argument. The order n
        // is passed with 21 bytes, being one bit longer than the 160-bit field.
        EXPECT_EQ(c->curveSet(c.get(), 709, curve_.p.data(), 20, curve_.a.data(), 20, curve_.b.data(), 20,
                              curve_.gx.data(), 20, curve_.gy.data(), 20, curve_.n.data(), 21),
                  0);
        return c;
    }

    // SubjectPublicKeyInfo of a secp160r1 point, as a PEM file.
    static std::string publicPem(const Bytes& x, const Bytes& y, const std::string& name)
    {
        // The algorithm is a sequence of two object identifiers, the key type and then the curve.
        Bytes algo = derTag(0x30, concat({FromHex("06072a8648ce3d0201"), FromHex("06052b81040008")}));
        // The BIT STRING holds a zero count of unused bits, the uncompressed marker 04, x and y.
        // Nothing separates x from y, so both must be padded to 20 bytes.
        Bytes spki = derTag(0x30, concat({algo, derTag(0x03, concat({FromHex("0004"), x, y}))}));
        std::string text = pemOf("PUBLIC KEY", spki);
        EXPECT_FALSE(text.empty());
        std::string pem = dir_->file(name + ".pem");
        WriteFile(pem, text);
        return pem;
    }

    static bool opensslVerifies(const std::string& keyFile, bool pub, const Bytes& hash, const Bytes& sig)
    {
        WriteFile(dir_->file("h.bin"), hash);
        // The containers use plain r and s of 20 bytes each, while OpenSSL reads a DER sequence of
        // two integers.
        WriteFile(dir_->file("s.der"), derSignatureOf(sig));
        std::vector<std::string> args = {"pkeyutl", "-verify"};
        if (pub) {
            args.push_back("-pubin");
        }
        // The input is the hash itself; pkeyutl does not hash it again here. The exit status is
        // the verdict.
        args.insert(args.end(), {"-inkey", keyFile, "-in", dir_->file("h.bin"), "-sigfile", dir_->file("s.der")});
        return Openssl(args).status == 0;
    }

    static TempDir* dir_;
    static CurveParams curve_;
    // Filled under "k1" and "k2" by the set-up. Looking up another name with [] would insert a key
    // with empty values.
    static std::map<std::string, EcKey> keys_;
};

TempDir* EcWithOpenssl::dir_ = nullptr;
CurveParams EcWithOpenssl::curve_;
std::map<std::string, EcKey> EcWithOpenssl::keys_;

TEST_F(EcWithOpenssl, EcdsaSignaturesBothDirections)
{
    const EcKey& key = keys_["k1"];
    ContainerPtr c = container(1062);
    ASSERT_EQ(c->ecSetKeyPair(c.get(), key.d.data(), 20, key.x.data(), 20, key.y.data(), 20), 0);
    // Signing draws a new k each time, so the rounds check different signatures of the same hash.
    for (int i = 0; i < 3; ++i) {
        Bytes sig(40);
        uint32_t len = 0;
        ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
        ASSERT_EQ(len, 40u);
        EXPECT_TRUE(opensslVerifies(key.pem, false, kHash, sig));
        Bytes tampered = sig;
        // Changing the lowest bit of s keeps the encoding well formed, so the refusal comes from
        // the signature equation.
        tampered[39] ^= 1;
        EXPECT_FALSE(opensslVerifies(key.pem, false, kHash, tampered));
        // Starts at a value other than success, so the 0 expected below must have been written by
        // verify.
        int32_t verdict = 1;
        EXPECT_EQ(c->verify(c.get(), kHash.data(), 20, sig.data(), 40, &verdict), 0);
        EXPECT_EQ(verdict, 0);
    }
    // A longer hash: signing and verification both take its first 20 bytes.
    const Bytes hash32 = FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Bytes sig32(40);
    uint32_t len32 = 0;
    ASSERT_EQ(c->sign(c.get(), hash32.data(), 32, sig32.data(), &len32), 0);
    int32_t verdict32 = 1;
    EXPECT_EQ(c->verify(c.get(), hash32.data(), 32, sig32.data(), 40, &verdict32), 0);
    EXPECT_EQ(verdict32, 0);
    // The signature over 32 bytes is accepted for the first 20 alone. verdict32 is already 0 here,
    // so the return code is what counts.
    EXPECT_EQ(c->verify(c.get(), hash32.data(), 20, sig32.data(), 40, &verdict32), 0);
    // OpenSSL's signature verified with the public point only.
    WriteFile(dir_->file("h.bin"), kHash);
    RunResult r =
        Openssl({"pkeyutl", "-sign", "-inkey", key.pem, "-in", dir_->file("h.bin"), "-out", dir_->file("t.der")});
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes rr, ss;
    // DER integers drop leading zeros and may gain a sign byte; the split brings r and s back to
    // the fixed 20 bytes that verify takes.
    ASSERT_TRUE(derSignature(ReadFile(dir_->file("t.der")), 20, rr, ss));
    ContainerPtr v = container(1062);
    // Verification needs no private value, so it is given as null with length 0.
    ASSERT_EQ(v->ecSetKeyPair(v.get(), nullptr, 0, key.x.data(), 20, key.y.data(), 20), 0);
    Bytes theirs = concat({rr, ss});
    int32_t verdict = 1;
    EXPECT_EQ(v->verify(v.get(), kHash.data(), 20, theirs.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, 0);
}

TEST_F(EcWithOpenssl, GeneratedKeyPairSignsForOpenssl)
{
    ContainerPtr c = container(1062);
    Bytes d(20), x(20), y(20);
    uint32_t dl = 0, xl = 0, yl = 0;
    // The container keeps the generated pair, so the sign call below needs no ecSetKeyPair. The
    // reported lengths are the full 20 bytes even when a value starts with zeros.
    ASSERT_EQ(c->ecGenKeyPair(c.get(), d.data(), &dl, x.data(), &xl, y.data(), &yl), 0);
    EXPECT_EQ(dl, 20u);
    EXPECT_EQ(xl, 20u);
    EXPECT_EQ(yl, 20u);
    std::string pub = publicPem(x, y, "gen");
    Bytes sig(40);
    uint32_t len = 0;
    ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
    // OpenSSL knows only the exported point, so success also shows that d and (x, y) belong
    // together.
    EXPECT_TRUE(opensslVerifies(pub, true, kHash, sig));
}

TEST_F(EcWithOpenssl, EcdsaVerificationRefusals)
{
    const EcKey& key = keys_["k1"];
    ContainerPtr c = container(1062);
    ASSERT_EQ(c->ecSetKeyPair(c.get(), key.d.data(), 20, key.x.data(), 20, key.y.data(), 20), 0);
    Bytes sig(40);
    uint32_t len = 0;
    ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
    int32_t verdict = 0;
    // Each half of a good signature is reused, so the zero cases have one bad value and one valid
    // one.
    Bytes r(sig.begin(), sig.begin() + 20), s(sig.begin() + 20, sig.end());
    struct Case {
        Bytes sig;
        int32_t rc;
    } cases[] = {
        {concat({r, Bytes(20, 0)}), -3003},    // s = 0
        {concat({Bytes(20, 0), s}), -3003},    // r = 0
        {concat({sig, FromHex("00")}), -3003}, // 41 bytes
    };
    for (const Case& cs : cases) {
        EXPECT_EQ(c->verify(c.get(), kHash.data(), 20, cs.sig.data(), static_cast<uint32_t>(cs.sig.size()), &verdict),
                  cs.rc);
    }
    Bytes other = kHash;
    // With r and s in range the calculation runs to its end and fails on the comparison. The EC
    // containers report this both as return code and as verdict; the RSA ones return 0 and set
    // only the verdict.
    other[5] ^= 2;
    verdict = 0;
    EXPECT_EQ(c->verify(c.get(), other.data(), 20, sig.data(), 40, &verdict), -3011);
    EXPECT_EQ(verdict, -3011);
    // r = -e / d mod n with any s sums u1 G + u2 Q to the point at infinity.
    RunResult inf = Python("n = int('" + ToHex(curve_.n) + "', 16); d = int('" + ToHex(key.d) + "', 16); e = int('" +
                           ToHex(kHash) + "', 16)\nprint('%040x' % (-e * pow(d, -1, n) % n))\n");
    ASSERT_EQ(inf.status, 0) << inf.out;
    // With Q = dG the sum is (e + r d) / s times G, and this r makes e + r d zero mod n. In small
    // numbers, n = 7, d = 3, e = 2 give r = -2 * 5 mod 7 = 4, and 2 + 4 * 3 = 14 is 0 mod 7. s = 1
    // is in range, so the range checks let it through.
    Bytes atInfinity = concat({FromHex(inf.out.substr(0, 40)), leftPad(FromHex("01"), 20)});
    ASSERT_EQ(atInfinity.size(), 40u);
    verdict = 0;
    EXPECT_EQ(c->verify(c.get(), kHash.data(), 20, atInfinity.data(), 40, &verdict), -3014);
    EXPECT_EQ(verdict, -3014);
    // A container whose curve was never set.
    ContainerPtr bare(create_ZidiruDidoContainer(1062));
    // The arguments are valid, so the refusal is due to the missing set-up.
    EXPECT_EQ(bare->sign(bare.get(), kHash.data(), 20, sig.data(), &len), -3003);
}

TEST_F(EcWithOpenssl, SharedSecretsEqualOpensslDerive)
{
    const EcKey& k1 = keys_["k1"];
    const EcKey& k2 = keys_["k2"];
    ContainerPtr c = container(1072);
    // dhSharedKey takes no lengths, so the buffers must have the curve's sizes: 20 bytes for the
    // private value, 40 for the point, 20 for the secret.
    Bytes peer = concat({k2.x, k2.y});
    Bytes secret(20);
    ASSERT_EQ(c->dhSharedKey(c.get(), k1.d.data(), peer.data(), secret.data()), 0);
    RunResult r = Openssl({"pkeyutl", "-derive", "-inkey", k1.pem, "-peerkey", k2.pubPem, "-out", dir_->file("z.bin")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ToHex(secret), ToHex(ReadFile(dir_->file("z.bin"))));

    // Our first phase against OpenSSL's key.
    Bytes priv(20), pub(40);
    ASSERT_EQ(c->dhFirstPhase(c.get(), priv.data(), pub.data()), 0);
    std::string ourPub = publicPem(Bytes(pub.begin(), pub.begin() + 20), Bytes(pub.begin() + 20, pub.end()), "dh");
    Bytes peer1 = concat({k1.x, k1.y});
    // Our private value with k1's point and k1's private value with our point lead to the same
    // curve point, whose x coordinate is the secret.
    ASSERT_EQ(c->dhSharedKey(c.get(), priv.data(), peer1.data(), secret.data()), 0);
    r = Openssl({"pkeyutl", "-derive", "-inkey", k1.pem, "-peerkey", ourPub, "-out", dir_->file("z2.bin")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ToHex(secret), ToHex(ReadFile(dir_->file("z2.bin"))));
}

TEST_F(EcWithOpenssl, PeerPointsAreChecked)
{
    const EcKey& k1 = keys_["k1"];
    const EcKey& k2 = keys_["k2"];
    ContainerPtr c = container(1072);
    Bytes secret(20);
    Bytes offCurve = concat({k2.x, k2.y});
    // The same x with another y no longer satisfies the curve equation, though both coordinates
    // are still 20 bytes.
    offCurve[39] ^= 1;
    // p is the smallest value outside the field, whose elements run from 0 to p - 1.
    Bytes xTooBig = concat({curve_.p, k2.y});
    // Forty zero bytes stand for the point at infinity, which has its own error code.
    Bytes infinity(40, 0);
    struct Case {
        Bytes point;
        int32_t rc;
    } cases[] = {{offCurve, -3003}, {xTooBig, -3003}, {infinity, -3014}};
    for (const Case& cs : cases) {
        EXPECT_EQ(c->dhSharedKey(c.get(), k1.d.data(), cs.point.data(), secret.data()), cs.rc);
    }
    // The point is bad too, but the code is that of a null argument, so the null check comes
    // first.
    EXPECT_EQ(c->dhSharedKey(c.get(), nullptr, offCurve.data(), secret.data()), -3002);
}

// Curve values for which every k gives r = 0 (an order of 2 with an even base
// point x) end signing with an error instead of drawing k for ever.
TEST_F(EcWithOpenssl, SigningWithDegenerateCurveValuesEnds)
{
    // The test rests on this: with order 2 the only k is 1, kG is G, and r = x mod 2 is 0 only for
    // an even x.
    ASSERT_EQ(curve_.gx.back() % 2, 0);
    ContainerPtr c(create_ZidiruDidoContainer(1062));
    const Bytes two = FromHex("02"), one = FromHex("01");
    // Set by hand because container() would load the real order. The false order is the single
    // byte 02, hence length 1.
    ASSERT_EQ(c->curveSet(c.get(), 709, curve_.p.data(), 20, curve_.a.data(), 20, curve_.b.data(), 20, curve_.gx.data(),
                          20, curve_.gy.data(), 20, two.data(), 1),
              0);
    ASSERT_EQ(c->ecSetKeyPair(c.get(), one.data(), 1, nullptr, 0, nullptr, 0), 0);
    Bytes sig(40);
    uint32_t len = 0;
    EXPECT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), -3000);
}

// The secp160r1 examples of SEC "GEC 2" (test vectors for SEC 1): the ECDSA
// signature of "abc" under U's key, and the ECDH shared value of U and V.
namespace gec2 {
const Bytes dU = FromHex("aa374ffc3ce144e6b073307972cb6d57b2a4e982");
// Points are x followed by y, so the tests pass data() and data() + 20 as the two coordinates.
const Bytes QU = FromHex("51b4496fecc406ed0e75a24a3c03206251419dc0"
                         "c28dcb4b73a514b468d793894f381ccc1756aa6c");
const Bytes dV = FromHex("45fb58a92a17ad4b15101c66e74f277e2b460866");
const Bytes QV = FromHex("49b41e0e9c0369c2328739d90f63d56707c6e5bc"
                         "26e008b567015ed96d232a03111c3edc0e9c8f83");
const Bytes sigAbc = FromHex("ce2873e5be449563391feb47ddcba2dc16379191"
                             "3480ec1371a091a464b31ce47df0cb8aa2d98b54");
const Bytes z = FromHex("ca7c0f8c3ffa87a96e1b74ac8e6af594347bb40a");
} // namespace gec2

TEST_F(EcWithOpenssl, Gec2EcdsaSignatureVerifies)
{
    ContainerPtr c = container(1062);
    // Only U's public point is loaded; the expected signature is fixed, so nothing random enters
    // this test.
    ASSERT_EQ(c->ecSetKeyPair(c.get(), nullptr, 0, gec2::QU.data(), 20, gec2::QU.data() + 20, 20), 0);
    int32_t verdict = 1;
    EXPECT_EQ(c->verify(c.get(), kHash.data(), 20, gec2::sigAbc.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    Bytes other = kHash;
    other[19] ^= 1;
    EXPECT_EQ(c->verify(c.get(), other.data(), 20, gec2::sigAbc.data(), 40, &verdict), -3011);
    // The example's private key gives the example's public point.
    ContainerPtr dh = container(1072);
    Bytes gx = curve_.gx, gy = curve_.gy, point = concat({gx, gy}), x(20);
    // Taking the base point as the peer turns key agreement into dU times G. The call returns x
    // alone, so y is not compared.
    ASSERT_EQ(dh->dhSharedKey(dh.get(), gec2::dU.data(), point.data(), x.data()), 0);
    EXPECT_EQ(ToHex(x), ToHex(Bytes(gec2::QU.begin(), gec2::QU.begin() + 20)));
}

TEST_F(EcWithOpenssl, Gec2SharedValueFromBothSides)
{
    ContainerPtr c = container(1072);
    Bytes secret(20);
    ASSERT_EQ(c->dhSharedKey(c.get(), gec2::dU.data(), gec2::QV.data(), secret.data()), 0);
    EXPECT_EQ(ToHex(secret), ToHex(gec2::z));
    // The roles are swapped: dU QV and dV QU are both dU dV G, so the same value must come out
    // again.
    ASSERT_EQ(c->dhSharedKey(c.get(), gec2::dV.data(), gec2::QU.data(), secret.data()), 0);
    EXPECT_EQ(ToHex(secret), ToHex(gec2::z));
}

} // namespace
