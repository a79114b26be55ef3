// AES with the CPU's AES instructions (AES-NI). Every function here is compiled
// for that instruction set and only called when the CPU has it (AESCore.h).
#include "DoZA/ZidiruDido/base/AESCore.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#define ZD_AESNI __attribute__((target("aes,sse4.1")))

namespace zdaes::ni {

namespace {

// Round-key words are big-endian (first key byte in the top bits); the
// instructions take the bytes in their natural order.
ZD_AESNI inline __m128i wordOrder()
{
    return _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
}

ZD_AESNI inline __m128i loadKey(const uint32_t* words)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), wordOrder());
}

ZD_AESNI inline void storeKey(uint32_t* words, __m128i k)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi8(k, wordOrder()));
}

ZD_AESNI inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ZD_AESNI inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int R>
struct Keys {
    __m128i k[R + 1];
    ZD_AESNI explicit Keys(const uint32_t* rk)
    {
#pragma GCC unroll 15
        for (int i = 0; i <= R; ++i) k[i] = loadKey(rk + 4 * i);
    }
};

template <int R>
ZD_AESNI inline __m128i encrypt1(const Keys<R>& ks, __m128i x)
{
    x = _mm_xor_si128(x, ks.k[0]);
#pragma GCC unroll 14
    for (int i = 1; i < R; ++i) x = _mm_aesenc_si128(x, ks.k[i]);
    return _mm_aesenclast_si128(x, ks.k[R]);
}

template <int R>
ZD_AESNI inline __m128i decrypt1(const Keys<R>& ks, __m128i x)
{
    x = _mm_xor_si128(x, ks.k[0]);
#pragma GCC unroll 14
    for (int i = 1; i < R; ++i) x = _mm_aesdec_si128(x, ks.k[i]);
    return _mm_aesdeclast_si128(x, ks.k[R]);
}

// N independent blocks through the rounds together, so that the instructions of
// one block fill the latency of the others: the cipher, or with Decrypt (and the
// decryption schedule) the equivalent inverse cipher.
template <bool Decrypt, int R, int N>
ZD_AESNI inline void cipherN(const Keys<R>& ks, __m128i* x)
{
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) x[j] = _mm_xor_si128(x[j], ks.k[0]);
#pragma GCC unroll 14
    for (int i = 1; i < R; ++i) {
        const __m128i k = ks.k[i];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) x[j] = Decrypt ? _mm_aesdec_si128(x[j], k) : _mm_aesenc_si128(x[j], k);
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        x[j] = Decrypt ? _mm_aesdeclast_si128(x[j], ks.k[R]) : _mm_aesenclast_si128(x[j], ks.k[R]);
    }
}

template <bool Decrypt, int R>
ZD_AESNI inline __m128i cipher1(const Keys<R>& ks, __m128i x)
{
    cipherN<Decrypt, R, 1>(ks, &x);
    return x;
}

constexpr size_t kLanes = 8; // blocks in flight in the parallel modes

template <int R, bool Decrypt>
ZD_AESNI void ecb(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks)
{
    const Keys<R> ks(rk);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = load(in + 16 * j);
        cipherN<Decrypt, R, kLanes>(ks, x);
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) store(out + 16 * j, x[j]);
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) store(out, cipher1<Decrypt>(ks, load(in)));
}

// CBC encryption is one chain of rounds: the keys stay in registers, and the chain
// carries the ciphertext already XORed with the first round key (the last round
// adds the last key and the first one together), so that one XOR with the next
// plaintext block is all that lies between two blocks' rounds. The ciphertext is
// written out unless only the chain is wanted (the MAC).
template <int R, bool Mac>
ZD_AESNI void cbcChain(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* chain)
{
    const Keys<R> ks(rk);
    const __m128i lastAndFirst = _mm_xor_si128(ks.k[R], ks.k[0]);
    __m128i c = _mm_xor_si128(load(chain), ks.k[0]);
    for (; blocks > 0; --blocks, in += 16) {
        __m128i x = _mm_xor_si128(c, load(in));
#pragma GCC unroll 14
        for (int i = 1; i < R; ++i) x = _mm_aesenc_si128(x, ks.k[i]);
        c = _mm_aesenclast_si128(x, lastAndFirst);
        if (!Mac) {
            store(out, _mm_xor_si128(c, ks.k[0]));
            out += 16;
        }
    }
    store(chain, _mm_xor_si128(c, ks.k[0]));
}

// CBC and CFB decryption. With c_-1 the chaining block, block j is D(c_j) ^ c_j-1
// in CBC and E(c_j-1) ^ c_j in CFB: the blocks are independent and go through
// the rounds several at a time. Every block's input is read before any output of
// its group is written, so the output may be the input.
template <int R, bool Cfb>
ZD_AESNI void decryptChained(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Keys<R> ks(rk);
    __m128i prev = load(iv);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i c[kLanes], before[kLanes], x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) c[j] = load(in + 16 * j);
        before[0] = prev;
#pragma GCC unroll 8
        for (size_t j = 1; j < kLanes; ++j) before[j] = c[j - 1];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = Cfb ? before[j] : c[j];
        cipherN<!Cfb, R, kLanes>(ks, x);
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) store(out + 16 * j, _mm_xor_si128(x[j], Cfb ? c[j] : before[j]));
        prev = c[kLanes - 1];
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const __m128i c = load(in);
        store(out, _mm_xor_si128(cipher1<!Cfb>(ks, Cfb ? prev : c), Cfb ? c : prev));
        prev = c;
    }
    store(iv, prev);
}

template <int R>
ZD_AESNI void cfbEnc(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Keys<R> ks(rk);
    __m128i c = load(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        c = _mm_xor_si128(cipher1<false>(ks, c), load(in));
        store(out, c);
    }
    store(iv, c);
}

