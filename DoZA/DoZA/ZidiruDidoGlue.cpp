// Glue between DoZA's dispatch functions and the ZidiruDido algorithm layer:
// picks the container, translates DoZA's mode, padding and key-size codes into
// ZidiruDido's ids, feeds the data through the container and turns every
// algorithm-layer error into DoZA's "Function failed" after a printed line.
// The symmetric ciphers' glue stands beside their rows of the symmetric table
// (DoZASymmetric.cpp) and creates and drops its containers through this one.
#include <cstdio>
#include <cstring>

#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/RSA.h"

namespace DoZAGlue {

// Frees the package's container, if there is one, and clears the pointer. The cleared pointer
// makes a second call do nothing, and it is how the Update functions and hashFinal tell that no
// Init is in force.
void dropContainer(DoZA_EnginePackage* pkg)
{
    if (pkg->container != nullptr) {
        destroy_ZidiruDidoContainer(pkg->container);
        pkg->container = nullptr;
    }
}

// Creates the container of an operation, replacing one left behind.
bool newContainer(DoZA_EnginePackage* pkg, uint32_t id)
{
    // The old container goes first, so it is not leaked. If the creation below then fails, the
    // package holds null and not a container of an earlier operation.
    dropContainer(pkg);
    pkg->container = create_ZidiruDidoContainer(id);
    return pkg->container != nullptr;
}

} // namespace DoZAGlue

using namespace DoZAGlue;

// ---------------------------------------------------------------------------
// RSA encryption

namespace {

// Gives 0 for a key size that has no RSA container. The Init functions test for 0 before they
// create anything, so an unsupported size leaves the package's present container untouched.
uint32_t rsaContainerId(unsigned keySizeCode)
{
    switch (keySizeCode) {
    case MT_KEY_1024: return ZD_ID_RSA1024_B;
    case MT_KEY_2048: return ZD_ID_RSA2048;
    case MT_KEY_512: return ZD_ID_RSA512;
    default: return 0;
    }
}

// These three accessors fix the component order for the whole file: index 0 is the private
// exponent, 1 the public exponent and 2 the modulus. The private exponent is read from the key's
// pvt part, the other two from pub.
const DoZA_RSAComponent& modulusOf(const DoZA_RSAKey* key)
{
    return key->pub.comp[2];
}
const DoZA_RSAComponent& publicExponentOf(const DoZA_RSAKey* key)
{
    return key->pub.comp[1];
}
const DoZA_RSAComponent& privateExponentOf(const DoZA_RSAKey* key)
{
    return key->pvt.comp[0];
}

} // namespace

// Prepares the container alone. The padding and the key are not looked at until
// CRYPTO_CORE_RSA_Update, so an Init that succeeds says nothing about either of them.
unsigned CRYPTO_CORE_RSA_Init(DoZA_EngineContext*, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    const uint32_t id = rsaContainerId(keySizeCode);
    if (id == 0 || !newContainer(pkg, id)) return DOZA_FUNCTION_FAILED;
    return DOZA_OK;
}

