#include "DoZA/ZidiruDido/base/DES.h"

namespace {

// Bit positions below are numbered 1..n from the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                             62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                             51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// Every step that touches the key or the data runs in constant time: no table is
// read at an address that follows them and no branch depends on them. The S-boxes
// are held as words (each S-box's 64 four-bit entries in four 64-bit words), chosen
// with masks and read with a shift of a register; the permutations are fixed
// shifts and masks.

// Entry g of S-box `box` for the six expansion bits g (the row is bits 5 and 0,
// the column bits 4..1), its four bits at 4 (g & 15) of word g >> 4.
struct SBoxWords {
    uint64_t w[8][4];
};

constexpr SBoxWords makeSBoxWords()
{
    SBoxWords t{};
    for (int box = 0; box < 8; ++box) {
        for (int g = 0; g < 64; ++g) {
            const int row = ((g & 0x20) >> 4) | (g & 1);
            const int col = (g >> 1) & 0xF;
            t.w[box][g >> 4] |= uint64_t(kS[box][row * 16 + col]) << (4 * (g & 15));
        }
    }
    return t;
}

constexpr SBoxWords kSBox = makeSBoxWords();

// A bit permutation of a Bits-bit word as fixed shifts: the bits that move by the
// same distance move together under one mask.
template <typename W>
struct BitMoves {
    int count = 0;
    int distance[127] = {}; // > 0: to the left
    W mask[127] = {};
};

// to[bit]: where each bit goes (bits numbered from the least significant).
template <typename W, int Bits>
constexpr BitMoves<W> makeBitMoves(const int (&to)[Bits])
{
    W byDistance[127] = {};
    for (int bit = 0; bit < Bits; ++bit) byDistance[to[bit] - bit + 63] |= W(1) << bit;
    BitMoves<W> m{};
    for (int d = 0; d < 127; ++d) {
        if (byDistance[d] == 0) continue;
        m.distance[m.count] = d - 63;
        m.mask[m.count] = byDistance[d];
        ++m.count;
    }
    return m;
}

template <typename W, const BitMoves<W>& M>
inline W permute(W v)
{
    W r = 0;
#pragma GCC unroll 127
    for (int i = 0; i < M.count; ++i) {
        const W bits = v & M.mask[i];
        r |= M.distance[i] >= 0 ? W(bits << M.distance[i]) : W(bits >> -M.distance[i]);
    }
    return r;
}

// Where each bit goes under a table that names, for output bit i (1..Bits from the
// top), its input bit.
template <int Bits>
struct Targets {
    int to[Bits];
};

template <int Bits>
constexpr Targets<Bits> targetsOf(const uint8_t (&table)[Bits])
{
    Targets<Bits> t{};
    for (int out = 0; out < Bits; ++out) t.to[Bits - table[out]] = Bits - 1 - out;
    return t;
}

constexpr Targets<64> kIPTargets = targetsOf(kIP);
constexpr Targets<64> kFPTargets = targetsOf(kFP);
constexpr Targets<32> kPTargets = targetsOf(kP);
constexpr BitMoves<uint64_t> kIPMoves = makeBitMoves<uint64_t>(kIPTargets.to);
constexpr BitMoves<uint64_t> kFPMoves = makeBitMoves<uint64_t>(kFPTargets.to);
constexpr BitMoves<uint32_t> kPMoves = makeBitMoves<uint32_t>(kPTargets.to);

inline uint64_t maskOf(uint32_t bit)
{
    return uint64_t(0) - uint64_t(bit & 1);
}

// S-box Box at the six bits g, in its four bits of the word before P (S-box 0 at
// the top). The word of sixteen entries is chosen with masks made of g's bits 4
// and 5, the entry taken from it by a shift.
template <int Box>
inline uint32_t sbox(uint32_t g)
{
    const uint64_t* w = kSBox.w[Box];
    const uint64_t m4 = maskOf(g >> 4), m5 = maskOf(g >> 5);
    const uint64_t low = w[0] ^ ((w[0] ^ w[1]) & m4);
    const uint64_t high = w[2] ^ ((w[2] ^ w[3]) & m4);
    const uint32_t entry = uint32_t((low ^ ((low ^ high) & m5)) >> (4 * (g & 15))) & 0xF;
    return entry << (28 - 4 * Box);
}

inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}

