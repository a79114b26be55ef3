#include "DoZA/Aria/Aria.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/AESSBoxCircuit.h"

namespace {

// ---------------------------------------------------------------------------
// S-boxes, built at compile time: SB1 is the AES S-box, SB3 its inverse,
// SB2(x) = B * x^247 + 0xE2 over the AES field, SB4 the inverse of SB2.
constexpr uint8_t gpow(uint8_t x, int e)
{
    uint8_t r = 1;
    while (e > 0) {
        if (e & 1) r = VDRM_gf256Mul(r, x);
        x = VDRM_gf256Mul(x, x);
        e >>= 1;
    }
    return r;
}

// Affine map: output bit i = parity(row i & input), bit 0 least significant.
constexpr uint8_t affine(const uint8_t rows[8], uint8_t x, uint8_t c)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        uint8_t v = uint8_t(rows[i] & x);
        v ^= v >> 4;
        v ^= v >> 2;
        v ^= v >> 1;
        out |= uint8_t((v & 1) << i);
    }
    return uint8_t(out ^ c);
}

struct SBoxes {
    uint8_t sb[4][256];
};

constexpr SBoxes makeSBoxes()
{
    // Rows of ARIA's matrix B (bit j of a row multiplies input bit j).
    constexpr uint8_t bRows[8] = {0x7A, 0xBC, 0xEB, 0xB9, 0x34, 0x81, 0xBA, 0xCB};
    SBoxes s{};
    for (int v = 0; v < 256; ++v) {
        const uint8_t x = uint8_t(v);
        const uint8_t s1 = VDRM_AES_SBOX.fwd[x];
        const uint8_t s2 = affine(bRows, (x == 0) ? 0 : gpow(x, 247), 0xE2);
        s.sb[0][x] = s1;
        s.sb[2][s1] = x;
        s.sb[1][x] = s2;
        s.sb[3][s2] = x;
    }
    return s;
}

constexpr SBoxes kS = makeSBoxes();

// ---------------------------------------------------------------------------
// The substitution layer in constant time. Every ARIA S-box is the AES S-box S
// between two affine maps, SB(x) = Post(S(Pre(x))):
//   SB1: Pre and Post the identity;
//   SB2: Pre the identity, Post = SB2 o S^-1;
//   SB3: Pre = Inv o SB3, Post = Inv o S^-1;
//   SB4: Pre = Inv o SB4, Post = Inv o S^-1;
// with Inv the inversion in the AES field (x^254, its own inverse; SB3 and SB4
// are inversions between affine maps, so Inv o SB3 and Inv o SB4 are affine).
// The maps are derived from the tables and checked against them at compile
// time. The layer runs them and S's circuit (AESSBoxCircuit.h) on bit planes of
// the 16 bytes, each byte's S-box chosen by fixed lane masks: no table is read at
// an address that follows the key or the data.

constexpr uint8_t inverse(uint8_t x)
{
    return gpow(x, 254); // 0 for 0
}

constexpr uint8_t parity(uint8_t v)
{
    v ^= uint8_t(v >> 4);
    v ^= uint8_t(v >> 2);
    v ^= uint8_t(v >> 1);
    return uint8_t(v & 1);
}

// An affine map over GF(2)^8: output bit i = parity(row[i] & x) ^ bit i of c.
struct Affine {
    uint8_t row[8];
    uint8_t c;

    constexpr uint8_t operator()(uint8_t x) const
    {
        uint8_t out = c;
        for (int i = 0; i < 8; ++i) out ^= uint8_t(parity(uint8_t(row[i] & x)) << i);
        return out;
    }
};

// The affine map that agrees with f on 0 and the unit vectors.
template <typename F>
constexpr Affine affineOf(F f)
{
    Affine a{};
    a.c = f(0);
    for (int j = 0; j < 8; ++j) {
        const uint8_t column = uint8_t(f(uint8_t(1 << j)) ^ a.c);
        for (int i = 0; i < 8; ++i) a.row[i] |= uint8_t(((column >> i) & 1) << j);
    }
    return a;
}

constexpr Affine kIdentity = affineOf([](uint8_t x) { return x; });
constexpr Affine kPost2 = affineOf([](uint8_t y) { return kS.sb[1][VDRM_AES_SBOX.inv[y]]; });
constexpr Affine kPost34 = affineOf([](uint8_t y) { return inverse(VDRM_AES_SBOX.inv[y]); });
constexpr Affine kPre3 = affineOf([](uint8_t x) { return inverse(kS.sb[2][x]); });
constexpr Affine kPre4 = affineOf([](uint8_t x) { return inverse(kS.sb[3][x]); });

