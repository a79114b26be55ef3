#include "DoZA/ZidiruDido/base/ECC.h"

#include "DoZA/ZidiruDido/base/BNWords.h"
#include "DoZA/ZidiruDido/base/ConstantTime.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace zdpk;

namespace {

constexpr uint32_t W = VDRM_ECC_WORDS;
constexpr uint32_t kWindow = 4;
constexpr uint32_t kTable = 1u << (kWindow - 1); // odd multiples 1P..15P

// Field arithmetic modulo p over n words (32-bit words, or 64-bit limbs for the
// secret-scalar multiplication), values in Montgomery form.
template <typename Word>
struct FieldOf {
    const Word* p = nullptr;
    uint32_t n = 0;     // words (or limbs) of p
    uint32_t words = 0; // 32-bit words of p
    Word mpw = 0;
    Word r2[W] = {};
    Word one[W] = {};   // plain 1 (for leaving Montgomery form)
    Word oneM[W] = {};  // 1 in Montgomery form
    Word t[2 * W] = {}; // scratch of the products
    Word limbs[W] = {}; // p, when held here
};
using Field = FieldOf<uint32_t>;
using Field64 = FieldOf<uint64_t>;

struct JP {
    uint32_t X[W];
    uint32_t Y[W];
    uint32_t Z[W];
    uint32_t Z2[W];
    uint32_t Z3[W];
    bool inf;
};

template <typename Word>
using Wide = std::conditional_t<sizeof(Word) == 8, unsigned __int128, uint64_t>;

template <typename Word>
inline Word addWords(Word* r, const Word* a, const Word* b, uint32_t n)
{
    Word carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Wide<Word> s = static_cast<Wide<Word>>(a[i]) + b[i] + carry;
        r[i] = static_cast<Word>(s);
        carry = static_cast<Word>(s >> (8 * sizeof(Word)));
    }
    return carry;
}

template <typename Word>
inline Word subWords(Word* r, const Word* a, const Word* b, uint32_t n)
{
    Word borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Wide<Word> d = static_cast<Wide<Word>>(a[i]) - b[i] - borrow;
        r[i] = static_cast<Word>(d);
        borrow = static_cast<Word>(d >> (8 * sizeof(Word))) & 1u;
    }
    return borrow;
}

template <typename Word>
inline void fmul(FieldOf<Word>& f, Word* r, const Word* a, const Word* b)
{
    if constexpr (sizeof(Word) == 4) {
        zdbn::montMul(r, a, b, f.p, f.n, f.mpw, f.t);
    } else {
        zdbn::montMul64(r, a, b, f.p, f.n, f.mpw, f.t);
    }
}

template <typename Word>
inline void fsqr(FieldOf<Word>& f, Word* r, const Word* a)
{
    if constexpr (sizeof(Word) == 4) {
        zdbn::montSqr(r, a, f.p, f.n, f.mpw, f.t);
    } else {
        zdbn::montSqr64(r, a, f.p, f.n, f.mpw, f.t);
    }
}

// Additions that decide by mask, never by branch, for the secret-scalar
// multiplication. N, when not 0, is the field's size known when compiling (the
// loops unroll).
template <uint32_t N = 0, typename Word>
inline void fadd(const FieldOf<Word>& f, Word* r, const Word* a, const Word* b)
{
    const uint32_t n = N != 0 ? N : f.n;
    Word d[W];
    const Word carry = addWords(r, a, b, n);
    const Word borrow = subWords(d, r, f.p, n);
    zdct::copyIf(r, d, n, zdct::mask<Word>(carry | (borrow ^ 1u)));
}

template <uint32_t N = 0, typename Word>
inline void fsub(const FieldOf<Word>& f, Word* r, const Word* a, const Word* b)
{
    const uint32_t n = N != 0 ? N : f.n;
    Word d[W];
    const Word borrow = subWords(r, a, b, n);
    addWords(d, r, f.p, n);
    zdct::copyIf(r, d, n, zdct::mask<Word>(borrow));
}

template <typename Word>
inline bool fzero(const FieldOf<Word>& f, const Word* a)
{
    return zdct::isZeroWords(a, f.n) != 0;
}

template <typename Word>
inline void fcopy(const FieldOf<Word>& f, Word* r, const Word* a)
{
    std::memmove(r, a, f.n * sizeof(Word));
}

// The public paths (the joint multiplication of a verification, the Jacobian steps)
// run on 32-bit words with additions that may branch, as fast as they come; the
// templates above, which decide by mask, serve the secret-scalar multiplication.
inline void fadd(const Field& f, uint32_t* r, const uint32_t* a, const uint32_t* b)
{
    uint32_t c = zdbn::add(r, a, f.n, b, f.n);
    if (c != 0 || zdbn::cmp(r, f.n, f.p, f.n) >= 0) {
        zdbn::sub(r, r, f.n, f.p, f.n);
    }
}

inline void fsub(const Field& f, uint32_t* r, const uint32_t* a, const uint32_t* b)
{
    if (zdbn::sub(r, a, f.n, b, f.n) != 0) {
        zdbn::add(r, r, f.n, f.p, f.n);
    }
}

void fneg(const Field& f, uint32_t* r, const uint32_t* a)
{
    if (fzero(f, a)) {
        std::memset(r, 0, f.n * sizeof(uint32_t));
    } else {
        zdbn::sub(r, f.p, f.n, a, f.n);
    }
}

