// Portable, constant-time AES: bitsliced, four blocks per pass. The state of four
// blocks is held as eight 64-bit bit planes (plane b holds bit b of every byte), so
// SubBytes is a Boolean circuit (the S-box as GF(2^8) inversion and affine map,
// after Boyar and Peralta) and ShiftRows and MixColumns are shifts and rotations;
// no memory access depends on the key or the data.
#include "DoZA/ZidiruDido/base/AESCore.h"
#include "DoZA/ZidiruDido/base/AESSBoxCircuit.h"

#include <cstring>

namespace zdaes::ct {

namespace {

// Bit position of a byte in a plane: 16 * row + 4 * column + block, where the
// byte's index in its block is 4 * column + row (FIPS-197's column order).

// The inverse S-box through the forward circuit: with L(y) = A^-1(y ^ 0x63), the
// inverse of the affine map A with its constant, InvS(y) = L(S(L(y))).
template <typename T>
inline void inverseAffine(T* q)
{
    T r[8];
    for (int i = 0; i < 8; ++i) r[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
    // A^-1(0x63) = 0x05: bits 0 and 2.
    q[0] = ~r[0];
    q[1] = r[1];
    q[2] = ~r[2];
    for (int i = 3; i < 8; ++i) q[i] = r[i];
}

template <typename T>
inline void invSubBytes(T* q)
{
    inverseAffine(q);
    subBytes(q);
    inverseAffine(q);
}

// ---------------------------------------------------------------------------
// Linear layers on the 64-bit planes.

inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// Row r's 16 bits rotate right by 4 r: column c takes column c + r.
inline uint64_t shiftRowsPlane(uint64_t x)
{
    return (x & 0x000000000000FFFFull) | ((x & 0x00000000FFF00000ull) >> 4) | ((x & 0x00000000000F0000ull) << 12) |
           ((x & 0x0000FF0000000000ull) >> 8) | ((x & 0x000000FF00000000ull) << 8) |
           ((x & 0xF000000000000000ull) >> 12) | ((x & 0x0FFF000000000000ull) << 4);
}

// Row r's 16 bits rotate left by 4 r: column c takes column c - r.
inline uint64_t invShiftRowsPlane(uint64_t x)
{
    return (x & 0x000000000000FFFFull) | ((x & 0x000000000FFF0000ull) << 4) | ((x & 0x00000000F0000000ull) >> 12) |
           ((x & 0x0000FF0000000000ull) >> 8) | ((x & 0x000000FF00000000ull) << 8) |
           ((x & 0xFFF0000000000000ull) >> 4) | ((x & 0x000F000000000000ull) << 12);
}

// Multiplication by x in GF(2^8) (x^8 = x^4 + x^3 + x + 1), plane-wise.
inline void xtime(const uint64_t* a, uint64_t* r)
{
    const uint64_t hi = a[7];
    r[7] = a[6];
    r[6] = a[5];
    r[5] = a[4];
    r[4] = a[3] ^ hi;
    r[3] = a[2] ^ hi;
    r[2] = a[1];
    r[1] = a[0] ^ hi;
    r[0] = hi;
}

// out_r = 2 a_r + 3 a_r+1 + a_r+2 + a_r+3 = 2 t_r + a_r+1 + t_r+2 with t_r = a_r + a_r+1.
// Rotating a plane right by 16 brings row r + 1 to row r.
inline void mixColumns(uint64_t* q)
{
    uint64_t next[8], t[8], t2[8];
    for (int b = 0; b < 8; ++b) {
        next[b] = rotr64(q[b], 16);
        t[b] = q[b] ^ next[b];
    }
    xtime(t, t2);
    for (int b = 0; b < 8; ++b) q[b] = t2[b] ^ next[b] ^ rotr64(t[b], 32);
}

// InvMixColumns = MixColumns after a_r += 4 (a_r + a_r+2).
inline void invMixColumns(uint64_t* q)
{
    uint64_t t[8], t2[8], t4[8];
    for (int b = 0; b < 8; ++b) t[b] = q[b] ^ rotr64(q[b], 32);
    xtime(t, t2);
    xtime(t2, t4);
    for (int b = 0; b < 8; ++b) q[b] ^= t4[b];
    mixColumns(q);
}

// ---------------------------------------------------------------------------
// Bytes to planes and back: an 8x8 bit transposition of the eight 64-bit words
// (word j, byte k becomes plane bit 8 k + j), after placing the bytes so that
// bit 8 k + j is the position named above.

// Exchanges the bits of b under mask with the bits of a under mask << shift.
inline void swapMove(uint64_t& a, uint64_t& b, uint64_t mask, int shift)
{
    const uint64_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

inline void transpose(uint64_t* q)
{
    for (int i = 0; i < 8; i += 2) swapMove(q[i], q[i + 1], 0x5555555555555555ull, 1);
    for (int i = 0; i < 8; i += 4) {
        swapMove(q[i], q[i + 2], 0x3333333333333333ull, 2);
        swapMove(q[i + 1], q[i + 3], 0x3333333333333333ull, 2);
    }
    for (int i = 0; i < 4; ++i) swapMove(q[i], q[i + 4], 0x0F0F0F0F0F0F0F0Full, 4);
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian machine order: byte i in bits 8 i
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Byte i of v to byte 2 i of the result.
inline uint64_t spread(uint32_t v)
{
    uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    return x;
}

inline uint32_t gather(uint64_t x)
{
    x &= 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<uint32_t>(x);
}

// Word j = 4 h + block takes, interleaved, column h and column h + 2 of its block.
void toPlanes(const uint8_t* blocks, uint64_t* q)
{
    for (int h = 0; h < 2; ++h) {
        for (int blk = 0; blk < 4; ++blk) {
            const uint8_t* b = blocks + 16 * blk + 4 * h;
            q[4 * h + blk] = spread(load32(b)) | (spread(load32(b + 8)) << 8);
        }
    }
    transpose(q);
}

void fromPlanes(uint64_t* q, uint8_t* blocks)
{
    transpose(q);
    for (int h = 0; h < 2; ++h) {
        for (int blk = 0; blk < 4; ++blk) {
            uint8_t* b = blocks + 16 * blk + 4 * h;
            store32(b, gather(q[4 * h + blk]));
            store32(b + 8, gather(q[4 * h + blk] >> 8));
        }
    }
}

// ---------------------------------------------------------------------------
// Round keys as planes, the same key in all four blocks.
struct Planes {
    int rounds = 0;
    uint64_t k[15][8];

    Planes(const uint32_t* rk, int r) : rounds(r)
    {
        for (int i = 0; i <= rounds; ++i) {
            uint8_t blocks[64] = {};
            for (int w = 0; w < 4; ++w) {
                const uint32_t v = rk[4 * i + w];
                blocks[4 * w] = static_cast<uint8_t>(v >> 24);
                blocks[4 * w + 1] = static_cast<uint8_t>(v >> 16);
                blocks[4 * w + 2] = static_cast<uint8_t>(v >> 8);
                blocks[4 * w + 3] = static_cast<uint8_t>(v);
            }
            toPlanes(blocks, k[i]);
            // Only block 0 is set: copy its bit to the three neighbours.
            for (int b = 0; b < 8; ++b) k[i][b] *= 0xF;
        }
    }
};

inline void addRoundKey(uint64_t* q, const uint64_t* k)
{
    for (int b = 0; b < 8; ++b) q[b] ^= k[b];
}

// Up to four blocks in place.
void encrypt4(const Planes& ks, uint8_t* blocks)
{
    uint64_t q[8];
    toPlanes(blocks, q);
    addRoundKey(q, ks.k[0]);
    for (int r = 1; r < ks.rounds; ++r) {
        subBytes(q);
        for (int b = 0; b < 8; ++b) q[b] = shiftRowsPlane(q[b]);
        mixColumns(q);
        addRoundKey(q, ks.k[r]);
    }
    subBytes(q);
    for (int b = 0; b < 8; ++b) q[b] = shiftRowsPlane(q[b]);
    addRoundKey(q, ks.k[ks.rounds]);
    fromPlanes(q, blocks);
}

// The equivalent inverse cipher with the decryption schedule.
void decrypt4(const Planes& ks, uint8_t* blocks)
{
    uint64_t q[8];
    toPlanes(blocks, q);
    addRoundKey(q, ks.k[0]);
    for (int r = 1; r < ks.rounds; ++r) {
        invSubBytes(q);
        for (int b = 0; b < 8; ++b) q[b] = invShiftRowsPlane(q[b]);
        invMixColumns(q);
        addRoundKey(q, ks.k[r]);
    }
    invSubBytes(q);
    for (int b = 0; b < 8; ++b) q[b] = invShiftRowsPlane(q[b]);
    addRoundKey(q, ks.k[ks.rounds]);
    fromPlanes(q, blocks);
}

inline void xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b)
{
    uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    x[0] ^= y[0];
    x[1] ^= y[1];
    std::memcpy(dst, x, 16);
}

// ---------------------------------------------------------------------------
// Key schedule helpers on one 32-bit word (four bytes bitsliced in one pass).

inline uint32_t subWord(uint32_t w)
{
    uint32_t q[8];
    for (int b = 0; b < 8; ++b) q[b] = (w >> b) & 0x01010101u;
    subBytes(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b) r |= (q[b] & 0x01010101u) << b;
    return r;
}

inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Four bytes times x in GF(2^8).
inline uint32_t xtime32(uint32_t x)
{
    return ((x & 0x7F7F7F7Fu) << 1) ^ (((x >> 7) & 0x01010101u) * 0x1Bu);
}

// InvMixColumns of one column held as a big-endian word (row 0 in the top byte).
inline uint32_t invMixColumn(uint32_t a)
{
    a ^= xtime32(xtime32(a ^ rotl32(a, 16)));
    const uint32_t t = a ^ rotl32(a, 8);
    return xtime32(t) ^ rotl32(a, 8) ^ rotl32(t, 16);
}

constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

} // namespace

int keySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return 0;
    const int nk = keyBits / 32;
    for (int i = 0; i < nk; ++i) {
        rk[i] = (uint32_t(key[4 * i]) << 24) | (uint32_t(key[4 * i + 1]) << 16) | (uint32_t(key[4 * i + 2]) << 8) |
                uint32_t(key[4 * i + 3]);
    }
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0) {
            temp = subWord(rotl32(temp, 8)) ^ kRcon[i / nk - 1];
        } else if (nk == 8 && i % nk == 4) {
            temp = subWord(temp);
        }
        rk[i] = rk[i - nk] ^ temp;
    }
    return rounds;
}