// Post(S(Pre(x))) is the S-box's table for every x.
constexpr bool decomposes(int box, const Affine& pre, const Affine& post)
{
    for (int v = 0; v < 256; ++v) {
        if (post(VDRM_AES_SBOX.fwd[pre(uint8_t(v))]) != kS.sb[box][v]) return false;
    }
    return true;
}
static_assert(decomposes(0, kIdentity, kIdentity), "SB1 is S");
static_assert(decomposes(1, kIdentity, kPost2), "SB2 is an affine map after S");
static_assert(decomposes(2, kPre3, kPost34), "SB3 is S between affine maps");
static_assert(decomposes(3, kPre4, kPost34), "SB4 is S between affine maps");

// Byte i of the block is bit i of every plane; plane b holds bit b of the bytes.
using Planes = uint32_t[8];

// Exchanges the bits of x under mask with those `shift` places higher.
inline uint64_t swapWithin(uint64_t x, uint64_t mask, int shift)
{
    const uint64_t t = (x ^ (x >> shift)) & mask;
    return x ^ t ^ (t << shift);
}

// The 8x8 bit transposition of a word: bit 8 r + c goes to bit 8 c + r.
inline uint64_t transpose8(uint64_t x)
{
    x = swapWithin(x, 0x00AA00AA00AA00AAull, 7);
    x = swapWithin(x, 0x0000CCCC0000CCCCull, 14);
    return swapWithin(x, 0x00000000F0F0F0F0ull, 28);
}

inline void toPlanes(const uint8_t* in, Planes q)
{
    uint64_t half[2]; // byte i at bits 8 i (the x86-64 order)
    std::memcpy(half, in, 16);
    const uint64_t low = transpose8(half[0]), high = transpose8(half[1]);
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) q[b] = uint32_t((low >> (8 * b)) & 0xFF) | uint32_t(((high >> (8 * b)) & 0xFF) << 8);
}

inline void fromPlanes(const Planes q, uint8_t* out)
{
    uint64_t low = 0, high = 0;
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
        low |= uint64_t(q[b] & 0xFF) << (8 * b);
        high |= uint64_t((q[b] >> 8) & 0xFF) << (8 * b);
    }
    const uint64_t half[2] = {transpose8(low), transpose8(high)};
    std::memcpy(out, half, 16);
}

// In the lanes of `lanes`, out takes A(q) in place of q.
template <const Affine& A>
inline void applyInLanes(const Planes q, uint32_t lanes, Planes out)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        uint32_t v = ((A.c >> i) & 1) ? ~uint32_t(0) : 0;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            if ((A.row[i] >> j) & 1) v ^= q[j];
        }
        out[i] ^= (v ^ q[i]) & lanes;
    }
}

// The lanes of byte positions 4 k + p, for p = 0..3.
constexpr uint32_t kLanes[4] = {0x1111, 0x2222, 0x4444, 0x8888};

// Substitution layers: type 0 (SB1 SB2 SB3 SB4), type 1 (SB3 SB4 SB1 SB2).
inline void subLayer(int type, const uint8_t* in, uint8_t* out)
{
    const uint32_t sb2 = kLanes[type == 0 ? 1 : 3];
    const uint32_t sb3 = kLanes[type == 0 ? 2 : 0];
    const uint32_t sb4 = kLanes[type == 0 ? 3 : 1];
    Planes q, x;
    toPlanes(in, q);
    for (int b = 0; b < 8; ++b) x[b] = q[b];
    applyInLanes<kPre3>(q, sb3, x);
    applyInLanes<kPre4>(q, sb4, x);
    zdaes::subBytes(x);
    for (int b = 0; b < 8; ++b) q[b] = x[b];
    applyInLanes<kPost2>(x, sb2, q);
    applyInLanes<kPost34>(x, sb3 | sb4, q);
    fromPlanes(q, out);
}

// The involutive diffusion layer A on the four 4-byte words of the block. Each
// output word is a sum of the input words with their bytes reordered by one of
// four fixed ways: byte b taking byte b ^ c of the word, for c = 0..3 (swaps of
// neighbours, of halves, or both), which are the same shifts in either byte order.
inline uint32_t swapNeighbours(uint32_t w)
{
    return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
}

inline uint32_t swapHalves(uint32_t w)
{
    return (w << 16) | (w >> 16);
}