void fhalf(const Field& f, uint32_t* r, const uint32_t* a)
{
    uint32_t tmp[W + 1];
    std::memcpy(tmp, a, f.n * sizeof(uint32_t));
    tmp[f.n] = 0;
    if (tmp[0] & 1u) {
        tmp[f.n] = zdbn::add(tmp, tmp, f.n, f.p, f.n);
    }
    zdbn::shr(tmp, tmp, f.n + 1, 1);
    std::memcpy(r, tmp, f.n * sizeof(uint32_t));
}

// Loads a non-negative number reduced modulo p into n words.
bool load(const Field& f, uint32_t* out, const BN* v)
{
    uint32_t vl = zdbn::effLen(v->words, v->length);
    std::memset(out, 0, f.n * sizeof(uint32_t));
    if (zdbn::cmp(v->words, vl, f.p, f.n) < 0) {
        std::memcpy(out, v->words, vl * sizeof(uint32_t));
        return true;
    }
    uint32_t* s = static_cast<uint32_t*>(std::calloc(vl + 2 * f.n + 1, sizeof(uint32_t)));
    if (s == nullptr) {
        return false;
    }
    zdbn::divmod(nullptr, out, v->words, vl, f.p, f.n, s);
    std::free(s);
    return true;
}

// Stores a field element with the field's length (zero top words kept: the value
// may be secret).
template <typename Word>
void storeNum(const FieldOf<Word>& f, BN* dst, const Word* w)
{
    if constexpr (sizeof(Word) == 4) {
        std::memcpy(dst->words, w, f.n * sizeof(uint32_t));
    } else {
        zdbn::fromLimbs(dst->words, w, f.words);
    }
    dst->length = f.words;
    dst->sign = 0;
}

bool setupField(Field& f, const MONT* mont)
{
    f.n = zdbn::effLen(mont->m->words, mont->m->length);
    if (f.n == 0 || f.n > W) {
        return false;
    }
    f.words = f.n;
    f.p = mont->m->words;
    f.mpw = mont->mpw;
    std::memset(f.r2, 0, sizeof(f.r2));
    uint32_t rl = zdbn::effLen(mont->R2->words, mont->R2->length);
    std::memcpy(f.r2, mont->R2->words, rl * sizeof(uint32_t));
    std::memset(f.one, 0, sizeof(f.one));
    f.one[0] = 1;
    fmul(f, f.oneM, f.one, f.r2);
    return true;
}

// Loads a point record (already in Montgomery form) as a Jacobian point.
bool loadJ(const Field& f, JP& j, const ECC_POINT* p)
{
    j.inf = p->infinity != 0 || VDRM_CHECK_EC_POINT_ZERO(p) != 0;
    return load(f, j.X, &p->x) && load(f, j.Y, &p->y) && load(f, j.Z, &p->z) && load(f, j.Z2, &p->z2) &&
           load(f, j.Z3, &p->z3);
}

void storeJ(const Field& f, ECC_POINT* p, const JP& j)
{
    p->infinity = j.inf ? 1 : 0;
    storeNum(f, &p->x, j.X);
    storeNum(f, &p->y, j.Y);
    storeNum(f, &p->z, j.Z);
    storeNum(f, &p->z2, j.Z2);
    storeNum(f, &p->z3, j.Z3);
}

void setInf(JP& j)
{
    std::memset(&j, 0, sizeof(j));
    j.inf = true;
}

// Chudnovsky-Jacobian doubling.
void dblJc(Field& f, JP& r, const JP& p, const uint32_t* aM)
{
    if (p.inf || fzero(f, p.Y)) {
        setInf(r);
        return;
    }
    uint32_t xx[W], yy[W], m[W], s[W], t[W], z4[W];
    fsqr(f, xx, p.X);
    fsqr(f, yy, p.Y);
    fsqr(f, z4, p.Z2);
    fmul(f, t, aM, z4);
    fadd(f, m, xx, xx);
    fadd(f, m, m, xx);
    fadd(f, m, m, t); // M = 3X^2 + a Z^4
    fmul(f, s, p.X, yy);
    fadd(f, s, s, s);
    fadd(f, s, s, s); // S = 4 X Y^2
    uint32_t z[W];
    fmul(f, z, p.Y, p.Z);
    fadd(f, z, z, z); // Z' = 2 Y Z
    fsqr(f, t, yy);
    fadd(f, t, t, t);
    fadd(f, t, t, t);
    fadd(f, t, t, t); // 8 Y^4
    uint32_t x[W];
    fsqr(f, x, m);
    fsub(f, x, x, s);
    fsub(f, x, x, s); // X' = M^2 - 2S
    fsub(f, s, s, x);
    fmul(f, s, m, s);
    fsub(f, r.Y, s, t); // Y' = M (S - X') - 8 Y^4
    fcopy(f, r.X, x);
    fcopy(f, r.Z, z);
    fsqr(f, r.Z2, z);
    fmul(f, r.Z3, r.Z2, z);
    r.inf = false;
}