// Does the whole RSA computation in one call: it translates the padding, loads the key into the
// container and then encrypts or decrypts. keyUse picks the exponent and operation picks the
// direction; the two are read independently of each other.
unsigned CRYPTO_CORE_RSA_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, int keyUse,
                                const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                int operation)
{
    uint32_t padding;
    // The padding comes from the context at the time of this call. It is checked before the
    // container and the key, so an unsupported padding gives DOZA_PADDING_INVALID even when those
    // are missing.
    if (ctx->asymPadding == MT_PAD_OAEP) {
        padding = VDRM_RSAES_OAEP;
    } else if (ctx->asymPadding == MT_PAD_NONE) {
        padding = ZD_PAD_NONE;
    } else {
        return DOZA_PADDING_INVALID;
    }
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    int32_t rc;
    // 1 selects the public exponent and any other value the private one. The exponent not in use
    // is passed as null with length 0, so a public-key operation never needs the key's private
    // part.
    if (keyUse == 1) {
        const DoZA_RSAComponent& e = publicExponentOf(key);
        rc = c->rsaSetNED(c, padding, n.value, n.length, e.value, e.length, nullptr, 0);
    } else {
        const DoZA_RSAComponent& d = privateExponentOf(key);
        rc = c->rsaSetNED(c, padding, n.value, n.length, nullptr, 0, d.value, d.length);
    }
    // When the key is refused, the function leaves before the output is touched: neither out nor
    // *outLength has been written at this point.
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT,
                   operation == kEncrypt ? "CRYPTO CORE Encrypt RSA Key Set fail!! check error code[%d]\n"
                                         : "CRYPTO CORE Decrypt RSA Key Set fail!! check error code[%d]\n",
                   rc);
        return DOZA_FUNCTION_FAILED;
    }
    // Starts at 0 so that a container which fails without setting a length makes *outLength 0. In
    // both branches the caller's length is written before rc is tested, so a failed call
    // overwrites it too.
    uint32_t produced = 0;
    if (operation == kEncrypt) {
        rc = c->asymEncrypt(c, in, inLength, out, &produced);
        *outLength = produced;
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Encrypt fail!! check error code");
            return DOZA_FUNCTION_FAILED;
        }
    } else if (operation == kDecrypt) {
        rc = c->asymDecrypt(c, in, inLength, out, &produced);
        *outLength = produced;
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Decrypt fail!! check error code[%d]\n", rc);
            return DOZA_FUNCTION_FAILED;
        }
    }
    return DOZA_OK;
}

// Computes nothing, since the output was already written by Update. It also succeeds when the
// container is already gone.
unsigned CRYPTO_CORE_RSA_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// Digests

namespace {

// One digest: its container, its length and its printed lines.
struct Digest {
    // Passed to newContainer by hashInit; the later steps use whichever container the package then
    // holds.
    uint32_t container;
    // In bytes. The container's hashFinal reports no length of its own, so this is the value the
    // caller receives.
    unsigned length;
    // The three lines are format strings that get the error code as their single argument, so each
    // must hold exactly one integer conversion.
    const char* initFail;
    const char* updateFail;
    const char* finalFail;
};

// An MD5 digest has 128 bits, hence 16 bytes.
const Digest kMd5 = {ZD_ID_MD5, 16, "CRYPTO CORE MD5 Init fail!! check error code[%d]\n",
                     "CRYPTO CORE MD5 Update fail!! check error code[%d]\n",
                     "CRYPTO CORE MD5 Final fail!! check error code[%d]\n"};
// A SHA-1 digest has 160 bits, hence 20 bytes.
const Digest kSha1 = {ZD_ID_SHA1, 20, "CRYPTO CORE SHA1 Init fail!! check error code[%d]\n",
                      "CRYPTO CORE SHA1 Update fail!! check error code[%d]\n",
                      "CRYPTO CORE SHA1 Final fail!! check error code[%d]\n"};

// Creates the container and starts the hash in it. If the start fails, the container stays on the
// package until the next Init replaces it or something drops it.
unsigned hashInit(DoZA_EnginePackage* pkg, const Digest& digest)
{
    if (!newContainer(pkg, digest.container)) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->hashInit(pkg->container);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, digest.initFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// May be called repeatedly between hashInit and hashFinal. The container keeps the running state,
// so "a" followed by "bc" gives the same digest as "abc" in one call.
unsigned hashUpdate(DoZA_EnginePackage* pkg, const Digest& digest, const unsigned char* in, unsigned inLength)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->hashUpdate(pkg->container, in, inLength);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, digest.updateFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// The length is set before the result is looked at.
unsigned hashFinal(DoZA_EnginePackage* pkg, const Digest& digest, unsigned char* out, unsigned* outLength)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    // No capacity is passed along, so out must have room for digest.length bytes: 16 for MD5, 20
    // for SHA-1.
    const int32_t rc = pkg->container->hashFinal(pkg->container, out);
    *outLength = digest.length;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, digest.finalFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    // Reached on success alone; after an error the container stays on the package. Once it is
    // dropped here, a further Update or Final finds null and fails until a new Init.
    dropContainer(pkg);
    return DOZA_OK;
}

} // namespace