inline void diffuse(const uint8_t* x, uint8_t* y)
{
    uint32_t w[4];
    std::memcpy(w, x, 16);
    uint32_t s1[4], s2[4], s3[4]; // byte b from byte b ^ 1, b ^ 2, b ^ 3
    for (int i = 0; i < 4; ++i) {
        s1[i] = swapNeighbours(w[i]);
        s2[i] = swapHalves(w[i]);
        s3[i] = swapHalves(s1[i]);
    }
    const uint32_t out[4] = {
        s3[0] ^ w[1] ^ s2[1] ^ w[2] ^ s1[2] ^ s1[3] ^ s2[3],
        w[0] ^ s2[0] ^ s1[1] ^ w[2] ^ s3[2] ^ s2[3] ^ s3[3],
        w[0] ^ s1[0] ^ w[1] ^ s3[1] ^ s2[2] ^ s1[3] ^ s3[3],
        s1[0] ^ s2[0] ^ s2[1] ^ s3[1] ^ s1[2] ^ s3[2] ^ w[3],
    };
    std::memcpy(y, out, 16);
}

inline void xor16(const uint8_t* a, const uint8_t* b, uint8_t* out)
{
    for (int i = 0; i < 16; ++i) out[i] = uint8_t(a[i] ^ b[i]);
}

// Round function: odd rounds use substitution type 1, even rounds type 2.
inline void roundFn(int type, const uint8_t* d, const uint8_t* rk, uint8_t* out)
{
    uint8_t t[16];
    xor16(d, rk, t);
    subLayer(type, t, t);
    diffuse(t, out);
}

// out = a ^ (b rotated right by n bits), on 128-bit big-endian values.
inline void xorRotR(const uint8_t* a, const uint8_t* b, int n, uint8_t* out)
{
    const int q = n / 8;
    const int r = n % 8;
    for (int i = 0; i < 16; ++i) {
        const uint8_t hi = b[(i - q + 16) % 16];
        const uint8_t lo = b[(i - q - 1 + 32) % 16];
        const uint8_t v = (r == 0) ? hi : uint8_t((hi >> r) | (lo << (8 - r)));
        out[i] = uint8_t(a[i] ^ v);
    }
}

constexpr uint8_t kC[3][16] = {
    {0x51, 0x7c, 0xc1, 0xb7, 0x27, 0x22, 0x0a, 0x94, 0xfe, 0x13, 0xab, 0xe8, 0xfa, 0x9a, 0x6e, 0xe0},
    {0x6d, 0xb1, 0x4a, 0xcc, 0x9e, 0x21, 0xc8, 0x20, 0xff, 0x28, 0xb1, 0xd5, 0xef, 0x5d, 0xe2, 0xb0},
    {0xdb, 0x92, 0x37, 0x1d, 0x21, 0x26, 0xe9, 0x70, 0x03, 0x24, 0x97, 0x75, 0x04, 0xe8, 0xc9, 0x0e}};

} // namespace

int EncKeySetup(const uint8_t* mk, uint8_t* rk, int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) {
        return 0;
    }
    const int rounds = (keyBits + 256) / 32;
    const int set = (keyBits - 128) / 64;
    const uint8_t* ck1 = kC[set % 3];
    const uint8_t* ck2 = kC[(set + 1) % 3];
    const uint8_t* ck3 = kC[(set + 2) % 3];

    uint8_t w[4][16];
    uint8_t kr[16] = {};
    memcpy(w[0], mk, 16);
    memcpy(kr, mk + 16, size_t(keyBits / 8 - 16));
    uint8_t t[16];
    roundFn(0, w[0], ck1, t);
    xor16(t, kr, w[1]);
    roundFn(1, w[1], ck2, t);
    xor16(t, w[0], w[2]);
    roundFn(0, w[2], ck3, t);
    xor16(t, w[1], w[3]);

    // ek(4k + i + 1) = W(i) ^ (W(i + 1 mod 4) >>> n_k), n = 19, 31, 128 - 61, 128 - 31, 128 - 19.
    static constexpr int shifts[5] = {19, 31, 128 - 61, 128 - 31, 128 - 19};
    for (int k = 0; k <= rounds; ++k) {
        const int i = k % 4;
        xorRotR(w[i], w[(i + 1) % 4], shifts[k / 4], rk + 16 * k);
    }
    return rounds;
}

int DecKeySetup(const uint8_t* mk, uint8_t* rk, int keyBits)
{
    const int rounds = EncKeySetup(mk, rk, keyBits);
    if (rounds == 0) {
        return 0;
    }
    // Reverse the order of the round keys, then diffuse the inner ones.
    for (int i = 0, j = rounds; i < j; ++i, --j) {
        uint8_t t[16];
        memcpy(t, rk + 16 * i, 16);
        memcpy(rk + 16 * i, rk + 16 * j, 16);
        memcpy(rk + 16 * j, t, 16);
    }
    for (int i = 1; i < rounds; ++i) {
        diffuse(rk + 16 * i, rk + 16 * i);
    }
    return rounds;
}