int keySetupDec(uint32_t* rk, const uint8_t* key, int keyBits)
{
    const int rounds = keySetupEnc(rk, key, keyBits);
    if (rounds == 0) return 0;
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    }
    for (int w = 4; w < 4 * rounds; ++w) rk[w] = invMixColumn(rk[w]);
    return rounds;
}

namespace {

// ECB, four blocks at a time.
template <bool Decrypt>
void ecb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    const Planes ks(rk, rounds);
    uint8_t buf[64] = {};
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        std::memcpy(buf, in, 16 * n);
        if (Decrypt) {
            decrypt4(ks, buf);
        } else {
            encrypt4(ks, buf);
        }
        std::memcpy(out, buf, 16 * n);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
}

// CBC encryption, one block after the other: chain = E(chain ^ block), written
// out unless only the chain is wanted (the MAC).
template <bool Mac>
void cbcChain(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* chain)
{
    const Planes ks(rk, rounds);
    uint8_t buf[64] = {};
    std::memcpy(buf, chain, 16);
    for (; blocks > 0; --blocks, in += 16) {
        xor16(buf, buf, in);
        encrypt4(ks, buf);
        if (!Mac) {
            std::memcpy(out, buf, 16);
            out += 16;
        }
    }
    std::memcpy(chain, buf, 16);
}

