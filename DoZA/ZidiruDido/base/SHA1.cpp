/*
 * Computes SHA-1 digests incrementally, and supplies the block function that picks between a
 * hardware and a portable path. Update completes any partly filled buffer, sends whole blocks
 * directly from the input to zdsha::sha1Blocks and stores the remainder; Final adds padding and
 * the bit length and writes the state big-endian. The bit count in the context doubles as the
 * buffer's fill level. Init must come before the first Update and before each new message. The
 * container functions forward to a template bound to these routines.
 */
#include "DoZA/ZidiruDido/base/SHA1.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/CpuFeatures.h"
#include "DoZA/ZidiruDido/base/SHACore.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load32be(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void transform(uint32_t state[5], const uint8_t* block)
{
    // Sixteen words are enough for all 80 rounds, because each new schedule word depends only on
    // the previous sixteen and overwrites the oldest.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = load32be(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// Modulo 16, adding 13, 8 and 2 means going back 3, 8 and 14 words, and w[i & 15] still holds the
// word from 16 rounds ago. Round 16 combines words 13, 8, 2 and 0.
#define SHA1_W(i) (w[(i)&15] = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// wv must be evaluated exactly once per round, since SHA1_W updates the schedule as a side effect.
// t is computed before the variables move, while they still hold the old values.
#define SHA1_R(v, wv, f, k)                                                                                            \
    do {                                                                                                               \
        uint32_t t = rotl(a, 5) + (f) + e + (k) + (wv);                                                                \
        e = d;                                                                                                         \
        d = c;                                                                                                         \
        c = rotl(b, 30);                                                                                               \
        b = a;                                                                                                         \
        a = t;                                                                                                         \
    } while (0)

    // The first 16 rounds read the message words unchanged; the schedule starts at round 16, still
    // with the first round function.
    for (int i = 0; i < 16; ++i) SHA1_R(i, w[i], (b & c) | (~b & d), 0x5A827999u);
    for (int i = 16; i < 20; ++i) SHA1_R(i, SHA1_W(i), (b & c) | (~b & d), 0x5A827999u);
    for (int i = 20; i < 40; ++i) SHA1_R(i, SHA1_W(i), b ^ c ^ d, 0x6ED9EBA1u);
    for (int i = 40; i < 60; ++i) SHA1_R(i, SHA1_W(i), (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
    for (int i = 60; i < 80; ++i) SHA1_R(i, SHA1_W(i), b ^ c ^ d, 0xCA62C1D6u);
#undef SHA1_R
#undef SHA1_W

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

namespace zdsha {

void portable::sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) transform(state, data);
}

// Both paths must leave the same state for the same blocks, as one message may reach this function
// over many calls.
void sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    if (zdcpu::useSha()) {
        ni::sha1Blocks(state, data, blocks);
    } else {
        portable::sha1Blocks(state, data, blocks);
    }
}

} // namespace zdsha

void VDRM_endianTest(int* out)
{
    const uint32_t probe = 1;
    uint8_t first;
    // The lowest address holds 1 on a little-endian machine and 0 on a big-endian one.
    memcpy(&first, &probe, 1);
    *out = (first == 0) ? 1 : 0;
}

void VDRM_SHA1_Init(VDRM_SHA1_CTX* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->countLow = ctx->countHigh = 0;
    VDRM_endianTest(&ctx->bigEndian);
}

void VDRM_SHA1_Update(VDRM_SHA1_CTX* ctx, const uint8_t* data, uint32_t len)
{
    if (len == 0) {
        return;
    }
    uint32_t used = (ctx->countLow >> 3) & 63;
    const uint32_t bits = len << 3;
    ctx->countLow += bits;
    // A wrapped low word carries into the high word; the shift also dropped the top three bits of
    // len, which are added below. For len = 0x20000000, bits is 0 and the high word grows by 1.
    if (ctx->countLow < bits) {
        ++ctx->countHigh;
    }
    ctx->countHigh += len >> 29;

    if (used > 0) {
        const uint32_t room = 64 - used;
        if (len < room) {
            memcpy(ctx->buffer + used, data, len);
            return;
        }
        // Pending bytes come earlier in the message, so their block must be hashed before anything
        // taken directly from data.
        memcpy(ctx->buffer + used, data, room);
        zdsha::sha1Blocks(ctx->state, ctx->buffer, 1);
        data += room;
        len -= room;
    }
    if (len >= 64) {
        zdsha::sha1Blocks(ctx->state, data, len / 64);
        // Advances by whole blocks: of 150 bytes, 128 are hashed and 22 stay for the buffer.
        data += len & ~63u;
        len &= 63;
    }
    if (len > 0) {
        memcpy(ctx->buffer, data, len);
    }
}

void VDRM_SHA1_Final(VDRM_SHA1_CTX* ctx, uint8_t* digest)
{
    uint32_t used = (ctx->countLow >> 3) & 63;
    // There is always room for this byte, because Update never leaves a full buffer behind.
    ctx->buffer[used++] = 0x80;
    // The last 8 bytes are reserved for the length. With 55 pending bytes the marker just fits
    // before them; with 56 an extra block is needed.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        zdsha::sha1Blocks(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    // The 64-bit length goes in big-endian, high word first.
    for (int i = 0; i < 4; ++i) {
        ctx->buffer[56 + i] = uint8_t(ctx->countHigh >> (24 - 8 * i));
        ctx->buffer[60 + i] = uint8_t(ctx->countLow >> (24 - 8 * i));
    }
    zdsha::sha1Blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(ctx->state[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->state[i]);
    }
}

namespace {
using Ops = ZD_HashOps<ZD_ID_SHA1, VDRM_SHA1_CTX, VDRM_SHA1_Init, VDRM_SHA1_Update, VDRM_SHA1_Final>;
} // namespace

int32_t VDRM_SHA1_init(ZidiruDidoContainer* c)
{
    return Ops::init(c);
}
int32_t VDRM_SHA1_update(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n)
{
    return Ops::update(c, d, n);
}
int32_t VDRM_SHA1_final(ZidiruDidoContainer* c, uint8_t* out)
{
    return Ops::final(c, out);
}
int32_t VDRM_SHA1_hash(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n, uint8_t* out)
{
    return Ops::hash(c, d, n, out);
}
