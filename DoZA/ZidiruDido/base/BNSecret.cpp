// Arithmetic on secret numbers modulo a public odd modulus, in constant time:
// Montgomery products on 64-bit limbs (the kernels of the public exponentiation,
// which subtract the modulus by mask), fixed-window exponentiation whose table
// entries are read through masks, and reduction of secrets of any length chunk by
// chunk. Loop bounds and addresses follow only the lengths of the numbers, which are
// public.
#include "DoZA/ZidiruDido/base/BN.h"

#include "DoZA/ZidiruDido/base/BNWords.h"
#include "DoZA/ZidiruDido/base/ConstantTime.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

using namespace zdpk;

namespace zdct {

namespace {
Declassifier g_receiver = nullptr;
} // namespace

void setDeclassifier(Declassifier receiver)
{
    g_receiver = receiver;
}

void declassify(const void* bytes, size_t size)
{
    if (g_receiver != nullptr && size != 0) {
        g_receiver(bytes, size);
    }
}

} // namespace zdct

namespace {

using u128 = unsigned __int128;

// r = a + b mod m for a, b < m over n limbs; d holds n limbs.
void addMod(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint32_t n, uint64_t* d)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const u128 s = static_cast<u128>(r[i]) - m[i] - borrow;
        d[i] = static_cast<uint64_t>(s);
        borrow = static_cast<uint64_t>(s >> 64) & 1u;
    }
    // The sum is at least m when it carried out or the subtraction did not borrow.
    zdct::copyIf(r, d, n, zdct::mask<uint64_t>(carry | (borrow ^ 1u)));
}

// One operation's limbs modulo a public odd modulus m (R = 2^(64 n)): m, R^2 mod m,
// plain 1, the products' scratch and `extra` arrays of n limbs for the caller.
class Modulus {
public:
    Modulus(const BN* modulus, uint32_t extra)
    {
        words = zdbn::effLen(modulus->words, modulus->length);
        n = (words + 1) / 2;
        block =
            static_cast<uint64_t*>(std::calloc((6 + extra) * static_cast<size_t>(n == 0 ? 1 : n), sizeof(uint64_t)));
        const uint32_t bigWords = 4 * n + 1;
        uint32_t* w32 = static_cast<uint32_t*>(std::calloc(words + bigWords + bigWords + words + 1, sizeof(uint32_t)));
        if (block == nullptr || w32 == nullptr || n == 0) {
            std::free(w32);
            std::free(block);
            block = nullptr;
            return;
        }
        m = block;
        r2 = m + n;
        one = r2 + n;
        t = one + n;
        plain = t + 2 * n;
        extras = plain + n;
        zdbn::toLimbs(m, modulus->words, words, n);
        mp = zdbn::montInverse64(m[0]);
        one[0] = 1;
        // R^2 mod m = 2^(128 n) mod m.
        uint32_t* rem = w32;
        uint32_t* big = rem + words;
        uint32_t* scratch = big + bigWords;
        big[4 * n] = 1;
        zdbn::divmod(nullptr, rem, big, bigWords, modulus->words, words, scratch);
        zdbn::toLimbs(r2, rem, words, n);
        std::free(w32);
    }
    ~Modulus() { std::free(block); }
    Modulus(const Modulus&) = delete;
    Modulus& operator=(const Modulus&) = delete;

    bool ok() const { return block != nullptr; }
    uint64_t* extra(uint32_t i) const { return extras + i * n; }

    void mul(uint64_t* r, const uint64_t* a, const uint64_t* b) const { zdbn::montMul64(r, a, b, m, n, mp, t); }
    void sqr(uint64_t* r, const uint64_t* a) const { zdbn::montSqr64(r, a, m, n, mp, t); }
    void add(uint64_t* r, const uint64_t* a, const uint64_t* b) const { addMod(r, a, b, m, n, t); }

