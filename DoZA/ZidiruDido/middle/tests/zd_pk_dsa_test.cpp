// DSA through its container against OpenSSL: generated 1024-bit parameters pass
// `openssl pkeyparam -check`, our signatures verify in OpenSSL after DER encoding,
// and OpenSSL's signatures verify here.
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"
#include "DoZA/ZidiruDido/middle/DSA.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zdtest;

namespace {

// A 32-byte hash, longer than the 20-byte q, so signing and verifying must shorten it in the same
// way OpenSSL does.
const Bytes kHash32 = FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

// Parameters and key pair are generated once and shared by the tests of this suite, as static
// members. c_ keeps them as its state, so a test can sign with it at once; a test that needs other
// parameters makes its own container.
class DsaWithOpenssl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        c_ = create_ZidiruDidoContainer(1061);
        ASSERT_NE(c_, nullptr);
        p_.resize(128);
        q_.resize(20);
        g_.resize(128);
        uint32_t pl = 0, ql = 0, gl = 0;
        // Index 8 selects the 1024-bit size, as 512 + 8 * 64 = 1024; p and g therefore need 128
        // bytes of room and q 20.
        ASSERT_EQ(c_->dsaGenParam(c_, 8, p_.data(), &pl, q_.data(), &ql, g_.data(), &gl), 0);
        ASSERT_EQ(pl, 128u);
        ASSERT_EQ(ql, 20u);
        // The length of g is reported in whole 32-bit words and may be below 128, so the vector is
        // cut to it before g is used.
        ASSERT_EQ(gl % 4, 0u);
        g_.resize(gl);
        y_.resize(128);
        // Room for x is generous; the lengths reported by the call set the final sizes of both
        // vectors.
        x_.resize(128);
        uint32_t yl = 0, xl = 0;
        ASSERT_EQ(c_->dsaGenKeyPair(c_, y_.data(), &yl, x_.data(), &xl), 0);
        y_.resize(yl);
        x_.resize(xl);
        // The OpenSSL private key of these numbers.
        pem_ = dir_->file("dsa.pem");
        // The five numbers travel as hex in argv 1 to 5 and the target path in argv 6, so the
        // argument list must keep the order in which the script unpacks them.
        RunResult r = Python(R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import dsa
from cryptography.hazmat.primitives import serialization
p, q, g, y, x = (int(v, 16) for v in sys.argv[1:6])
pub = dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g))
key = dsa.DSAPrivateNumbers(x, pub).private_key()
open(sys.argv[6], 'wb').write(key.private_bytes(serialization.Encoding.PEM,
    serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
)PY",
                             {ToHex(p_), ToHex(q_), ToHex(g_), ToHex(y_), ToHex(x_), pem_});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    static void TearDownTestSuite()
    {
        destroy_ZidiruDidoContainer(c_);
        c_ = nullptr;
        delete dir_;
    }

    static TempDir* dir_;
    static ZidiruDidoContainer* c_;
    static Bytes p_, q_, g_, y_, x_;
    static std::string pem_;
};

TempDir* DsaWithOpenssl::dir_ = nullptr;
ZidiruDidoContainer* DsaWithOpenssl::c_ = nullptr;
Bytes DsaWithOpenssl::p_, DsaWithOpenssl::q_, DsaWithOpenssl::g_, DsaWithOpenssl::y_, DsaWithOpenssl::x_;
std::string DsaWithOpenssl::pem_;

