// The constant-time check's cases for the public-key operations with a
// private key: RSA's private operation, DSA and ECDSA signing, ECDH. The private
// keys are secret, and so is every draw of the library's generator (its DT blocks
// are marked secret, so the nonces and the blinding values are); the library
// declares public only what its caller learns anyway (a signature, a refused draw,
// a failed call), through the receiver installed here. Each case checks a
// published answer, or a signature against its public key, once its outputs are
// public.
#include "DoZA/tests/ct/CtHelpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/ConstantTime.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

using namespace vf::ct;

Bytes sha1(const Bytes& message)
{
    Bytes digest(20);
    VDRM_SHA1_CTX ctx;
    VDRM_SHA1_Init(&ctx);
    VDRM_SHA1_Update(&ctx, message.data(), uint32_t(message.size()));
    VDRM_SHA1_Final(&ctx, digest.data());
    return digest;
}

// For the length of a case: the library's declared-public values reach memcheck,
// and the generator's DT blocks (time, clock and rand() otherwise) are secret, so
// that every nonce and blinding value drawn from it is.
class SecretDraws {
public:
    SecretDraws()
    {
        zdct::setDeclassifier(&Public);
        VDRM_X931_SetDTSource(&secretDT);
    }
    ~SecretDraws()
    {
        VDRM_X931_SetDTSource(nullptr);
        zdct::setDeclassifier(nullptr);
    }
    SecretDraws(const SecretDraws&) = delete;
    SecretDraws& operator=(const SecretDraws&) = delete;

private:
    static void secretDT(uint8_t dt[16])
    {
        VDRM_X931_DefaultDT(dt);
        Secret(dt, 16);
    }
};

uint32_t size(const Bytes& b)
{
    return uint32_t(b.size());
}

// RSASSA-PKCS1-v1_5 example 1.1 of the PKCS #1 v2.1 vectors (1024-bit key).
const Bytes kRsaN =
    hex("a56e4a0e701017589a5187dc7ea841d156f2ec0e36ad52a44dfeb1e61f7ad991d8c51056ffedb162b4c0f283a12a88a3"
        "94dff526ab7291cbb307ceabfce0b1dfd5cd9508096d5b2b8b6df5d671ef6377c0921cb23c270a70e2598e6ff89d19f1"
        "05acc2d3f0cb35f29280e1386b6f64c4ef22e1e1f20d0ce8cffb2249bd9a2137");
const Bytes kRsaE = hex("010001");
const Bytes kRsaD =
    hex("33a5042a90b27d4f5451ca9bbbd0b44771a101af884340aef9885f2a4bbe92e894a724ac3c568c8f97853ad07c0266c8"
        "c6a3ca0929f1e8f11231884429fc4d9ae55fee896a10ce707c3ed7e734e44727a39574501a532683109c2abacaba283c"
        "31b4bd2f53c3ee37e352cee34f9e503bd80c0622ad79c6dcee883547c6a3b325");
const Bytes kRsaMessage =
    hex("cdc87da223d786df3b45e0bbbc721326d1ee2af806cc315475cc6f0d9c66e1b62371d45ce2392e1ac92844c310102f15"
        "6a0d8d52c1f4c40ba3aa65095786cb769757a6563ba958fed0bcc984e8b517a3d5f515b23b8a41e74aa867693f90dfb0"
        "61a6e86dfaaee64472c00e5f20945729cbebe77f06ce78e08f4098fba41f9d6193c0317e8b60d4b6084acb42d29e3808"
        "a3bc372d85e331170fcbf7cc72d0b71c296648b3a4d10f416295d0807aa625cab2744fd9ea8fd223c42537029828bd16"
        "be02546f130fd2e33b936d2676e08aed1b73318b750a0167d0");
const Bytes kRsaSignature =
    hex("6bc3a06656842930a247e30d5864b4d819236ba7c68965862ad7dbc4e24af28e86bb531f03358be5fb74777c6086f850"
        "caef893f0d6fcc2d0c91ec013693b4ea00b80cd49aac4ecb5f8911afe539ada4a8f3823d1d13e472d1490547c659c761"
        "7f3d24087ddb6f2b72096167fc097cab18e9a458fcb634cdce8ee35894c484d7");

