#include "DoZA/ZidiruDido/base/BNWords.h"

#include <cstring>
#include <type_traits>

namespace zdbn {

int cmp(const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn)
{
    an = effLen(a, an);
    bn = effLen(b, bn);
    if (an != bn) {
        return an > bn ? 1 : -1;
    }
    for (uint32_t i = an; i > 0; --i) {
        if (a[i - 1] != b[i - 1]) {
            return a[i - 1] > b[i - 1] ? 1 : -1;
        }
    }
    return 0;
}

uint32_t shl(uint32_t* r, const uint32_t* a, uint32_t n, unsigned bits)
{
    if (bits == 0) {
        if (r != a) {
            std::memmove(r, a, n * sizeof(uint32_t));
        }
        return 0;
    }
    uint32_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = a[i];
        r[i] = (w << bits) | carry;
        carry = w >> (32 - bits);
    }
    return carry;
}

uint32_t shr(uint32_t* r, const uint32_t* a, uint32_t n, unsigned bits)
{
    if (bits == 0) {
        if (r != a) {
            std::memmove(r, a, n * sizeof(uint32_t));
        }
        return 0;
    }
    uint32_t carry = 0;
    for (uint32_t i = n; i > 0; --i) {
        uint32_t w = a[i - 1];
        r[i - 1] = (w >> bits) | carry;
        carry = w << (32 - bits);
    }
    return carry;
}

