/*
 * Implements signed big-number arithmetic for public-key code: basic operations, division, modular
 * and Montgomery arithmetic, byte-string conversion and a probabilistic primality test. The word
 * loops come from the zdbn helpers, while the functions here handle signs, sizes and memory around
 * them. An operation typically builds its result in zeroed scratch words and hands it to store(),
 * which trims it, checks the room and sets the sign, so an output may be the same record as an
 * input. Records may carry zero top words, so len() and not the length field tells how big a
 * number is. A MONT must be filled by VDRM_MONT_Set before anything is reduced with it.
 */
#include "DoZA/ZidiruDido/base/BN.h"

#include "DoZA/ZidiruDido/base/BNWords.h"

#include <cstdlib>
#include <cstring>

using namespace zdpk;

namespace {

// Not const only because BN::words is a plain pointer. These words back the shared constants
// BN_Zero and BN_One, so nothing may write through them.
uint32_t g_zeroWord[1] = {0};
uint32_t g_oneWord[1] = {1};

// Working words of one operation, released on every return path.
struct Scratch {
    uint32_t* w = nullptr;
    explicit Scratch(size_t words)
    {
        // A request for 0 words still allocates one, because calloc(0) may return null and would
        // look like a lack of memory. Callers rely on the zero fill, for example for the low words
        // of a left shift.
        w = static_cast<uint32_t*>(std::calloc(words == 0 ? 1 : words, sizeof(uint32_t)));
    }
    ~Scratch() { std::free(w); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// Number of words without the zero top words. The length field may be larger, as after VDRM_OS2BN
// or VDRM_BN_Rand.
inline uint32_t len(const BN* n)
{
    return zdbn::effLen(n->words, n->length);
}

// Stores a magnitude (possibly with zero top words) and a sign into r.
int32_t store(BN* r, const uint32_t* w, uint32_t n, uint32_t sign)
{
    n = zdbn::effLen(w, n);
    // The check comes after trimming, so a result fits whenever its significant words do. On
    // failure r is left untouched.
    if (n > r->capacity) {
        return kErrNoRoom;
    }
    if (n != 0 && r->words != w) {
        // memmove, because w may overlap r's words: VDRM_BN_Div passes a's own words here, and the
        // remainder may go into the same buffer.
        std::memmove(r->words, w, n * sizeof(uint32_t));
    }
    r->length = n;
    // Zero is kept non-negative, so no operation that ends here produces a negative zero.
    r->sign = n == 0 ? 0 : sign;
    return kOk;
}

// r = a + b (signed), from the magnitudes and signs given.
int32_t addSigned(BN* r, const BN* a, uint32_t as, const BN* b, uint32_t bs)
{
    uint32_t an = len(a);
    uint32_t bn = len(b);
    // One word more than the longer operand, for the carry out of an addition of magnitudes.
    uint32_t n = (an > bn ? an : bn) + 1;
    Scratch t(n);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    // Equal signs add the magnitudes and keep the sign. Different signs subtract the smaller
    // magnitude from the larger and take the larger one's sign: 5 + (-7) compares 5 with 7,
    // computes 7 - 5 = 2 and stores -2.
    if (as == bs) {
        if (an >= bn) {
            t.w[n - 1] = zdbn::add(t.w, a->words, an, b->words, bn);
        } else {
            t.w[n - 1] = zdbn::add(t.w, b->words, bn, a->words, an);
        }
        return store(r, t.w, n, as);
    }
    int c = zdbn::cmp(a->words, an, b->words, bn);
    if (c == 0) {
        // Equal magnitudes cancel, and a length of 0 makes store() write a plain zero.
        return store(r, t.w, 0, 0);
    }
    if (c > 0) {
        zdbn::sub(t.w, a->words, an, b->words, bn);
        return store(r, t.w, an, as);
    }
    zdbn::sub(t.w, b->words, bn, a->words, an);
    return store(r, t.w, bn, bs);
}

// Remainder of the magnitude |a| modulo |m| into out (m's effective length words).
// Returns false on allocation failure. m must be non-zero.
bool magMod(uint32_t* out, const uint32_t* a, uint32_t an, const uint32_t* m, uint32_t mn)
{
    an = zdbn::effLen(a, an);
    // A value already below m is its own remainder. It is padded with zeros to mn words because
    // callers read out over that whole length.
    if (zdbn::cmp(a, an, m, mn) < 0) {
        std::memset(out, 0, mn * sizeof(uint32_t));
        std::memcpy(out, a, an * sizeof(uint32_t));
        return true;
    }
    Scratch s(an + mn + 1);
    if (s.w == nullptr) {
        return false;
    }
    // The quotient is not wanted here. The scratch of an + mn + 1 words is what each divmod call
    // in this code provides.
    zdbn::divmod(nullptr, out, a, an, m, mn, s.w);
    return true;
}

// Reduces a (any sign) into [0, m) as words of m's length.
bool reduceNonNeg(uint32_t* out, const BN* a, const uint32_t* m, uint32_t mn)
{
    if (!magMod(out, a->words, len(a), m, mn)) {
        return false;
    }
    // The remainder of |a| is mirrored for a negative a: -7 mod 5 first gives 2, then 5 - 2 = 3. A
    // remainder of 0 must stay 0, since m - 0 would be m itself, outside the range.
    if (a->sign != 0 && zdbn::effLen(out, mn) != 0) {
        zdbn::sub(out, m, mn, out, mn);
    }
    return true;
}

} // namespace

// The length is 1 although the value is 0, so len() gives 0 for this record while its length field
// does not.
const BN BN_Zero = {0, 1, 1, g_zeroWord};
const BN BN_One = {0, 1, 1, g_oneWord};

size_t VDRM_BN_Size(uint32_t words)
{
    // Rounded up so that records laid out one after another stay aligned.
    size_t size = sizeof(BN) + static_cast<size_t>(words) * sizeof(uint32_t);
    // With a 24-byte header and 8-byte alignment, 3 words take 24 + 12 = 36 bytes, rounded up to
    // 40.
    return (size + alignof(BN) - 1) / alignof(BN) * alignof(BN);
}

// The header and its words share one calloc block, so a single free of the returned pointer
// releases both.
BN* VDRM_BN_Init(uint32_t words)
{
    void* mem = std::calloc(1, VDRM_BN_Size(words));
    if (mem == nullptr) {
        return nullptr;
    }
    return VDRM_BN_Alloc(mem, words);
}

// Lays a record over memory the caller owns and allocates nothing. The block needs
// VDRM_BN_Size(words) bytes, aligned for a BN, and must outlive the record, whose words pointer
// leads into it.
BN* VDRM_BN_Alloc(void* memory, uint32_t words)
{
    if (memory == nullptr) {
        return nullptr;
    }
    BN* n = static_cast<BN*>(memory);
    n->sign = 0;
    n->length = 0;
    n->capacity = words;
    n->words = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + sizeof(BN));
    std::memset(n->words, 0, words * sizeof(uint32_t));
    return n;
}

BN_Numbers::BN_Numbers(uint32_t count, uint32_t words)
{
    // Too large a count leaves m_block null, so ok() reports it in the same way as a failed
    // allocation.
    if (count > kMax) {
        return;
    }
    const size_t one = VDRM_BN_Size(words);
    m_block = static_cast<uint8_t*>(std::calloc(count, one));
    if (m_block != nullptr) {
        for (uint32_t i = 0; i < count; ++i) {
            m_n[i] = VDRM_BN_Alloc(m_block + i * one, words);
        }
    }
}

BN_Numbers::~BN_Numbers()
{
    std::free(m_block);
}

int32_t VDRM_BN_Clr(BN* n)
{
    if (n == nullptr) {
        return kErrNull;
    }
    n->sign = 0;
    n->length = 0;
    // Clears the whole capacity and not just the words in use. VDRM_OS2BN depends on this, as it
    // ORs bytes into the words.
    std::memset(n->words, 0, n->capacity * sizeof(uint32_t));
    return kOk;
}

int32_t VDRM_BN_Copy(BN* dst, const BN* src)
{
    if (dst == nullptr || src == nullptr) {
        return kErrNull;
    }
    if (dst == src) {
        return kOk;
    }
    uint32_t n = src->length;
    // The length is copied as it stands, zero top words included, if it fits. Only otherwise are
    // they dropped: a 3-word number with a zero top word still goes into a 2-word record.
    if (n > dst->capacity) {
        n = len(src);
        if (n > dst->capacity) {
            return kErrNoRoom;
        }
    }
    std::memmove(dst->words, src->words, n * sizeof(uint32_t));
    dst->length = n;
    dst->sign = src->sign;
    return kOk;
}

void VDRM_PrintBN() {}

// Needed before code tests the length field directly, such as length == 1 for the value 1.
void VDRM_BN_Trim(BN* n)
{
    n->length = len(n);
    if (n->length == 0) {
        n->sign = 0;
    }
}

int32_t VDRM_BN_SetWord(BN* n, uint32_t w)
{
    // A record without any words can still represent zero, through its length alone.
    if (n->capacity < 1) {
        return w == 0 ? (n->length = 0, n->sign = 0, kOk) : kErrNoRoom;
    }
    n->words[0] = w;
    n->length = w == 0 ? 0 : 1;
    n->sign = 0;
    return kOk;
}

// Compares magnitudes only. Signs are ignored, so -5 counts as greater than 3 here;
// VDRM_BN_Cmp_sign takes them into account.
int32_t VDRM_BN_Cmp(const BN* a, const BN* b)
{
    return zdbn::cmp(a->words, a->length, b->words, b->length);
}

int32_t VDRM_BN_Cmp_sign(const BN* a, const BN* b)
{
    // A zero with its sign set counts as non-negative, so it equals a plain zero.
    bool an = a->sign != 0 && len(a) != 0;
    bool bn = b->sign != 0 && len(b) != 0;
    if (an != bn) {
        return an ? -1 : 1;
    }
    int c = VDRM_BN_Cmp(a, b);
    // Between two negative numbers the larger magnitude is the smaller value: for -5 and -3 the
    // magnitudes give a positive result, which is negated.
    return an ? -c : c;
}

uint32_t VDRM_INT_num_bits(uint32_t word)
{
    // __builtin_clz is undefined for 0, so zero is answered separately.
    return word == 0 ? 0 : 32u - static_cast<uint32_t>(__builtin_clz(word));
}

uint32_t VDRM_UINT32_num_bits(const uint32_t* word)
{
    return word == nullptr ? 0 : VDRM_INT_num_bits(*word);
}

uint32_t VDRM_BN_num_bits(const BN* n)
{
    uint32_t l = len(n);
    if (l == 0) {
        return 0;
    }
    // Full words below the top one count 32 bits each: the words {0, 5} give 32 + 3 = 35.
    return 32 * (l - 1) + VDRM_INT_num_bits(n->words[l - 1]);
}

int32_t VDRM_BN_Add(BN* r, const BN* a, const BN* b)
{
    return addSigned(r, a, a->sign, b, b->sign);
}

int32_t VDRM_BN_Sub(BN* r, const BN* a, const BN* b)
{
    // Subtracts by adding b with its sign flipped. The flipped sign is passed separately, so b
    // itself is not changed.
    return addSigned(r, a, a->sign, b, b->sign ^ 1u);
}

int32_t VDRM_BN_Mul(BN* r, const BN* a, const BN* b)
{
    uint32_t an = len(a);
    uint32_t bn = len(b);
    if (an == 0 || bn == 0) {
        r->length = 0;
        r->sign = 0;
        return kOk;
    }
    Scratch t(an + bn);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    // The product goes to scratch because r may be a or b, whose words are still being read.
    zdbn::mul(t.w, a->words, an, b->words, bn);
    return store(r, t.w, an + bn, a->sign ^ b->sign);
}

// Divides with truncation toward zero, the remainder taking the sign of a: -7 / 2 gives -3 and
// remainder -1. Either output may be null, but not both.
int32_t VDRM_BN_Div(BN* q, BN* rem, const BN* a, const BN* b)
{
    if ((q == nullptr && rem == nullptr) || a == nullptr || b == nullptr) {
        return kErrInvalid;
    }
    uint32_t an = len(a);
    uint32_t bn = len(b);
    if (bn == 0) {
        return kErrInvalid;
    }
    // Handles |a| < |b| apart, where the quotient is 0 and the remainder is a. After this an >= bn
    // holds, so an - bn + 1 below cannot wrap around.
    if (zdbn::cmp(a->words, an, b->words, bn) < 0) {
        uint32_t as = a->sign;
        if (rem != nullptr) {
            // The remainder is stored before q is cleared, because q may be the same record as a.
            int32_t rc = store(rem, a->words, an, as);
            if (rc != kOk) {
                return rc;
            }
        }
        if (q != nullptr) {
            q->length = 0;
            q->sign = 0;
        }
        return kOk;
    }
    // One block for the quotient, the remainder and divmod's scratch. For an = 5 and bn = 2 that
    // is 4 + 2 + 8 = 14 words.
    Scratch t((an - bn + 1) + bn + (an + bn + 1));
    if (t.w == nullptr) {
        return kErrMemory;
    }
    uint32_t* qw = t.w;
    uint32_t* rw = t.w + (an - bn + 1);
    uint32_t* sw = rw + bn;
    zdbn::divmod(qw, rw, a->words, an, b->words, bn, sw);
    // Both signs are read before anything is stored, since q may be a or b and store() would
    // overwrite the sign.
    uint32_t qs = a->sign ^ b->sign;
    uint32_t rs = a->sign;
    if (q != nullptr) {
        int32_t rc = store(q, qw, an - bn + 1, qs);
        if (rc != kOk) {
            return rc;
        }
    }
    if (rem != nullptr) {
        return store(rem, rw, bn, rs);
    }
    return kOk;
}

int32_t VDRM_BN_SHL(BN* r, const BN* a, uint32_t bits)
{
    uint32_t an = len(a);
    if (an == 0) {
        r->length = 0;
        r->sign = 0;
        return kOk;
    }
    uint32_t ws = bits / 32;
    uint32_t n = an + ws + 1;
    Scratch t(n);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    // Whole words shift by position and the rest by bits: 70 bits are 2 words and 6 bits. The low
    // words stay zero from the allocation, and the bits pushed out at the top land in the extra
    // word.
    t.w[an + ws] = zdbn::shl(t.w + ws, a->words, an, bits % 32);
    return store(r, t.w, n, a->sign);
}

int32_t VDRM_BN_SHR(BN* r, const BN* a, uint32_t bits)
{
    uint32_t an = len(a);
    // Nothing is left when all bits are shifted out. Passing this test also guarantees an > ws, so
    // n is at least 1. Only the magnitude shifts, so negative numbers round toward zero.
    if (VDRM_BN_num_bits(a) <= bits) {
        r->length = 0;
        r->sign = 0;
        return kOk;
    }
    uint32_t ws = bits / 32;
    uint32_t n = an - ws;
    Scratch t(n);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    zdbn::shr(t.w, a->words + ws, n, bits % 32);
    return store(r, t.w, n, a->sign);
}

int32_t VDRM_BN_ModRed(BN* r, const BN* a, const BN* m)
{
    uint32_t mn = len(m);
    if (mn == 0) {
        return kErrInvalid;
    }
    if (VDRM_BN_Cmp(a, m) < 0) {
        return VDRM_BN_Copy(r, a) == kOk ? (VDRM_BN_Trim(r), kOk) : kErrNoRoom;
    }
    Scratch t(mn);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    if (!magMod(t.w, a->words, len(a), m->words, mn)) {
        return kErrMemory;
    }
    return store(r, t.w, mn, m->sign);
}

static int32_t modAddSub(BN* r, const BN* a, const BN* b, const BN* m, bool subtract)
{
    uint32_t mn = len(m);
    if (mn == 0) {
        return kErrInvalid;
    }
    // Three areas of mn + 1 words each, the extra word in z taking the carry of the sum.
    Scratch t(3 * (mn + 1));
    if (t.w == nullptr) {
        return kErrMemory;
    }
    uint32_t* x = t.w;
    uint32_t* y = t.w + mn + 1;
    uint32_t* z = y + mn + 1;
    if (!reduceNonNeg(x, a, m->words, mn) || !reduceNonNeg(y, b, m->words, mn)) {
        return kErrMemory;
    }
    if (subtract) {
        // Both operands are in [0, m), so one correction is enough. With m = 7, 3 - 5 borrows and
        // adding 7 gives 5. The carry of that addition cancels the borrow and is dropped.
        if (zdbn::sub(z, x, mn, y, mn) != 0) {
            zdbn::add(z, z, mn, m->words, mn);
        }
    } else {
        z[mn] = zdbn::add(z, x, mn, y, mn);
        // The sum is below 2m, so one subtraction brings it into range: 5 + 4 = 9 becomes 2 for m
        // = 7. The comparison includes the carry word.
        if (zdbn::cmp(z, mn + 1, m->words, mn) >= 0) {
            zdbn::sub(z, z, mn + 1, m->words, mn);
        }
    }
    return store(r, z, mn, 0);
}

int32_t VDRM_BN_ModAdd(BN* r, const BN* a, const BN* b, const BN* m)
{
    return modAddSub(r, a, b, m, false);
}

int32_t VDRM_BN_ModSub(BN* r, const BN* a, const BN* b, const BN* m)
{
    return modAddSub(r, a, b, m, true);
}

int32_t VDRM_BN_ModMul(BN* r, const BN* a, const BN* b, const BN* m)
{
    uint32_t mn = len(m);
    if (mn == 0) {
        return kErrInvalid;
    }
    uint32_t an = len(a);
    uint32_t bn = len(b);
    Scratch t(an + bn + mn + 1);
    if (t.w == nullptr) {
        return kErrMemory;
    }
    uint32_t* prod = t.w;
    uint32_t* out = t.w + an + bn;
    if (an == 0 || bn == 0) {
        return store(r, out, 0, 0);
    }
    zdbn::mul(prod, a->words, an, b->words, bn);
    if (!magMod(out, prod, an + bn, m->words, mn)) {
        return kErrMemory;
    }
    // The magnitude is reduced and the product's sign kept, so operands of opposite signs give a
    // result in (-m, 0]: -3 * 5 mod 7 is stored as -1.
    return store(r, out, mn, a->sign ^ b->sign);
}

int32_t VDRM_BN_ModInv(BN* r, const BN* a, const BN* m)
{
    if (a->sign != 0 && len(a) != 0) {
        return kErrNegative;
    }
    uint32_t mn = len(m);
    if (mn == 0) {
        return kErrInvalid;
    }
    // Extended Euclid on (m, a mod m), tracking the coefficient of a.
    const uint32_t cap = 2 * mn + 2;
    BN_Numbers w(7, cap);
    if (!w.ok()) {
        return kErrMemory;
    }
    BN *r0 = w[0], *r1 = w[1], *t0 = w[2], *t1 = w[3], *q = w[4], *x = w[5], *mm = w[6];
    int32_t rc = VDRM_BN_Copy(mm, m);
    if (rc == kOk) {
        VDRM_BN_Trim(mm);
        mm->sign = 0;
        rc = VDRM_BN_Copy(r0, mm);
    }
    if (rc == kOk) {
        rc = VDRM_BN_Div(nullptr, r1, a, mm) == kOk ? kOk : kErrMemory;
    }
    // The loop keeps r0 = t0 * a and r1 = t1 * a modulo m, starting from (m, 0) and (a mod m, 1);
    // t0 is already zero from the allocation. For a = 3 and m = 7, r0 runs 7, 3, 1 and t0 runs 0,
    // 1, -2, so the inverse is -2 + 7 = 5.
    if (rc == kOk) {
        VDRM_BN_SetWord(t1, 1);
        while (rc == kOk && len(r1) != 0) {
            rc = VDRM_BN_Div(q, x, r0, r1); // x = r0 mod r1
            if (rc != kOk) break;
            rc = VDRM_BN_Copy(r0, r1);
            if (rc != kOk) break;
            // The remainder must leave x here, because x next holds the product q * t1.
            rc = VDRM_BN_Copy(r1, x);
            if (rc != kOk) break;
            rc = VDRM_BN_Mul(x, q, t1); // t0 - q*t1
            if (rc != kOk) break;
            rc = VDRM_BN_Sub(x, t0, x);
            if (rc != kOk) break;
            rc = VDRM_BN_Copy(t0, t1);
            if (rc != kOk) break;
            rc = VDRM_BN_Copy(t1, x);
        }
    }
    if (rc == kOk) {
        VDRM_BN_Trim(r0);
        // r0 is now the greatest common divisor of a and m. An inverse exists only if it is 1;
        // otherwise r is set to zero along with the error.
        if (!(r0->length == 1 && r0->words[0] == 1)) {
            r->length = 0;
            r->sign = 0;
            rc = kErrNoInverse;
        } else {
            if (t0->sign != 0 && len(t0) != 0) {
                // VDRM_BN_ModRed copies a value smaller than m together with its sign, so a
                // negative coefficient is made positive first.
                rc = VDRM_BN_Add(t0, t0, mm);
            }
            if (rc == kOk) {
                rc = VDRM_BN_ModRed(x, t0, mm); // m = 1 gives 0
            }
            if (rc == kOk) {
                rc = VDRM_BN_Copy(r, x);
            }
        }
    }
    return rc;
}

namespace {

// Width of the exponent windows: a table of 2^(w-1) odd powers against one
// multiplication per about w + 1 exponent bits.
uint32_t windowBits(uint32_t expBits)
{
    // A 2048-bit exponent gets w = 6 and a table of 32 powers, while a short one such as 65537 (17
    // bits) gets w = 1 and a table holding only the base.
    if (expBits > 671) return 6;
    if (expBits > 239) return 5;
    if (expBits > 79) return 4;
    if (expBits > 23) return 3;
    return 1;
}

inline uint32_t bitAt(const BN* n, uint32_t bit)
{
    return (n->words[bit / 32] >> (bit % 32)) & 1u;
}

} // namespace

// Computes base^exp mod m by sliding windows over Montgomery products. The base may have any sign
// and size, but the exponent must not be negative. r is written only at the end, so it may be any
// of the inputs.
int32_t VDRM_BN_ModExp(BN* r, const BN* base, const BN* exp, const BN* m)
{
    if (r == nullptr || base == nullptr || exp == nullptr || m == nullptr) {
        return kErrNull;
    }
    uint32_t mn = len(m);
    if (mn == 0 || (exp->sign != 0 && len(exp) != 0)) {
        return kErrInvalid;
    }
    // Montgomery reduction needs the inverse of m modulo a power of two, which exists only for odd
    // m.
    if ((m->words[0] & 1u) == 0) {
        return kErrNoInverse;
    }
    // The products run on 64-bit limbs: R = 2^(64 n) with n = ceil(mn / 2).
    const uint32_t n = (mn + 1) / 2;
    const uint32_t expBits = VDRM_BN_num_bits(exp);
    const uint32_t w = windowBits(expBits);
    const uint32_t tableSize = 1u << (w - 1);
    const uint32_t bigWords = 4 * n + 1;
    // Limb arrays: m, the accumulator, 1, R^2, the products' scratch (2 n) and the
    // table (counted in 32-bit words).
    Scratch s64(2 * ((4 + 2 + tableSize) * n));
    Scratch s32(mn + bigWords + (bigWords + mn + 1));
    if (s64.w == nullptr || s32.w == nullptr) {
        return kErrMemory;
    }
    uint64_t* m64 = reinterpret_cast<uint64_t*>(s64.w);
    uint64_t* acc = m64 + n;
    uint64_t* one = acc + n;
    uint64_t* r2 = one + n;
    uint64_t* t = r2 + n;
    uint64_t* table = t + 2 * n; // base^1, base^3, ..., base^(2 tableSize - 1), Montgomery form
    uint32_t* w32 = s32.w;
    uint32_t* big = w32 + mn;
    uint32_t* scratch = big + bigWords;
    const uint32_t* mw = m->words;
    zdbn::toLimbs(m64, mw, mn, n);
    const uint64_t mp = zdbn::montInverse64(m64[0]);
    // R^2 mod m.
    big[4 * n] = 1;
    zdbn::divmod(nullptr, w32, big, bigWords, mw, mn, scratch);
    zdbn::toLimbs(r2, w32, mn, n);
    // The base is reduced first.
    if (!reduceNonNeg(w32, base, mw, mn)) {
        return kErrMemory;
    }
    zdbn::toLimbs(table, w32, mn, n);
    one[0] = 1;
    zdbn::montMul64(table, table, r2, m64, n, mp, t); // Montgomery form of the base
    if (tableSize > 1) {
        // acc holds base^2 only while the table is built, each entry being the previous one times
        // base^2. It is set to 1 afterwards.
        zdbn::montSqr64(acc, table, m64, n, mp, t); // base^2
        for (uint32_t i = 1; i < tableSize; ++i) {
            zdbn::montMul64(table + i * n, table + (i - 1) * n, acc, m64, n, mp, t);
        }
    }
    // This is the result for an exponent of 0, where the loop below does not run. The array one
    // keeps the plain 1 for the final conversion.
    zdbn::montMul64(acc, one, r2, m64, n, mp, t); // Montgomery form of 1

    // Left to right: squarings for the zero bits, and for each window of at most w
    // bits that starts and ends with a one, its squarings and one multiplication.
    bool started = false;
    for (uint32_t i = expBits; i > 0;) {
        const uint32_t top = i - 1;
        // The first bit looked at is the exponent's top one bit, so this branch is never taken
        // before a window has filled acc.
        if (bitAt(exp, top) == 0) {
            zdbn::montSqr64(acc, acc, m64, n, mp, t);
            --i;
            continue;
        }
        // The window reaches down at most w bits and then shrinks until its lowest bit is 1. With
        // w = 4, bits 1100 shrink to 11, and the two zeros are left to later passes.
        uint32_t low = top + 1 > w ? top + 1 - w : 0;
        while (bitAt(exp, low) == 0) ++low;
        uint32_t value = 0;
        for (uint32_t b = top + 1; b > low; --b) value = (value << 1) | bitAt(exp, b - 1);
        // Window values are odd, so value >> 1 numbers the table entries: 1101 is 13, entry 6,
        // which is base^13.
        const uint64_t* power = table + (value >> 1) * n;
        if (started) {
            for (uint32_t b = low; b <= top; ++b) zdbn::montSqr64(acc, acc, m64, n, mp, t);
            zdbn::montMul64(acc, acc, power, m64, n, mp, t);
        } else {
            // The first window is copied in place of squaring and multiplying a 1.
            std::memcpy(acc, power, n * sizeof(uint64_t));
            started = true;
        }
        i = low;
    }
    // A Montgomery product with the plain 1 divides by R and so takes the result out of Montgomery
    // form.
    zdbn::montMul64(acc, acc, one, m64, n, mp, t);
    zdbn::fromLimbs(w32, acc, mn);
    return store(r, w32, mn, 0);
}

// Euclid's algorithm on single words. With y = 0 the result is x, so in the primality test a
// candidate divisible by the table word gives that word back.
uint32_t VDRM_DIGIT_Gcd(uint32_t x, uint32_t y)
{
    while (y != 0) {
        uint32_t t = x % y;
        x = y;
        y = t;
    }
    return x;
}

int32_t VDRM_BN_CheckRelativelyPrime(const BN* a, const BN* b)
{
    uint32_t an = len(a);
    uint32_t bn = len(b);
    // Room for the larger operand, as remainders never grow beyond it.
    uint32_t cap = (an > bn ? an : bn) + 1;
    BN_Numbers w(3, cap);
    if (!w.ok()) {
        return kErrGeneral;
    }
    BN *x = w[0], *y = w[1], *z = w[2];
    int32_t rc = VDRM_BN_Copy(x, a);
    if (rc == kOk) rc = VDRM_BN_Copy(y, b);
    while (rc == kOk && len(y) != 0) {
        rc = VDRM_BN_Div(nullptr, z, x, y);
        if (rc == kOk) rc = VDRM_BN_Copy(x, y);
        if (rc == kOk) rc = VDRM_BN_Copy(y, z);
    }
    // Coprime when the last non-zero remainder has magnitude 1; signs play no part. A failed
    // allocation or division gives the same kErrGeneral as a common factor.
    bool coprime = rc == kOk && len(x) == 1 && x->words[0] == 1;
    return coprime ? kOk : kErrGeneral;
}

MONT* VDRM_MONT_Init(uint32_t words)
{
    size_t one = VDRM_BN_Size(words);
    // The header and its three records lie in one block, so VDRM_MONT_Free needs a single free.
    // The zeroed length of m marks a MONT that has no modulus yet.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(1, sizeof(MONT) + 3 * one));
    if (block == nullptr) {
        return nullptr;
    }
    MONT* mont = reinterpret_cast<MONT*>(block);
    mont->R2 = VDRM_BN_Alloc(block + sizeof(MONT), words);
    mont->m = VDRM_BN_Alloc(block + sizeof(MONT) + one, words);
    mont->mp = VDRM_BN_Alloc(block + sizeof(MONT) + 2 * one, words);
    return mont;
}

void VDRM_MONT_Free(MONT* mont)
{
    std::free(mont);
}

int32_t VDRM_MONT_Set(MONT* mont, const BN* m)
{
    if (mont == nullptr || m == nullptr) {
        return kErrInvalid;
    }
    uint32_t mn = len(m);
    if (mn == 0) {
        return kErrInvalid;
    }
    // The constants depend only on the modulus, so setting the same one again costs just a
    // comparison.
    if (mont->m->length != 0 && VDRM_BN_Cmp(mont->m, m) == 0) {
        return kOk;
    }
    if ((m->words[0] & 1u) == 0) {
        return kErrNoInverse;
    }
    // Each failure return comes before the first store, so a failed call leaves the previous
    // modulus and its constants in place.
    if (mn > mont->m->capacity || mont->mp->capacity < 1) {
        return kErrNoRoom;
    }
    Scratch s((2 * mn + 1) + mn + (2 * mn + 1 + mn + 1));
    if (s.w == nullptr) {
        return kErrMemory;
    }
    uint32_t* big = s.w;
    uint32_t* r2 = big + 2 * mn + 1;
    uint32_t* scratch = r2 + mn;
    // Here R is 2^(32 mn), and the 1 at word 2 mn is R^2. VDRM_BN_ModExp rounds up to 64-bit
    // limbs, so for odd mn its R differs (128 against 96 bits for mn = 3) and Montgomery values of
    // the two cannot be mixed.
    big[2 * mn] = 1;
    zdbn::divmod(nullptr, r2, big, 2 * mn + 1, m->words, mn, scratch);
    store(mont->m, m->words, mn, 0);
    store(mont->R2, r2, mn, 0);
    mont->rbits = 32 * mn;
    mont->mpw = zdbn::montInverseWord(m->words[0]);
    VDRM_BN_SetWord(mont->mp, mont->mpw);
    return kOk;
}

// Returns a * R^-1 mod m, with the sign of a, by adding multiples of m until the low mn words are
// zero and then dropping them. By analogy in decimal digits with m = 7 and mpw = 7: a = 15 gives u
// = 5, 15 + 5 * 7 = 50, and dropping the zero leaves 5.
int32_t VDRM_MONT_Rzn2zn(BN* r, const BN* a, const MONT* mont)
{
    uint32_t mn = len(mont->m);
    uint32_t an = len(a);
    if (mn == 0) {
        return kErrInvalid;
    }
    if (an == 0) {
        r->length = 0;
        r->sign = 0;
        return kOk;
    }
    uint32_t n = (an > 2 * mn ? an : 2 * mn) + 2;
    Scratch s(n);
    if (s.w == nullptr) {
        return kErrMemory;
    }
    uint32_t* t = s.w;
    std::memcpy(t, a->words, an * sizeof(uint32_t));
    const uint32_t* mw = mont->m->words;
    for (uint32_t i = 0; i < mn; ++i) {
        // Picks u so that adding u * m makes word i zero; wrapping modulo 2^32 is intended. Word i
        // must already include the carries of earlier rounds, hence the order from the low end.
        uint32_t u = t[i] * mont->mpw;
        uint32_t c = zdbn::muladd(t + i, mw, mn, u);
        // Propagate the carry upwards.
        for (uint32_t j = i + mn; c != 0 && j < n; ++j) {
            uint64_t v = static_cast<uint64_t>(t[j]) + c;
            t[j] = static_cast<uint32_t>(v);
            c = static_cast<uint32_t>(v >> 32);
        }
    }
    uint32_t* hi = t + mn;
    uint32_t hn = n - mn;
    // For |a| below m * R the value here is under 2m and one subtraction is enough. Larger inputs
    // need more, which is why this is a loop.
    while (zdbn::cmp(hi, hn, mw, mn) >= 0) {
        zdbn::sub(hi, hi, hn, mw, mn);
    }
    return store(r, hi, hn, a->sign);
}

// Gives a * b * R^-1 mod m. Multiplying by R2 therefore brings a number into Montgomery form, and
// the product of two such numbers stays in it.
int32_t VDRM_MONT_Mul(BN* r, const BN* a, const BN* b, const MONT* mont)
{
    uint32_t an = len(a);
    uint32_t bn = len(b);
    if (an == 0 || bn == 0) {
        r->length = 0;
        r->sign = 0;
        return kOk;
    }
    BN_Numbers w(1, an + bn);
    if (!w.ok()) {
        return kErrMemory;
    }
    BN* p = w[0];
    zdbn::mul(p->words, a->words, an, b->words, bn);
    // The product may have a zero top word; VDRM_MONT_Rzn2zn takes the effective length itself.
    p->length = an + bn;
    p->sign = a->sign ^ b->sign;
    return VDRM_MONT_Rzn2zn(r, p, mont);
}

// Reads a big-endian byte string as a non-negative number. The bytes 01 02 03 04 05 fill two
// words: 01 has position 4 and lands in words[1], the rest form 0x02030405 in words[0].
int32_t VDRM_OS2BN(const uint8_t* data, uint32_t len, BN* n)
{
    if (n == nullptr || (data == nullptr && len != 0)) {
        return kErrNull;
    }
    // Every byte is placed by its position alone and the length follows from len,
    // zero top words included, so that a secret (a key, a draw) loads in constant time.
    const uint32_t words = (len + 3) / 4;
    if (words <= n->capacity) {
        VDRM_BN_Clr(n);
        for (uint32_t i = 0; i < len; ++i) {
            const uint32_t pos = len - 1 - i; // byte position from the least significant end
            n->words[pos / 4] |= static_cast<uint32_t>(data[i]) << (8 * (pos % 4));
        }
        n->length = words;
        n->sign = 0;
        return kOk;
    }
    // Longer than the record: fits only without its leading zero bytes.
    uint32_t start = 0;
    while (start < len && data[start] == 0) {
        ++start;
    }
    if ((len - start + 3) / 4 > n->capacity) {
        return kErrNoRoom;
    }
    // The remaining bytes fit the capacity, so this call takes the first path and does not recurse
    // again.
    return VDRM_OS2BN(data + start, len - start, n);
}

// Writes exactly len big-endian bytes, padding with zeros in front: 0x0102 in 4 bytes is 00 00 01
// 02. Higher bytes that do not fit are dropped without an error, so callers that need a check use
// VDRM_BN2OS.
int32_t VDRM_I2OSP(BN* n, uint32_t len, uint8_t* out)
{
    if (n == nullptr || (out == nullptr && len != 0)) {
        return kErrNull;
    }
    // The positions alone decide what is read: the value may be secret.
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t pos = len - 1 - i;
        const uint32_t w = pos / 4;
        out[i] = w < n->length ? static_cast<uint8_t>(n->words[w] >> (8 * (pos % 4))) : 0;
    }
    return kOk;
}

