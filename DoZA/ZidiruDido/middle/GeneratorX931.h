#pragma once
// Front end of the ANSI X9.31 generator (container id 1011) and the random source of
// the key and signature work: X9.31 draws over a seed value filled from rand().
#include "DoZA/ZidiruDido/base/BN.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

// Context of id 1011: the 16-byte seed value.
struct VDRM_X931_CTX {
    uint8_t seed[16];
};

int32_t VDRM_X931_seed(ZidiruDidoContainer* container, const uint8_t* seed16);
int32_t VDRM_X931_get(ZidiruDidoContainer* container, uint32_t bits, uint8_t* out);

// Seed value of the key work: four 32-bit words, each (rand() << 16) ^ rand().
void ZD_SeedFromRandWords(uint8_t seed[16]);
// Seed value filled with one byte per pair of rand() calls (the low byte of the
// second call); len bytes.
void ZD_SeedFromRandBytes(uint8_t* seed, uint32_t len);
// n = a fresh X9.31 draw of the given bit count over the seed value V (big-endian).
int32_t ZD_RandomNumber(BN* n, uint8_t V[16], uint32_t bits);
// n = a secret in [1, bound - 1] (a private key, a nonce): draws of 160 bits, or of
// the size of a smaller bound, until one falls in range. Whether a draw is refused
// says nothing about the draw kept.
int32_t ZD_RandomSecretBelow(BN* n, uint8_t V[16], const BN* bound);
