#pragma once
// SHA-256, SHA-384 and SHA-512 message digests (FIPS 180-4).
#include <cstdint>

struct ZidiruDidoContainer;

constexpr uint32_t VDRM_SHA256_DIGEST_LEN = 32;
constexpr uint32_t VDRM_SHA256_BLOCK_LEN = 64;
constexpr uint32_t VDRM_SHA384_DIGEST_LEN = 48;
constexpr uint32_t VDRM_SHA512_DIGEST_LEN = 64;
constexpr uint32_t VDRM_SHA512_BLOCK_LEN = 128;

struct VDRM_SHA256_CTX {
    uint64_t totalLen;  // bytes already compressed
    uint32_t len;       // bytes waiting in the buffer
    uint8_t block[128]; // room for two blocks of final padding
    uint32_t h[8];      // chaining state
};

// Shared by SHA-384 and SHA-512.
struct VDRM_SHA512_CTX {
    uint64_t totalLen;  // bytes already compressed
    uint32_t len;       // bytes waiting in the buffer
    uint8_t block[256]; // room for two blocks of final padding
    uint64_t h[8];      // chaining state
};
using VDRM_SHA384_CTX = VDRM_SHA512_CTX;

void VDRM_SHA256_Init(VDRM_SHA256_CTX* ctx);
void VDRM_SHA256_Update(VDRM_SHA256_CTX* ctx, const uint8_t* data, uint32_t len);
void VDRM_SHA256_Final(VDRM_SHA256_CTX* ctx, uint8_t* digest); // 32 bytes

void VDRM_SHA384_Init(VDRM_SHA512_CTX* ctx);
void VDRM_SHA384_Update(VDRM_SHA512_CTX* ctx, const uint8_t* data, uint32_t len);
void VDRM_SHA384_Final(VDRM_SHA512_CTX* ctx, uint8_t* digest); // 48 bytes

void VDRM_SHA512_Init(VDRM_SHA512_CTX* ctx);
void VDRM_SHA512_Update(VDRM_SHA512_CTX* ctx, const uint8_t* data, uint32_t len);
void VDRM_SHA512_Final(VDRM_SHA512_CTX* ctx, uint8_t* digest); // 64 bytes

// Container operations (ids 1023, 1024, 1025).
int32_t VDRM_SHA256_init(ZidiruDidoContainer* container);
int32_t VDRM_SHA256_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_SHA256_final(ZidiruDidoContainer* container, uint8_t* digest);
int32_t VDRM_SHA256_hash(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len, uint8_t* digest);

int32_t VDRM_SHA384_init(ZidiruDidoContainer* container);
int32_t VDRM_SHA384_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_SHA384_final(ZidiruDidoContainer* container, uint8_t* digest);
int32_t VDRM_SHA384_hash(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len, uint8_t* digest);

int32_t VDRM_SHA512_init(ZidiruDidoContainer* container);
int32_t VDRM_SHA512_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_SHA512_final(ZidiruDidoContainer* container, uint8_t* digest);
int32_t VDRM_SHA512_hash(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len, uint8_t* digest);
