#pragma once
// CMAC (NIST SP 800-38B) over AES-128, container id 1031.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

struct VDRM_CMAC_CTX {
    uint8_t chain[16];  // chaining value
    uint8_t buffer[16]; // last 1..16 bytes of the message so far
    uint32_t count;     // bytes in the buffer
    uint8_t k1[16];
    uint8_t k2[16];
    uint32_t roundKeys[44]; // AES-128 encryption schedule
};

int32_t VDRM_CMAC_init(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen);
int32_t VDRM_CMAC_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_CMAC_final(ZidiruDidoContainer* container, uint8_t* mac, uint32_t* macLen);
int32_t VDRM_CMAC_getMAC(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                         uint32_t len, uint8_t* mac, uint32_t* macLen);