constexpr uint32_t kRsaRaw = 1204;
constexpr uint32_t kRsaPkcs1Sign = 1133;

// RSA's private operation with a d-form key, d secret: the raw operation on the
// example's encoded message (EM = s^e, from the public operation) gives the
// example's signature s, blinded (twice: a fresh r, then its square) and without
// e (unblinded); signing the example's message gives the same s.
VF_CT_CASE(rsa_private)
{
    SecretDraws draws;
    const Bytes d = secret(kRsaD);
    Container box(ZD_ID_RSA1024_B);
    ZidiruDidoContainer* c = box.c;
    expectOk(c->rsaSetNED(c, kRsaRaw, kRsaN.data(), size(kRsaN), kRsaE.data(), size(kRsaE), d.data(), size(d)),
             "rsa key");
    Bytes em(128), out(128);
    uint32_t len = 0;
    expectOk(c->asymEncrypt(c, kRsaSignature.data(), size(kRsaSignature), em.data(), &len), "public operation");
    for (const char* what : {"decrypt (blinded, new r)", "decrypt (blinded, squared r)"}) {
        expectOk(c->asymDecrypt(c, em.data(), size(em), out.data(), &len), what);
        expect(out.data(), kRsaSignature, what);
    }
    expectOk(c->rsaSetNED(c, kRsaPkcs1Sign, kRsaN.data(), size(kRsaN), kRsaE.data(), size(kRsaE), d.data(), size(d)),
             "rsa key");
    const Bytes hash = sha1(kRsaMessage);
    expectOk(c->sign(c, hash.data(), size(hash), out.data(), &len), "sign");
    expect(out.data(), kRsaSignature, "PKCS #1 v1.5 signature");
    expectOk(c->rsaSetNED(c, kRsaRaw, kRsaN.data(), size(kRsaN), nullptr, 0, d.data(), size(d)), "rsa key");
    expectOk(c->asymDecrypt(c, em.data(), size(em), out.data(), &len), "decrypt (n and d only)");
    expect(out.data(), kRsaSignature, "decrypt (n and d only)");
}

// Two signatures of the hash (two nonces), each made public and verified by a
// container that holds the public key alone.
void signTwiceAndVerify(ZidiruDidoContainer* signer, ZidiruDidoContainer* checker, const Bytes& hash)
{
    Bytes sig(40);
    uint32_t len = 0;
    for (int round = 0; round < 2; ++round) {
        expectOk(signer->sign(signer, hash.data(), size(hash), sig.data(), &len), "sign");
        Public(sig.data(), sig.size());
        int32_t verdict = 1;
        expectOk(checker->verify(checker, hash.data(), size(hash), sig.data(), size(sig), &verdict), "verify");
        if (verdict != 0) Fail("the signature does not verify");
    }
}

// The DSA example of FIPS 186-2 (appendix 5): x and every k secret; the
// signature of "abc" verifies under y alone.
VF_CT_CASE(dsa_sign)
{
    SecretDraws draws;
    const Bytes p =
        hex("8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7aac"
            "49693dfbf83724c2ec0736ee31c80291");
    const Bytes q = hex("c773218c737ec8ee993b4f2ded30f48edace915f");
    const Bytes g =
        hex("626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b79521925c9c"
            "c42e9f6f464b088cc572af53e6d78802");
    const Bytes y =
        hex("19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c255cc0ec74"
            "858fba33f44c06699630a76b030ee333");
    const Bytes x = secret(hex("2070b3223dba372fde1c0ffc7b2e3b498b260614"));
    const Bytes hash = sha1({'a', 'b', 'c'});
    Container signer(ZD_ID_DSA), checker(ZD_ID_DSA);
    for (ZidiruDidoContainer* c : {signer.c, checker.c}) {
        expectOk(c->dsaSetParam(c, p.data(), size(p), q.data(), size(q), g.data(), size(g)), "dsa parameters");
    }
    expectOk(signer.c->dsaSetKeyPair(signer.c, y.data(), size(y), x.data(), size(x)), "dsa key");
    expectOk(checker.c->dsaSetKeyPair(checker.c, y.data(), size(y), nullptr, 0), "dsa public key");
    signTwiceAndVerify(signer.c, checker.c, hash);
}

