#pragma once
// SHA-1 message digest (FIPS 180-4).
#include <cstdint>

struct ZidiruDidoContainer;

constexpr uint32_t VDRM_SHA1_DIGEST_LEN = 20;
constexpr uint32_t VDRM_SHA1_BLOCK_LEN = 64;

struct VDRM_SHA1_CTX {
    uint32_t state[5];  // chaining state
    uint32_t countLow;  // bits hashed, low 32 bits
    uint32_t countHigh; // bits hashed, high 32 bits
    uint8_t buffer[64]; // pending input; the last 8 bytes take the length at the end
    int bigEndian;      // 1 on a big-endian machine (set by init)
};

// Reports 1 in *out on a big-endian machine, 0 otherwise.
void VDRM_endianTest(int* out);

void VDRM_SHA1_Init(VDRM_SHA1_CTX* ctx);
void VDRM_SHA1_Update(VDRM_SHA1_CTX* ctx, const uint8_t* data, uint32_t len);
// Writes the 20-byte digest.
void VDRM_SHA1_Final(VDRM_SHA1_CTX* ctx, uint8_t* digest);

// Container operations (id 1022).
int32_t VDRM_SHA1_init(ZidiruDidoContainer* container);
int32_t VDRM_SHA1_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_SHA1_final(ZidiruDidoContainer* container, uint8_t* digest);
int32_t VDRM_SHA1_hash(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len, uint8_t* digest);