uint32_t add(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn)
{
    uint64_t carry = 0;
    uint32_t i = 0;
    for (; i < bn; ++i) {
        carry += static_cast<uint64_t>(a[i]) + b[i];
        r[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    for (; i < an; ++i) {
        carry += a[i];
        r[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t sub(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn)
{
    uint32_t borrow = 0;
    uint32_t i = 0;
    for (; i < bn; ++i) {
        uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    for (; i < an; ++i) {
        uint64_t d = static_cast<uint64_t>(a[i]) - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

uint32_t mulsub(uint32_t* r, const uint32_t* a, uint32_t n, uint32_t w)
{
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t p = static_cast<uint64_t>(a[i]) * w + carry;
        carry = p >> 32;
        uint64_t d = static_cast<uint64_t>(r[i]) - static_cast<uint32_t>(p) - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return static_cast<uint32_t>(carry + borrow);
}

uint32_t muladd(uint32_t* r, const uint32_t* a, uint32_t n, uint32_t w)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        carry += static_cast<uint64_t>(a[i]) * w + r[i];
        r[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

void mul(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn)
{
    std::memset(r, 0, (an + bn) * sizeof(uint32_t));
    for (uint32_t j = 0; j < bn; ++j) {
        r[j + an] = muladd(r + j, a, an, b[j]);
    }
}

void divmod(uint32_t* q, uint32_t* rem, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn,
            uint32_t* scratch)
{
    if (bn == 1) {
        uint64_t r = 0;
        for (uint32_t i = an; i > 0; --i) {
            uint64_t cur = (r << 32) | a[i - 1];
            uint32_t qw = static_cast<uint32_t>(cur / b[0]);
            r = cur - static_cast<uint64_t>(qw) * b[0];
            if (q != nullptr) {
                q[i - 1] = qw;
            }
        }
        if (rem != nullptr) {
            rem[0] = static_cast<uint32_t>(r);
        }
        return;
    }
    // Normalise so that the divisor's top bit is set.
    unsigned s = static_cast<unsigned>(__builtin_clz(b[bn - 1]));
    uint32_t* vn = scratch;
    uint32_t* un = scratch + bn;
    shl(vn, b, bn, s);
    un[an] = shl(un, a, an, s);
    const uint64_t v1 = vn[bn - 1];
    const uint64_t v2 = vn[bn - 2];
    for (uint32_t jj = an - bn + 1; jj > 0; --jj) {
        uint32_t j = jj - 1;
        uint64_t num = (static_cast<uint64_t>(un[j + bn]) << 32) | un[j + bn - 1];
        uint64_t qhat = num / v1;
        uint64_t rhat = num - qhat * v1;
        while (qhat > 0xFFFFFFFFull || qhat * v2 > ((rhat << 32) | un[j + bn - 2])) {
            --qhat;
            rhat += v1;
            if (rhat > 0xFFFFFFFFull) {
                break;
            }
        }
        uint32_t borrow = mulsub(un + j, vn, bn, static_cast<uint32_t>(qhat));
        uint32_t top = un[j + bn];
        un[j + bn] = top - borrow;
        if (top < borrow) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            uint32_t c = add(un + j, un + j, bn, vn, bn);
            un[j + bn] += c;
        }
        if (q != nullptr) {
            q[j] = static_cast<uint32_t>(qhat);
        }
    }
    if (rem != nullptr) {
        shr(rem, un, bn, s);
        if (s != 0) {
            rem[bn - 1] |= un[bn] << (32 - s);
        }
    }
}

void modInPlace(uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn, uint32_t* scratch)
{
    uint32_t len = effLen(a, an);
    if (len < bn || cmp(a, len, b, bn) < 0) {
        return;
    }
    uint32_t* rem = scratch + len + bn + 1;
    divmod(nullptr, rem, a, len, b, bn, scratch);
    std::memcpy(a, rem, bn * sizeof(uint32_t));
    std::memset(a + bn, 0, (an - bn) * sizeof(uint32_t));
}

uint32_t montInverseWord(uint32_t m0)
{
    uint32_t inv = m0; // correct to 3 bits for odd m0
    for (int i = 0; i < 5; ++i) {
        inv *= 2u - m0 * inv;
    }
    return 0u - inv;
}

// ---------------------------------------------------------------------------
// Montgomery products, column by column (product scanning, with the reduction
// interleaved): column k sums the double-width products a[i] b[k - i] and
// u[i] m[k - i] in an accumulator three words wide, so nothing is stored between
// them. For k < n, u[k] = -(the column's low word) / m mod 2^w, and adding
// u[k] m[0] clears that word; columns n..2n-1 give the result. A squaring computes
// each cross product a[i] a[j] (i < j) once and doubles it. The products that do
// not wait for u[k - 1] are summed first, in an accumulator of their own, so that
// they overlap the computation of u[k - 1]. The same code serves 32-bit words (the
// curves) and 64-bit limbs with 128-bit products (exponentiation); the sizes used
// most are unrolled completely.
namespace {

using u128 = unsigned __int128;

template <typename Word>
struct Acc;

// Three 64-bit limbs.
template <>
struct Acc<uint64_t> {
    uint64_t c0 = 0, c1 = 0, c2 = 0;

    __attribute__((always_inline)) void mac(uint64_t x, uint64_t y)
    {
        const u128 p = static_cast<u128>(x) * y;
        const u128 s = ((static_cast<u128>(c1) << 64) | c0) + p;
        c2 += s < p;
        c0 = static_cast<uint64_t>(s);
        c1 = static_cast<uint64_t>(s >> 64);
    }
    __attribute__((always_inline)) void add(const Acc& b)
    {
        const u128 y = (static_cast<u128>(b.c1) << 64) | b.c0;
        const u128 s = ((static_cast<u128>(c1) << 64) | c0) + y;
        c2 += b.c2 + (s < y);
        c0 = static_cast<uint64_t>(s);
        c1 = static_cast<uint64_t>(s >> 64);
    }
    __attribute__((always_inline)) void twice()
    {
        c2 = (c2 << 1) | (c1 >> 63);
        c1 = (c1 << 1) | (c0 >> 63);
        c0 <<= 1;
    }
    __attribute__((always_inline)) uint64_t low() const { return c0; }
    // Returns the low limb and moves the accumulator down by one limb.
    __attribute__((always_inline)) uint64_t next()
    {
        const uint64_t w = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return w;
    }
};

// 32-bit words: the three words fit one 128-bit integer.
template <>
struct Acc<uint32_t> {
    u128 v = 0;

    __attribute__((always_inline)) void mac(uint32_t x, uint32_t y) { v += static_cast<uint64_t>(x) * y; }
    __attribute__((always_inline)) void add(const Acc& b) { v += b.v; }
    __attribute__((always_inline)) void twice() { v <<= 1; }
    __attribute__((always_inline)) uint32_t low() const { return static_cast<uint32_t>(v); }
    __attribute__((always_inline)) uint32_t next()
    {
        const uint32_t w = static_cast<uint32_t>(v);
        v >>= 32;
        return w;
    }
};

template <typename Word>
using Wide = std::conditional_t<sizeof(Word) == 8, u128, uint64_t>;

// The result res (n words and a carry) is below 2m: r = res - m when that is not
// negative, else res, chosen by mask. d holds n words.
template <typename Word>
inline __attribute__((always_inline)) void subtractOnce(Word* r, const Word* res, Word carry, const Word* m, int n,
                                                        Word* d)
{
    constexpr int kBits = 8 * sizeof(Word);
    Word borrow = 0;
    for (int i = 0; i < n; ++i) {
        const Wide<Word> diff = static_cast<Wide<Word>>(res[i]) - m[i] - borrow;
        d[i] = static_cast<Word>(diff);
        borrow = static_cast<Word>(diff >> kBits) & 1;
    }
    const Word useDifference = static_cast<Word>(0) - (carry | (borrow ^ 1));
    for (int i = 0; i < n; ++i) r[i] = (d[i] & useDifference) | (res[i] & ~useDifference);
}

// Column k < n: the column's products (in col) and the reduction step that sets
// u[k]. Columns k >= n: the result word.
template <typename Word>
inline __attribute__((always_inline)) void lowColumn(Acc<Word>& acc, Acc<Word>& col, Word* u, const Word* m, int k,
                                                     Word mp)
{
    acc.add(col);
    if (k > 0) acc.mac(u[k - 1], m[1]);
    u[k] = static_cast<Word>(acc.low() * mp);
    acc.mac(u[k], m[0]); // the low word becomes zero
    acc.next();
}

// r = a b R^-1 mod m (or a^2 R^-1 with Square, b unused) over N words, R = 2^(w N),
// for a, b < m, unrolled completely. r may alias a or b.
template <typename Word, int N, bool Square>
void montgomeryFixed(Word* r, const Word* a, const Word* b, const Word* m, Word mp)
{
    Word u[N], res[N];
    Acc<Word> acc;
#pragma GCC unroll 64
    for (int k = 0; k < 2 * N; ++k) {
        Acc<Word> col;
        if (k < 2 * N - 1) {
            const int lo = k < N ? 0 : k - N + 1;
            if (Square) {
                const int last = (k % 2 == 0) ? k / 2 - 1 : k / 2; // i < k - i
#pragma GCC unroll 64
                for (int i = lo; i <= last; ++i) col.mac(a[i], a[k - i]);
                col.twice();
                if (k % 2 == 0) col.mac(a[k / 2], a[k / 2]);
            } else {
                const int hi = k < N ? k : N - 1;
#pragma GCC unroll 64
                for (int i = lo; i <= hi; ++i) col.mac(a[i], b[k - i]);
            }
        }
        if (k < N) {
#pragma GCC unroll 64
            for (int i = 0; i + 1 < k; ++i) col.mac(u[i], m[k - i]);
            lowColumn(acc, col, u, m, k, mp);
        } else {
#pragma GCC unroll 64
            for (int i = k - N + 1; i < N; ++i) col.mac(u[i], m[k - i]);
            acc.add(col);
            res[k - N] = acc.next();
        }
    }
    subtractOnce(r, res, acc.low(), m, N, u);
}

// The same steps as plain loops, for any size; t holds 2 n words.
template <typename Word, bool Square>
void montgomeryAny(Word* r, const Word* a, const Word* b, const Word* m, int n, Word mp, Word* t)
{
    Word* u = t;
    Word* res = t + n;
    Acc<Word> acc;
    for (int k = 0; k < 2 * n; ++k) {
        Acc<Word> col;
        if (k < 2 * n - 1) {
            const int lo = k < n ? 0 : k - n + 1;
            if (Square) {
                const int last = (k % 2 == 0) ? k / 2 - 1 : k / 2;
                for (int i = lo; i <= last; ++i) col.mac(a[i], a[k - i]);
                col.twice();
                if (k % 2 == 0) col.mac(a[k / 2], a[k / 2]);
            } else {
                const int hi = k < n ? k : n - 1;
                for (int i = lo; i <= hi; ++i) col.mac(a[i], b[k - i]);
            }
        }
        if (k < n) {
            for (int i = 0; i + 1 < k; ++i) col.mac(u[i], m[k - i]);
            lowColumn(acc, col, u, m, k, mp);
        } else {
            for (int i = k - n + 1; i < n; ++i) col.mac(u[i], m[k - i]);
            acc.add(col);
            res[k - n] = acc.next();
        }
    }
    subtractOnce(r, res, acc.low(), m, n, u);
}

} // namespace

void montMul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n, uint32_t mpw,
             uint32_t* t)
{
    switch (n) {
    case 5: montgomeryFixed<uint32_t, 5, false>(r, a, b, m, mpw); break;
    case 6: montgomeryFixed<uint32_t, 6, false>(r, a, b, m, mpw); break;
    default: montgomeryAny<uint32_t, false>(r, a, b, m, static_cast<int>(n), mpw, t); break;
    }
}

void montSqr(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n, uint32_t mpw, uint32_t* t)
{
    switch (n) {
    case 5: montgomeryFixed<uint32_t, 5, true>(r, a, a, m, mpw); break;
    case 6: montgomeryFixed<uint32_t, 6, true>(r, a, a, m, mpw); break;
    default: montgomeryAny<uint32_t, true>(r, a, a, m, static_cast<int>(n), mpw, t); break;
    }
}

void montMul64(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint32_t n, uint64_t mp,
               uint64_t* t)
{
    switch (n) {
    case 3: montgomeryFixed<uint64_t, 3, false>(r, a, b, m, mp); break;
    case 8: montgomeryFixed<uint64_t, 8, false>(r, a, b, m, mp); break;
    case 16: montgomeryFixed<uint64_t, 16, false>(r, a, b, m, mp); break;
    default: montgomeryAny<uint64_t, false>(r, a, b, m, static_cast<int>(n), mp, t); break;
    }
}

void montSqr64(uint64_t* r, const uint64_t* a, const uint64_t* m, uint32_t n, uint64_t mp, uint64_t* t)
{
    switch (n) {
    case 3: montgomeryFixed<uint64_t, 3, true>(r, a, a, m, mp); break;
    case 8: montgomeryFixed<uint64_t, 8, true>(r, a, a, m, mp); break;
    case 16: montgomeryFixed<uint64_t, 16, true>(r, a, a, m, mp); break;
    default: montgomeryAny<uint64_t, true>(r, a, a, m, static_cast<int>(n), mp, t); break;
    }
}

uint64_t montInverse64(uint64_t m0)
{
    uint64_t inv = m0;
    for (int i = 0; i < 6; ++i) {
        inv *= 2u - m0 * inv;
    }
    return 0u - inv;
}

void toLimbs(uint64_t* dst, const uint32_t* src, uint32_t n32, uint32_t n64)
{
    for (uint32_t i = 0; i < n64; ++i) {
        uint64_t lo = 2 * i < n32 ? src[2 * i] : 0;
        uint64_t hi = 2 * i + 1 < n32 ? src[2 * i + 1] : 0;
        dst[i] = lo | (hi << 32);
    }
}

void fromLimbs(uint32_t* dst, const uint64_t* src, uint32_t n32)
{
    for (uint32_t i = 0; i < n32; ++i) {
        dst[i] = static_cast<uint32_t>(src[i / 2] >> (32 * (i % 2)));
    }
}

} // namespace zdbn