// CRYPTO_CORE_<ALG>_Init, _Update and _Final of one digest.
#define DOZA_DIGEST_GLUE(ALG, DIGEST)                                                                                  \
    unsigned CRYPTO_CORE_##ALG##_Init(DoZA_EnginePackage* pkg)                                                         \
    {                                                                                                                  \
        return hashInit(pkg, DIGEST);                                                                                  \
    }                                                                                                                  \
    unsigned CRYPTO_CORE_##ALG##_Update(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)           \
    {                                                                                                                  \
        return hashUpdate(pkg, DIGEST, in, inLength);                                                                  \
    }                                                                                                                  \
    unsigned CRYPTO_CORE_##ALG##_Final(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)               \
    {                                                                                                                  \
        return hashFinal(pkg, DIGEST, out, outLength);                                                                 \
    }

// Each use defines three functions outside the unnamed namespace, so they have external linkage
// and can be called from other files, while the shared helpers above stay private to this one.
DOZA_DIGEST_GLUE(MD5, kMd5)
DOZA_DIGEST_GLUE(SHA1, kSha1)

#undef DOZA_DIGEST_GLUE

// ---------------------------------------------------------------------------
// Signatures and verification: the key is set up by algorithm, then the
// digest is signed or verified the same way for RSA and ECDSA.

