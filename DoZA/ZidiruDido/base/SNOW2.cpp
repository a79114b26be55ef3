#include "DoZA/ZidiruDido/base/SNOW2.h"

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/AESSBoxCircuit.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

// GF(2^8) with the polynomial x^8 + x^7 + x^5 + x^3 + 1, beta = x.
constexpr uint8_t betaMul(uint8_t a, uint8_t b)
{
    return VDRM_gf256Mul(a, b, 0xa9);
}

constexpr uint8_t betaPow(int k)
{
    uint8_t r = 1;
    for (int i = 0; i < k; ++i) r = betaMul(r, 2);
    return r;
}

// Every step that touches the state runs in constant time: no table is read at an
// address that follows the key, the IV or the keystream, and no branch depends on
// them.

// Multiplication by alpha and by its inverse: a shift of the word by one byte and
// the byte shifted out times fixed field elements, one per byte of the result.
// Those products are linear in the byte, so they are the XOR of the products of
// its set bits, each chosen with a mask.
struct LinearByte {
    uint32_t ofBit[8]; // the four products of the byte 1 << k, one per byte
};

constexpr LinearByte makeLinearByte(uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3)
{
    LinearByte t{};
    for (int k = 0; k < 8; ++k) {
        const uint8_t b = uint8_t(1 << k);
        t.ofBit[k] = (uint32_t(betaMul(b, m0)) << 24) | (uint32_t(betaMul(b, m1)) << 16) |
                     (uint32_t(betaMul(b, m2)) << 8) | uint32_t(betaMul(b, m3));
    }
    return t;
}

constexpr LinearByte kMulA = makeLinearByte(betaPow(23), betaPow(245), betaPow(48), betaPow(239));
constexpr LinearByte kDivA = makeLinearByte(betaPow(16), betaPow(39), betaPow(6), betaPow(64));

inline uint32_t products(const LinearByte& t, uint32_t byte)
{
    uint32_t r = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r ^= t.ofBit[k] & (0u - ((byte >> k) & 1));
    return r;
}

inline uint32_t mulAlpha(uint32_t w)
{
    return (w << 8) ^ products(kMulA, w >> 24);
}

inline uint32_t divAlpha(uint32_t w)
{
    return (w >> 8) ^ products(kDivA, w & 0xff);
}

inline uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// The four bytes times x in the AES field.
inline uint32_t xtime4(uint32_t x)
{
    return ((x & 0x7F7F7F7Fu) << 1) ^ (((x >> 7) & 0x01010101u) * 0x1Bu);
}

// AES's MixColumn on the column a0..a3, a0 the least significant byte:
// r_i = 2 a_i + 3 a_i+1 + a_i+2 + a_i+3.
inline uint32_t mixColumn(uint32_t a)
{
    const uint32_t next = rotr(a, 8); // a_i+1 in byte i
    return xtime4(a ^ next) ^ next ^ rotr(a, 16) ^ rotr(a, 24);
}

// The FSM's S on two words at once: the AES S-box on each of their bytes (through
// the circuit, the eight bytes in one pass), then MixColumn.
inline void sboxWords(uint32_t w0, uint32_t w1, uint32_t& s0, uint32_t& s1)
{
    uint32_t q[8];
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) q[b] = ((w0 >> b) & 0x01010101u) | (((w1 >> b) & 0x01010101u) << 1);
    zdaes::subBytes(q);
    uint32_t a0 = 0, a1 = 0;
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
        a0 |= (q[b] & 0x01010101u) << b;
        a1 |= ((q[b] >> 1) & 0x01010101u) << b;
    }
    s0 = mixColumn(a0);
    s1 = mixColumn(a1);
}

inline uint32_t& S(VDRM_SNOW2_CTX* st, uint32_t i)
{
    return st->s[(st->pos + i) & 15];
}

// One clock, given S(R1): LFSR feedback (with fsmFeedback mixed in during
// initialisation) and FSM update.
inline void clockWith(VDRM_SNOW2_CTX* st, uint32_t fsmFeedback, uint32_t sOfR1)
{
    const uint32_t feedback = mulAlpha(S(st, 0)) ^ S(st, 2) ^ divAlpha(S(st, 11)) ^ fsmFeedback;
    const uint32_t r1 = st->R2 + S(st, 5);
    st->R2 = sOfR1;
    st->R1 = r1;
    S(st, 0) = feedback; // becomes s15 once the position advances
    st->pos = (st->pos + 1) & 15;
}

// The S-box inputs of this clock and the next: R1 now, and R1 after this clock
// (R2 + s5, which the LFSR's feedback does not reach before then).
inline void sboxesOfTwoClocks(VDRM_SNOW2_CTX* st, uint32_t& now, uint32_t& next)
{
    sboxWords(st->R1, st->R2 + S(st, 5), now, next);
}

inline uint32_t fsmOut(VDRM_SNOW2_CTX* st)
{
    return (S(st, 15) + st->R1) ^ st->R2;
}

} // namespace

int32_t VDRM_SNOW2_Setup(VDRM_SNOW2_CTX* st, const uint8_t* key, uint32_t keyLen, const uint8_t* iv)
{
    auto word = [](const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    if (keyLen != 16 && keyLen != 32) {
        return ZD_ERR_INVALID;
    }
    st->pos = 0;
    if (keyLen == 16) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t k = word(key + 4 * i);
            st->s[15 - i] = k;
            st->s[11 - i] = ~k;
            st->s[7 - i] = k;
            st->s[3 - i] = ~k;
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            const uint32_t k = word(key + 4 * i);
            st->s[15 - i] = k;
            st->s[7 - i] = ~k;
        }
    }
    st->s[15] ^= word(iv + 12); // IV0
    st->s[12] ^= word(iv + 8);  // IV1
    st->s[10] ^= word(iv + 4);  // IV2
    st->s[9] ^= word(iv);       // IV3
    st->R1 = 0;
    st->R2 = 0;
    for (int i = 0; i < 32; i += 2) {
        uint32_t now, next;
        sboxesOfTwoClocks(st, now, next);
        clockWith(st, fsmOut(st), now);
        clockWith(st, fsmOut(st), next);
    }
    st->pos = 0; // 32 clocks turn the circular array exactly twice
    return 0;
}

int32_t VDRM_SNOW2_getKeyStream(VDRM_SNOW2_CTX* st, uint32_t* out)
{
    uint32_t now, next;
    sboxesOfTwoClocks(st, now, next);
    clockWith(st, 0, now);
    *out = fsmOut(st) ^ S(st, 0);
    return 0;
}

int32_t VDRM_SNOW2_getKeyStream64(VDRM_SNOW2_CTX* st, uint32_t* out)
{
    for (int i = 0; i < 16; i += 2) {
        uint32_t now, next;
        sboxesOfTwoClocks(st, now, next);
        clockWith(st, 0, now);
        out[i] = fsmOut(st) ^ S(st, 0);
        clockWith(st, 0, next);
        out[i + 1] = fsmOut(st) ^ S(st, 0);
    }
    return 0;
}
