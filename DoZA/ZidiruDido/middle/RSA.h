#pragma once
// RSA (PKCS#1 v2.1) for the containers 1051, 1054 (128-byte modulus), 1055 (256),
// 1056 (384) and 1057 (64): key generation, encryption, decryption, signatures.
#include "DoZA/ZidiruDido/base/BN.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

// Padding ids.
constexpr uint32_t VDRM_RSAES_PKCS1_V15 = 1131;
constexpr uint32_t VDRM_RSAES_OAEP = 1132;
constexpr uint32_t VDRM_RSASSA_PKCS1_V15 = 1133;
constexpr uint32_t VDRM_RSASSA_PSS = 1138;
constexpr uint32_t VDRM_RSA_RAW = 1204;

struct VDRM_RSA_CTX {
    BN* n;
    BN* e;
    BN* d;
    uint32_t k;       // modulus length in bytes
    uint32_t padding; // padding id
    // Base blinding of the private operation: A = r^e and Ai = r^-1 mod n for a
    // random r, squared for each operation and drawn again every 32 operations.
    // Only a key whose e and d were set together (or generated) is blinded.
    BN* blindA;
    BN* blindAi;
    uint32_t blindUses; // operations since r was drawn; 0: none drawn yet
    uint32_t blindable; // 1 when e belongs to d
};

// New context (one block, released by free) for a modulus of k bytes; n, e, d and
// the blinding values have room for k / 2 + 1 words each. Null when memory runs out.
VDRM_RSA_CTX* VDRM_RSA_InitCrt(uint32_t k);

int32_t VDRM_RSA_setNED(ZidiruDidoContainer* container, uint32_t padding, const uint8_t* n, uint32_t nLen,
                        const uint8_t* e, uint32_t eLen, const uint8_t* d, uint32_t dLen);
int32_t VDRM_RSA_GenerateKey(ZidiruDidoContainer* container, uint32_t padding, uint8_t* n, uint32_t* nLen, uint8_t* e,
                             uint32_t* eLen, uint8_t* d, uint32_t* dLen);
int32_t VDRM_RSA_GenerateND(ZidiruDidoContainer* container, uint32_t padding, const uint8_t* e, uint32_t eLen,
                            uint8_t* n, uint32_t* nLen, uint8_t* d, uint32_t* dLen);
int32_t VDRM_RSA_encrypt(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLen);
int32_t VDRM_RSA_decrypt(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLen);
int32_t VDRM_RSA_sign(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLen);
int32_t VDRM_RSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                        uint32_t sigLen, int32_t* verdict);
