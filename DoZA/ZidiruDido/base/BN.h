#pragma once
// Signed multi-precision integers over 32-bit words (least significant word first),
// modular and Montgomery arithmetic, octet-string conversions, random numbers and
// the Miller-Rabin test of the algorithm layer.
#include <cstddef>
#include <cstdint>

// Result codes shared by the public-key part of the algorithm layer.
namespace zdpk {
constexpr int32_t kOk = 0;
constexpr int32_t kErrGeneral = -3000;
constexpr int32_t kErrMemory = -3001;
constexpr int32_t kErrNull = -3002;
constexpr int32_t kErrInvalid = -3003;
constexpr int32_t kErrTooLong = -3004;
constexpr int32_t kErrVerify = -3011;
constexpr int32_t kErrNoInverse = -3012;
constexpr int32_t kErrNegative = -3013;
constexpr int32_t kErrInfinity = -3014;
constexpr int32_t kErrNoRoom = -3015;
} // namespace zdpk

struct BN {
    uint32_t sign;     // 0 non-negative, 1 negative
    uint32_t length;   // words in use
    uint32_t capacity; // words the record can hold
    uint32_t* words;   // least significant first
};

struct MONT {
    uint32_t rbits; // modulus bit length rounded up to a multiple of 32
    BN* R2;         // R^2 mod m
    BN* m;          // the modulus
    BN* mp;         // -m^-1 mod 2^32 as a number
    uint32_t mpw;   // the same as one word
};

extern const BN BN_Zero;
extern const BN BN_One;

// Bytes a record of the given capacity takes (header and words in one block).
size_t VDRM_BN_Size(uint32_t words);

BN* VDRM_BN_Init(uint32_t words);
BN* VDRM_BN_Alloc(void* memory, uint32_t words);
int32_t VDRM_BN_Clr(BN* n);
int32_t VDRM_BN_Copy(BN* dst, const BN* src);
void VDRM_PrintBN();

int32_t VDRM_BN_Cmp(const BN* a, const BN* b);
int32_t VDRM_BN_Cmp_sign(const BN* a, const BN* b);
uint32_t VDRM_BN_num_bits(const BN* n);
uint32_t VDRM_UINT32_num_bits(const uint32_t* word);
uint32_t VDRM_INT_num_bits(uint32_t word);

int32_t VDRM_BN_Add(BN* r, const BN* a, const BN* b);
int32_t VDRM_BN_Sub(BN* r, const BN* a, const BN* b);
int32_t VDRM_BN_Mul(BN* r, const BN* a, const BN* b);
int32_t VDRM_BN_Div(BN* q, BN* rem, const BN* a, const BN* b);
int32_t VDRM_BN_SHL(BN* r, const BN* a, uint32_t bits);
int32_t VDRM_BN_SHR(BN* r, const BN* a, uint32_t bits);
int32_t VDRM_BN_ModRed(BN* r, const BN* a, const BN* m);
int32_t VDRM_BN_ModAdd(BN* r, const BN* a, const BN* b, const BN* m);
int32_t VDRM_BN_ModSub(BN* r, const BN* a, const BN* b, const BN* m);
int32_t VDRM_BN_ModMul(BN* r, const BN* a, const BN* b, const BN* m);
int32_t VDRM_BN_ModInv(BN* r, const BN* a, const BN* m);
int32_t VDRM_BN_ModExp(BN* r, const BN* base, const BN* exp, const BN* m);
int32_t VDRM_BN_CheckRelativelyPrime(const BN* a, const BN* b);
uint32_t VDRM_DIGIT_Gcd(uint32_t x, uint32_t y);

MONT* VDRM_MONT_Init(uint32_t words);
void VDRM_MONT_Free(MONT* mont);
int32_t VDRM_MONT_Set(MONT* mont, const BN* m);
int32_t VDRM_MONT_Mul(BN* r, const BN* a, const BN* b, const MONT* mont);
int32_t VDRM_MONT_Rzn2zn(BN* r, const BN* a, const MONT* mont);

int32_t VDRM_OS2BN(const uint8_t* data, uint32_t len, BN* n);
int32_t VDRM_I2OSP(BN* n, uint32_t len, uint8_t* out);
int32_t VDRM_BN2OS(BN* n, uint32_t len, uint8_t* out);

int32_t VDRM_BN_Rand(BN* n, uint32_t bits);
int32_t VDRM_BN_MILLER_RABIN(const BN* n, uint32_t rounds);

// Operations on secret numbers (private exponents, nonces, private scalars), in
// constant time: no branch, no memory address and no loop bound depends on a secret
// value. A secret is read over its whole length, which follows from the size it was
// given in (a byte string's length, a draw's bit count) and never from its value:
// zero top words are kept. The modulus is public and odd (at least 3 for the
// inverse); results are reduced and have the modulus's length in words, zero top
// words included, so r needs that much room.
//
// r = base^exp mod m, the exponent processed over its whole length in fixed windows.
int32_t VDRM_BN_ModExpSecret(BN* r, const BN* base, const BN* exp, const BN* m);
// r = (base A)^exp Ai mod m: the exponentiation of a blinded base, unblinded after
// (A = x^e and Ai = x^-1 mod m for a random x, as RSA's private operation uses
// them). With `next`, A and Ai are first replaced by their squares, in place (the
// next blinding pair of the same x); they need room for the modulus's length.
int32_t VDRM_BN_ModExpBlindedSecret(BN* r, const BN* base, const BN* exp, const BN* m, BN* A, BN* Ai, bool next);
// r = a b mod m, r = (a + b) mod m and r = a mod m, for non-negative a and b of any size.
int32_t VDRM_BN_ModMulSecret(BN* r, const BN* a, const BN* b, const BN* m);
int32_t VDRM_BN_ModAddSecret(BN* r, const BN* a, const BN* b, const BN* m);
int32_t VDRM_BN_ModRedSecret(BN* r, const BN* a, const BN* m);
// r = a^(p - 2) mod p: the inverse of a modulo the prime p (0 for a multiple of p).
int32_t VDRM_BN_ModInvPrimeSecret(BN* r, const BN* a, const BN* p);
// 1 when the secret a is zero, else 0; and 1 when 0 < a < m, else 0. The answer is
// itself secret until declared public (VDRM_BN_Public).
uint32_t VDRM_BN_IsZeroSecret(const BN* a);
uint32_t VDRM_BN_InRangeSecret(const BN* a, const BN* m);
// Declares a number computed from secrets public (see zdct::declassify): its words
// over its length.
void VDRM_BN_Public(const BN* a);

// Working numbers of one call: `count` (at most kMax) zeroed records of `words`
// words each in one allocation, released with the object. ok() is false when
// memory ran out.
class BN_Numbers {
public:
    static constexpr uint32_t kMax = 10;
    BN_Numbers(uint32_t count, uint32_t words);
    ~BN_Numbers();
    BN_Numbers(const BN_Numbers&) = delete;
    BN_Numbers& operator=(const BN_Numbers&) = delete;
    bool ok() const { return m_block != nullptr; }
    BN* operator[](uint32_t i) const { return m_n[i]; }

private:
    uint8_t* m_block = nullptr;
    BN* m_n[kMax] = {};
};

// Trims leading zero words (and makes zero non-negative).
void VDRM_BN_Trim(BN* n);
// Sets n to a one-word value.
int32_t VDRM_BN_SetWord(BN* n, uint32_t w);
