#pragma once
// DES (FIPS 46-3): key schedule and one-block transform.
#include <cstdint>

constexpr int VDRM_DES_SCHEDULE_WORDS = 32; // 16 round keys of two words

// Derives the 16 round keys of the 8-byte key and stores round key r at
// position first + r * step: (0, 1) encryption order, (15, -1) decryption order.
// Parity bits are ignored. Returns 0.
int32_t VDRM_DES_KeySched(uint32_t* schedule, const uint8_t* key, int first, int step);
// One 8-byte block; encrypts or decrypts according to the schedule's order.
void VDRM_DES_Encryption(const uint32_t* schedule, const uint8_t* in, uint8_t* out);
// One block with a schedule built per call: output, input, key. Return 0.
int32_t VDRM_DES64_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_DES64_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
