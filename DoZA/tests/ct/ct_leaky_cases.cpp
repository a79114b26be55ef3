// Cases that leak on purpose, so that the check is seen to bite: their tests
// pass only when memcheck reports them (CMakeLists.txt, ExpectReport.cmake).
#include "DoZA/tests/ct/CtCase.h"

#include <cstdint>

namespace {

volatile uint32_t g_sink;

// A table as the removed table ciphers had them.
constexpr uint8_t kTable[256] = {0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b};

} // namespace

// A branch that follows a secret byte.
VF_CT_CASE(leaky_branch)
{
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(i * 37 + 11);
    vf::ct::Secret(key, sizeof key);
    uint32_t ones = 0;
    for (uint8_t b : key) {
        if (b & 1) {
            asm volatile("" ::: "memory"); // keeps the branch a branch
            ++ones;
        }
    }
    g_sink = ones;
}

// A read at an address that follows a secret byte.
VF_CT_CASE(leaky_lookup)
{
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(i * 37 + 11);
    vf::ct::Secret(key, sizeof key);
    uint32_t acc = 0;
    for (uint8_t b : key) acc += kTable[b];
    vf::ct::Public(&acc, sizeof acc);
    g_sink = acc;
}
