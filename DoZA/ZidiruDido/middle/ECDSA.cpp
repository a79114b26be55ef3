/*
 * Holds the curve setup, key handling, signing and verification for ECDSA, and lends its curve
 * test and scalar draw to other code. The curve values, the key pair and the curve id sit together
 * in the container's context: the curve is set first, then a key pair is generated or loaded, then
 * hashes are signed or verified. Values travel as 20-byte strings, and a signature is r followed
 * by s. Functions that allocate a point free it on each way out, while BN_Numbers holds the
 * temporary numbers.
 */
#include "DoZA/ZidiruDido/middle/ECDSA.h"

#include "DoZA/ZidiruDido/base/ConstantTime.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"
#include "DoZA/ZidiruDido/middle/GeneratorX931.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kValueLen = 20;
constexpr uint32_t kWork = 2 * VDRM_ECC_WORDS + 2;
// Fresh k values tried when R is the point at infinity or r or s is unusable. A
// sound curve needs a second k with a chance of about 2^-79; curve values that
// always fail (a base point of tiny order, an order of 2) end here instead of
// drawing for ever.
constexpr uint32_t kMaxRedraws = 64;

CURVE_CTX* context(ZidiruDidoContainer* container)
{
    return static_cast<CURVE_CTX*>(ZD_Context(container));
}

bool isZero(const BN* v)
{
    return VDRM_BN_num_bits(v) == 0;
}

// Longer hashes are cut to their first 20 bytes, so a 32-byte hash loses its last 12; shorter ones
// are used whole. Signing and verification share this step and so work on the same number.
int32_t hashNumber(const uint8_t* hash, uint32_t hashLen, BN* e)
{
    return VDRM_OS2BN(hash, hashLen < kValueLen ? hashLen : kValueLen, e);
}

} // namespace

// p must be odd with at least 3 bits, and n at least 2. VDRM_ECC_Set_CTX clears p when it fails,
// which makes this test refuse the curve until a later call succeeds.
bool ZD_CurveReady(const CURVE_CTX* curve)
{
    return curve != nullptr && VDRM_BN_num_bits(&curve->p) > 2 && (curve->p.words[0] & 1u) != 0 &&
           VDRM_BN_num_bits(&curve->n) > 1;
}

// V is the caller's generator state, passed as a pointer so that a signing loop can hand the same
// state to each further draw.
int32_t ZD_DrawScalar(const CURVE_CTX* curve, BN* d, uint8_t V[16])
{
    // 160-bit draws; a smaller order (no curve of the list has one) draws its own size.
    return ZD_RandomSecretBelow(d, V, &curve->n);
}

int32_t VDRM_ECC_Set_CTX(ZidiruDidoContainer* container, uint32_t curveId, const uint8_t* p, uint32_t pLen,
                         const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, const uint8_t* gx,
                         uint32_t gxLen, const uint8_t* gy, uint32_t gyLen, const uint8_t* n, uint32_t nLen)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || p == nullptr || a == nullptr || b == nullptr || gx == nullptr || gy == nullptr ||
        n == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    c->curveId = curveId;
    int32_t rc = VDRM_OS2BN(p, pLen, &c->p);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(a, aLen, &c->a);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(b, bLen, &c->b);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(gx, gxLen, &c->G.x);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(gy, gyLen, &c->G.y);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(n, nLen, &c->n);
    if (rc == ZD_SUCCESS && !ZD_CurveReady(c)) {
        rc = ZD_ERR_INVALID;
    }
    // G is given by plain x and y, so anything left in the other coordinate fields from an earlier
    // curve is removed, even on failure.
    VDRM_BN_Clr(&c->G.z);
    VDRM_BN_Clr(&c->G.z2);
    VDRM_BN_Clr(&c->G.z3);
    c->G.infinity = 0;
    if (rc != ZD_SUCCESS) {
        VDRM_BN_Clr(&c->p); // unusable until set again
    }
    return rc;
}

