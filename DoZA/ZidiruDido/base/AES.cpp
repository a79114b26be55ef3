#include "DoZA/ZidiruDido/base/AES.h"

namespace {

// ---------------------------------------------------------------------------
// Round tables, built at compile time from the S-boxes.
constexpr const uint8_t* kSe = VDRM_AES_SBOX.fwd;
constexpr const uint8_t* kSd = VDRM_AES_SBOX.inv;

constexpr uint32_t rotr8(uint32_t v, int n)
{
    return (v >> n) | (v << (32 - n));
}

struct Tables {
    uint32_t Te[4][256];
    uint32_t Td[4][256];
};

constexpr Tables makeTables()
{
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSe[x];
        const uint8_t s2 = VDRM_gf256Mul(s, 2);
        const uint32_t e = (uint32_t(s2) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(uint8_t(s2 ^ s));
        const uint8_t si = kSd[x];
        const uint32_t d = (uint32_t(VDRM_gf256Mul(si, 0x0e)) << 24) | (uint32_t(VDRM_gf256Mul(si, 0x09)) << 16) |
                           (uint32_t(VDRM_gf256Mul(si, 0x0d)) << 8) | uint32_t(VDRM_gf256Mul(si, 0x0b));
        for (int k = 0; k < 4; ++k) {
            t.Te[k][x] = (k == 0) ? e : rotr8(e, 8 * k);
            t.Td[k][x] = (k == 0) ? d : rotr8(d, 8 * k);
        }
    }
    return t;
}

constexpr Tables T = makeTables();

#define Te0 T.Te[0]
#define Te1 T.Te[1]
#define Te2 T.Te[2]
#define Te3 T.Te[3]
#define Td0 T.Td[0]
#define Td1 T.Td[1]
#define Td2 T.Td[2]
#define Td3 T.Td[3]

constexpr uint32_t rcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                               0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

inline uint32_t getU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void putU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t subWord(uint32_t w)
{
    return (uint32_t(kSe[w >> 24]) << 24) | (uint32_t(kSe[(w >> 16) & 0xff]) << 16) |
           (uint32_t(kSe[(w >> 8) & 0xff]) << 8) | uint32_t(kSe[w & 0xff]);
}

inline uint32_t subRotWord(uint32_t w)
{
    return subWord((w << 8) | (w >> 24));
}

} // namespace

int VDRM_rijndaelKeySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) {
        return 0;
    }
    const int nk = keyBits / 32;
    for (int i = 0; i < nk; ++i) {
        rk[i] = getU32(key + 4 * i);
    }
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0) {
            temp = subRotWord(temp) ^ rcon[i / nk - 1];
        } else if (nk == 8 && i % nk == 4) {
            temp = subWord(temp);
        }
        rk[i] = rk[i - nk] ^ temp;
    }
    return rounds;
}

int VDRM_rijndaelKeySetupDec(uint32_t* rk, const uint8_t* key, int keyBits)
{
    const int rounds = VDRM_rijndaelKeySetupEnc(rk, key, keyBits);
    if (rounds == 0) {
        return 0;
    }
    // Reverse the order of the round keys.
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    }
    // Inverse MixColumns on every round key but the first and the last.
    for (int r = 1; r < rounds; ++r) {
        uint32_t* w = rk + 4 * r;
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = w[k];
            w[k] = Td0[kSe[v >> 24]] ^ Td1[kSe[(v >> 16) & 0xff]] ^ Td2[kSe[(v >> 8) & 0xff]] ^ Td3[kSe[v & 0xff]];
        }
    }
    return rounds;
}

void VDRM_rijndaelEncrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    uint32_t s0 = getU32(in) ^ rk[0];
    uint32_t s1 = getU32(in + 4) ^ rk[1];
    uint32_t s2 = getU32(in + 8) ^ rk[2];
    uint32_t s3 = getU32(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;

#define AES_EROUND(d0, d1, d2, d3, a0, a1, a2, a3, k)                                                                  \
    d0 = Te0[a0 >> 24] ^ Te1[(a1 >> 16) & 0xff] ^ Te2[(a2 >> 8) & 0xff] ^ Te3[a3 & 0xff] ^ (k)[0];                     \
    d1 = Te0[a1 >> 24] ^ Te1[(a2 >> 16) & 0xff] ^ Te2[(a3 >> 8) & 0xff] ^ Te3[a0 & 0xff] ^ (k)[1];                     \
    d2 = Te0[a2 >> 24] ^ Te1[(a3 >> 16) & 0xff] ^ Te2[(a0 >> 8) & 0xff] ^ Te3[a1 & 0xff] ^ (k)[2];                     \
    d3 = Te0[a3 >> 24] ^ Te1[(a0 >> 16) & 0xff] ^ Te2[(a1 >> 8) & 0xff] ^ Te3[a2 & 0xff] ^ (k)[3]

    // Rounds 1..9 are common to every key size; 192 and 256-bit keys add two or four.
    AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 4);
    AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 8);
    AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 12);
    AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 16);
    AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 20);
    AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 24);
    AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 28);
    AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 32);
    AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 36);
    if (rounds > 10) {
        AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 40);
        AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 44);
        if (rounds > 12) {
            AES_EROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 48);
            AES_EROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 52);
        }
    }