    // out = a R mod m for a secret a of any length: chunks of n limbs from the top,
    // acc = acc R + chunk (a chunk below R times R^2 < m is reduced by one product).
    // chunk holds n limbs.
    void toMont(uint64_t* out, const BN* a, uint64_t* chunk) const
    {
        const uint32_t span = a->length;
        const uint32_t per = 2 * n;
        const uint32_t chunks = span == 0 ? 1 : (span + per - 1) / per;
        for (uint32_t j = chunks; j > 0; --j) {
            const uint32_t first = (j - 1) * per;
            const uint32_t count = span > first ? (span - first < per ? span - first : per) : 0;
            zdbn::toLimbs(chunk, a->words + first, count, n);
            mul(chunk, chunk, r2);
            if (j == chunks) {
                std::memcpy(out, chunk, n * sizeof(uint64_t));
            } else {
                mul(out, out, r2);
                add(out, out, chunk);
            }
        }
    }

    // r = the plain value of the Montgomery form a, with the modulus's length.
    void store(BN* r, const uint64_t* a) const
    {
        mul(plain, a, one);
        zdbn::fromLimbs(r->words, plain, words);
        r->length = words;
        r->sign = 0;
    }

    uint32_t words = 0; // 32-bit words of the modulus
    uint32_t n = 0;     // 64-bit limbs
    uint64_t mp = 0;    // -m^-1 mod 2^64
    uint64_t* m = nullptr;
    uint64_t* r2 = nullptr;
    uint64_t* one = nullptr;
    uint64_t* t = nullptr;

private:
    uint64_t* block = nullptr;
    uint64_t* plain = nullptr;
    uint64_t* extras = nullptr;
};

// The checks shared by the operations: non-null, non-negative operands, an odd
// modulus, room for the result.
int32_t admit(const BN* r, const BN* m, std::initializer_list<const BN*> operands)
{
    if (r == nullptr || m == nullptr) {
        return kErrNull;
    }
    for (const BN* a : operands) {
        if (a == nullptr) {
            return kErrNull;
        }
        if (a->sign != 0) {
            return kErrNegative;
        }
    }
    const uint32_t mw = zdbn::effLen(m->words, m->length);
    if (mw == 0) {
        return kErrInvalid;
    }
    if ((m->words[0] & 1u) == 0) {
        return kErrNoInverse;
    }
    return r->capacity < mw ? kErrNoRoom : kOk;
}

// r = entry `index` of a table of `count` entries of n limbs (n <= 64), reading every
// entry (zdct::lookup, a vector of limbs per step: two with SSE2, four with AVX2;
// each entry's mask from a vector comparison of its number with the index).
template <typename Vector, typename Signed, uint32_t N = 0>
inline __attribute__((always_inline)) void lookupVector(uint64_t* r, const uint64_t* table, uint32_t count,
                                                        uint32_t size, uint64_t index)
{
    static_assert(sizeof(Signed) == sizeof(Vector));
    const uint32_t n = N != 0 ? N : size; // N, when not 0, is the size known when compiling
    constexpr uint32_t kLimbs = sizeof(Vector) / sizeof(uint64_t);
    const uint32_t vectors = n / kLimbs;
    const uint32_t rest = n - vectors * kLimbs;
    Vector acc[(N != 0 ? N : 64) / kLimbs] = {};
    uint64_t tail[kLimbs] = {};
    const Signed wanted = Signed{} + static_cast<int64_t>(index);
    Signed number = {};
    for (uint32_t e = 0; e < count; ++e, number += 1) {
        const Vector mm = __builtin_bit_cast(Vector, number == wanted); // all ones for the entry wanted
        const uint64_t m = mm[0];
        const uint64_t* entry = table + static_cast<size_t>(e) * n;
        for (uint32_t i = 0; i < vectors; ++i) {
            Vector v;
            std::memcpy(&v, entry + kLimbs * i, sizeof(v));
            acc[i] |= v & mm;
        }
        for (uint32_t i = 0; i < rest; ++i) tail[i] |= entry[vectors * kLimbs + i] & m;
    }
    for (uint32_t i = 0; i < vectors; ++i) std::memcpy(r + kLimbs * i, &acc[i], sizeof(Vector));
    for (uint32_t i = 0; i < rest; ++i) r[vectors * kLimbs + i] = tail[i];
}

