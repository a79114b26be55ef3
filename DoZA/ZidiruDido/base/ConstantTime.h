#pragma once
// Building blocks for code that handles secrets (private keys, nonces, blinding
// values): masks instead of branches, selections that touch every word, tests that
// read every word, and the one place where a value computed from secrets is
// declared public because the caller learns it anyway (a signature, a failed call,
// a rejected draw).
#include <cstddef>
#include <cstdint>

namespace zdct {

// Hides a value from the optimiser, so that a mask stays a mask and is never turned
// back into a branch.
template <typename T>
inline T barrier(T v)
{
    __asm__("" : "+r"(v));
    return v;
}

// All ones when bit (0 or 1) is 1, else zero.
template <typename Word>
inline Word mask(Word bit)
{
    return static_cast<Word>(0) - barrier(bit);
}

// 1 when x is zero, else 0.
inline uint32_t isZero(uint32_t x)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(x) - 1u) >> 63);
}

inline uint64_t isZero(uint64_t x)
{
    return (~x & (x - 1u)) >> 63;
}

// 1 when a == b, else 0.
template <typename Word>
inline Word equal(Word a, Word b)
{
    return isZero(static_cast<Word>(a ^ b));
}

// 1 when all n words are zero.
template <typename Word>
inline Word isZeroWords(const Word* a, size_t n)
{
    Word acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= a[i];
    return isZero(acc);
}

// r = m ? a : b over n words (m all ones or zero); r may alias a or b.
template <typename Word>
inline void select(Word* r, const Word* a, const Word* b, size_t n, Word m)
{
    for (size_t i = 0; i < n; ++i) r[i] = (a[i] & m) | (b[i] & ~m);
}

// Copies a into r when m is all ones, leaves r otherwise.
template <typename Word>
inline void copyIf(Word* r, const Word* a, size_t n, Word m)
{
    select(r, a, r, n, m);
}

// r = entry `index` of a table of `count` entries of n words, reading every entry.
template <typename Word>
inline void lookup(Word* r, const Word* table, size_t count, size_t n, Word index)
{
    for (size_t i = 0; i < n; ++i) r[i] = 0;
    for (size_t e = 0; e < count; ++e) {
        const Word m = mask(equal(static_cast<Word>(e), index));
        const Word* entry = table + e * n;
        for (size_t i = 0; i < n; ++i) r[i] |= entry[i] & m;
    }
}

// Receives the values declared public (see declassify); the constant-time check
// installs one that tells valgrind.
using Declassifier = void (*)(const void* bytes, size_t size);

// Installs the receiver of declassified values (null: none, the default).
void setDeclassifier(Declassifier receiver);

// Declares bytes computed from secrets public: the value is one the caller learns
// anyway, and the code after it may branch on it. Does nothing else.
void declassify(const void* bytes, size_t size);

} // namespace zdct
