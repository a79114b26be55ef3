/*
 * Carries out both halves of an elliptic-curve key agreement on the curve held in the container.
 * The first phase draws a scalar and hands out it and its multiple of the base point; the second
 * multiplies the peer's point by the caller's scalar and gives the x coordinate. The curve must be
 * set beforehand. The caller keeps the private key between the phases, as the context does not
 * store it.
 */
#include "DoZA/ZidiruDido/middle/ECDH.h"

#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"
#include "DoZA/ZidiruDido/middle/ECDSA.h"
#include "DoZA/ZidiruDido/middle/GeneratorX931.h"

#include <cstdlib>

namespace {

constexpr uint32_t kValueLen = 20;
constexpr uint32_t kWork = 2 * VDRM_ECC_WORDS + 2;

CURVE_CTX* context(ZidiruDidoContainer* container)
{
    return static_cast<CURVE_CTX*>(ZD_Context(container));
}

// y^2 == x^3 + a x + b (mod p) for coordinates below p.
int32_t onCurve(const CURVE_CTX* c, const ECC_POINT* P)
{
    // Coordinates must already be reduced, or x and x + p would pass as two encodings of one
    // point.
    if (VDRM_BN_Cmp(&P->x, &c->p) >= 0 || VDRM_BN_Cmp(&P->y, &c->p) >= 0) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(2, kWork);
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *l = w[0], *r = w[1];
    int32_t rc = VDRM_BN_ModMul(l, &P->y, &P->y, &c->p);
    // The right side is built as (x^2 + a) x + b. For p = 23, a = b = 1 and the point (3, 10), l =
    // 100 mod 23 = 8, and r goes 9, 10, 30 mod 23 = 7, then 8, so the point is accepted.
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModMul(r, &P->x, &P->x, &c->p);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModAdd(r, r, &c->a, &c->p);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModMul(r, r, &P->x, &c->p);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModAdd(r, r, &c->b, &c->p);
    if (rc == ZD_SUCCESS && VDRM_BN_Cmp(l, r) != 0) {
        rc = ZD_ERR_INVALID;
    }
    return rc;
}

} // namespace

int32_t VDRM_generateDH1stPhaseKey(ZidiruDidoContainer* container, uint8_t* privateKey, uint8_t* publicPoint)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || privateKey == nullptr || publicPoint == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id) || !ZD_CurveReady(c)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(1, kWork);
    ECC_POINT* P = VDRM_ECC_Init();
    if (!w.ok() || P == nullptr) {
        std::free(P);
        return ZD_ERR_MEMORY;
    }
    BN* d = w[0];
    uint8_t V[16];
    ZD_SeedFromRandBytes(V, 16);
    int32_t rc = ZD_DrawScalar(c, d, V);
    if (rc == ZD_SUCCESS) rc = VDRM_CTX_EC_kP(c, P, &c->G, d);
    // The private key is written before the point, so after an error the output buffers may be
    // partly filled and must not be used.
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(d, kValueLen, privateKey);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&P->x, kValueLen, publicPoint);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&P->y, kValueLen, publicPoint + kValueLen);
    std::free(P);
    return rc;
}

int32_t VDRM_generateDHKey(ZidiruDidoContainer* container, const uint8_t* privateKey, const uint8_t* peerPoint,
                           uint8_t* sharedSecret)
{
    CURVE_CTX* c = context(container);
    if (c == nullptr || privateKey == nullptr || peerPoint == nullptr || sharedSecret == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCurveContext(container->id) || !ZD_CurveReady(c)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(1, kWork);
    ECC_POINT* P = VDRM_ECC_Init();
    ECC_POINT* S = VDRM_ECC_Init();
    if (!w.ok() || P == nullptr || S == nullptr) {
        std::free(P);
        std::free(S);
        return ZD_ERR_MEMORY;
    }
    BN* d = w[0];
    int32_t rc = VDRM_OS2BN(privateKey, kValueLen, d);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(peerPoint, kValueLen, &P->x);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(peerPoint + kValueLen, kValueLen, &P->y);
    // This comes before the curve test so that the zero encoding gets its own error code; on a
    // curve with b other than 0 it would be reported as ZD_ERR_INVALID.
    if (rc == ZD_SUCCESS && VDRM_BN_num_bits(&P->x) == 0 && VDRM_BN_num_bits(&P->y) == 0) {
        rc = ZD_ERR_INFINITY; // the all-zero encoding of the point at infinity
    }
    // The multiplication is meaningful just for points of this curve, so the peer's point has to
    // pass before d is applied to it.
    if (rc == ZD_SUCCESS) rc = onCurve(c, P);
    if (rc == ZD_SUCCESS) rc = VDRM_CTX_EC_kP(c, S, P, d);
    if (rc == ZD_SUCCESS) rc = VDRM_BN2OS(&S->x, kValueLen, sharedSecret);
    std::free(P);
    std::free(S);
    return rc;
}
