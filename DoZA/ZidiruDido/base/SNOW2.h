#pragma once
// SNOW 2.0 stream cipher (128 or 256-bit key, 128-bit IV).
#include <cstdint>

struct VDRM_SNOW2_CTX {
    uint32_t s[16]; // LFSR, circular, addressed from pos
    uint32_t R1;
    uint32_t R2;
    uint32_t pos; // index of s0 within s[]
};

// keyLen 16 or 32 bytes, iv 16 bytes. Returns 0, or -3003 (state untouched) for another key length.
int32_t VDRM_SNOW2_Setup(VDRM_SNOW2_CTX* state, const uint8_t* key, uint32_t keyLen, const uint8_t* iv);
// One keystream word.
int32_t VDRM_SNOW2_getKeyStream(VDRM_SNOW2_CTX* state, uint32_t* out);
// Sixteen keystream words.
int32_t VDRM_SNOW2_getKeyStream64(VDRM_SNOW2_CTX* state, uint32_t* out);
