/*
 * Runs AES key setup, the block modes and a CBC-MAC by passing each call to one of two engines, ni
 * or ct, as zdcpu::useAesNi() decides. A caller first expands a key into rk, then hands rk and the
 * returned round count to a mode function, which works on whole 16-byte blocks. The VDRM functions
 * are thin wrappers over this: some expose key setup and single blocks, others take a raw key and
 * do both steps in one call. No state is kept here between calls; the schedule and the chaining
 * value belong to the caller.
 */
#include "DoZA/ZidiruDido/base/AES.h"

#include "DoZA/ZidiruDido/base/AESCore.h"
#include "DoZA/ZidiruDido/base/CpuFeatures.h"

namespace zdaes {

namespace {
// AES uses 10, 12 or 14 rounds for keys of 128, 192 or 256 bits. With any other count the mode
// functions return before touching the output or the chaining value.
inline bool validRounds(int rounds)
{
    return rounds == 10 || rounds == 12 || rounds == 14;
}
} // namespace

// The engine is chosen per call; both give the same bytes and schedules.
int keySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits)
{
    return zdcpu::useAesNi() ? ni::keySetupEnc(rk, key, keyBits) : ct::keySetupEnc(rk, key, keyBits);
}

int keySetupDec(uint32_t* rk, const uint8_t* key, int keyBits)
{
    return zdcpu::useAesNi() ? ni::keySetupDec(rk, key, keyBits) : ct::keySetupDec(rk, key, keyBits);
}

// Expects parameters named rounds and blocks in the function that uses it, and its return leaves
// that function, so it fits void functions only. As the engine is picked anew on each call, a
// schedule made by one must be usable by the other.
#define ZD_AES_DISPATCH(fn, ...)                                                                                       \
    do {                                                                                                               \
        if (!validRounds(rounds) || blocks == 0) return;                                                               \
        if (zdcpu::useAesNi()) {                                                                                       \
            ni::fn(__VA_ARGS__);                                                                                       \
        } else {                                                                                                       \
            ct::fn(__VA_ARGS__);                                                                                       \
        }                                                                                                              \
    } while (0)

void ecbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    ZD_AES_DISPATCH(ecbEncrypt, rk, rounds, in, out, blocks);
}

// rk must come from keySetupDec, as VDRM_rijndaelDecrypt's callers here arrange; the encryption
// schedule does not fit.
void ecbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks)
{
    ZD_AES_DISPATCH(ecbDecrypt, rk, rounds, in, out, blocks);
}

void cbcEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    ZD_AES_DISPATCH(cbcEncrypt, rk, rounds, in, out, blocks, iv);
}

void cbcDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    ZD_AES_DISPATCH(cbcDecrypt, rk, rounds, in, out, blocks, iv);
}

void cfbEncrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    ZD_AES_DISPATCH(cfbEncrypt, rk, rounds, in, out, blocks, iv);
}

// CFB runs the block cipher forwards in both directions, so decryption also takes the schedule
// from keySetupEnc.
void cfbDecrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    ZD_AES_DISPATCH(cfbDecrypt, rk, rounds, in, out, blocks, iv);
}

// One function serves both directions: OFB XORs a key stream onto the data, so a second run with
// the same starting iv restores the input.
void ofb(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* iv)
{
    ZD_AES_DISPATCH(ofb, rk, rounds, in, out, blocks, iv);
}

void ctr(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* counterBlock,
         uint32_t counter)
{
    ZD_AES_DISPATCH(ctr, rk, rounds, in, out, blocks, counterBlock, counter);
}

// There is no output buffer: the result is left in chain, which also supplies the starting value.
// With zero blocks chain stays as it was.
void cbcMac(const uint32_t* rk, int rounds, const uint8_t* in, size_t blocks, uint8_t* chain)
{
    ZD_AES_DISPATCH(cbcMac, rk, rounds, in, blocks, chain);
}

#undef ZD_AES_DISPATCH

} // namespace zdaes

int VDRM_rijndaelKeySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits)
{
    return zdaes::keySetupEnc(rk, key, keyBits);
}

int VDRM_rijndaelKeySetupDec(uint32_t* rk, const uint8_t* key, int keyBits)
{
    return zdaes::keySetupDec(rk, key, keyBits);
}

// Handles exactly one block; with an invalid round count out is left unwritten.
void VDRM_rijndaelEncrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    zdaes::ecbEncrypt(rk, rounds, in, out, 1);
}

void VDRM_rijndaelDecrypt(const uint32_t* rk, int rounds, const uint8_t in[16], uint8_t out[16])
{
    zdaes::ecbDecrypt(rk, rounds, in, out, 1);
}

namespace {

// Expands the key afresh into a local schedule on every call, so for many blocks under one key it
// is cheaper to run key setup once and use the mode functions.
int32_t oneBlock(uint8_t* out, const uint8_t* in, const uint8_t* key, int bits, bool encrypt)
{
    uint32_t rk[VDRM_AES_MAX_RK_WORDS];
    // Key setup and cipher must go in the same direction, and the round count returned by setup is
    // passed straight on, for example 10 for a 128-bit key.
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

// The output comes first here, unlike in the functions above, and key must hold 16 bytes.
int32_t VDRM_AES128_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 128, true);
}
int32_t VDRM_AES128_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 128, false);
}
// The 192-bit pair needs 24 bytes of key; the block stays 16 bytes.
int32_t VDRM_AES192_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 192, true);
}
int32_t VDRM_AES192_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 192, false);
}
// The 256-bit pair needs 32 bytes of key.
int32_t VDRM_AES256_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 256, true);
}
int32_t VDRM_AES256_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    return oneBlock(out, in, key, 256, false);
}