using Limbs2 = uint64_t __attribute__((vector_size(16)));
using Limbs4 = uint64_t __attribute__((vector_size(32)));
using Signed2 = int64_t __attribute__((vector_size(16)));
using Signed4 = int64_t __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void lookupAvx2(uint64_t* r, const uint64_t* table, uint32_t count, uint32_t n,
                                                uint64_t index)
{
    if (n == 16) {
        lookupVector<Limbs4, Signed4, 16>(r, table, count, n, index); // RSA-1024
    } else {
        lookupVector<Limbs4, Signed4>(r, table, count, n, index);
    }
}

bool cpuHasAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && ((b >> 5) & 1u) != 0;
}

void lookup(uint64_t* r, const uint64_t* table, uint32_t count, uint32_t n, uint64_t index)
{
    static const bool avx2 = cpuHasAvx2();
    if (n > 64) {
        zdct::lookup<uint64_t>(r, table, count, n, index);
    } else if (avx2) {
        lookupAvx2(r, table, count, n, index);
    } else {
        lookupVector<Limbs2, Signed2>(r, table, count, n, index);
    }
}

// Width of the fixed windows for an exponent of `bits` bits: a table of 2^w powers
// against one product per w bits.
uint32_t windowBits(uint32_t bits)
{
    if (bits >= 1536) return 6;
    if (bits >= 512) return 5;
    if (bits >= 128) return 4;
    if (bits >= 32) return 3;
    return 2;
}

// The w exponent bits from bit `pos` up (the positions are public; bits beyond the
// number's length are zero).
uint64_t bitsAt(const BN* e, uint32_t pos, uint32_t w)
{
    const uint32_t word = pos / 32;
    const uint32_t off = pos % 32;
    uint64_t v = word < e->length ? e->words[word] : 0;
    if (off + w > 32 && word + 1 < e->length) {
        v |= static_cast<uint64_t>(e->words[word + 1]) << 32;
    }
    return (v >> off) & ((1u << w) - 1u);
}

} // namespace

namespace {

// acc = b^exp (b and acc in M's Montgomery form) in fixed windows of w bits over
// the exponent's whole length; entry holds n limbs, table 2^w entries of n.
void expMont(const Modulus& M, uint64_t* acc, const uint64_t* b, const BN* exp, uint32_t w, uint64_t* entry,
             uint64_t* table)
{
    const uint32_t n = M.n;
    const uint32_t entries = 1u << w;
    M.mul(table, M.one, M.r2); // b^0 .. b^(entries - 1)
    std::memcpy(table + n, b, n * sizeof(uint64_t));
    for (uint32_t i = 2; i < entries; ++i) {
        if (i % 2 == 0) {
            M.sqr(table + i * n, table + (i / 2) * n);
        } else {
            M.mul(table + i * n, table + (i - 1) * n, b);
        }
    }
    const uint32_t windows = (32 * exp->length + w - 1) / w;
    if (windows == 0) {
        std::memcpy(acc, table, n * sizeof(uint64_t));
        return;
    }
    lookup(acc, table, entries, n, bitsAt(exp, (windows - 1) * w, w));
    for (uint32_t i = windows - 1; i > 0; --i) {
        for (uint32_t s = 0; s < w; ++s) {
            M.sqr(acc, acc);
        }
        lookup(entry, table, entries, n, bitsAt(exp, (i - 1) * w, w));
        M.mul(acc, acc, entry);
    }
}

} // namespace

int32_t VDRM_BN_ModExpSecret(BN* r, const BN* base, const BN* exp, const BN* m)
{
    int32_t rc = admit(r, m, {base, exp});
    if (rc != kOk) {
        return rc;
    }
    const uint32_t w = windowBits(32 * exp->length);
    // Extra arrays: the accumulator, the base, a looked-up entry, then the table.
    Modulus M(m, 3 + (1u << w));
    if (!M.ok()) {
        return kErrMemory;
    }
    uint64_t *acc = M.extra(0), *b = M.extra(1), *entry = M.extra(2);
    M.toMont(b, base, entry);
    expMont(M, acc, b, exp, w, entry, M.extra(3));
    M.store(r, acc);
    return kOk;
}

