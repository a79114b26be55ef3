/*
 * Computes MD5 digests incrementally and offers the same steps as container operations. Init loads
 * the chaining state, Update gathers input in a 64-byte buffer and passes each full block to
 * transform, and Final pads, appends the bit count and writes the digest. All progress lives in
 * the context: the bit count also tells how many bytes are pending in the buffer. Init must run
 * before the first Update and again after Final. The container functions at the end forward to a
 * template bound to these three routines.
 */
#include "DoZA/ZidiruDido/base/MD5.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

// n must stay within 1 to 31, because a shift by 32 is undefined for a 32-bit value; the steps
// below use 4 to 23.
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Assembling the word from single bytes gives the same value on either byte order and works at any
// alignment, so blocks can be read straight from the caller's data.
inline uint32_t load32le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Bitwise choice: where a bit of x is set the result takes y, elsewhere z.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
// The same choice steered by z: x where z is set, y elsewhere.
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step changes only its first argument, reading the other three. The do/while wrapper makes
// the macro a single statement, and f is passed as a macro name so that each round can plug in its
// own function.
#define MD5_STEP(f, a, b, c, d, x, s, ac)                                                                              \
    do {                                                                                                               \
        (a) += f((b), (c), (d)) + (x) + (ac);                                                                          \
        (a) = rotl((a), (s)) + (b);                                                                                    \
    } while (0)

// Folds one 64-byte block into the state through 64 steps. The arguments shift by one place from
// step to step, which replaces moving the four values around, so the order of these lines matters.
void transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = load32le(block + 4 * i);
    }

    // Round 1 takes the words in order, with rotations 7, 12, 17 and 22 repeating.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2 takes word (5 * i + 1) mod 16 for step i of the round: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3 takes word (3 * i + 5) mod 16: 5, 8, 11, 14 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4 takes word (7 * i) mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the old state makes each block's result depend on the previous one and keeps the
    // steps from being simply run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void VDRM_Encode(uint8_t* out, const uint32_t* words, uint32_t len)
{
    // A length that is not a multiple of 4 cuts the last word short: len = 6 writes four bytes of
    // words[0] and two of words[1].
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = uint8_t(words[i]);
        if (j + 1 < len) out[j + 1] = uint8_t(words[i] >> 8);
        if (j + 2 < len) out[j + 2] = uint8_t(words[i] >> 16);
        if (j + 3 < len) out[j + 3] = uint8_t(words[i] >> 24);
    }
}

void VDRM_MD5_Init(VDRM_MD5_CTX* ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void VDRM_MD5_Update(VDRM_MD5_CTX* ctx, const uint8_t* data, uint32_t len)
{
    if (len == 0) {
        return;
    }
    // Bits divided by 8, modulo 64, is the number of bytes already waiting in the buffer.
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    const uint32_t bitsLow = len << 3;
    ctx->count[0] += bitsLow;
    // A sum smaller than what was added means the low word wrapped, so one is carried into the
    // high word.
    if (ctx->count[0] < bitsLow) {
        ++ctx->count[1];
    }
    // These are the top three bits of len, which the shift by 3 pushed out of bitsLow.
    ctx->count[1] += len >> 29;

    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // With 40 bytes pending and len = 100, 24 bytes complete the buffer, one block of 64 is hashed
    // directly from data, and the last 12 bytes are kept.
    if (len >= partLen) {
        memcpy(ctx->buffer + index, data, partLen);
        transform(ctx->state, ctx->buffer);
        // Comparing len - i rather than i + 64 cannot overflow, since i never exceeds len here.
        for (i = partLen; len - i >= 64; i += 64) {
            transform(ctx->state, data + i);
        }
        index = 0;
    }
    if (len > i) {
        memcpy(ctx->buffer + index, data + i, len - i);
    }
}

void VDRM_MD5_Final(VDRM_MD5_CTX* ctx, uint8_t* digest)
{
    static const uint8_t padding[64] = {0x80};
    uint8_t bits[8];
    // The length is saved before padding, because the padding goes through Update and would be
    // counted too.
    VDRM_Encode(bits, ctx->count, 8);
    const uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. With 55 bytes pending one padding byte
    // is enough; with 56 it takes 64 and spills into another block.
    const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
    VDRM_MD5_Update(ctx, padding, padLen);
    VDRM_MD5_Update(ctx, bits, 8);
    VDRM_Encode(digest, ctx->state, 16);
    memset(ctx, 0, sizeof(*ctx));
}

namespace {
using Ops = ZD_HashOps<ZD_ID_MD5, VDRM_MD5_CTX, VDRM_MD5_Init, VDRM_MD5_Update, VDRM_MD5_Final>;
} // namespace

int32_t VDRM_MD5_init(ZidiruDidoContainer* c)
{
    return Ops::init(c);
}
int32_t VDRM_MD5_update(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n)
{
    return Ops::update(c, d, n);
}
int32_t VDRM_MD5_final(ZidiruDidoContainer* c, uint8_t* out)
{
    return Ops::final(c, out);
}
int32_t VDRM_MD5_hash(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n, uint8_t* out)
{
    return Ops::hash(c, d, n, out);
}
