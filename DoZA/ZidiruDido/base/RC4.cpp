/*
 * Encrypts or decrypts bytes with the RC4 keystream. Setup shuffles the 256-entry table S under
 * the key and must run first; PRNG then keeps swapping entries and XORs one chosen entry into each
 * input byte. Table and indices persist in the context, so a message may be split across calls.
 */
#include "DoZA/ZidiruDido/base/RC4.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

int32_t VDRM_RC4_Setup(VDRM_RC4_CTX* ctx, const uint8_t* key, uint32_t keyLen)
{
    // The key copy holds 32 bytes, and an empty key has no bytes to cycle through.
    if (keyLen == 0 || keyLen > sizeof(ctx->key)) {
        return ZD_ERR_INVALID;
    }
    ctx->keyLen = keyLen;
    memcpy(ctx->key, key, keyLen);
    ctx->i = 0;
    ctx->j = 0;
    for (int n = 0; n < 256; ++n) {
        ctx->S[n] = uint8_t(n);
    }
    uint32_t j = 0;
    for (uint32_t n = 0; n < 256; ++n) {
        // Short keys repeat: with 5 key bytes, n = 7 uses key[2].
        j = (j + ctx->S[n] + key[n % keyLen]) & 0xff;
        const uint8_t t = ctx->S[n];
        ctx->S[n] = ctx->S[j];
        ctx->S[j] = t;
    }
    return 0;
}

int32_t VDRM_RC4_PRNG(VDRM_RC4_CTX* ctx, const uint8_t* in, uint32_t len, uint8_t* out)
{
    uint32_t i = ctx->i;
    uint32_t j = ctx->j;
    uint8_t* S = ctx->S;
    for (uint32_t k = 0; k < len; ++k) {
        i = (i + 1) & 0xff;
        j = (j + S[i]) & 0xff;
        const uint8_t t = S[i];
        S[i] = S[j];
        S[j] = t;
        out[k] = uint8_t(in[k] ^ S[(S[i] + S[j]) & 0xff]);
    }
    ctx->i = i;
    ctx->j = j;
    return 0;
}
