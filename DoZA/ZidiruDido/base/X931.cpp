#include "DoZA/ZidiruDido/base/X931.h"

#include "DoZA/ZidiruDido/base/AES.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const uint8_t kGeneratorKey[16] = {0x3e, 0x91, 0xc4, 0xa7, 0xd2, 0x5b, 0x08, 0xf6,
                                   0xe1, 0x7a, 0x3c, 0x9d, 0x4b, 0x06, 0xf2, 0x85};

VDRM_X931_DTSource g_dtSource = nullptr;

void putWord(uint8_t* out, uint32_t w)
{
    out[0] = static_cast<uint8_t>(w);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w >> 16);
    out[3] = static_cast<uint8_t>(w >> 24);
}

} // namespace

void VDRM_X931_DefaultDT(uint8_t dt[16])
{
    putWord(dt, static_cast<uint32_t>(std::time(nullptr)));
    putWord(dt + 4, static_cast<uint32_t>(std::clock()));
    putWord(dt + 8, static_cast<uint32_t>(std::rand()));
    putWord(dt + 12, static_cast<uint32_t>(std::rand()));
    // Time, clock and rand() alone are known or guessable by anyone who knows
    // roughly when a key or a signature's nonce was drawn: the kernel's random
    // bytes are folded in, so that no draw can be recomputed from the moment
    // it was made. (Should the kernel not answer, the block stays as it is.)
    uint8_t kernel[16];
    size_t got = 0;
    while (got < sizeof(kernel)) {
        const ssize_t n = ::getrandom(kernel + got, sizeof(kernel) - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < got; ++i) {
        dt[i] ^= kernel[i];
    }
    std::memset(kernel, 0, sizeof(kernel));
}

void VDRM_X931_SetDTSource(VDRM_X931_DTSource source)
{
    g_dtSource = source;
}

int32_t VDRM_RNG_X931(uint8_t* V, uint32_t bits, uint8_t* out)
{
    uint8_t dt[16];
    if (g_dtSource != nullptr) {
        g_dtSource(dt);
    } else {
        VDRM_X931_DefaultDT(dt);
    }
    uint32_t rk[VDRM_AES_MAX_RK_WORDS];
    int rounds = VDRM_rijndaelKeySetupDec(rk, kGeneratorKey, 128);
    const uint32_t nbytes = (bits + 7) / 8;
    if (nbytes == 0) {
        return 0;
    }
    std::memset(out, 0, nbytes);
    uint8_t ddt[16];
    VDRM_rijndaelDecrypt(rk, rounds, dt, ddt);
    uint8_t t[16];
    uint8_t r[16];
    for (uint32_t pos = 0; pos < nbytes; pos += 16) {
        for (int i = 0; i < 16; ++i) {
            t[i] = ddt[i] ^ V[i];
        }
        VDRM_rijndaelDecrypt(rk, rounds, t, r);
        for (int i = 0; i < 16; ++i) {
            t[i] ^= r[i];
        }
        VDRM_rijndaelDecrypt(rk, rounds, t, V);
        uint32_t n = nbytes - pos < 16 ? nbytes - pos : 16;
        std::memcpy(out + pos, r, n);
    }
    for (int i = 0; i < 16; ++i) {
        V[i] ^= t[i];
    }
    return 0;
}
