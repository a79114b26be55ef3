#pragma once
// The AES engines behind AES.h and the block modes. Two engines share one key
// format, the round-key words of AES.h (big-endian words; the decryption schedule
// is that of the equivalent inverse cipher):
// - ni: the CPU's AES instructions, several blocks in flight where the mode allows;
// - ct: portable and constant-time (bitsliced, four blocks per pass, no table
//   look-ups that depend on key or data).
// The functions in zdaes itself pick the engine at run time (CpuFeatures.h).
//
// Every multi-block function takes whole 16-byte blocks and gives the same result
// as running the one-block mode step once per block, in order; out may equal in.
// The chaining block (iv) ends as the one-block steps leave it; CTR uses counter,
// counter + 1, ... (modulo 2^32, no carry into the bytes before it) and leaves the
// last counter used in bytes 12..15 of the counter block.
#include <cstddef>
#include <cstdint>

namespace zdaes {

#define ZDAES_ENGINE_FUNCTIONS                                                                                         \
    int keySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits);                                                    \
    int keySetupDec(uint32_t* rk, const uint8_t* key, int keyBits);                                                    \
    void ecbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);                   \
    void ecbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);                   \
    void cbcEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv);      \
    void cbcDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv);      \
    void cfbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv);      \
    void cfbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv);      \
    void ofb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv);             \
    void ctr(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* counterBlock,    \
             uint32_t counter);                                                                                        \
    /* CBC-MAC: chain = E(chain ^ block) for every block; nothing else is written. */                                  \
    void cbcMac(const uint32_t* rk, int rounds, const uint8_t* in, size_t blocks, uint8_t* chain);

ZDAES_ENGINE_FUNCTIONS

namespace ni {
ZDAES_ENGINE_FUNCTIONS
} // namespace ni

namespace ct {
ZDAES_ENGINE_FUNCTIONS
} // namespace ct

#undef ZDAES_ENGINE_FUNCTIONS

} // namespace zdaes