int32_t VDRM_BN_ModExpBlindedSecret(BN* r, const BN* base, const BN* exp, const BN* m, BN* A, BN* Ai, bool next)
{
    int32_t rc = admit(r, m, {base, exp, A, Ai});
    const uint32_t mw = rc == kOk ? zdbn::effLen(m->words, m->length) : 0;
    if (rc == kOk && (A->capacity < mw || Ai->capacity < mw)) {
        rc = kErrNoRoom; // A and Ai take the modulus's length
    }
    if (rc != kOk) {
        return rc;
    }
    const uint32_t w = windowBits(32 * exp->length);
    // Extra arrays: the accumulator, the base, a looked-up entry, A, Ai, the table.
    Modulus M(m, 5 + (1u << w));
    if (!M.ok()) {
        return kErrMemory;
    }
    uint64_t *acc = M.extra(0), *b = M.extra(1), *entry = M.extra(2), *a = M.extra(3), *ai = M.extra(4);
    M.toMont(a, A, entry);
    M.toMont(ai, Ai, entry);
    if (next) {
        M.sqr(a, a);
        M.sqr(ai, ai);
        M.store(A, a);
        M.store(Ai, ai);
    }
    M.toMont(b, base, entry);
    M.mul(b, b, a);
    expMont(M, acc, b, exp, w, entry, M.extra(5));
    M.mul(acc, acc, ai);
    M.store(r, acc);
    return kOk;
}

namespace {

// r = a op b mod m, both operands brought into Montgomery form first.
int32_t combine(BN* r, const BN* a, const BN* b, const BN* m, bool multiply)
{
    int32_t rc = admit(r, m, {a, b});
    if (rc != kOk) {
        return rc;
    }
    Modulus M(m, 3);
    if (!M.ok()) {
        return kErrMemory;
    }
    uint64_t *x = M.extra(0), *y = M.extra(1), *chunk = M.extra(2);
    M.toMont(x, a, chunk);
    M.toMont(y, b, chunk);
    if (multiply) {
        M.mul(x, x, y);
    } else {
        M.add(x, x, y);
    }
    M.store(r, x);
    return kOk;
}

} // namespace

int32_t VDRM_BN_ModMulSecret(BN* r, const BN* a, const BN* b, const BN* m)
{
    return combine(r, a, b, m, true);
}

int32_t VDRM_BN_ModAddSecret(BN* r, const BN* a, const BN* b, const BN* m)
{
    return combine(r, a, b, m, false);
}

int32_t VDRM_BN_ModRedSecret(BN* r, const BN* a, const BN* m)
{
    int32_t rc = admit(r, m, {a});
    if (rc != kOk) {
        return rc;
    }
    Modulus M(m, 2);
    if (!M.ok()) {
        return kErrMemory;
    }
    M.toMont(M.extra(0), a, M.extra(1));
    M.store(r, M.extra(0));
    return kOk;
}

int32_t VDRM_BN_ModInvPrimeSecret(BN* r, const BN* a, const BN* p)
{
    if (p == nullptr) {
        return kErrNull;
    }
    const uint32_t pw = zdbn::effLen(p->words, p->length);
    if (pw == 0 || (pw == 1 && p->words[0] < 3)) {
        return kErrInvalid;
    }
    BN_Numbers e(1, pw);
    if (!e.ok()) {
        return kErrMemory;
    }
    const uint32_t two = 2;
    zdbn::sub(e[0]->words, p->words, pw, &two, 1);
    e[0]->length = pw;
    return VDRM_BN_ModExpSecret(r, a, e[0], p);
}

uint32_t VDRM_BN_IsZeroSecret(const BN* a)
{
    return zdct::isZeroWords(a->words, a->length);
}

uint32_t VDRM_BN_InRangeSecret(const BN* a, const BN* m)
{
    const uint32_t mw = zdbn::effLen(m->words, m->length);
    const uint32_t span = a->length > mw ? a->length : mw;
    // The borrow of a - m over the longer length: 1 when a < m.
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < span; ++i) {
        const uint64_t x = i < a->length ? a->words[i] : 0;
        const uint64_t y = i < mw ? m->words[i] : 0;
        borrow = static_cast<uint32_t>((x - y - borrow) >> 63);
    }
    return borrow & (VDRM_BN_IsZeroSecret(a) ^ 1u);
}

void VDRM_BN_Public(const BN* a)
{
    zdct::declassify(a->words, a->length * sizeof(uint32_t));
}