TEST_F(DsaWithOpenssl, GeneratedParametersPassOpensslCheck)
{
    EXPECT_GE(p_[0], 0x80); // 1024 bits
    EXPECT_GE(q_[0], 0x80); // 160 bits
    // PEM of the DER form (OpenSSL 3 does not read DER DSA parameters here).
    std::string pem = pemOf("DSA PARAMETERS", derTag(0x30, concat({derInteger(p_), derInteger(q_), derInteger(g_)})));
    ASSERT_FALSE(pem.empty());
    WriteFile(dir_->file("params.pem"), pem);
    RunResult r = Openssl({"pkeyparam", "-in", dir_->file("params.pem"), "-check", "-noout"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("valid"), std::string::npos) << r.out;
}

TEST_F(DsaWithOpenssl, OurSignaturesVerifyInOpensslAndTheirsHere)
{
    // Each hash is tried in both directions: signed here and checked by OpenSSL, then signed by
    // OpenSSL and checked here.
    for (const Bytes& hash : {kHash, kHash32}) {
        Bytes sig(40);
        uint32_t len = 0;
        ASSERT_EQ(c_->sign(c_, hash.data(), static_cast<uint32_t>(hash.size()), sig.data(), &len), 0);
        ASSERT_EQ(len, 40u);
        WriteFile(dir_->file("h.bin"), hash);
        // The container's signature is r and s side by side, 20 bytes each, while OpenSSL reads a
        // DER structure of two integers.
        WriteFile(dir_->file("s.der"), derSignatureOf(sig));
        RunResult r = Openssl(
            {"pkeyutl", "-verify", "-inkey", pem_, "-in", dir_->file("h.bin"), "-sigfile", dir_->file("s.der")});
        EXPECT_EQ(r.status, 0) << r.out;
        // Starts at 1, which is neither the success value 0 nor -3011, so a verify call that never
        // wrote the verdict would fail the test.
        int32_t verdict = 1;
        ASSERT_EQ(c_->verify(c_, hash.data(), static_cast<uint32_t>(hash.size()), sig.data(), 40, &verdict), 0);
        EXPECT_EQ(verdict, 0);

        r = Openssl({"pkeyutl", "-sign", "-inkey", pem_, "-in", dir_->file("h.bin"), "-out", dir_->file("t.der")});
        ASSERT_EQ(r.status, 0) << r.out;
        Bytes rr, ss;
        // DER integers vary in length, but verify takes r from the first 20 bytes and s from the
        // last 20, so each part has to fill its 20 bytes.
        ASSERT_TRUE(derSignature(ReadFile(dir_->file("t.der")), 20, rr, ss));
        Bytes theirs = concat({rr, ss});
        verdict = 1;
        ASSERT_EQ(c_->verify(c_, hash.data(), static_cast<uint32_t>(hash.size()), theirs.data(), 40, &verdict), 0);
        EXPECT_EQ(verdict, 0);
    }
}

// Separates two kinds of refusal: a malformed signature makes the call itself return an error,
// while a well-formed one that does not match returns 0 and reports through the verdict.
TEST_F(DsaWithOpenssl, VerificationRefusals)
{
    Bytes sig(40);
    uint32_t len = 0;
    ASSERT_EQ(c_->sign(c_, kHash.data(), 20, sig.data(), &len), 0);
    int32_t verdict = 0;
    // Wrong length, r = q, r = 0, s = 0.
    Bytes longer = concat({sig, FromHex("00")});
    EXPECT_EQ(c_->verify(c_, kHash.data(), 20, longer.data(), 41, &verdict), -3003);
    // A valid r lies strictly between 0 and q, so q is the first value too large and 0 the first
    // too small. Each case keeps the other half of a good signature, leaving one possible cause
    // for the error.
    Bytes rq = concat({q_, Bytes(sig.begin() + 20, sig.end())});
    EXPECT_EQ(c_->verify(c_, kHash.data(), 20, rq.data(), 40, &verdict), -3000);
    Bytes r0 = concat({Bytes(20, 0), Bytes(sig.begin() + 20, sig.end())});
    EXPECT_EQ(c_->verify(c_, kHash.data(), 20, r0.data(), 40, &verdict), -3000);
    Bytes s0 = concat({Bytes(sig.begin(), sig.begin() + 20), Bytes(20, 0)});
    EXPECT_EQ(c_->verify(c_, kHash.data(), 20, s0.data(), 40, &verdict), -3000);
    // A changed hash: result 0, verdict -3011.
    Bytes other = kHash;
    other[0] ^= 1;
    // Cleared to 0, so the -3011 below must come from this call.
    verdict = 0;
    EXPECT_EQ(c_->verify(c_, other.data(), 20, sig.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, -3011);
}

TEST(Dsa, ParameterSizeIndexAndMissingState)
{
    ContainerPtr c(create_ZidiruDidoContainer(1061));
    Bytes p(128), q(20), g(128), y(128), x(128), sig(40);
    uint32_t pl, ql, gl, yl, xl, sl;
    // Index 9 is one past the 1024-bit size. The refused call leaves the container without
    // parameters, so making a key pair and signing are refused too.
    EXPECT_EQ(c->dsaGenParam(c.get(), 9, p.data(), &pl, q.data(), &ql, g.data(), &gl), -3003);
    EXPECT_EQ(c->dsaGenKeyPair(c.get(), y.data(), &yl, x.data(), &xl), -3003);
    EXPECT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &sl), -3003);
    // The smallest size, 512 bits.
    ASSERT_EQ(c->dsaGenParam(c.get(), 0, p.data(), &pl, q.data(), &ql, g.data(), &gl), 0);
    EXPECT_EQ(pl, 64u);
    EXPECT_GE(p[0], 0x80);
    ASSERT_EQ(c->dsaGenKeyPair(c.get(), y.data(), &yl, x.data(), &xl), 0);
    EXPECT_EQ(xl, 20u); // q's length, whatever x's own top bytes
    ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &sl), 0);
    int32_t verdict = 1;
    // A second container with the same numbers set from outside verifies.
    ContainerPtr v(create_ZidiruDidoContainer(1061));
    // The vectors are sized for 1024 bits but hold 512-bit numbers, so the reported lengths are
    // passed, not the vector sizes.
    ASSERT_EQ(v->dsaSetParam(v.get(), p.data(), pl, q.data(), ql, g.data(), gl), 0);
    // A null x loads the public key alone, which is enough to verify.
    ASSERT_EQ(v->dsaSetKeyPair(v.get(), y.data(), yl, nullptr, 0), 0);
    ASSERT_EQ(v->verify(v.get(), kHash.data(), 20, sig.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, 0);
}

