/*
 * Computes SHA-256, SHA-384 and SHA-512 digests incrementally. One update template serves both
 * block sizes, 64 and 128 bytes, and takes the compression function as a parameter; separate final
 * functions pad and append the length. SHA-384 runs entirely on the SHA-512 context and code,
 * differing in its initial state and in how much of the result it writes. Only the SHA-256
 * compression can switch to a hardware path. For each message Init comes first, then any number of
 * Updates, then Final, which leaves the context unfit for further input.
 */
#include "DoZA/ZidiruDido/base/SHA2.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/CpuFeatures.h"
#include "DoZA/ZidiruDido/base/SHACore.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

// One constant per round of the 64-bit compression, indexed by round number, so the order of
// entries matters.
constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must lie strictly between 0 and the word size, here and in the 64-bit form, since a shift by
// the full width is undefined.
inline uint32_t rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}
inline uint64_t rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}
inline uint32_t load32be(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The first four bytes form the high half, matching the big-endian order of the message.
inline uint64_t load64be(const uint8_t* p)
{
    return (uint64_t(load32be(p)) << 32) | load32be(p + 4);
}
inline void store32be(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store64be(uint8_t* p, uint64_t v)
{
    store32be(p, uint32_t(v >> 32));
    store32be(p + 4, uint32_t(v));
}

// Hashes consecutive 64-byte blocks into the state h without special instructions. With blocks = 0
// the state is unchanged.
void compress256Portable(uint32_t* h, const uint8_t* data, size_t blocks)
{
    for (size_t blk = 0; blk < blocks; ++blk, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load32be(data + 4 * i);
        // Expands 16 message words to 64; each new word draws on those 2, 7, 15 and 16 places
        // back, so they must be made in ascending order.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // Works on copies, since the old state is needed again at the end. The eighth variable is
        // called hh because h is the state.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            // t1 and t2 are taken from the old values before the variables move down one place;
            // only a and e receive new mixtures.
            const uint32_t t1 =
                hh + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + zdsha::kSha256K[i] + w[i];
            const uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the earlier state chains this block to all those before it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// Adapter for the update template, whose parameter wants an array reference and a 32-bit count. It
// goes through the dispatcher, so hardware support applies here too.
void compress256(uint32_t (&h)[8], const uint8_t* data, uint32_t blocks)
{
    zdsha::sha256Blocks(h, data, blocks);
}

// The 64-bit counterpart: 128-byte blocks, 80 rounds and its own rotation amounts. It serves both
// SHA-384 and SHA-512 and has no alternative path.
void compress512(uint64_t (&h)[8], const uint8_t* data, uint32_t blocks)
{
    for (uint32_t blk = 0; blk < blocks; ++blk, data += 128) {
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = load64be(data + 8 * i);
        for (int i = 16; i < 80; ++i) {
            const uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            const uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 80; ++i) {
            const uint64_t t1 =
                hh + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + K512[i] + w[i];
            const uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

} // namespace

namespace zdsha {

void portable::sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    compress256Portable(state, data, blocks);
}

// The choice is made on every call, so both versions must agree on the layout of state as well as
// on the result.
void sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    if (zdcpu::useSha()) {
        ni::sha256Blocks(state, data, blocks);
    } else {
        portable::sha256Blocks(state, data, blocks);
    }
}

} // namespace zdsha

namespace {

// Shared update for both families: fill the buffer up to a block, compress it,
// compress every further whole block straight from the input, keep the rest.
template <typename Ctx, uint32_t Block, void (*Compress)(decltype(Ctx::h)&, const uint8_t*, uint32_t)>
void updateImpl(Ctx* ctx, const uint8_t* data, uint32_t len)
{
    // Returning here means data is not touched when there is nothing to add.
    if (len == 0) {
        return;
    }
    // Between calls len stays below Block, so room is at least 1. Final relies on this as well.
    const uint32_t room = Block - ctx->len;
    const uint32_t take = len < room ? len : room;
    memcpy(ctx->block + ctx->len, data, take);
    // Strictly less: input that exactly fills the buffer is compressed now, leaving len at 0.
    if (len < room) {
        ctx->len += len;
        return;
    }
    // Example with 64-byte blocks, 10 bytes pending and len = 200: 54 bytes fill the buffer, 146
    // remain, two more blocks are hashed directly, 18 bytes are kept and totalLen grows by 192.
    const uint32_t rest = len - take;
    const uint32_t blocks = rest / Block;
    // The buffered block holds the older bytes, so it has to go first.
    Compress(ctx->h, ctx->block, 1);
    Compress(ctx->h, data + take, blocks);
    const uint32_t tail = rest % Block;
    memcpy(ctx->block, data + take + blocks * Block, tail);
    ctx->len = tail;
    // totalLen counts compressed bytes only; the full message length is totalLen + len. The cast
    // makes the multiplication 64-bit.
    ctx->totalLen += uint64_t(blocks + 1) * Block;
}

// iv is a reference to an array, so sizeof gives the size of all eight words, 32 or 64 bytes, and
// not that of a pointer.
template <typename Ctx, typename Word>
void startImpl(Ctx* ctx, const Word (&iv)[8])
{
    memcpy(ctx->h, iv, sizeof(iv));
    ctx->totalLen = 0;
    ctx->len = 0;
}

void final256(VDRM_SHA256_CTX* ctx)
{
    // The marker and the 8-byte length need 9 bytes. 55 pending bytes make exactly 64; 56 need a
    // second block, so the buffer must have room for 128 bytes.
    const uint32_t blocks = (ctx->len <= 55) ? 1 : 2;
    const uint32_t padLen = blocks * 64;
    // The fill starts at the marker's position and so must run before 0x80 is written.
    memset(ctx->block + ctx->len, 0, padLen - ctx->len);
    ctx->block[ctx->len] = 0x80;
    // Adds the bytes still in the buffer, which totalLen leaves out. Padding is written directly
    // to the buffer and never counted.
    const uint64_t bits = (ctx->totalLen + ctx->len) * 8;
    store64be(ctx->block + padLen - 8, bits);
    compress256(ctx->h, ctx->block, blocks);
}

void final512(VDRM_SHA512_CTX* ctx)
{
    // Here the length field takes 16 bytes: 111 + 1 + 16 is exactly 128. From 112 pending bytes
    // on, two blocks are used and the buffer must hold 256 bytes.
    const uint32_t blocks = (ctx->len <= 111) ? 1 : 2;
    const uint32_t padLen = blocks * 128;
    memset(ctx->block + ctx->len, 0, padLen - ctx->len);
    ctx->block[ctx->len] = 0x80;
    const uint64_t bits = (ctx->totalLen + ctx->len) * 8; // 128-bit length, top 64 bits zero
    store64be(ctx->block + padLen - 8, bits);
    // Upper half of the length field: the three bits that multiplying by 8 pushes out of the
    // 64-bit value.
    store64be(ctx->block + padLen - 16, (ctx->totalLen + ctx->len) >> 61);
    compress512(ctx->h, ctx->block, blocks);
}

} // namespace

void VDRM_SHA256_Init(VDRM_SHA256_CTX* ctx)
{
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    startImpl(ctx, iv);
}

void VDRM_SHA256_Update(VDRM_SHA256_CTX* ctx, const uint8_t* data, uint32_t len)
{
    updateImpl<VDRM_SHA256_CTX, 64, compress256>(ctx, data, len);
}

void VDRM_SHA256_Final(VDRM_SHA256_CTX* ctx, uint8_t* digest)
{
    final256(ctx);
    // Words are written big-endian, giving 32 bytes.
    for (int i = 0; i < 8; ++i) store32be(digest + 4 * i, ctx->h[i]);
}

void VDRM_SHA384_Init(VDRM_SHA512_CTX* ctx)
{
    static const uint64_t iv[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                   0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                   0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
    // Apart from these starting values the context is the same as for SHA-512, so the Final called
    // later decides how long the digest is and must match.
    startImpl(ctx, iv);
}

void VDRM_SHA384_Update(VDRM_SHA512_CTX* ctx, const uint8_t* data, uint32_t len)
{
    VDRM_SHA512_Update(ctx, data, len);
}

void VDRM_SHA384_Final(VDRM_SHA512_CTX* ctx, uint8_t* digest)
{
    final512(ctx);
    // Six of the eight state words are written, 48 bytes; the last two are dropped.
    for (int i = 0; i < 6; ++i) store64be(digest + 8 * i, ctx->h[i]);
}

void VDRM_SHA512_Init(VDRM_SHA512_CTX* ctx)
{
    static const uint64_t iv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                   0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    startImpl(ctx, iv);
}

void VDRM_SHA512_Update(VDRM_SHA512_CTX* ctx, const uint8_t* data, uint32_t len)
{
    updateImpl<VDRM_SHA512_CTX, 128, compress512>(ctx, data, len);
}

void VDRM_SHA512_Final(VDRM_SHA512_CTX* ctx, uint8_t* digest)
{
    final512(ctx);
    // All eight words are written, so digest needs room for 64 bytes.
    for (int i = 0; i < 8; ++i) store64be(digest + 8 * i, ctx->h[i]);
}

// ---------------------------------------------------------------------------
// Container operations.
namespace {
using W256 = ZD_HashOps<ZD_ID_SHA256, VDRM_SHA256_CTX, VDRM_SHA256_Init, VDRM_SHA256_Update, VDRM_SHA256_Final>;
using W384 = ZD_HashOps<ZD_ID_SHA384, VDRM_SHA512_CTX, VDRM_SHA384_Init, VDRM_SHA384_Update, VDRM_SHA384_Final>;
using W512 = ZD_HashOps<ZD_ID_SHA512, VDRM_SHA512_CTX, VDRM_SHA512_Init, VDRM_SHA512_Update, VDRM_SHA512_Final>;
} // namespace

// From here on each function only forwards to the ZD_HashOps instance for its algorithm, which
// ties together an id, a context type and the three routines above.
int32_t VDRM_SHA256_init(ZidiruDidoContainer* c)
{
    return W256::init(c);
}
int32_t VDRM_SHA256_update(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n)
{
    return W256::update(c, d, n);
}
int32_t VDRM_SHA256_final(ZidiruDidoContainer* c, uint8_t* out)
{
    return W256::final(c, out);
}
int32_t VDRM_SHA256_hash(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n, uint8_t* out)
{
    return W256::hash(c, d, n, out);
}
// SHA-384 has an id and an instance of its own, although its context type is the one used by
// SHA-512.
int32_t VDRM_SHA384_init(ZidiruDidoContainer* c)
{
    return W384::init(c);
}
int32_t VDRM_SHA384_update(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n)
{
    return W384::update(c, d, n);
}
int32_t VDRM_SHA384_final(ZidiruDidoContainer* c, uint8_t* out)
{
    return W384::final(c, out);
}
int32_t VDRM_SHA384_hash(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n, uint8_t* out)
{
    return W384::hash(c, d, n, out);
}
int32_t VDRM_SHA512_init(ZidiruDidoContainer* c)
{
    return W512::init(c);
}
int32_t VDRM_SHA512_update(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n)
{
    return W512::update(c, d, n);
}
int32_t VDRM_SHA512_final(ZidiruDidoContainer* c, uint8_t* out)
{
    return W512::final(c, out);
}
int32_t VDRM_SHA512_hash(ZidiruDidoContainer* c, const uint8_t* d, uint32_t n, uint8_t* out)
{
    return W512::hash(c, d, n, out);
}
