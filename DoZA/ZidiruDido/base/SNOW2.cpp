#include "DoZA/ZidiruDido/base/SNOW2.h"

#include "DoZA/ZidiruDido/base/AES.h"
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

struct Tables {
    uint32_t mulA[256];
    uint32_t divA[256];
    uint32_t T[4][256]; // AES S-box and MixColumn, one table per input byte (byte 0 least significant)
};

constexpr Tables makeTables()
{
    Tables t{};
    const uint8_t m0 = betaPow(23), m1 = betaPow(245), m2 = betaPow(48), m3 = betaPow(239);
    const uint8_t d0 = betaPow(16), d1 = betaPow(39), d2 = betaPow(6), d3 = betaPow(64);
    const uint8_t* sbox = VDRM_AES_SBOX.fwd;
    for (int c = 0; c < 256; ++c) {
        const uint8_t b = uint8_t(c);
        t.mulA[c] = (uint32_t(betaMul(b, m0)) << 24) | (uint32_t(betaMul(b, m1)) << 16) |
                    (uint32_t(betaMul(b, m2)) << 8) | uint32_t(betaMul(b, m3));
        t.divA[c] = (uint32_t(betaMul(b, d0)) << 24) | (uint32_t(betaMul(b, d1)) << 16) |
                    (uint32_t(betaMul(b, d2)) << 8) | uint32_t(betaMul(b, d3));
        const uint8_t s = sbox[c];
        const uint8_t s2 = VDRM_gf256Mul(s, 2), s3 = VDRM_gf256Mul(s, 3);
        // Column (a0, a1, a2, a3), a0 the least significant byte; MixColumn rows:
        // r0 = 2a0 + 3a1 + a2 + a3, r1 = a0 + 2a1 + 3a2 + a3, r2 = a0 + a1 + 2a2 + 3a3, r3 = 3a0 + a1 + a2 + 2a3.
        t.T[0][c] = uint32_t(s2) | (uint32_t(s) << 8) | (uint32_t(s) << 16) | (uint32_t(s3) << 24);
        t.T[1][c] = uint32_t(s3) | (uint32_t(s2) << 8) | (uint32_t(s) << 16) | (uint32_t(s) << 24);
        t.T[2][c] = uint32_t(s) | (uint32_t(s3) << 8) | (uint32_t(s2) << 16) | (uint32_t(s) << 24);
        t.T[3][c] = uint32_t(s) | (uint32_t(s) << 8) | (uint32_t(s3) << 16) | (uint32_t(s2) << 24);
    }
    return t;
}

constexpr Tables T = makeTables();

inline uint32_t mulAlpha(uint32_t w)
{
    return (w << 8) ^ T.mulA[w >> 24];
}

inline uint32_t divAlpha(uint32_t w)
{
    return (w >> 8) ^ T.divA[w & 0xff];
}

inline uint32_t sboxWord(uint32_t w)
{
    return T.T[0][w & 0xff] ^ T.T[1][(w >> 8) & 0xff] ^ T.T[2][(w >> 16) & 0xff] ^ T.T[3][w >> 24];
}

inline uint32_t& S(VDRM_SNOW2_CTX* st, uint32_t i)
{
    return st->s[(st->pos + i) & 15];
}

// One clock: LFSR feedback (with fsmFeedback mixed in during initialisation) and
// FSM update.
inline void clock(VDRM_SNOW2_CTX* st, uint32_t fsmFeedback)
{
    const uint32_t feedback = mulAlpha(S(st, 0)) ^ S(st, 2) ^ divAlpha(S(st, 11)) ^ fsmFeedback;
    const uint32_t r1 = st->R2 + S(st, 5);
    st->R2 = sboxWord(st->R1);
    st->R1 = r1;
    S(st, 0) = feedback; // becomes s15 once the position advances
    st->pos = (st->pos + 1) & 15;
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
    for (int i = 0; i < 32; ++i) {
        clock(st, fsmOut(st));
    }
    st->pos = 0; // 32 clocks turn the circular array exactly twice
    return 0;
}

int32_t VDRM_SNOW2_getKeyStream(VDRM_SNOW2_CTX* st, uint32_t* out)
{
    clock(st, 0);
    *out = fsmOut(st) ^ S(st, 0);
    return 0;
}

int32_t VDRM_SNOW2_getKeyStream64(VDRM_SNOW2_CTX* st, uint32_t* out)
{
    for (int i = 0; i < 16; ++i) {
        VDRM_SNOW2_getKeyStream(st, &out[i]);
    }
    return 0;
}