// The new pair goes straight into the context, replacing the old one before the results are
// encoded. The three lengths are written just when everything has succeeded, so after an error the
// caller must ignore the buffers and treat the stored key as changed.
int32_t VDRM_ECC_genKeypair(ZidiruDidoContainer* container, uint8_t* d, uint32_t* dLen, uint8_t* qx, uint32_t* qxLen,
                            uint8_t* qy, uint32_t* qyLen)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || d == nullptr || dLen == nullptr || qx == nullptr || qxLen == nullptr || qy == nullptr ||
        qyLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (!ZD_CurveReady(c)) {
        return ZD_ERR_INVALID;
    }
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    int32_t rc = ZD_DrawScalar(c, &c->d, V);
    if (rc == ZD_SUCCESS) rc = VDRM_CTX_EC_kP(c, &c->Q, &c->G, &c->d);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&c->d, kValueLen, d);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&c->Q.x, kValueLen, qx);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&c->Q.y, kValueLen, qy);
    if (rc == ZD_SUCCESS) {
        *dLen = kValueLen;
        *qxLen = kValueLen;
        *qyLen = kValueLen;
    }
    return rc;
}

int32_t VDRM_ECC_setKeypair(ZidiruDidoContainer* container, const uint8_t* d, uint32_t dLen, const uint8_t* qx,
                            uint32_t qxLen, const uint8_t* qy, uint32_t qyLen)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    int32_t rc = ZD_SUCCESS;
    if (d != nullptr) {
        rc = VDRM_OS2BN(d, dLen, &c->d);
    }
    // The public point is replaced as a whole: if either coordinate is null, the stored point
    // stays. A signer can therefore load d alone and a verifier Q alone.
    if (rc == ZD_SUCCESS && qx != nullptr && qy != nullptr) {
        rc = VDRM_OS2BN(qx, qxLen, &c->Q.x);
        if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(qy, qyLen, &c->Q.y);
        VDRM_BN_Clr(&c->Q.z);
        VDRM_BN_Clr(&c->Q.z2);
        VDRM_BN_Clr(&c->Q.z3);
        c->Q.infinity = 0;
    }
    return rc;
}

int32_t VDRM_ECDSA_sign(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, uint8_t* sig,
                        uint32_t* sigLen)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || hash == nullptr || sig == nullptr || sigLen == nullptr) {
        return ZD_ERR_NULL;
    }
    // A container of another algorithm holds another context type, so the id is tested before a
    // field of c is read.
    if (!ZD_HasCurveContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (!ZD_CurveReady(c)) {
        return ZD_ERR_INVALID;
    }
    // Whether the private key is zero, and nothing else about it.
    uint32_t noKey = VDRM_BN_IsZeroSecret(&c->d);
    zdct::declassify(&noKey, sizeof(noKey));
    if (noKey != 0) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(6, kWork);
    ECC_POINT* R = VDRM_ECC_Init();
    if (!w.ok() || R == nullptr) {
        std::free(R);
        return ZD_ERR_MEMORY;
    }
    BN *k = w[0], *r = w[1], *s = w[2], *e = w[3], *t = w[4], *kinv = w[5];
    int32_t rc = hashNumber(hash, hashLen, e);
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    // A hash that could not be converted skips the loop through its condition. Each redraw leaves
    // rc at ZD_SUCCESS and raises attempt, so the reasons for redrawing share one limit: after 64
    // unusable draws, the next pass gives ZD_ERR_GENERAL.
    for (uint32_t attempt = 0; rc == ZD_SUCCESS; ++attempt) {
        if (attempt == kMaxRedraws) {
            rc = ZD_ERR_GENERAL;
            break;
        }
        if ((rc = ZD_DrawScalar(c, k, V)) != ZD_SUCCESS) break;
        rc = VDRM_CTX_EC_kP(c, R, &c->G, k);
        // Infinity means that k is a multiple of the order of G, which another k can cure.
        // Resetting rc matters, because the loop would otherwise end with this error.
        if (rc == ZD_ERR_INFINITY) {
            rc = ZD_SUCCESS;
            continue;
        }
        if (rc != ZD_SUCCESS) break;
        // R's x gives r, the signature's first half (and R follows from r).
        VDRM_BN_Public(&R->x);
        // The x coordinate is reduced modulo p, not n, so it may be n or more and needs this
        // second reduction.
        if ((rc = VDRM_BN_ModRed(r, &R->x, &c->n)) != ZD_SUCCESS) break;
        // A zero r, or one too long for its 20 bytes (the order may have 161 bits),
        // draws a new k.
        if (isZero(r) || VDRM_BN_num_bits(r) > 8 * kValueLen) continue;
        // s = k^-1 (e + d r) mod n, k inverted as k^(n-2) (n is prime).
        if ((rc = VDRM_BN_ModInvPrimeSecret(kinv, k, &c->n)) != ZD_SUCCESS) break;
        // In small numbers, n = 13, d = 5, k = 4, e = 6 and r = 7 give t = 35 mod 13 = 9, then 9 +
        // 6 = 15 mod 13 = 2. The inverse of 4 is 10, so s = 20 mod 13 = 7.
        if ((rc = VDRM_BN_ModMulSecret(t, &c->d, r, &c->n)) != ZD_SUCCESS) break;
        if ((rc = VDRM_BN_ModAddSecret(t, t, e, &c->n)) != ZD_SUCCESS) break;
        if ((rc = VDRM_BN_ModMulSecret(s, kinv, t, &c->n)) != ZD_SUCCESS) break;
        VDRM_BN_Public(s); // the signature's second half
        // A zero s, or one too long for its 20 bytes, draws a new k.
        if (isZero(s) || VDRM_BN_num_bits(s) > 8 * kValueLen) continue;
        // The signature buffer is first touched here, once r and s have both been accepted, so
        // rejected draws leave no trace in it.
        rc = VDRM_BN2OS(r, kValueLen, sig);
        if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(s, kValueLen, sig + kValueLen);
        if (rc == ZD_SUCCESS) *sigLen = 2 * kValueLen;
        break;
    }
    std::free(R);
    return rc;
}