// Chudnovsky-Jacobian addition; returns kErrInfinity when the sum is the point at infinity.
int32_t addJc(Field& f, JP& r, const JP& p1, const JP& p2, const uint32_t* aM)
{
    if (p1.inf) {
        if (&r != &p2) r = p2;
        return p2.inf ? kErrInfinity : kOk;
    }
    if (p2.inf) {
        if (&r != &p1) r = p1;
        return kOk;
    }
    uint32_t u1[W], u2[W], s1[W], s2[W], h[W], rr[W];
    fmul(f, u1, p1.X, p2.Z2);
    fmul(f, u2, p2.X, p1.Z2);
    fmul(f, s1, p1.Y, p2.Z3);
    fmul(f, s2, p2.Y, p1.Z3);
    fsub(f, h, u2, u1);
    fsub(f, rr, s2, s1);
    if (fzero(f, h)) {
        if (fzero(f, rr)) {
            JP tmp = p1;
            dblJc(f, r, tmp, aM);
            return r.inf ? kErrInfinity : kOk;
        }
        setInf(r);
        return kErrInfinity;
    }
    uint32_t hh[W], hhh[W], v[W], x3[W], y3[W], z3[W];
    fsqr(f, hh, h);
    fmul(f, hhh, hh, h);
    fmul(f, v, u1, hh);
    fsqr(f, x3, rr);
    fsub(f, x3, x3, hhh);
    fsub(f, x3, x3, v);
    fsub(f, x3, x3, v); // X3 = R^2 - H^3 - 2 U1 H^2
    fsub(f, y3, v, x3);
    fmul(f, y3, rr, y3);
    fmul(f, s1, s1, hhh);
    fsub(f, y3, y3, s1); // Y3 = R (U1 H^2 - X3) - S1 H^3
    fmul(f, z3, p1.Z, p2.Z);
    fmul(f, z3, z3, h); // Z3 = Z1 Z2 H
    fcopy(f, r.X, x3);
    fcopy(f, r.Y, y3);
    fcopy(f, r.Z, z3);
    fsqr(f, r.Z2, z3);
    fmul(f, r.Z3, r.Z2, z3);
    r.inf = false;
    return kOk;
}

// Modified Jacobian doubling: (X, 2Y, Z, a Z^4).
void dblJm(Field& f, JP& r, const JP& p)
{
    if (p.inf || fzero(f, p.Y)) {
        setInf(r);
        return;
    }
    uint32_t xx[W], m[W], t[W], s[W], u[W], x[W];
    fsqr(f, xx, p.X);
    fadd(f, m, xx, xx);
    fadd(f, m, m, xx);
    fadd(f, m, m, p.Z2); // M = 3 X^2 + a Z^4
    fsqr(f, t, p.Y);     // (2Y)^2 = 4 Y^2
    fmul(f, s, p.X, t);  // S = 4 X Y^2
    fsqr(f, u, t);       // 16 Y^4
    fsqr(f, x, m);
    fsub(f, x, x, s);
    fsub(f, x, x, s);       // X' = M^2 - 2S
    fmul(f, r.Z, p.Y, p.Z); // Z' = 2 Y Z
    fmul(f, r.Z2, u, p.Z2); // a Z'^4 = 16 Y^4 a Z^4
    fsub(f, s, s, x);
    fmul(f, s, m, s);
    fadd(f, s, s, s);
    fsub(f, r.Y, s, u); // 2Y' = 2 M (S - X') - 16 Y^4
    fcopy(f, r.X, x);
    r.inf = false;
}

void jc2jm(Field& f, JP& p, const uint32_t* aM)
{
    if (p.inf) return;
    fadd(f, p.Y, p.Y, p.Y);
    uint32_t z4[W];
    fsqr(f, z4, p.Z2);
    fmul(f, p.Z2, aM, z4);
}

void jm2jc(Field& f, JP& p)
{
    if (p.inf) return;
    fhalf(f, p.Y, p.Y);
    fsqr(f, p.Z2, p.Z);
    fmul(f, p.Z3, p.Z2, p.Z);
}

// Width-5 non-adjacent form: odd digits of magnitude at most 15, least significant
// first. out needs bits + 2 entries. Returns the number of digits or -1.
int32_t wnaf(const BN* k, int8_t* out)
{
    uint32_t kl = zdbn::effLen(k->words, k->length);
    uint32_t* w = static_cast<uint32_t*>(std::calloc(kl + 2, sizeof(uint32_t)));
    if (w == nullptr) {
        return -1;
    }
    std::memcpy(w, k->words, kl * sizeof(uint32_t));
    uint32_t n = kl + 1;
    int32_t count = 0;
    const uint32_t modulus = 2u << kWindow; // 32
    while (zdbn::effLen(w, n) != 0) {
        int32_t d = 0;
        if (w[0] & 1u) {
            d = static_cast<int32_t>(w[0] & (modulus - 1));
            if (d >= static_cast<int32_t>(modulus / 2)) {
                d -= static_cast<int32_t>(modulus);
            }
            uint32_t dw = static_cast<uint32_t>(d < 0 ? -d : d);
            if (d > 0) {
                zdbn::sub(w, w, n, &dw, 1);
            } else {
                zdbn::add(w, w, n, &dw, 1);
            }
        }
        out[count++] = static_cast<int8_t>(d);
        zdbn::shr(w, w, n, 1);
    }
    std::free(w);
    return count;
}

// Working state of one scalar multiplication.
struct EcWork {
    MONT* mont = nullptr;
    Field f;
    uint32_t aM[W] = {};
    ~EcWork() { VDRM_MONT_Free(mont); }
};

int32_t prepare(EcWork& w, const CURVE_CTX* curve)
{
    w.mont = VDRM_MONT_Init(W);
    if (w.mont == nullptr) {
        return kErrMemory;
    }
    int32_t rc = VDRM_MONT_Set(w.mont, &curve->p);
    if (rc != kOk) {
        return rc;
    }
    if (!setupField(w.f, w.mont)) {
        return kErrInvalid;
    }
    uint32_t a[W];
    if (!load(w.f, a, &curve->a)) {
        return kErrMemory;
    }
    fmul(w.f, w.aM, a, w.f.r2);
    return kOk;
}

