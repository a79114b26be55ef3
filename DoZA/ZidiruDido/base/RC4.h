#pragma once
// RC4 keystream generator.
#include <cstdint>

struct VDRM_RC4_CTX {
    uint32_t keyLen; // 1..32 bytes
    uint32_t i;
    uint32_t j;
    uint8_t S[256];
    uint8_t key[32];
};

// Key set-up; returns 0, or -3003 for a key length outside 1..32.
int32_t VDRM_RC4_Setup(VDRM_RC4_CTX* ctx, const uint8_t* key, uint32_t keyLen);
// out[k] = in[k] ^ keystream; continues the keystream across calls. out may equal in.
int32_t VDRM_RC4_PRNG(VDRM_RC4_CTX* ctx, const uint8_t* in, uint32_t len, uint8_t* out);