// f(R, K): the expansion groups of R xor the round key through the S-boxes and P.
// A round key holds the 6-bit groups 0, 2, 4, 6 in word 0 and 1, 3, 5, 7 in word 1,
// one group per byte from the top.
inline uint32_t feistel(uint32_t r, const uint32_t* k)
{
    const uint32_t k0 = k[0], k1 = k[1];
    uint32_t s = 0;
    s |= sbox<0>((rotl(r, 31) >> 26) ^ (k0 >> 24));
    s |= sbox<1>((rotl(r, 3) >> 26) ^ (k1 >> 24));
    s |= sbox<2>((rotl(r, 7) >> 26) ^ ((k0 >> 16) & 0x3f));
    s |= sbox<3>((rotl(r, 11) >> 26) ^ ((k1 >> 16) & 0x3f));
    s |= sbox<4>((rotl(r, 15) >> 26) ^ ((k0 >> 8) & 0x3f));
    s |= sbox<5>((rotl(r, 19) >> 26) ^ ((k1 >> 8) & 0x3f));
    s |= sbox<6>((rotl(r, 23) >> 26) ^ (k0 & 0x3f));
    s |= sbox<7>((rotl(r, 27) >> 26) ^ (k1 & 0x3f));
    return permute<uint32_t, kPMoves>(s);
}

} // namespace

int32_t VDRM_DES_KeySched(uint32_t* schedule, const uint8_t* key, int first, int step)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    // PC1 gives C (28 bits) and D (28 bits).
    uint64_t cd = 0;
    for (int i = 0; i < 56; ++i) {
        cd = (cd << 1) | ((k >> (64 - kPC1[i])) & 1);
    }
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        const uint64_t both = (uint64_t(c) << 28) | d;
        uint8_t groups[8] = {};
        for (int i = 0; i < 48; ++i) {
            const uint32_t bit = uint32_t((both >> (56 - kPC2[i])) & 1);
            groups[i / 6] = uint8_t((groups[i / 6] << 1) | bit);
        }
        uint32_t* rk = schedule + 2 * (first + step * round);
        rk[0] = (uint32_t(groups[0]) << 24) | (uint32_t(groups[2]) << 16) | (uint32_t(groups[4]) << 8) | groups[6];
        rk[1] = (uint32_t(groups[1]) << 24) | (uint32_t(groups[3]) << 16) | (uint32_t(groups[5]) << 8) | groups[7];
    }
    return 0;
}

void VDRM_DES_Encryption(const uint32_t* schedule, const uint8_t* in, uint8_t* out)
{
    uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block = (block << 8) | in[i];
    block = permute<uint64_t, kIPMoves>(block);
    uint32_t l = uint32_t(block >> 32);
    uint32_t r = uint32_t(block);
    for (int round = 0; round < 16; round += 2) {
        l ^= feistel(r, schedule + 2 * round);
        r ^= feistel(l, schedule + 2 * round + 2);
    }
    // The last round does not swap halves.
    block = permute<uint64_t, kFPMoves>((uint64_t(r) << 32) | l);
    for (int i = 7; i >= 0; --i) {
        out[i] = uint8_t(block);
        block >>= 8;
    }
}

int32_t VDRM_DES64_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    uint32_t ks[VDRM_DES_SCHEDULE_WORDS];
    VDRM_DES_KeySched(ks, key, 0, 1);
    VDRM_DES_Encryption(ks, in, out);
    return 0;
}

int32_t VDRM_DES64_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    uint32_t ks[VDRM_DES_SCHEDULE_WORDS];
    VDRM_DES_KeySched(ks, key, 15, -1);
    VDRM_DES_Encryption(ks, in, out);
    return 0;
}
