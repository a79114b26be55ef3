#pragma once
// HMAC (RFC 2104) over MD5, SHA-1, SHA-256, SHA-384 and SHA-512; the hash follows the
// container id (1032 MD5, 1033 SHA-1, 1034 SHA-256, 1035 SHA-384, 1036 SHA-512).
#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/SHA2.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

struct VDRM_HMAC_CTX {
    uint32_t hashId;     // container id of the running MAC
    VDRM_SHA1_CTX* sha1; // only the state of the id is allocated
    VDRM_SHA256_CTX* sha256;
    VDRM_SHA512_CTX* sha384;
    VDRM_SHA512_CTX* sha512;
    VDRM_MD5_CTX* md5;
    uint32_t blockSize; // 64, or 128 for SHA-384 and SHA-512
    uint8_t* k0;        // padded key, blockSize bytes
};

int32_t VDRM_HMAC_init(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen);
int32_t VDRM_HMAC_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_HMAC_final(ZidiruDidoContainer* container, uint8_t* mac, uint32_t* macLen);
int32_t VDRM_HMAC_getMAC(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                         uint32_t len, uint8_t* mac, uint32_t* macLen);

// Releases the heap parts of an HMAC context (the context block itself stays).
void ZD_HMAC_Release(VDRM_HMAC_CTX* ctx);