// CBC and CFB decryption, four blocks at a time. With c_-1 the chaining block,
// block j is D(c_j) ^ c_j-1 in CBC and E(c_j-1) ^ c_j in CFB; the chaining block
// ends as the last ciphertext block.
template <bool Cfb>
void decryptChained(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Planes ks(rk, rounds);
    // c: this group's ciphertext; before: the block before each (c_j-1).
    uint8_t c[64] = {}, before[64] = {}, buf[64] = {};
    std::memcpy(before, iv, 16);
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        std::memcpy(c, in, 16 * n);
        std::memcpy(before + 16, c, 16 * (n - 1));
        if (Cfb) {
            std::memcpy(buf, before, 16 * n);
            encrypt4(ks, buf);
        } else {
            std::memcpy(buf, c, 16 * n);
            decrypt4(ks, buf);
        }
        for (size_t j = 0; j < n; ++j) xor16(out + 16 * j, buf + 16 * j, (Cfb ? c : before) + 16 * j);
        std::memcpy(before, c + 16 * (n - 1), 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    std::memcpy(iv, before, 16);
}

} // namespace

void ecbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    ecb<false>(rk, rounds, in, out, blocks);
}

void ecbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    ecb<true>(rk, rounds, in, out, blocks);
}

void cbcEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    cbcChain<false>(rk, rounds, in, out, blocks, iv);
}