// Converts an affine point record into a Jacobian point in Montgomery form (Z = 1).
int32_t toJacobian(Field& f, JP& j, const ECC_POINT* p)
{
    if (p->infinity != 0 || VDRM_CHECK_EC_POINT_ZERO(p) != 0) {
        setInf(j);
        return kOk;
    }
    if (!load(f, j.X, &p->x) || !load(f, j.Y, &p->y)) {
        return kErrMemory;
    }
    fmul(f, j.X, j.X, f.r2);
    fmul(f, j.Y, j.Y, f.r2);
    fcopy(f, j.Z, f.oneM);
    fcopy(f, j.Z2, f.oneM);
    fcopy(f, j.Z3, f.oneM);
    j.inf = false;
    return kOk;
}

void buildTable(Field& f, JP* table, const JP& p, const uint32_t* aM)
{
    table[0] = p;
    JP twice;
    dblJc(f, twice, p, aM);
    for (uint32_t i = 1; i < kTable; ++i) {
        addJc(f, table[i], table[i - 1], twice, aM);
    }
}

// acc (modified Jacobian) += d * P from the table of odd multiples.
void addDigit(Field& f, JP& acc, const JP* table, int32_t d, const uint32_t* aM)
{
    JP t = table[(d < 0 ? -d : d) / 2];
    if (d < 0) {
        fneg(f, t.Y, t.Y);
    }
    jm2jc(f, acc);
    addJc(f, acc, acc, t, aM); // the point at infinity stays a valid accumulator
    jc2jm(f, acc, aM);
}

// Clears every number of the record and sets its infinity flag.
void clearPoint(ECC_POINT* r, uint32_t infinity)
{
    VDRM_BN_Clr(&r->x);
    VDRM_BN_Clr(&r->y);
    VDRM_BN_Clr(&r->z);
    VDRM_BN_Clr(&r->z2);
    VDRM_BN_Clr(&r->z3);
    r->infinity = infinity;
}

// Clears the record to the point at infinity.
int32_t storeInfinity(ECC_POINT* r)
{
    clearPoint(r, 1);
    return kErrInfinity;
}

// Writes the affine form of the Jacobian point (X, Y, Z) (Montgomery form, Z not
// zero) into the record: x = X / Z^2, y = Y / Z^3, with Z^-1 = Z^(p-2) (p is prime;
// the exponent's bits are public, so the steps do not follow Z).
template <typename Word>
void storeAffine(FieldOf<Word>& f, ECC_POINT* r, const Word* X, const Word* Y, const Word* Z)
{
    constexpr uint32_t kBits = 8 * sizeof(Word);
    Word e[W], two[W] = {2};
    subWords(e, f.p, two, f.n);
    Word inv[W];
    fcopy(f, inv, f.oneM);
    for (uint32_t i = kBits * f.n; i > 0; --i) {
        uint32_t bit = i - 1;
        fsqr(f, inv, inv);
        if ((e[bit / kBits] >> (bit % kBits)) & 1u) {
            fmul(f, inv, inv, Z);
        }
    }
    Word inv2[W], inv3[W], x[W], y[W];
    fsqr(f, inv2, inv);
    fmul(f, inv3, inv2, inv);
    fmul(f, x, X, inv2);
    fmul(f, y, Y, inv3);
    fmul(f, x, x, f.one);
    fmul(f, y, y, f.one);
    storeNum(f, &r->x, x);
    storeNum(f, &r->y, y);
    VDRM_BN_Clr(&r->z);
    VDRM_BN_Clr(&r->z2);
    VDRM_BN_Clr(&r->z3);
    r->infinity = 0;
}

// Converts the accumulator (modified Jacobian, Montgomery form) to an affine record.
int32_t toAffine(Field& f, ECC_POINT* r, JP& acc)
{
    if (acc.inf || fzero(f, acc.Z)) {
        return storeInfinity(r);
    }
    jm2jc(f, acc);
    storeAffine(f, r, acc.X, acc.Y, acc.Z);
    return kOk;
}

// ---------------------------------------------------------------------------
// Multiplication by a secret scalar. Jacobian points with Z = 0 for the point at
// infinity; fixed 4-bit windows over the scalar's whole length, each window's
// multiple read from a table of 0P..15P by reading every entry; additions that
// settle their special cases (a point at infinity, two equal points) by mask, so
// that every window takes the same steps whatever the scalar.

constexpr uint32_t kFixedWindow = 4;
constexpr uint32_t kFixedEntries = 1u << kFixedWindow; // 0P .. 15P

struct CP {
    uint64_t X[W];
    uint64_t Y[W];
    uint64_t Z[W];
};

// The curve's field on 64-bit limbs (R = 2^(64 n)), its a, and whether a = -3.
struct FixedCurve {
    Field64 f;
    uint64_t aM[W] = {};
    bool aMinus3 = false; // public: the cheaper doubling
};

// A plain value below p (32-bit words) in the limbs' Montgomery form.
void toField64(Field64& g, uint64_t* out, const uint32_t* plain)
{
    zdbn::toLimbs(out, plain, g.words, g.n);
    fmul(g, out, out, g.r2);
}

// The 64-bit field of the 32-bit field f, and the curve's a (plain, below p).
void setupFixed(FixedCurve& c, const Field& f, const uint32_t* a)
{
    Field64& g = c.f;
    g.words = f.n;
    g.n = (f.n + 1) / 2;
    zdbn::toLimbs(g.limbs, f.p, f.n, g.n);
    g.p = g.limbs;
    g.mpw = zdbn::montInverse64(g.limbs[0]);
    // R^2 mod p = 2^(128 n) mod p.
    uint32_t big[4 * W + 1] = {}, rem[W], scratch[5 * W + 2];
    big[4 * g.n] = 1;
    zdbn::divmod(nullptr, rem, big, 4 * g.n + 1, f.p, f.n, scratch);
    zdbn::toLimbs(g.r2, rem, f.n, g.n);
    g.one[0] = 1;
    fmul(g, g.oneM, g.one, g.r2);
    toField64(g, c.aM, a);
    uint32_t minus3[W], three = 3;
    zdbn::sub(minus3, f.p, f.n, &three, 1);
    c.aMinus3 = zdbn::cmp(minus3, f.n, a, f.n) == 0;
}