#undef AES_EROUND
    rk += rounds << 2;
    const uint8_t* S = kSe;
    putU32(out, (uint32_t(S[t0 >> 24]) << 24) ^ (uint32_t(S[(t1 >> 16) & 0xff]) << 16) ^
                    (uint32_t(S[(t2 >> 8) & 0xff]) << 8) ^ uint32_t(S[t3 & 0xff]) ^ rk[0]);
    putU32(out + 4, (uint32_t(S[t1 >> 24]) << 24) ^ (uint32_t(S[(t2 >> 16) & 0xff]) << 16) ^
                        (uint32_t(S[(t3 >> 8) & 0xff]) << 8) ^ uint32_t(S[t0 & 0xff]) ^ rk[1]);
    putU32(out + 8, (uint32_t(S[t2 >> 24]) << 24) ^ (uint32_t(S[(t3 >> 16) & 0xff]) << 16) ^
                        (uint32_t(S[(t0 >> 8) & 0xff]) << 8) ^ uint32_t(S[t1 & 0xff]) ^ rk[2]);
    putU32(out + 12, (uint32_t(S[t3 >> 24]) << 24) ^ (uint32_t(S[(t0 >> 16) & 0xff]) << 16) ^
                         (uint32_t(S[(t1 >> 8) & 0xff]) << 8) ^ uint32_t(S[t2 & 0xff]) ^ rk[3]);
}

void VDRM_rijndaelDecrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    uint32_t s0 = getU32(in) ^ rk[0];
    uint32_t s1 = getU32(in + 4) ^ rk[1];
    uint32_t s2 = getU32(in + 8) ^ rk[2];
    uint32_t s3 = getU32(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;

#define AES_DROUND(d0, d1, d2, d3, a0, a1, a2, a3, k)                                                                  \
    d0 = Td0[a0 >> 24] ^ Td1[(a3 >> 16) & 0xff] ^ Td2[(a2 >> 8) & 0xff] ^ Td3[a1 & 0xff] ^ (k)[0];                     \
    d1 = Td0[a1 >> 24] ^ Td1[(a0 >> 16) & 0xff] ^ Td2[(a3 >> 8) & 0xff] ^ Td3[a2 & 0xff] ^ (k)[1];                     \
    d2 = Td0[a2 >> 24] ^ Td1[(a1 >> 16) & 0xff] ^ Td2[(a0 >> 8) & 0xff] ^ Td3[a3 & 0xff] ^ (k)[2];                     \
    d3 = Td0[a3 >> 24] ^ Td1[(a2 >> 16) & 0xff] ^ Td2[(a1 >> 8) & 0xff] ^ Td3[a0 & 0xff] ^ (k)[3]

    AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 4);
    AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 8);
    AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 12);
    AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 16);
    AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 20);
    AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 24);
    AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 28);
    AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 32);
    AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 36);
    if (rounds > 10) {
        AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 40);
        AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 44);
        if (rounds > 12) {
            AES_DROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk + 48);
            AES_DROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 52);
        }
    }
#undef AES_DROUND
    rk += rounds << 2;
    const uint8_t* S = kSd;
    putU32(out, (uint32_t(S[t0 >> 24]) << 24) ^ (uint32_t(S[(t3 >> 16) & 0xff]) << 16) ^
                    (uint32_t(S[(t2 >> 8) & 0xff]) << 8) ^ uint32_t(S[t1 & 0xff]) ^ rk[0]);
    putU32(out + 4, (uint32_t(S[t1 >> 24]) << 24) ^ (uint32_t(S[(t0 >> 16) & 0xff]) << 16) ^
                        (uint32_t(S[(t3 >> 8) & 0xff]) << 8) ^ uint32_t(S[t2 & 0xff]) ^ rk[1]);
    putU32(out + 8, (uint32_t(S[t2 >> 24]) << 24) ^ (uint32_t(S[(t1 >> 16) & 0xff]) << 16) ^
                        (uint32_t(S[(t0 >> 8) & 0xff]) << 8) ^ uint32_t(S[t3 & 0xff]) ^ rk[2]);
    putU32(out + 12, (uint32_t(S[t3 >> 24]) << 24) ^ (uint32_t(S[(t2 >> 16) & 0xff]) << 16) ^
                         (uint32_t(S[(t1 >> 8) & 0xff]) << 8) ^ uint32_t(S[t0 & 0xff]) ^ rk[3]);
}

namespace {

int32_t oneBlock(uint8_t* out, const uint8_t* in, const uint8_t* key, int bits, bool encrypt)
{
    uint32_t rk[VDRM_AES_MAX_RK_WORDS];
    if (encrypt) {
        const int rounds = VDRM_rijndaelKeySetupEnc(rk, key, bits);
        VDRM_rijndaelEncrypt(rk, rounds, in, out);
    } else {
        const int rounds = VDRM_rijndaelKeySetupDec(rk, key, bits);
        VDRM_rijndaelDecrypt(rk, rounds, in, out);
    }
    return 0;
}

} // namespace

int32_t VDRM_AES128_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 128, true);
}
int32_t VDRM_AES128_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 128, false);
}
int32_t VDRM_AES192_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 192, true);
}
int32_t VDRM_AES192_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 192, false);
}
int32_t VDRM_AES256_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 256, true);
}
int32_t VDRM_AES256_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 256, false);
}