// secp160r1 (SEC 2) with the key pairs of SEC's GEC 2 examples.
struct Secp160r1 {
    Bytes p = hex("FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 7FFFFFFF");
    Bytes a = hex("FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 7FFFFFFC");
    Bytes b = hex("1C97BEFC 54BD7A8B 65ACF89F 81D4D4AD C565FA45");
    Bytes gx = hex("4A96B568 8EF57328 46646989 68C38BB9 13CBFC82");
    Bytes gy = hex("23A62855 3168947D 59DCC912 04235137 7AC5FB32");
    Bytes n = hex("01 00000000 00000000 0001F4C8 F927AED3 CA752257");
    Bytes dU = hex("aa374ffc3ce144e6b073307972cb6d57b2a4e982");
    Bytes QU = hex("51b4496fecc406ed0e75a24a3c03206251419dc0c28dcb4b73a514b468d793894f381ccc1756aa6c");
    Bytes dV = hex("45fb58a92a17ad4b15101c66e74f277e2b460866");
    Bytes QV = hex("49b41e0e9c0369c2328739d90f63d56707c6e5bc26e008b567015ed96d232a03111c3edc0e9c8f83");
    Bytes shared = hex("ca7c0f8c3ffa87a96e1b74ac8e6af594347bb40a"); // x of dU QV = dV QU

    void set(ZidiruDidoContainer* c) const
    {
        expectOk(c->curveSet(c, 709, p.data(), size(p), a.data(), size(a), b.data(), size(b), gx.data(), size(gx),
                             gy.data(), size(gy), n.data(), size(n)),
                 "curve");
    }
};

// ECDSA on secp160r1 (the curve the library's ECDSA and ECDH offer): d and every
// k secret; the signature verifies under Q alone.
VF_CT_CASE(ecdsa_sign)
{
    SecretDraws draws;
    const Secp160r1 curve;
    const Bytes d = secret(curve.dU);
    const Bytes hash = sha1({'a', 'b', 'c'});
    Container signer(ZD_ID_ECDSA), checker(ZD_ID_ECDSA);
    curve.set(signer.c);
    curve.set(checker.c);
    expectOk(signer.c->ecSetKeyPair(signer.c, d.data(), size(d), nullptr, 0, nullptr, 0), "ecdsa key");
    expectOk(checker.c->ecSetKeyPair(checker.c, nullptr, 0, curve.QU.data(), 20, curve.QU.data() + 20, 20),
             "ecdsa public key");
    signTwiceAndVerify(signer.c, checker.c, hash);
}

// ECDH on secp160r1: the shared value of GEC 2 from U's secret key and V's point;
// and a key pair drawn here (its private half secret) agrees with V's from both
// sides.
VF_CT_CASE(ecdh)
{
    SecretDraws draws;
    const Secp160r1 curve;
    Container box(ZD_ID_ECDH);
    ZidiruDidoContainer* c = box.c;
    curve.set(c);
    const Bytes dU = secret(curve.dU);
    Bytes shared(20);
    expectOk(c->dhSharedKey(c, dU.data(), curve.QV.data(), shared.data()), "shared value");
    expect(shared.data(), curve.shared, "GEC 2 shared value");

    Bytes mine(20), point(40), fromMine(20), fromV(20);
    expectOk(c->dhFirstPhase(c, mine.data(), point.data()), "key pair");
    Public(point.data(), point.size()); // the public point; the private value stays secret
    expectOk(c->dhSharedKey(c, mine.data(), curve.QV.data(), fromMine.data()), "shared value (own key)");
    expectOk(c->dhSharedKey(c, curve.dV.data(), point.data(), fromV.data()), "shared value (V's key)");
    Public(fromMine.data(), fromMine.size());
    expect(fromV.data(), fromMine, "both sides agree");
}

} // namespace