// Once the temporaries are allocated, the return value and verdict carry the same code, and a
// mismatch gives ZD_ERR_VERIFY in both. This differs from VDRM_DSA_verify, which returns
// ZD_SUCCESS for a mismatch. The early returns leave verdict unwritten, so the return code is the
// one to test.
int32_t VDRM_ECDSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                          uint32_t sigLen, int32_t* verdict)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || hash == nullptr || sig == nullptr || verdict == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (sigLen != 2 * kValueLen || !ZD_CurveReady(c) || VDRM_CHECK_EC_POINT_ZERO(&c->Q)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(7, kWork);
    ECC_POINT* X = VDRM_ECC_Init();
    if (!w.ok() || X == nullptr) {
        std::free(X);
        return ZD_ERR_MEMORY;
    }
    BN *r = w[0], *s = w[1], *e = w[2], *wi = w[3], *u1 = w[4], *u2 = w[5], *v = w[6];
    int32_t rc = VDRM_OS2BN(sig, kValueLen, r);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(sig + kValueLen, kValueLen, s);
    if (rc == ZD_SUCCESS) rc = hashNumber(hash, hashLen, e);
    // Signing yields r and s from 1 to n - 1; other values are refused, and a zero s would have no
    // inverse.
    if (rc == ZD_SUCCESS && (isZero(r) || isZero(s) || VDRM_BN_Cmp(r, &c->n) >= 0 || VDRM_BN_Cmp(s, &c->n) >= 0)) {
        rc = ZD_ERR_INVALID;
    }
    // As s = k^-1 (e + d r), the point u1 G + u2 Q equals k G. With the signing numbers, the
    // inverse of 7 is 2, u1 = 12 and u2 = 14 mod 13 = 1, and 12 + 1 * 5 = 17 mod 13 = 4, which is
    // k.
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModInv(wi, s, &c->n);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModMul(u1, e, wi, &c->n);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModMul(u2, r, wi, &c->n);
    if (rc == ZD_SUCCESS) rc = VDRM_CTX_EC_2kP(c, X, u1, &c->G, u2, &c->Q);
    // r was reduced modulo n when signing, so x has to be reduced the same way before the two are
    // compared.
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModRed(v, &X->x, &c->n);
    if (rc == ZD_SUCCESS && VDRM_BN_Cmp(v, r) != 0) {
        rc = ZD_ERR_VERIFY;
    }
    std::free(X);
    *verdict = rc;
    return rc;
}