// r = 2p (r may be p); Z = 0 stays Z = 0.
template <uint32_t N>
void dblFixed(FixedCurve& c, CP& r, const CP& p)
{
    Field64& f = c.f;
    uint64_t delta[W], gamma[W], beta[W], alpha[W], t[W], u[W];
    fsqr(f, delta, p.Z);
    fsqr(f, gamma, p.Y);
    fmul(f, beta, p.X, gamma);
    if (c.aMinus3) {
        fsub<N>(f, t, p.X, delta);
        fadd<N>(f, u, p.X, delta);
        fmul(f, alpha, t, u);
        fadd<N>(f, t, alpha, alpha);
        fadd<N>(f, alpha, t, alpha); // 3 (X - Z^2)(X + Z^2)
    } else {
        fsqr(f, t, p.X);
        fadd<N>(f, alpha, t, t);
        fadd<N>(f, alpha, alpha, t);
        fsqr(f, u, delta);
        fmul(f, u, u, c.aM);
        fadd<N>(f, alpha, alpha, u); // 3 X^2 + a Z^4
    }
    fadd<N>(f, t, p.Y, p.Z);
    fsqr(f, t, t);
    fsub<N>(f, t, t, gamma);
    fsub<N>(f, r.Z, t, delta); // 2 Y Z
    fadd<N>(f, beta, beta, beta);
    fadd<N>(f, beta, beta, beta); // S = 4 X Y^2
    fsqr(f, t, alpha);
    fsub<N>(f, t, t, beta);
    fsub<N>(f, r.X, t, beta); // alpha^2 - 2 S
    fsub<N>(f, u, beta, r.X);
    fmul(f, u, alpha, u);
    fsqr(f, t, gamma);
    fadd<N>(f, t, t, t);
    fadd<N>(f, t, t, t);
    fadd<N>(f, t, t, t);
    fsub<N>(f, r.Y, u, t); // alpha (S - X') - 8 Y^4
}

// r = p + q for any two points (r may be p or q): the sum's formulas, and by mask
// the doubling when p = q, q when p is at infinity, p when q is.
template <uint32_t N>
void addFixed(FixedCurve& c, CP& r, const CP& p, const CP& q)
{
    Field64& f = c.f;
    const uint32_t n = N != 0 ? N : f.n;
    uint64_t z1z1[W], z2z2[W], u1[W], u2[W], s1[W], s2[W], h[W], i[W], j[W], rr[W], v[W], t[W];
    CP sum, twice;
    fsqr(f, z1z1, p.Z);
    fsqr(f, z2z2, q.Z);
    fmul(f, u1, p.X, z2z2);
    fmul(f, u2, q.X, z1z1);
    fmul(f, s1, p.Y, q.Z);
    fmul(f, s1, s1, z2z2);
    fmul(f, s2, q.Y, p.Z);
    fmul(f, s2, s2, z1z1);
    fsub<N>(f, h, u2, u1);
    fsub<N>(f, rr, s2, s1);
    const uint64_t same = zdct::isZeroWords(h, n) & zdct::isZeroWords(rr, n);
    fadd<N>(f, i, h, h);
    fsqr(f, i, i); // (2H)^2
    fmul(f, j, h, i);
    fadd<N>(f, rr, rr, rr);
    fmul(f, v, u1, i);
    fsqr(f, t, rr);
    fsub<N>(f, t, t, j);
    fsub<N>(f, t, t, v);
    fsub<N>(f, sum.X, t, v); // r^2 - J - 2V
    fsub<N>(f, t, v, sum.X);
    fmul(f, t, rr, t);
    fmul(f, s1, s1, j);
    fadd<N>(f, s1, s1, s1);
    fsub<N>(f, sum.Y, t, s1); // r (V - X3) - 2 S1 J
    fadd<N>(f, t, p.Z, q.Z);
    fsqr(f, t, t);
    fsub<N>(f, t, t, z1z1);
    fsub<N>(f, t, t, z2z2);
    fmul(f, sum.Z, t, h); // 2 Z1 Z2 H; zero (infinity) for p = -q
    dblFixed<N>(c, twice, p);
    const uint64_t pInf = zdct::isZeroWords(p.Z, n);
    const uint64_t qInf = zdct::isZeroWords(q.Z, n);
    const uint64_t useTwice = zdct::mask<uint64_t>(same & ((pInf | qInf) ^ 1u));
    const uint64_t useQ = zdct::mask(pInf);
    const uint64_t useP = zdct::mask(qInf);
    uint64_t* sums[3] = {sum.X, sum.Y, sum.Z};
    const uint64_t* twos[3] = {twice.X, twice.Y, twice.Z};
    const uint64_t* ps[3] = {p.X, p.Y, p.Z};
    const uint64_t* qs[3] = {q.X, q.Y, q.Z};
    for (int k = 0; k < 3; ++k) {
        zdct::copyIf(sums[k], twos[k], n, useTwice);
        zdct::copyIf(sums[k], qs[k], n, useQ);
        zdct::copyIf(sums[k], ps[k], n, useP);
    }
    r = sum; // after every read of p and q, which r may be
}

