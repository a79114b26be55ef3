#pragma once
// Word-array primitives under the big-number records: unsigned 32-bit words,
// least significant first. Lengths may include zero top words.
#include <cstdint>

namespace zdbn {

inline uint32_t effLen(const uint32_t* a, uint32_t n)
{
    while (n > 0 && a[n - 1] == 0) {
        --n;
    }
    return n;
}

// Compares two arrays of possibly different lengths: -1, 0 or 1.
int cmp(const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn);
// r = a << bits (bits < 32) over n words; returns the bits shifted out at the top.
uint32_t shl(uint32_t* r, const uint32_t* a, uint32_t n, unsigned bits);
// r = a >> bits (bits < 32) over n words; returns the bits shifted out at the bottom
// (in the top bits of the returned word).
uint32_t shr(uint32_t* r, const uint32_t* a, uint32_t n, unsigned bits);
// r = a + b with an >= bn; r has an words; returns the carry.
uint32_t add(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn);
// r = a - b with an >= bn; r has an words; returns the borrow.
uint32_t sub(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn);
// r[0..n) -= a[0..n) * w; returns the word still to subtract from r[n].
uint32_t mulsub(uint32_t* r, const uint32_t* a, uint32_t n, uint32_t w);
// r[0..n) += a[0..n) * w; returns the carry word.
uint32_t muladd(uint32_t* r, const uint32_t* a, uint32_t n, uint32_t w);
// r[0..an+bn) = a * b (schoolbook); r must not overlap a or b.
void mul(uint32_t* r, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn);
// Long division of a (an words) by b (bn words, b[bn-1] != 0, an >= bn).
// q receives an - bn + 1 words, rem receives bn words; either may be null.
// scratch must hold an + bn + 1 words.
void divmod(uint32_t* q, uint32_t* rem, const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn,
            uint32_t* scratch);
// In-place reduction of a (an words) modulo b (bn words, b[bn-1] != 0): afterwards
// a[0..bn) holds the remainder and the words above are zero. scratch: an + 2*bn + 1 words.
void modInPlace(uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn, uint32_t* scratch);

// Montgomery product r = a * b * R^-1 mod m over n words (R = 2^(32 n)), for
// a, b < m; r may alias a or b; t holds 2 n words.
void montMul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n, uint32_t mpw,
             uint32_t* t);
// r = a^2 R^-1 mod m, cheaper than montMul(r, a, a, ...).
void montSqr(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n, uint32_t mpw, uint32_t* t);
// -m^-1 mod 2^32 for odd m0.
uint32_t montInverseWord(uint32_t m0);

// The same product over 64-bit limbs (R = 2^(64 n)), the kernel of exponentiation:
// r = a b R^-1 mod m for a, b < m; r may alias a or b; t holds 2 n limbs.
void montMul64(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint32_t n, uint64_t mp,
               uint64_t* t);
// r = a^2 R^-1 mod m, cheaper than montMul64(r, a, a, ...).
void montSqr64(uint64_t* r, const uint64_t* a, const uint64_t* m, uint32_t n, uint64_t mp, uint64_t* t);
// -m^-1 mod 2^64 for odd m0.
uint64_t montInverse64(uint64_t m0);
// Packs n32 words into n64 limbs (zero-filled above), and back.
void toLimbs(uint64_t* dst, const uint32_t* src, uint32_t n32, uint32_t n64);
void fromLimbs(uint32_t* dst, const uint64_t* src, uint32_t n32);

} // namespace zdbn