template <int R>
ZD_AESNI void ofbT(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    const Keys<R> ks(rk);
    __m128i s = load(iv);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        s = cipher1<false>(ks, s);
        store(out, _mm_xor_si128(s, load(in)));
    }
    store(iv, s);
}

// The counter block with counter (big-endian) in its last four bytes.
ZD_AESNI inline __m128i counterBlock(__m128i base, uint32_t counter)
{
    return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(counter)), 3);
}

template <int R>
ZD_AESNI void ctrT(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* cb, uint32_t counter)
{
    if (blocks == 0) return;
    const Keys<R> ks(rk);
    const __m128i base = load(cb);
    const uint32_t last = counter + static_cast<uint32_t>(blocks - 1);
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes, counter += kLanes) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = counterBlock(base, counter + static_cast<uint32_t>(j));
        cipherN<false, R, kLanes>(ks, x);
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) store(out + 16 * j, _mm_xor_si128(x[j], load(in + 16 * j)));
    }
    for (; blocks > 0; --blocks, in += 16, out += 16, ++counter) {
        store(out, _mm_xor_si128(cipher1<false>(ks, counterBlock(base, counter)), load(in)));
    }
    store(cb, counterBlock(base, last));
}

// Calls f with the round count as a constant (an integral_constant): 10, 12 or 14.
template <typename F>
inline void byRounds(int rounds, F f)
{
    switch (rounds) {
    case 10: f(std::integral_constant<int, 10>{}); break;
    case 12: f(std::integral_constant<int, 12>{}); break;
    case 14: f(std::integral_constant<int, 14>{}); break;
    default: break;
    }
}

// Key expansion, word by word as FIPS-197 writes it; the instruction gives
// SubWord (lane 0) and RotWord(SubWord) ^ Rcon (lane 1) of the word in lane 1.
template <int Rcon>
ZD_AESNI inline __m128i keyAssist(uint32_t word)
{
    return _mm_aeskeygenassist_si128(_mm_set1_epi32(static_cast<int>(__builtin_bswap32(word))), Rcon);
}

ZD_AESNI uint32_t subRotRcon(uint32_t word, int step)
{
    __m128i r;
    switch (step) {
    case 0: r = keyAssist<0x01>(word); break;
    case 1: r = keyAssist<0x02>(word); break;
    case 2: r = keyAssist<0x04>(word); break;
    case 3: r = keyAssist<0x08>(word); break;
    case 4: r = keyAssist<0x10>(word); break;
    case 5: r = keyAssist<0x20>(word); break;
    case 6: r = keyAssist<0x40>(word); break;
    case 7: r = keyAssist<0x80>(word); break;
    case 8: r = keyAssist<0x1b>(word); break;
    default: r = keyAssist<0x36>(word); break;
    }
    return __builtin_bswap32(static_cast<uint32_t>(_mm_extract_epi32(r, 1)));
}

ZD_AESNI uint32_t subWord(uint32_t word)
{
    return __builtin_bswap32(static_cast<uint32_t>(_mm_cvtsi128_si32(keyAssist<0>(word))));
}

} // namespace

ZD_AESNI int keySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return 0;
    const int nk = keyBits / 32;
    for (int i = 0; i < nk; ++i) {
        uint32_t w;
        std::memcpy(&w, key + 4 * i, 4);
        rk[i] = __builtin_bswap32(w);
    }
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0) {
            temp = subRotRcon(temp, i / nk - 1);
        } else if (nk == 8 && i % nk == 4) {
            temp = subWord(temp);
        }
        rk[i] = rk[i - nk] ^ temp;
    }
    return rounds;
}

ZD_AESNI int keySetupDec(uint32_t* rk, const uint8_t* key, int keyBits)
{
    const int rounds = keySetupEnc(rk, key, keyBits);
    if (rounds == 0) return 0;
    __m128i k[15] = {};
    for (int i = 0; i <= rounds; ++i) k[i] = loadKey(rk + 4 * i);
    storeKey(rk, k[rounds]);
    for (int i = 1; i < rounds; ++i) storeKey(rk + 4 * i, _mm_aesimc_si128(k[rounds - i]));
    storeKey(rk + 4 * rounds, k[0]);
    return rounds;
}

void ecbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    byRounds(rounds, [&](auto r) { ecb<r, false>(rk, in, out, blocks); });
}

void ecbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    byRounds(rounds, [&](auto r) { ecb<r, true>(rk, in, out, blocks); });
}

void cbcEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    byRounds(rounds, [&](auto r) { cbcChain<r, false>(rk, in, out, blocks, iv); });
}

void cbcDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    byRounds(rounds, [&](auto r) { decryptChained<r, false>(rk, in, out, blocks, iv); });
}

void cfbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    byRounds(rounds, [&](auto r) { cfbEnc<r>(rk, in, out, blocks, iv); });
}

void cfbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    byRounds(rounds, [&](auto r) { decryptChained<r, true>(rk, in, out, blocks, iv); });
}

void ofb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    byRounds(rounds, [&](auto r) { ofbT<r>(rk, in, out, blocks, iv); });
}

void ctr(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* counterBlock,
         uint32_t counter)
{
    byRounds(rounds, [&](auto r) { ctrT<r>(rk, in, out, blocks, counterBlock, counter); });
}

void cbcMac(const uint32_t* rk, int rounds, const uint8_t* in, size_t blocks, uint8_t* chain)
{
    byRounds(rounds, [&](auto r) { cbcChain<r, true>(rk, in, nullptr, blocks, chain); });
}

} // namespace zdaes::ni