// Parameters for which every k gives r = 0 (g a multiple of p) end signing with an
// error instead of drawing k for ever.
TEST_F(DsaWithOpenssl, SigningWithDegenerateGeneratorEnds)
{
    // A separate container keeps the bad generator out of the shared c_, which other tests sign
    // with.
    ContainerPtr c(create_ZidiruDidoContainer(1061));
    // p also goes in as g: p^k mod p is 0 for every k, hence r is 0 each time.
    ASSERT_EQ(c->dsaSetParam(c.get(), p_.data(), static_cast<uint32_t>(p_.size()), q_.data(),
                             static_cast<uint32_t>(q_.size()), p_.data(), static_cast<uint32_t>(p_.size())),
              0);
    ASSERT_EQ(c->dsaSetKeyPair(c.get(), y_.data(), static_cast<uint32_t>(y_.size()), x_.data(),
                               static_cast<uint32_t>(x_.size())),
              0);
    Bytes sig(40);
    uint32_t len = 0;
    EXPECT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), -3000);
}

// The published FIPS 186-2 verification cases: valid signatures verify, and
// those with a changed message, key, r or s do not.
TEST(Dsa, Fips186SignatureVerificationVectors)
{
    const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/cavs-dsa-sigver.vec");
    ASSERT_EQ(file.Group("Domain").size(), 1u);
    const VFTest::Vector domain = file.Group("Domain")[0];
    const Bytes p = domain.Hex("P"), q = domain.Hex("Q"), g = domain.Hex("G");
    int index = 0;
    for (const VFTest::Vector& v : file.Group("Cases")) {
        // A new container for each case, so no key from the case before can influence the result.
        ContainerPtr c(create_ZidiruDidoContainer(1061));
        ASSERT_EQ(c->dsaSetParam(c.get(), p.data(), static_cast<uint32_t>(p.size()), q.data(),
                                 static_cast<uint32_t>(q.size()), g.data(), static_cast<uint32_t>(g.size())),
                  0);
        Bytes y = v.Hex("Y");
        ASSERT_EQ(c->dsaSetKeyPair(c.get(), y.data(), static_cast<uint32_t>(y.size()), nullptr, 0), 0);
        Bytes msg = v.Hex("Msg");
        VDRM_SHA1_CTX ctx;
        VDRM_SHA1_Init(&ctx);
        VDRM_SHA1_Update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
        Bytes hash(20);
        VDRM_SHA1_Final(&ctx, hash.data());
        // Padded on the left to 20 bytes each, since a shorter hex value would shift s away from
        // its fixed place.
        Bytes sig = concat({leftPad(v.Hex("R"), 20), leftPad(v.Hex("S"), 20)});
        // True when the text begins with P; what follows that letter is ignored.
        const bool valid = v.Text("Result").rfind("P", 0) == 0;
        int32_t verdict = 1;
        // Even the cases meant to fail must return 0 here, since their r and s are well formed;
        // the verdict alone tells them apart.
        ASSERT_EQ(c->verify(c.get(), hash.data(), 20, sig.data(), 40, &verdict), 0) << v.Where();
        EXPECT_EQ(verdict, valid ? 0 : -3011) << v.Where();
        ++index;
    }
    // Guards against a vector file that is empty or cut short, with which the loop would pass
    // after checking too little.
    EXPECT_EQ(index, 8);
}

