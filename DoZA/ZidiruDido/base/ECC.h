#pragma once
// Point arithmetic on short Weierstrass curves y^2 = x^3 + a x + b over a prime
// field: the point record, the curve context of the ECDSA and ECDH containers,
// affine and Jacobian additions and doublings, k*P and k1*P1 + k2*P2.
#include "DoZA/ZidiruDido/base/BN.h"

#include <cstdint>

// Every number of a point or curve context has room for 21 words (672 bits).
constexpr uint32_t VDRM_ECC_WORDS = 21;

struct ECC_POINT {
    uint32_t infinity; // 1 for the point at infinity
    BN x;
    BN y;
    BN z;
    BN z2; // Z^2 (Chudnovsky) or a*Z^4 (modified Jacobian)
    BN z3; // Z^3 (Chudnovsky)
    uint32_t store[5 * VDRM_ECC_WORDS];
};

struct CURVE_CTX {
    uint32_t curveId;
    BN p;
    BN a;
    BN b;
    BN n;
    ECC_POINT G;
    BN d;
    ECC_POINT Q;
    uint32_t store[5 * VDRM_ECC_WORDS];
};

// New zeroed point record (one block, released by free), or null.
ECC_POINT* VDRM_ECC_Init();
// New zeroed curve context (one block, released by free), or null.
CURVE_CTX* VDRM_CURVE_Init();
// Lays a zeroed point out in caller memory of sizeof(ECC_POINT) bytes.
void VDRM_ECC_Setup(ECC_POINT* point);
// Copies every field of a point.
int32_t VDRM_ECC_Copy(ECC_POINT* dst, const ECC_POINT* src);

// 1 when x or y has length 0, else 0.
int32_t VDRM_CHECK_EC_POINT_ZERO(const ECC_POINT* point);

int32_t VDRM_CTX_EC_Add(const CURVE_CTX* curve, ECC_POINT* r, const ECC_POINT* p1, const ECC_POINT* p2);

// Jacobian operations; coordinates and aMont in Montgomery form modulo mont's modulus.
int32_t VDRM_CTX_EC_Double_Jc(ECC_POINT* r, const ECC_POINT* p, const BN* aMont, const BN* bMont, const MONT* mont);
int32_t VDRM_CTX_EC_Add_Jc(ECC_POINT* r, const ECC_POINT* p1, const ECC_POINT* p2, const BN* aMont, const BN* bMont,
                           const MONT* mont);
int32_t VDRM_CTX_EC_Double_Jm(ECC_POINT* r, const ECC_POINT* p, const BN* aMont, const BN* bMont, const MONT* mont);
int32_t VDRM_Mont_Jc2Jm(ECC_POINT* p, const BN* aMont, const BN* bMont, const MONT* mont);
int32_t VDRM_Mont_Jm2Jc(ECC_POINT* p, const BN* aMont, const BN* bMont, const MONT* mont);

// Recodes k into a signed sliding-window operation string (entries from index 1:
// 0 = one doubling, odd d = add d*P, |d| <= 2^w - 1). digits must have room for
// 2 * (bit length of k) + 4 entries. Only w = 4 is supported.
int32_t VDRM_CTX_EC_Chain(int32_t* digits, uint32_t* count, uint32_t* additions, const BN* k, uint32_t w);

int32_t VDRM_CTX_EC_kP(const CURVE_CTX* curve, ECC_POINT* r, const ECC_POINT* p, const BN* k);
int32_t VDRM_CTX_EC_2kP(const CURVE_CTX* curve, ECC_POINT* r, const BN* k1, const ECC_POINT* p1, const BN* k2,
                        const ECC_POINT* p2);