// k P for the plain affine point (x, y) on the curve of c, the scalar secret; N as
// for fadd.
template <uint32_t N>
int32_t multiplyFixed(FixedCurve& c, ECC_POINT* r, const uint32_t* x, const uint32_t* y, const BN* k)
{
    Field64& f = c.f;
    const uint32_t n = N != 0 ? N : f.n;

    // The table of 0P .. 15P, entries of 3n limbs (X, Y, Z).
    uint64_t table[kFixedEntries * 3 * W];
    auto put = [&](uint32_t i, const CP& v) {
        std::memcpy(table + (3 * i) * n, v.X, n * sizeof(uint64_t));
        std::memcpy(table + (3 * i + 1) * n, v.Y, n * sizeof(uint64_t));
        std::memcpy(table + (3 * i + 2) * n, v.Z, n * sizeof(uint64_t));
    };
    auto get = [&](CP& v, const uint64_t* entry) {
        std::memcpy(v.X, entry, n * sizeof(uint64_t));
        std::memcpy(v.Y, entry + n, n * sizeof(uint64_t));
        std::memcpy(v.Z, entry + 2 * n, n * sizeof(uint64_t));
    };
    CP P, multiple, previous;
    toField64(f, P.X, x);
    toField64(f, P.Y, y);
    fcopy(f, P.Z, f.oneM);
    fcopy(f, multiple.X, f.oneM); // the point at infinity: any X and Y, Z = 0
    fcopy(f, multiple.Y, f.oneM);
    std::memset(multiple.Z, 0, sizeof(multiple.Z));
    put(0, multiple);
    put(1, P);
    for (uint32_t i = 2; i < kFixedEntries; ++i) {
        get(previous, table + 3 * (i % 2 == 0 ? i / 2 : i - 1) * n);
        if (i % 2 == 0) {
            dblFixed<N>(c, multiple, previous);
        } else {
            addFixed<N>(c, multiple, previous, P);
        }
        put(i, multiple);
    }

    // Windows from the top of the scalar's whole length.
    const uint32_t perWord = 32 / kFixedWindow;
    const uint32_t windows = perWord * k->length;
    auto digit = [&](uint32_t i) {
        return static_cast<uint64_t>((k->words[i / perWord] >> (kFixedWindow * (i % perWord))) & 0xFu);
    };
    CP acc;
    uint64_t entry[3 * W];
    get(acc, table); // the point at infinity
    for (uint32_t i = windows; i > 0; --i) {
        if (i != windows) {
            for (uint32_t d = 0; d < kFixedWindow; ++d) {
                dblFixed<N>(c, acc, acc);
            }
        }
        zdct::lookup<uint64_t>(entry, table, kFixedEntries, 3 * n, digit(i - 1));
        get(multiple, entry);
        addFixed<N>(c, acc, acc, multiple);
    }
    // Whether k P is the point at infinity is the caller's to know (the call fails).
    uint64_t infinity = zdct::isZeroWords(acc.Z, n);
    zdct::declassify(&infinity, sizeof(infinity));
    if (infinity != 0) {
        return storeInfinity(r);
    }
    storeAffine(f, r, acc.X, acc.Y, acc.Z);
    return kOk;
}

bool negative(const BN* v)
{
    return v->sign != 0 && zdbn::effLen(v->words, v->length) != 0;
}

} // namespace

void VDRM_ECC_Setup(ECC_POINT* point)
{
    std::memset(point, 0, sizeof(ECC_POINT));
    BN* nums[5] = {&point->x, &point->y, &point->z, &point->z2, &point->z3};
    for (uint32_t i = 0; i < 5; ++i) {
        nums[i]->capacity = W;
        nums[i]->words = point->store + i * W;
    }
}

ECC_POINT* VDRM_ECC_Init()
{
    ECC_POINT* p = static_cast<ECC_POINT*>(std::calloc(1, sizeof(ECC_POINT)));
    if (p != nullptr) {
        VDRM_ECC_Setup(p);
    }
    return p;
}

CURVE_CTX* VDRM_CURVE_Init()
{
    CURVE_CTX* c = static_cast<CURVE_CTX*>(std::calloc(1, sizeof(CURVE_CTX)));
    if (c == nullptr) {
        return nullptr;
    }
    BN* nums[5] = {&c->p, &c->a, &c->b, &c->n, &c->d};
    for (uint32_t i = 0; i < 5; ++i) {
        nums[i]->capacity = W;
        nums[i]->words = c->store + i * W;
    }
    VDRM_ECC_Setup(&c->G);
    VDRM_ECC_Setup(&c->Q);
    return c;
}

int32_t VDRM_ECC_Copy(ECC_POINT* dst, const ECC_POINT* src)
{
    if (dst == nullptr || src == nullptr) {
        return kErrNull;
    }
    if (dst == src) {
        return kOk;
    }
    int32_t rc = VDRM_BN_Copy(&dst->x, &src->x);
    if (rc == kOk) rc = VDRM_BN_Copy(&dst->y, &src->y);
    if (rc == kOk) rc = VDRM_BN_Copy(&dst->z, &src->z);
    if (rc == kOk) rc = VDRM_BN_Copy(&dst->z2, &src->z2);
    if (rc == kOk) rc = VDRM_BN_Copy(&dst->z3, &src->z3);
    dst->infinity = src->infinity;
    return rc;
}

int32_t VDRM_CHECK_EC_POINT_ZERO(const ECC_POINT* point)
{
    return (zdbn::effLen(point->x.words, point->x.length) == 0 || zdbn::effLen(point->y.words, point->y.length) == 0)
               ? 1
               : 0;
}