// The worked example of FIPS 186-2: its signature of "abc" verifies, and a
// signature of ours under its key pair verifies with the public key alone.
TEST(Dsa, Fips186WorkedExample)
{
    const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/fips186-2-dsa-example.vec");
    ASSERT_EQ(file.vectors.size(), 1u);
    const VFTest::Vector& ex = file.vectors[0];
    ASSERT_EQ(ex.Text("Message"), "abc"); // kHash is its SHA-1
    const Bytes p = ex.Hex("P"), q = ex.Hex("Q"), g = ex.Hex("G"), x = ex.Hex("X"), y = ex.Hex("Y");
    // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a lambda that
    // returns a container.
    auto load = [&](bool withX) {
        ContainerPtr c(create_ZidiruDidoContainer(1061));
        EXPECT_EQ(c->dsaSetParam(c.get(), p.data(), static_cast<uint32_t>(p.size()), q.data(),
                                 static_cast<uint32_t>(q.size()), g.data(), static_cast<uint32_t>(g.size())),
                  0);
        // Without x the length passed is still x.size(), so it is the null pointer that marks the
        // private key as absent.
        EXPECT_EQ(c->dsaSetKeyPair(c.get(), y.data(), static_cast<uint32_t>(y.size()), withX ? x.data() : nullptr,
                                   static_cast<uint32_t>(x.size())),
                  0);
        return c;
    };
    ContainerPtr pub = load(false);
    const Bytes sig = concat({ex.Hex("R"), ex.Hex("S")});
    int32_t verdict = 1;
    ASSERT_EQ(pub->verify(pub.get(), kHash.data(), 20, sig.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    Bytes other = kHash;
    other[0] ^= 0x80;
    ASSERT_EQ(pub->verify(pub.get(), other.data(), 20, sig.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, -3011);

    ContainerPtr priv = load(true);
    // A signature depends on the k drawn for it, so ours is not compared with the published bytes;
    // it is verified in the container that holds the public key alone.
    Bytes ours(40);
    uint32_t len = 0;
    ASSERT_EQ(priv->sign(priv.get(), kHash.data(), 20, ours.data(), &len), 0);
    ASSERT_EQ(len, 40u);
    verdict = 1;
    ASSERT_EQ(pub->verify(pub.get(), kHash.data(), 20, ours.data(), 40, &verdict), 0);
    EXPECT_EQ(verdict, 0);
}

} // namespace
