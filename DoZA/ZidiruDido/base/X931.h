#pragma once
// Random generator after ANSI X9.31 (appendix A.2.4) over AES-128 decryption with a
// fixed generator key.
#include <cstdint>

// Writes ceil(bits / 8) random bytes to out and updates the 16-byte seed value V.
// Returns 0.
int32_t VDRM_RNG_X931(uint8_t* V, uint32_t bits, uint8_t* out);

// The 16-byte DT block of one generator call: the low 32 bits of time(), of clock()
// and two rand() values, each stored least significant byte first, with 16 bytes
// from the kernel's random source (getrandom) folded in by XOR.
void VDRM_X931_DefaultDT(uint8_t dt[16]);

// Test seam: replaces the source of DT (null restores the default).
using VDRM_X931_DTSource = void (*)(uint8_t dt[16]);
void VDRM_X931_SetDTSource(VDRM_X931_DTSource source);
