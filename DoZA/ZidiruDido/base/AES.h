#pragma once
// AES (FIPS 197) key schedules, one-block transforms and one-block functions.
#include <cstdint>

constexpr int VDRM_AES_MAX_ROUNDS = 14;
constexpr int VDRM_AES_MAX_RK_WORDS = 4 * (VDRM_AES_MAX_ROUNDS + 1);   // 60

// Build the encryption round keys; returns the rounds (10, 12, 14) or 0 for an
// unsupported key size.
int VDRM_rijndaelKeySetupEnc(uint32_t* roundKeys, const uint8_t* key, int keyBits);
// Build the decryption round keys of the equivalent inverse cipher; returns the rounds.
int VDRM_rijndaelKeySetupDec(uint32_t* roundKeys, const uint8_t* key, int keyBits);
void VDRM_rijndaelEncrypt(const uint32_t* roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);
void VDRM_rijndaelDecrypt(const uint32_t* roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);

// One block with a key schedule built per call: output, input, key. Return 0.
int32_t VDRM_AES128_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_AES128_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_AES192_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_AES192_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_AES256_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
int32_t VDRM_AES256_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key);