namespace {

// The result of a key set-up: a failure prints its line and gives 5.
unsigned keySet(int32_t rc, const char* failLine)
{
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// Signs a digest that is already computed, with the key loaded beforehand by the caller. As with
// RSA encryption, *signatureLength is written before the result is tested, and it is 0 if the
// container set no length.
unsigned signDigest(ZidiruDidoContainer* c, const unsigned char* digest, unsigned digestLength,
                    unsigned char* signature, unsigned* signatureLength, const char* failLine)
{
    uint32_t produced = 0;
    const int32_t rc = c->sign(c, digest, digestLength, signature, &produced);
    *signatureLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// A mismatching signature is reported only through the verdict, and fails
// like an error code does.
unsigned verifyDigest(ZidiruDidoContainer* c, const unsigned char* digest, unsigned digestLength,
                      const unsigned char* signature, unsigned signatureLength, const char* failLine)
{
    // Starts as a mismatch, so a container that returns 0 without filling in the verdict is not
    // taken for a match.
    int32_t verdict = -1;
    int32_t rc = c->verify(c, digest, digestLength, signature, signatureLength, &verdict);
    // An error code wins over the verdict. With rc 0 and verdict -1, rc becomes -1 and is printed;
    // with rc 7 the 7 is printed whatever the verdict says.
    if (rc == 0 && verdict != 0) rc = verdict;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// The common end of every signature and RSA operation.
unsigned releaseContainer(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

} // namespace

unsigned CRYPTO_CORE_RSA_Sign_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    const uint32_t id = rsaContainerId(keySizeCode);
    if (id == 0 || !newContainer(pkg, id)) return DOZA_FUNCTION_FAILED;
    return DOZA_OK;
}

// Signing and verifying use the same container. They part in Update, where the private exponent is
// either loaded or left out.
unsigned CRYPTO_CORE_RSA_Verify_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    return CRYPTO_CORE_RSA_Sign_Init(pkg, keySizeCode);
}

// Takes the finished digest and makes the signature in this one call. The padding is fixed to PSS
// and does not follow the context's padding, unlike in CRYPTO_CORE_RSA_Update.
unsigned CRYPTO_CORE_RSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                     unsigned digestLength, unsigned char* signature, unsigned* signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    const DoZA_RSAComponent& e = publicExponentOf(key);
    const DoZA_RSAComponent& d = privateExponentOf(key);
    const int32_t rc = c->rsaSetNED(c, VDRM_RSASSA_PSS, n.value, n.length, e.value, e.length, d.value, d.length);
    const unsigned rv = keySet(rc, "CRYPTO CORE Sign RSA Key Set fail!! check error code[%d]\n");
    // Without this return, the signing would run in a container whose key set-up had failed.
    if (rv != DOZA_OK) return rv;
    return signDigest(c, digest, digestLength, signature, signatureLength,
                      "CRYPTO CORE RSA Sign fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_RSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                       unsigned digestLength, const unsigned char* signature, unsigned signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    const DoZA_RSAComponent& e = publicExponentOf(key);
    // The private exponent is passed as null, so a key that holds just its public components is
    // enough to verify.
    const int32_t rc = c->rsaSetNED(c, VDRM_RSASSA_PSS, n.value, n.length, e.value, e.length, nullptr, 0);
    const unsigned rv = keySet(rc, "CRYPTO CORE Verify RSA Key Set fail!! check error code[%d]\n");
    if (rv != DOZA_OK) return rv;
    return verifyDigest(c, digest, digestLength, signature, signatureLength,
                        "CRYPTO CORE RSA Verify fail!! check error code[%d]\n");
}

// Loads the domain parameters into the container. The ECDSA functions call it before ecSetKeyPair,
// and a curve it refuses ends them before any key is set.
unsigned DoZA_Set_Curve(ZidiruDidoContainer* container, unsigned curveId)
{
    const DoZA_Curve* curve = DoZA_Find_Curve(curveId);
    // The curve arithmetic works on 160-bit values: only secp160r1 is set up.
    if (curve == nullptr || curveId != DOZA_CURVE_SECP160R1) return DOZA_INVALID_PARAMETER;
    // The numbers are byte lengths. The field values take 160 bits, or 20 bytes, but the order of
    // secp160r1 is slightly above 2^160 and needs 161 bits, so it alone takes 21.
    const int32_t rc = container->curveSet(container, curveId, curve->p, 20, curve->a, 20, curve->b, 20, curve->x, 20,
                                           curve->y, 20, curve->order, 21);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido EC_setCurve is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_ECDSA_Sign_Init(DoZA_EnginePackage* pkg)
{
    return newContainer(pkg, ZD_ID_ECDSA) ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned CRYPTO_CORE_ECDSA_Verify_Init(DoZA_EnginePackage* pkg)
{
    return CRYPTO_CORE_ECDSA_Sign_Init(pkg);
}

// Runs curve, key and signature in that order and stops at the first failure, returning that
// step's code. An unsupported curve therefore gives DOZA_INVALID_PARAMETER, the later steps
// DOZA_FUNCTION_FAILED.
unsigned CRYPTO_CORE_ECDSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest,
                                       unsigned digestLength, unsigned char* signature, unsigned* signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    unsigned rv = DoZA_Set_Curve(c, key->curveId);
    if (rv != DOZA_OK) return rv;
    // Signing needs the private value alone; the public point is passed as null.
    rv = keySet(c->ecSetKeyPair(c, key->priv, key->privLength, nullptr, 0, nullptr, 0),
                "CRYPTO CORE Sign ECDSA Key Set fail!! check error code[%d]\n");
    if (rv != DOZA_OK) return rv;
    return signDigest(c, digest, digestLength, signature, signatureLength,
                      "CRYPTO CORE ECDSA Sign fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_ECDSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest,
                                         unsigned digestLength, const unsigned char* signature,
                                         unsigned signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    unsigned rv = DoZA_Set_Curve(c, key->curveId);
    if (rv != DOZA_OK) return rv;
    // The reverse of signing: the public point is loaded and the private value is left out, so a
    // record exported without its secret part will do.
    rv = keySet(c->ecSetKeyPair(c, nullptr, 0, key->x, key->xLength, key->y, key->yLength),
                "CRYPTO CORE Verify ECDSA Key Set fail!! check error code[%d]\n");
    if (rv != DOZA_OK) return rv;
    return verifyDigest(c, digest, digestLength, signature, signatureLength,
                        "CRYPTO CORE ECDSA Verify fail!! check error code[%d]\n");
}

// The signature and the verdict were already delivered by Update, so this and the three Finals
// after it just free the container. They succeed even if there is none.
unsigned CRYPTO_CORE_RSA_Sign_Final(DoZA_EnginePackage* pkg)
{
    return releaseContainer(pkg);
}

unsigned CRYPTO_CORE_RSA_Verify_Final(DoZA_EnginePackage* pkg)
{
    return releaseContainer(pkg);
}

unsigned CRYPTO_CORE_ECDSA_Sign_Final(DoZA_EnginePackage* pkg)
{
    return releaseContainer(pkg);
}

unsigned CRYPTO_CORE_ECDSA_Verify_Final(DoZA_EnginePackage* pkg)
{
    return releaseContainer(pkg);
}