void Crypt(const uint8_t* in, int rounds, const uint8_t* rk, uint8_t* out)
{
    uint8_t s[16];
    memcpy(s, in, 16);
    for (int r = 1; r < rounds; ++r) {
        roundFn((r & 1) ? 0 : 1, s, rk + 16 * (r - 1), s);
    }
    uint8_t t[16];
    xor16(s, rk + 16 * (rounds - 1), t);
    subLayer(1, t, t);
    xor16(t, rk + 16 * rounds, out);
}

// ---------------------------------------------------------------------------
// Engine entry points.

namespace {
int keyBitsOf(uint32_t keySizeCode)
{
    switch (keySizeCode) {
    case 192: return 128;
    case 224: return 192;
    case 240: return 256;
    default: return 0; // 208 (160 bits) and anything else: not an ARIA key size
    }
}
constexpr int kOk = 0;
constexpr int kFailed = 5;
constexpr int kKeySizeInvalid = 11;
} // namespace

int ARIA_Init(uint32_t keySizeCode, ARIA_CTX* ctx, const uint8_t* key, int operation)
{
    if (ctx == nullptr || key == nullptr) {
        return kFailed;
    }
    const int bits = keyBitsOf(keySizeCode);
    if (bits == 0) {
        return kKeySizeInvalid;
    }
    free(ctx->roundKeys); // a repeated Init does not leak the previous keys
    ctx->roundKeys = static_cast<uint8_t*>(calloc(1, ARIA_ROUND_KEY_BYTES));
    if (ctx->roundKeys == nullptr) {
        return kFailed;
    }
    if (operation == ARIA_OP_ENCRYPT) {
        ctx->rounds = EncKeySetup(key, ctx->roundKeys, bits);
    } else if (operation == ARIA_OP_DECRYPT) {
        ctx->rounds = DecKeySetup(key, ctx->roundKeys, bits);
    }
    return kOk;
}

int ARIA_Update(const void*, ARIA_CTX* ctx, const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* outLen,
                int operation)
{
    if (operation != ARIA_OP_ENCRYPT && operation != ARIA_OP_DECRYPT) {
        return kOk; // any other operation does nothing
    }
    // Only a round count that a key set-up produced fits the round-key buffer.
    const bool roundsFit = ctx != nullptr && (ctx->rounds == 12 || ctx->rounds == 14 || ctx->rounds == 16);
    if (!roundsFit || ctx->roundKeys == nullptr || out == nullptr || outLen == nullptr || (in == nullptr && len > 0)) {
        return kFailed;
    }
    if (operation == ARIA_OP_ENCRYPT) {
        const uint32_t blocks = len / 16 + 1;
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t off = 16 * b;
            if (len - off >= 16) { // off <= len here
                Crypt(in + off, ctx->rounds, ctx->roundKeys, out + off);
            } else {
                // Last block: the rest of the text, its zero terminator, zero padding.
                uint8_t last[16] = {};
                if (len > off) memcpy(last, in + off, len - off);
                Crypt(last, ctx->rounds, ctx->roundKeys, out + off);
            }
        }
        *outLen = blocks * 16;
    } else if (operation == ARIA_OP_DECRYPT) {
        if (len < 16) {
            return kFailed;
        }
        const uint32_t blocks = len / 16;
        for (uint32_t b = 0; b < blocks; ++b) {
            Crypt(in + 16 * b, ctx->rounds, ctx->roundKeys, out + 16 * b);
        }
        const uint32_t produced = blocks * 16;
        const void* zero = memchr(out, 0, produced);
        *outLen = (zero != nullptr) ? uint32_t(static_cast<const uint8_t*>(zero) - out) : produced;
    }
    return kOk;
}

int ARIA_Final(const void*, ARIA_CTX* ctx)
{
    if (ctx != nullptr && ctx->roundKeys != nullptr) {
        free(ctx->roundKeys);
        ctx->roundKeys = nullptr;
    }
    return kOk;
}

void printBlockOfLength(const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        DoZA_Print(DOZA_STDOUT, "%02x", bytes[i]);
        if ((i + 1) % 4 == 0 && i != count - 1) {
            DoZA_Print(DOZA_STDOUT, " ");
        }
    }
}

void printBlock(const uint8_t* bytes)
{
    printBlockOfLength(bytes, 16);
}