int32_t VDRM_CTX_EC_Add(const CURVE_CTX* curve, ECC_POINT* r, const ECC_POINT* p1, const ECC_POINT* p2)
{
    if (curve == nullptr || r == nullptr || p1 == nullptr || p2 == nullptr) {
        return kErrNull;
    }
    if (p1->infinity != 0 || VDRM_CHECK_EC_POINT_ZERO(p1)) {
        return VDRM_ECC_Copy(r, p2);
    }
    if (p2->infinity != 0 || VDRM_CHECK_EC_POINT_ZERO(p2)) {
        return VDRM_ECC_Copy(r, p1);
    }
    const uint32_t cap = 2 * W + 2;
    BN_Numbers w(6, cap);
    if (!w.ok()) {
        return kErrMemory;
    }
    BN *lam = w[0], *num = w[1], *den = w[2], *t = w[3], *x3 = w[4], *y3 = w[5];
    const BN* p = &curve->p;
    int32_t rc = kOk;
    bool infinity = false;
    if (VDRM_BN_Cmp(&p1->x, &p2->x) == 0) {
        if (VDRM_BN_Cmp(&p1->y, &p2->y) != 0) {
            infinity = true;
        } else {
            // Tangent slope (3x^2 + a) / (2y).
            rc = VDRM_BN_ModMul(num, &p1->x, &p1->x, p);
            if (rc == kOk) rc = VDRM_BN_ModAdd(t, num, num, p);
            if (rc == kOk) rc = VDRM_BN_ModAdd(num, t, num, p);
            if (rc == kOk) rc = VDRM_BN_ModAdd(num, num, &curve->a, p);
            if (rc == kOk) rc = VDRM_BN_ModAdd(den, &p1->y, &p1->y, p);
            if (rc == kOk && den->length == 0) infinity = true;
        }
    } else {
        rc = VDRM_BN_ModSub(num, &p2->y, &p1->y, p);
        if (rc == kOk) rc = VDRM_BN_ModSub(den, &p2->x, &p1->x, p);
    }
    if (rc == kOk && !infinity) {
        rc = VDRM_BN_ModInv(t, den, p);
        if (rc == kOk) rc = VDRM_BN_ModMul(lam, num, t, p);
        if (rc == kOk) rc = VDRM_BN_ModMul(x3, lam, lam, p);
        if (rc == kOk) rc = VDRM_BN_ModSub(x3, x3, &p1->x, p);
        if (rc == kOk) rc = VDRM_BN_ModSub(x3, x3, &p2->x, p);
        if (rc == kOk) rc = VDRM_BN_ModSub(t, &p1->x, x3, p);
        if (rc == kOk) rc = VDRM_BN_ModMul(y3, lam, t, p);
        if (rc == kOk) rc = VDRM_BN_ModSub(y3, y3, &p1->y, p);
        if (rc == kOk) rc = VDRM_BN_Copy(&r->x, x3);
        if (rc == kOk) rc = VDRM_BN_Copy(&r->y, y3);
        if (rc == kOk) {
            VDRM_BN_Clr(&r->z);
            VDRM_BN_Clr(&r->z2);
            VDRM_BN_Clr(&r->z3);
            r->infinity = 0;
        }
    }
    if (rc == kOk && infinity) {
        clearPoint(r, 0); // zero coordinates, the flag left clear
    }
    return rc;
}

int32_t VDRM_CTX_EC_Double_Jc(ECC_POINT* r, const ECC_POINT* p, const BN* aMont, const BN*, const MONT* mont)
{
    if (r == nullptr || p == nullptr || aMont == nullptr || mont == nullptr) {
        return kErrNull;
    }
    Field f;
    if (!setupField(f, mont)) {
        return kErrInvalid;
    }
    JP a, out;
    uint32_t aM[W];
    if (!loadJ(f, a, p) || !load(f, aM, aMont)) {
        return kErrMemory;
    }
    dblJc(f, out, a, aM);
    storeJ(f, r, out);
    return kOk;
}

int32_t VDRM_CTX_EC_Add_Jc(ECC_POINT* r, const ECC_POINT* p1, const ECC_POINT* p2, const BN* aMont, const BN*,
                           const MONT* mont)
{
    if (r == nullptr || p1 == nullptr || p2 == nullptr || aMont == nullptr || mont == nullptr) {
        return kErrNull;
    }
    Field f;
    if (!setupField(f, mont)) {
        return kErrInvalid;
    }
    JP a, b, out;
    uint32_t aM[W];
    if (!loadJ(f, a, p1) || !loadJ(f, b, p2) || !load(f, aM, aMont)) {
        return kErrMemory;
    }
    int32_t rc = addJc(f, out, a, b, aM);
    storeJ(f, r, out);
    return (a.inf && b.inf) ? kOk : rc;
}

int32_t VDRM_CTX_EC_Double_Jm(ECC_POINT* r, const ECC_POINT* p, const BN*, const BN*, const MONT* mont)
{
    if (r == nullptr || p == nullptr || mont == nullptr) {
        return kErrNull;
    }
    Field f;
    if (!setupField(f, mont)) {
        return kErrInvalid;
    }
    JP a, out;
    if (!loadJ(f, a, p)) {
        return kErrMemory;
    }
    dblJm(f, out, a);
    storeJ(f, r, out);
    return kOk;
}

