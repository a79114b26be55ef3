#pragma once
// Triple DES (encrypt-decrypt-encrypt) over three DES schedules.
#include <cstdint>

constexpr int VDRM_TDES_SCHEDULE_WORDS = 3 * 32;

// direction 1: E(K1), D(K2), E(K3); direction -1: D(K3), E(K2), D(K1).
// keyLen 16 uses K3 = K1, 24 three keys. Returns 0, -3002 or -3003.
int32_t VDRM_TDES_KeySched(uint32_t* roundKeys, const uint8_t* key, uint32_t keyLen, int direction);
// One 8-byte block through the three DES passes in schedule order.
void VDRM_TDES_Encryption(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out);
// One block with a 16-byte (two-key) key scheduled per call: output, input, key.
int32_t VDRM_TDES64_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_TDES64_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
