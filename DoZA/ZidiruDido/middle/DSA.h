#pragma once
// DSA (FIPS 186) with a 160-bit q, container id 1061: parameter and key generation,
// signatures of 20 + 20 bytes and their verification.
#include "DoZA/ZidiruDido/base/BN.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

constexpr uint32_t VDRM_DSA_WORDS = 65;

struct VDRM_DSA_CTX {
    BN* p;
    BN* q;
    BN* g;
    BN* y; // public key
    BN* x; // private key
};

// New context (one block, released by free) with room for 65 words per number.
VDRM_DSA_CTX* VDRM_DSA_InitCrt();

int32_t VDRM_DSA_SetParam(ZidiruDidoContainer* container, const uint8_t* p, uint32_t pLen, const uint8_t* q,
                          uint32_t qLen, const uint8_t* g, uint32_t gLen);
int32_t VDRM_DSA_SetKeyPair(ZidiruDidoContainer* container, const uint8_t* y, uint32_t yLen, const uint8_t* x,
                            uint32_t xLen);
// sizeIndex 0..8 gives a prime p of 512 + 64 * sizeIndex bits.
int32_t VDRM_DSA_GenParam(ZidiruDidoContainer* container, uint32_t sizeIndex, uint8_t* p, uint32_t* pLen, uint8_t* q,
                          uint32_t* qLen, uint8_t* g, uint32_t* gLen);
int32_t VDRM_DSA_GenKeypair(ZidiruDidoContainer* container, uint8_t* y, uint32_t* yLen, uint8_t* x, uint32_t* xLen);
int32_t VDRM_DSA_sign(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, uint8_t* sig,
                      uint32_t* sigLen);
int32_t VDRM_DSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                        uint32_t sigLen, int32_t* verdict);
