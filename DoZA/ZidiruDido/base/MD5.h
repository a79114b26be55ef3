#pragma once
// MD5 message digest (RFC 1321).
#include <cstdint>

struct ZidiruDidoContainer;

constexpr uint32_t VDRM_MD5_DIGEST_LEN = 16;
constexpr uint32_t VDRM_MD5_BLOCK_LEN = 64;

struct VDRM_MD5_CTX {
    uint32_t state[4];  // chaining state A, B, C, D
    uint32_t count[2];  // number of bits hashed, low word first
    uint8_t buffer[64]; // pending input
};

void VDRM_MD5_Init(VDRM_MD5_CTX* ctx);
void VDRM_MD5_Update(VDRM_MD5_CTX* ctx, const uint8_t* data, uint32_t len);
// Writes the 16-byte digest and clears the whole context.
void VDRM_MD5_Final(VDRM_MD5_CTX* ctx, uint8_t* digest);
// Writes len bytes taken from the 32-bit words, least significant byte first.
void VDRM_Encode(uint8_t* out, const uint32_t* words, uint32_t len);

// Container operations (id 1021).
int32_t VDRM_MD5_init(ZidiruDidoContainer* container);
int32_t VDRM_MD5_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len);
int32_t VDRM_MD5_final(ZidiruDidoContainer* container, uint8_t* digest);
int32_t VDRM_MD5_hash(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len, uint8_t* digest);
