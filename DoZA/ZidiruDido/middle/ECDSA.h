#pragma once
// ECDSA (ANSI X9.62) over prime curves with 20-byte values, container id 1062, and
// the curve set-up and key-pair operations shared with ECDH (id 1072).
#include "DoZA/ZidiruDido/base/ECC.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

int32_t VDRM_ECC_Set_CTX(ZidiruDidoContainer* container, uint32_t curveId, const uint8_t* p, uint32_t pLen,
                         const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen, const uint8_t* gx,
                         uint32_t gxLen, const uint8_t* gy, uint32_t gyLen, const uint8_t* n, uint32_t nLen);
int32_t VDRM_ECC_genKeypair(ZidiruDidoContainer* container, uint8_t* d, uint32_t* dLen, uint8_t* qx, uint32_t* qxLen,
                            uint8_t* qy, uint32_t* qyLen);
int32_t VDRM_ECC_setKeypair(ZidiruDidoContainer* container, const uint8_t* d, uint32_t dLen, const uint8_t* qx,
                            uint32_t qxLen, const uint8_t* qy, uint32_t qyLen);
int32_t VDRM_ECDSA_sign(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, uint8_t* sig,
                        uint32_t* sigLen);
int32_t VDRM_ECDSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                          uint32_t sigLen, int32_t* verdict);

// Shared by ECDSA and ECDH: true when the curve context has been set up.
bool ZD_CurveReady(const CURVE_CTX* curve);
// A private scalar in [1, n - 1] drawn 160 bits at a time from the X9.31 generator over V.
int32_t ZD_DrawScalar(const CURVE_CTX* curve, BN* d, uint8_t V[16]);