void cbcMac(const uint32_t* rk, int rounds, const uint8_t* in, size_t blocks, uint8_t* chain)
{
    cbcChain<true>(rk, rounds, in, nullptr, blocks, chain);
}

void cbcDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    decryptChained<false>(rk, rounds, in, out, blocks, iv);
}

void cfbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Planes ks(rk, rounds);
    uint8_t buf[64] = {};
    std::memcpy(buf, iv, 16);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        encrypt4(ks, buf);
        xor16(buf, buf, in);
        std::memcpy(out, buf, 16);
    }
    std::memcpy(iv, buf, 16);
}

void cfbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    decryptChained<true>(rk, rounds, in, out, blocks, iv);
}

void ofb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Planes ks(rk, rounds);
    uint8_t buf[64] = {};
    std::memcpy(buf, iv, 16);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        encrypt4(ks, buf);
        xor16(out, buf, in);
    }
    std::memcpy(iv, buf, 16);
}

void ctr(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* counterBlock,
         uint32_t counter)
{
    if (blocks == 0) return;
    const Planes ks(rk, rounds);
    uint8_t buf[64] = {};
    uint32_t last = counter;
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        for (size_t j = 0; j < n; ++j) {
            last = counter + static_cast<uint32_t>(j);
            std::memcpy(buf + 16 * j, counterBlock, 12);
            buf[16 * j + 12] = static_cast<uint8_t>(last >> 24);
            buf[16 * j + 13] = static_cast<uint8_t>(last >> 16);
            buf[16 * j + 14] = static_cast<uint8_t>(last >> 8);
            buf[16 * j + 15] = static_cast<uint8_t>(last);
        }
        encrypt4(ks, buf);
        for (size_t j = 0; j < n; ++j) xor16(out + 16 * j, buf + 16 * j, in + 16 * j);
        counter += static_cast<uint32_t>(n);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    counterBlock[12] = static_cast<uint8_t>(last >> 24);
    counterBlock[13] = static_cast<uint8_t>(last >> 16);
    counterBlock[14] = static_cast<uint8_t>(last >> 8);
    counterBlock[15] = static_cast<uint8_t>(last);
}

} // namespace zdaes::ct
