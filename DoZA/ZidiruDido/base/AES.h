#pragma once
// AES (FIPS 197) key schedules, one-block transforms and one-block functions.
// They run on the CPU's AES instructions where present and on constant-time
// portable code otherwise (AESCore.h); schedules and results are the same.
#include <cstdint>

// Multiplication in GF(2^8) reduced by x^8 + poly (poly is the low byte of the
// reduction polynomial); the default is the AES field x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t VDRM_gf256Mul(uint8_t a, uint8_t b, uint8_t poly = 0x1b)
{
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = uint8_t((a & 0x80) ? ((a << 1) ^ poly) : (a << 1));
        b >>= 1;
    }
    return r;
}

// The AES S-box and its inverse, built at compile time from the field inverse
// and the affine map.
struct VDRM_AES_SBoxes {
    uint8_t fwd[256];
    uint8_t inv[256];
};

constexpr VDRM_AES_SBoxes VDRM_AES_makeSBoxes()
{
    // Logarithms over the generator 3 give the multiplicative inverses.
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = uint8_t(i);
        x = VDRM_gf256Mul(x, 3);
    }
    VDRM_AES_SBoxes s{};
    for (int v = 0; v < 256; ++v) {
        const uint8_t invv = (v == 0) ? 0 : exp[(255 - log[v]) % 255];
        uint8_t b = invv;
        uint8_t r = invv;
        for (int k = 0; k < 4; ++k) {
            b = uint8_t((b << 1) | (b >> 7));
            r ^= b;
        }
        r ^= 0x63;
        s.fwd[v] = r;
        s.inv[r] = uint8_t(v);
    }
    return s;
}

inline constexpr VDRM_AES_SBoxes VDRM_AES_SBOX = VDRM_AES_makeSBoxes();

constexpr int VDRM_AES_MAX_ROUNDS = 14;
constexpr int VDRM_AES_MAX_RK_WORDS = 4 * (VDRM_AES_MAX_ROUNDS + 1); // 60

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