int32_t VDRM_Mont_Jc2Jm(ECC_POINT* p, const BN* aMont, const BN*, const MONT* mont)
{
    if (p == nullptr || aMont == nullptr || mont == nullptr) {
        return kErrNull;
    }
    Field f;
    if (!setupField(f, mont)) {
        return kErrGeneral;
    }
    JP j;
    uint32_t aM[W];
    if (!loadJ(f, j, p) || !load(f, aM, aMont)) {
        return kErrGeneral;
    }
    j.inf = p->infinity != 0;
    jc2jm(f, j, aM);
    storeJ(f, p, j);
    return kOk;
}

int32_t VDRM_Mont_Jm2Jc(ECC_POINT* p, const BN*, const BN*, const MONT* mont)
{
    if (p == nullptr || mont == nullptr) {
        return kErrNull;
    }
    Field f;
    if (!setupField(f, mont)) {
        return kErrGeneral;
    }
    JP j;
    if (!loadJ(f, j, p)) {
        return kErrGeneral;
    }
    j.inf = p->infinity != 0;
    jm2jc(f, j);
    storeJ(f, p, j);
    return kOk;
}

int32_t VDRM_CTX_EC_Chain(int32_t* digits, uint32_t* count, uint32_t* additions, const BN* k, uint32_t w)
{
    if (digits == nullptr || count == nullptr || additions == nullptr || k == nullptr) {
        return kErrNull;
    }
    if (negative(k) || w != kWindow) {
        return kErrInvalid;
    }
    uint32_t bits = VDRM_BN_num_bits(k);
    int8_t* naf = static_cast<int8_t*>(std::calloc(bits + 2, 1));
    if (naf == nullptr) {
        return kErrMemory;
    }
    int32_t nd = wnaf(k, naf);
    if (nd < 0) {
        std::free(naf);
        return kErrMemory;
    }
    uint32_t c = 0;
    uint32_t zeros = 0;
    for (int32_t i = nd - 1; i >= 0; --i) {
        if (i != nd - 1) {
            digits[++c] = 0;
            ++zeros;
        }
        if (naf[i] != 0) {
            digits[++c] = naf[i];
        }
    }
    *count = c;
    *additions = zeros;
    std::free(naf);
    return kOk;
}

int32_t VDRM_CTX_EC_kP(const CURVE_CTX* curve, ECC_POINT* r, const ECC_POINT* p, const BN* k)
{
    if (curve == nullptr || r == nullptr || p == nullptr || k == nullptr) {
        return kErrNull;
    }
    if (negative(k) || negative(&p->x) || negative(&p->y)) {
        return kErrInvalid;
    }
    EcWork w;
    int32_t rc = prepare(w, curve);
    if (rc != kOk) {
        return rc;
    }
    if (p->infinity != 0 || VDRM_CHECK_EC_POINT_ZERO(p) != 0) {
        return storeInfinity(r); // the point, not the scalar, is public
    }
    FixedCurve c;
    uint32_t a[W], x[W], y[W];
    if (!load(w.f, a, &curve->a) || !load(w.f, x, &p->x) || !load(w.f, y, &p->y)) {
        return kErrMemory;
    }
    setupFixed(c, w.f, a);
    return c.f.n == 3 ? multiplyFixed<3>(c, r, x, y, k) : multiplyFixed<0>(c, r, x, y, k);
}

int32_t VDRM_CTX_EC_2kP(const CURVE_CTX* curve, ECC_POINT* r, const BN* k1, const ECC_POINT* p1, const BN* k2,
                        const ECC_POINT* p2)
{
    if (curve == nullptr || r == nullptr || k1 == nullptr || p1 == nullptr || k2 == nullptr || p2 == nullptr) {
        return kErrNull;
    }
    if (negative(k1) || negative(k2) || negative(&p1->x) || negative(&p1->y) || negative(&p2->x) || negative(&p2->y)) {
        return kErrGeneral;
    }
    EcWork w;
    int32_t rc = prepare(w, curve);
    if (rc != kOk) {
        return rc;
    }
    uint32_t b1 = VDRM_BN_num_bits(k1);
    uint32_t b2 = VDRM_BN_num_bits(k2);
    int8_t* n1 = static_cast<int8_t*>(std::calloc(b1 + 2, 1));
    int8_t* n2 = static_cast<int8_t*>(std::calloc(b2 + 2, 1));
    JP* t1 = static_cast<JP*>(std::calloc(kTable, sizeof(JP)));
    JP* t2 = static_cast<JP*>(std::calloc(kTable, sizeof(JP)));
    int32_t c1 = -1;
    int32_t c2 = -1;
    if (n1 != nullptr && n2 != nullptr && t1 != nullptr && t2 != nullptr) {
        c1 = wnaf(k1, n1);
        c2 = wnaf(k2, n2);
    }
    if (c1 < 0 || c2 < 0) {
        rc = kErrMemory;
    }
    JP base1, base2;
    if (rc == kOk) rc = toJacobian(w.f, base1, p1);
    if (rc == kOk) rc = toJacobian(w.f, base2, p2);
    if (rc == kOk) {
        buildTable(w.f, t1, base1, w.aM);
        buildTable(w.f, t2, base2, w.aM);
        JP acc;
        setInf(acc);
        int32_t top = c1 > c2 ? c1 : c2;
        for (int32_t i = top - 1; i >= 0; --i) {
            dblJm(w.f, acc, acc);
            if (i < c1 && n1[i] != 0) {
                addDigit(w.f, acc, t1, n1[i], w.aM);
            }
            if (i < c2 && n2[i] != 0) {
                addDigit(w.f, acc, t2, n2[i], w.aM);
            }
        }
        rc = toAffine(w.f, r, acc);
    }
    std::free(n1);
    std::free(n2);
    std::free(t1);
    std::free(t2);
    return rc;
}