int32_t VDRM_BN2OS(BN* n, uint32_t len, uint8_t* out)
{
    if (n == nullptr || out == nullptr) {
        return kErrNull;
    }
    // A number whose length fits is written without looking at its value (it may be
    // secret); a longer one fits when its top bytes are zero.
    if (static_cast<uint64_t>(n->length) * 4 > len && (VDRM_BN_num_bits(n) + 7) / 8 > len) {
        return kErrNoRoom;
    }
    return VDRM_I2OSP(n, len, out);
}

int32_t VDRM_BN_Rand(BN* n, uint32_t bits)
{
    if (n == nullptr) {
        return kErrNull;
    }
    uint32_t words = (bits + 31) / 32;
    if (words > n->capacity) {
        return kErrNoRoom;
    }
    VDRM_BN_Clr(n);
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t first = static_cast<uint32_t>(std::rand());
        uint32_t second = static_cast<uint32_t>(std::rand());
        n->words[i] = first ^ (second << 11);
    }
    if (bits % 32 != 0) {
        // Cuts the top word to the requested bits: 70 bits use 3 words and keep the low 6 bits of
        // the last.
        n->words[words - 1] &= (1u << (bits % 32)) - 1u;
    }
    // The length follows from bits and not from the value, so the top word may be zero. The
    // Miller-Rabin loop indexes that word before it trims.
    n->length = words;
    n->sign = 0;
    return kOk;
}

