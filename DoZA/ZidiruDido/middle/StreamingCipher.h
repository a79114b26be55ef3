#pragma once
// Streaming symmetric contexts: init / process / final over the block ciphers
// (AES, DES, triple DES) with modes and paddings, and init / process over the
// stream ciphers (RC4, SNOW 2.0). Every operation takes the container first.
#include <cstdint>

#include "DoZA/ZidiruDido/base/RC4.h"
#include "DoZA/ZidiruDido/base/SNOW2.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

struct VDRM_AES_CTX {
    uint32_t mode;
    uint32_t padding;
    uint8_t iv[16];     // chaining block
    uint8_t buffer[16]; // incomplete block
    uint32_t buffered;
    uint32_t roundKeys[60];
    uint32_t counter; // CTR counter
};

struct VDRM_DES_CTX {
    uint32_t mode;
    uint32_t padding;
    uint8_t iv[8];
    uint8_t buffer[8];
    uint32_t buffered;
    uint32_t roundKeys[32];
    uint32_t counter;
};

struct VDRM_TDES_CTX {
    uint32_t mode;
    uint32_t padding;
    uint8_t iv[8];
    uint8_t buffer[8];
    uint32_t buffered;
    uint32_t roundKeys[3 * 32];
    uint32_t counter;
};

// Key schedule helpers: id 1041/1047/1048 AES, 1042 DES, 1043 (16-byte key) and
// 1044 (24-byte key) triple DES. Other ids -3003; missing key or area -3002.
int32_t VDRM_getEncRoundKey(uint32_t id, const uint8_t* key, uint32_t* roundKeys);
int32_t VDRM_getDecRoundKey(uint32_t id, const uint8_t* key, uint32_t* roundKeys);

int32_t VDRM_AES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                      const uint8_t* iv);
int32_t VDRM_AES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
int32_t VDRM_AES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

int32_t VDRM_DES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                      const uint8_t* iv);
int32_t VDRM_DES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
int32_t VDRM_DES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

int32_t VDRM_TDES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                       const uint8_t* iv);
int32_t VDRM_TDES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
int32_t VDRM_TDES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

// mode and padding are ignored; the IV is ignored by RC4.
int32_t VDRM_RC4_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                      const uint8_t* iv);
int32_t VDRM_RC4_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
int32_t VDRM_SNOW2_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                        const uint8_t* iv);
int32_t VDRM_SNOW2_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
