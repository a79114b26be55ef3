#pragma once
// The compression functions of SHA-1 and SHA-256 over whole 64-byte blocks: the
// CPU's SHA instructions where present (chosen at run time, CpuFeatures.h), the
// portable code otherwise. The state words are those of the context records.
#include <cstddef>
#include <cstdint>

namespace zdsha {

void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);

namespace portable {
void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
} // namespace portable

namespace ni {
void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
} // namespace ni

} // namespace zdsha
