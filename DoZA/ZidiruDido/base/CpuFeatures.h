#pragma once
// Which of the processor's cryptographic instructions the algorithm layer uses.
// The CPU is asked once (cpuid); each accelerated routine is compiled for its own
// instruction set and only called when the CPU has it, so the library itself
// builds for the baseline x86-64.
//
// The portable code can be forced, for a whole run with the environment variable
// VF_CRYPTO_PORTABLE=1 (read once, at the first use), or from within a program
// with zdcpu::setPortable (the tests compare both paths in one process).
namespace zdcpu {

struct Features {
    bool aesni = false; // AES round instructions with SSE4.1
    bool sha = false;   // SHA-1 and SHA-256 instructions with SSE4.1
};

// What the CPU offers, whatever the switch says.
const Features& cpu();

// True when the portable code is forced.
bool portable();
// Forces the portable code (true) or allows the CPU's instructions again (false).
void setPortable(bool on);

// The accelerated paths in use: the CPU has them and the portable code is not forced.
bool useAesNi();
bool useSha();

} // namespace zdcpu
