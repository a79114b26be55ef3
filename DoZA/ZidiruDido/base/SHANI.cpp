// SHA-1 and SHA-256 compression with the CPU's SHA instructions. Every function
// here is compiled for that instruction set and only called when the CPU has it
// (SHACore.h).
#include "DoZA/ZidiruDido/base/SHACore.h"

#include <immintrin.h>

#define ZD_SHANI __attribute__((target("sha,sse4.1")))

namespace zdsha::ni {

namespace {

ZD_SHANI inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

// The state travels as the instructions hold it: (A, B, E, F) and (C, D, G, H),
// the first-named word in the top lane.
ZD_SHANI void sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Big-endian message words.
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        // w[i % 4] holds message words 4 i .. 4 i + 3 of the current group.
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(load(data + 16 * g), order);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
            }
            w[g & 3] = m;
            const __m128i wk = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

// Rounds 4 g .. 4 g + 3 (g = 0..19), with the function and constant of their
// twenty-round stage (g / 5); the message words are loaded (g < 4) or expanded
// from the four groups before.
#define ZD_SHA1_GROUP(g)                                                                                               \
    do {                                                                                                               \
        __m128i m;                                                                                                     \
        if ((g) < 4) {                                                                                                 \
            m = _mm_shuffle_epi8(load(data + 16 * (g)), order);                                                        \
        } else {                                                                                                       \
            m = _mm_sha1msg1_epu32(w[(g)&3], w[((g) + 1) & 3]);                                                        \
            m = _mm_xor_si128(m, w[((g) + 2) & 3]);                                                                    \
            m = _mm_sha1msg2_epu32(m, w[((g) + 3) & 3]);                                                               \
        }                                                                                                              \
        w[(g)&3] = m;                                                                                                  \
        const __m128i e = ((g) == 0) ? _mm_add_epi32(eStart, m) : _mm_sha1nexte_epu32(before, m);                      \
        before = abcd;                                                                                                 \
        abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5);                                                                  \
    } while (0)

// A, B, C, D travel in one register (A in the top lane); E in the top lane of
// another, added into the message words of the next four rounds.
ZD_SHANI void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    // Big-endian words, the first in the top lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i eStart = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdStart = abcd;
        __m128i w[4];
        __m128i before = abcd; // the state four rounds back, whose A gives the next E
        ZD_SHA1_GROUP(0);
        ZD_SHA1_GROUP(1);
        ZD_SHA1_GROUP(2);
        ZD_SHA1_GROUP(3);
        ZD_SHA1_GROUP(4);
        ZD_SHA1_GROUP(5);
        ZD_SHA1_GROUP(6);
        ZD_SHA1_GROUP(7);
        ZD_SHA1_GROUP(8);
        ZD_SHA1_GROUP(9);
        ZD_SHA1_GROUP(10);
        ZD_SHA1_GROUP(11);
        ZD_SHA1_GROUP(12);
        ZD_SHA1_GROUP(13);
        ZD_SHA1_GROUP(14);
        ZD_SHA1_GROUP(15);
        ZD_SHA1_GROUP(16);
        ZD_SHA1_GROUP(17);
        ZD_SHA1_GROUP(18);
        ZD_SHA1_GROUP(19);
        eStart = _mm_sha1nexte_epu32(before, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(eStart, 3));
}

#undef ZD_SHA1_GROUP

} // namespace zdsha::ni
