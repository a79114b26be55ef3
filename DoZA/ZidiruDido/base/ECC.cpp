#include "DoZA/ZidiruDido/base/ECC.h"

#include "DoZA/ZidiruDido/base/BNWords.h"

#include <cstdlib>
#include <cstring>

using namespace zdpk;

namespace {

constexpr uint32_t W = VDRM_ECC_WORDS;
constexpr uint32_t kWindow = 4;
constexpr uint32_t kTable = 1u << (kWindow - 1); // odd multiples 1P..15P

// Field arithmetic modulo p over n words, values in Montgomery form.
struct Field {
    const uint32_t* p = nullptr;
    uint32_t n = 0;
    uint32_t mpw = 0;
    uint32_t r2[W] = {};
    uint32_t one[W] = {};   // plain 1 (for leaving Montgomery form)
    uint32_t oneM[W] = {};  // 1 in Montgomery form
    uint32_t t[2 * W] = {}; // scratch of the products
};

struct JP {
    uint32_t X[W];
    uint32_t Y[W];
    uint32_t Z[W];
    uint32_t Z2[W];
    uint32_t Z3[W];
    bool inf;
};

inline void fmul(Field& f, uint32_t* r, const uint32_t* a, const uint32_t* b)
{
    zdbn::montMul(r, a, b, f.p, f.n, f.mpw, f.t);
}

inline void fsqr(Field& f, uint32_t* r, const uint32_t* a)
{
    zdbn::montSqr(r, a, f.p, f.n, f.mpw, f.t);
}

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

inline bool fzero(const Field& f, const uint32_t* a)
{
    return zdbn::effLen(a, f.n) == 0;
}

inline void fcopy(const Field& f, uint32_t* r, const uint32_t* a)
{
    std::memmove(r, a, f.n * sizeof(uint32_t));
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

void storeNum(const Field& f, BN* dst, const uint32_t* w)
{
    std::memcpy(dst->words, w, f.n * sizeof(uint32_t));
    dst->length = zdbn::effLen(w, f.n);
    dst->sign = 0;
}

bool setupField(Field& f, const MONT* mont)
{
    f.n = zdbn::effLen(mont->m->words, mont->m->length);
    if (f.n == 0 || f.n > W) {
        return false;
    }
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

// Converts the accumulator (modified Jacobian, Montgomery form) to an affine record.
int32_t toAffine(Field& f, ECC_POINT* r, JP& acc)
{
    if (acc.inf || fzero(f, acc.Z)) {
        VDRM_BN_Clr(&r->x);
        VDRM_BN_Clr(&r->y);
        VDRM_BN_Clr(&r->z);
        VDRM_BN_Clr(&r->z2);
        VDRM_BN_Clr(&r->z3);
        r->infinity = 1;
        return kErrInfinity;
    }
    jm2jc(f, acc);
    // Z^-1 = Z^(p-2) (p is prime).
    uint32_t e[W];
    uint32_t two = 2;
    zdbn::sub(e, f.p, f.n, &two, 1);
    uint32_t inv[W];
    fcopy(f, inv, f.oneM);
    for (uint32_t i = 32 * f.n; i > 0; --i) {
        uint32_t bit = i - 1;
        fsqr(f, inv, inv);
        if ((e[bit / 32] >> (bit % 32)) & 1u) {
            fmul(f, inv, inv, acc.Z);
        }
    }
    uint32_t inv2[W], inv3[W], x[W], y[W];
    fsqr(f, inv2, inv);
    fmul(f, inv3, inv2, inv);
    fmul(f, x, acc.X, inv2);
    fmul(f, y, acc.Y, inv3);
    fmul(f, x, x, f.one);
    fmul(f, y, y, f.one);
    storeNum(f, &r->x, x);
    storeNum(f, &r->y, y);
    VDRM_BN_Clr(&r->z);
    VDRM_BN_Clr(&r->z2);
    VDRM_BN_Clr(&r->z3);
    r->infinity = 0;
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
        VDRM_BN_Clr(&r->x);
        VDRM_BN_Clr(&r->y);
        VDRM_BN_Clr(&r->z);
        VDRM_BN_Clr(&r->z2);
        VDRM_BN_Clr(&r->z3);
        r->infinity = 0;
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
    uint32_t bits = VDRM_BN_num_bits(k);
    int32_t* ops = static_cast<int32_t*>(std::calloc(2 * bits + 4, sizeof(int32_t)));
    JP* table = static_cast<JP*>(std::calloc(kTable, sizeof(JP)));
    if (ops == nullptr || table == nullptr) {
        std::free(ops);
        std::free(table);
        return kErrMemory;
    }
    uint32_t count = 0;
    uint32_t additions = 0;
    rc = VDRM_CTX_EC_Chain(ops, &count, &additions, k, kWindow);
    if (rc != kOk) {
        rc = kErrGeneral;
    }
    JP base;
    if (rc == kOk) {
        rc = toJacobian(w.f, base, p);
    }
    if (rc == kOk) {
        buildTable(w.f, table, base, w.aM);
        JP acc;
        setInf(acc);
        for (uint32_t i = 1; i <= count; ++i) {
            if (ops[i] == 0) {
                dblJm(w.f, acc, acc);
            } else {
                addDigit(w.f, acc, table, ops[i], w.aM);
            }
        }
        rc = toAffine(w.f, r, acc);
    }
    std::free(ops);
    std::free(table);
    return rc;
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