namespace {
// A candidate must share no factor with any of these words. One gcd covers all the prime factors
// of a word at once.
const uint32_t kTrialTable[19] = {
    0xC8E15F2A, 0x16FA4227, 0x87B81DA9, 0xDA38C071, 0xFDB17C23, 0xFE5E796B, 0xC7E4CBF5,
    0x7EB0F0B1, 0xB72EFC93, 0xF46CEE57, 0x80B2C2BB, 0x34A77199, 0x447D1BD5, 0xEA4C7C31,
    0xF046D45B, 0xFF55A7BF, 0x9B287041, 0x85663BEF, 0x7856625B,
};

uint32_t modWord(const BN* n, uint32_t w)
{
    uint64_t r = 0;
    for (uint32_t i = len(n); i > 0; --i) {
        // Works from the top word down. The remainder is below w and so under 2^32, which lets the
        // shifted value with the next word fit 64 bits.
        r = ((r << 32) | n->words[i - 1]) % w;
    }
    return static_cast<uint32_t>(r);
}
} // namespace

// Returns kOk when n passes the trial gcds and all rounds, and kErrInvalid when n is rejected.
// With rounds = 0 the gcds alone decide.
int32_t VDRM_BN_MILLER_RABIN(const BN* n, uint32_t rounds)
{
    if (n == nullptr) {
        return kErrNull;
    }
    const uint32_t nn = len(n);
    if (nn == 0 || (n->words[0] & 1u) == 0) {
        return kErrInvalid;
    }
    // 1 and anything below 3 cannot be tested (there is no base in [2, n-2]).
    if (nn == 1 && n->words[0] < 3) {
        return kErrInvalid;
    }
    for (uint32_t w : kTrialTable) {
        if (VDRM_DIGIT_Gcd(w, modWord(n, w)) != 1) {
            return kErrInvalid;
        }
    }
    const uint32_t cap = nn + 1;
    BN_Numbers w(4, cap);
    if (!w.ok()) {
        return kErrMemory;
    }
    BN *nm1 = w[0], *d = w[1], *a = w[2], *x = w[3];
    int32_t rc = VDRM_BN_Sub(nm1, n, &BN_One);
    nm1->sign = 0;
    // Writes n - 1 as 2^s * d with d odd: 12 is 1100 in binary, so s = 2 and d = 3. Since n is
    // odd, bit 0 of n - 1 is zero and the count can start at 1; n >= 3 makes sure a set bit is
    // found.
    uint32_t s = 1;
    while (rc == kOk && ((nm1->words[s / 32] >> (s % 32)) & 1u) == 0) {
        ++s;
    }
    if (rc == kOk) {
        rc = VDRM_BN_SHR(d, nm1, s);
    }
    const uint32_t bits = VDRM_BN_num_bits(n);
    const uint32_t nTop = n->words[nn - 1];
    for (uint32_t round = 0; rc == kOk && round < rounds; ++round) {
        // Base in [2, n-2].
        for (;;) {
            VDRM_BN_Rand(a, bits);
            // Forces the top word below that of n, so the candidate is below n and few draws are
            // rejected.
            a->words[a->length - 1] %= nTop;
            VDRM_BN_Trim(a);
            bool small = a->length == 0 || (a->length == 1 && a->words[0] < 2);
            if (!small && VDRM_BN_Cmp(a, nm1) < 0) {
                break;
            }
        }
        rc = VDRM_BN_ModExp(x, a, d, n);
        if (rc != kOk) {
            break;
        }
        bool isOne = x->length == 1 && x->words[0] == 1;
        // a^d equal to 1 or n - 1 is what a prime allows, so this base is passed and the next one
        // is tried.
        if (isOne || VDRM_BN_Cmp(x, nm1) == 0) {
            continue;
        }
        bool passed = false;
        // Squares at most s - 1 times, looking for n - 1. Reaching 1 first means the previous
        // value was a square root of 1 other than 1 and n - 1, which cannot exist modulo a prime.
        for (uint32_t i = 1; i < s && rc == kOk; ++i) {
            rc = VDRM_BN_ModMul(x, x, x, n);
            if (rc != kOk) {
                break;
            }
            if (x->length == 1 && x->words[0] == 1) {
                break;
            }
            if (VDRM_BN_Cmp(x, nm1) == 0) {
                passed = true;
                break;
            }
        }
        if (rc == kOk && !passed) {
            rc = kErrInvalid;
        }
    }
    return rc;
}
