/*
 * Runs data of arbitrary length through block ciphers in pieces, and XORs it with keystream for
 * the two stream ciphers. An init call puts mode, padding, round keys and IV into the container's
 * context. For the block ciphers, process joins new input to the bytes left from the last call,
 * transforms whole blocks and keeps the remainder, and final pads or strips the last block. This
 * logic exists once, in BlockStream, and the entry points for AES, DES and triple DES pick an
 * instantiation. RC4 and SNOW 2.0 need no final, since their output is as long as their input.
 * Init has to come first: the later calls rely on the state it sets.
 */
#include "DoZA/ZidiruDido/middle/StreamingCipher.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/BlockMode.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/TDES.h"

// ---------------------------------------------------------------------------
// Key schedule helpers.

int32_t VDRM_getEncRoundKey(uint32_t id, const uint8_t* key, uint32_t* roundKeys)
{
    if (key == nullptr || roundKeys == nullptr) return ZD_ERR_NULL;
    switch (id) {
    case ZD_ID_AES128: VDRM_rijndaelKeySetupEnc(roundKeys, key, 128); return ZD_SUCCESS;
    case ZD_ID_AES192: VDRM_rijndaelKeySetupEnc(roundKeys, key, 192); return ZD_SUCCESS;
    case ZD_ID_AES256: VDRM_rijndaelKeySetupEnc(roundKeys, key, 256); return ZD_SUCCESS;
    // DES takes its 16 subkeys in reverse order to decrypt, so the pair 0, 1 here becomes 15, -1
    // in the decryption schedule.
    case ZD_ID_DES: return VDRM_DES_KeySched(roundKeys, key, 0, 1);
    case ZD_ID_TDES: return VDRM_TDES_KeySched(roundKeys, key, 16, 1);
    case ZD_ID_TDES_3KEY: return VDRM_TDES_KeySched(roundKeys, key, 24, 1);
    default: return ZD_ERR_INVALID;
    }
}

// BlockStream::init asks for this schedule for ECB and CBC decryption alone; the other decrypting
// modes take the encryption schedule.
int32_t VDRM_getDecRoundKey(uint32_t id, const uint8_t* key, uint32_t* roundKeys)
{
    if (key == nullptr || roundKeys == nullptr) return ZD_ERR_NULL;
    switch (id) {
    case ZD_ID_AES128: VDRM_rijndaelKeySetupDec(roundKeys, key, 128); return ZD_SUCCESS;
    case ZD_ID_AES192: VDRM_rijndaelKeySetupDec(roundKeys, key, 192); return ZD_SUCCESS;
    case ZD_ID_AES256: VDRM_rijndaelKeySetupDec(roundKeys, key, 256); return ZD_SUCCESS;
    case ZD_ID_DES: return VDRM_DES_KeySched(roundKeys, key, 15, -1);
    case ZD_ID_TDES: return VDRM_TDES_KeySched(roundKeys, key, 16, -1);
    case ZD_ID_TDES_3KEY: return VDRM_TDES_KeySched(roundKeys, key, 24, -1);
    default: return ZD_ERR_INVALID;
    }
}

// ---------------------------------------------------------------------------
// Block-cipher streams, shared by AES, DES and triple DES.
namespace {

bool validMode(uint32_t mode)
{
    // Two separate id ranges, one per direction; an id that lies between them is refused. A mode
    // added outside these ranges has to be added here and in BlockStream::transform.
    return (mode >= ZD_MODE_ECB_ENC && mode <= ZD_MODE_CTR_ENC) || (mode >= ZD_MODE_ECB_DEC && mode <= ZD_MODE_CTR_DEC);
}

bool validPadding(uint32_t padding)
{
    return padding == ZD_PAD_DEFAULT || (padding >= ZD_PAD_PKCS7 && padding <= ZD_PAD_NONE);
}

template <typename Ctx>
Ctx* context(ZidiruDidoContainer* c)
{
    // The cast is unchecked, so a caller must confirm the container's family before it touches a
    // field of the result.
    return static_cast<Ctx*>(ZD_Context(c));
}

// Each family's operations only run on a container of that family: another
// container's context has another shape (and size).
bool isAes(const ZidiruDidoContainer* c)
{
    return c->id == ZD_ID_AES128 || c->id == ZD_ID_AES192 || c->id == ZD_ID_AES256;
}
bool isDes(const ZidiruDidoContainer* c)
{
    return c->id == ZD_ID_DES;
}
bool isTdes(const ZidiruDidoContainer* c)
{
    // A 24-byte key lives in a ZD_ID_TDES container too. ZD_ID_TDES_3KEY serves in this code to
    // select a key schedule, not as a container id.
    return c->id == ZD_ID_TDES;
}
bool isRc4(const ZidiruDidoContainer* c)
{
    return c->id == ZD_ID_RC4;
}
bool isSnow2(const ZidiruDidoContainer* c)
{
    return c->id == ZD_ID_SNOW2;
}

// Holds no state of its own: whatever must survive between calls is in Ctx, which needs the fields
// mode, padding, iv, buffer, buffered, roundKeys and counter. Family is the id test that guards
// the container entry points.
template <typename Ctx, bool (*Family)(const ZidiruDidoContainer*)>
struct BlockStream {
    // Taken from the size of the iv array: 16 for AES, 8 for DES and triple DES. The buffer array
    // has to be the same size.
    static constexpr uint32_t B = sizeof(Ctx::iv); // block size

    // Transforms whole blocks by the context's mode, all in one call.
    static int32_t transform(uint32_t id, Ctx* ctx, const uint8_t* in, uint8_t* out, uint32_t blocks)
    {
        switch (ctx->mode) {
        case ZD_MODE_ECB_ENC: return VDRM_ECB_EncBlocks(id, out, in, blocks, ctx->roundKeys);
        case ZD_MODE_ECB_DEC: return VDRM_ECB_DecBlocks(id, out, in, blocks, ctx->roundKeys);
        // ctx->iv goes in as the chaining block. Nothing in this class moves it on after a call,
        // so the chain across calls rests with the mode functions.
        case ZD_MODE_CBC_ENC: return VDRM_CBC_EncBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv);
        case ZD_MODE_CBC_DEC: return VDRM_CBC_DecBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv);
        case ZD_MODE_CFB_ENC: return VDRM_CFB_EncBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv);
        case ZD_MODE_CFB_DEC: return VDRM_CFB_DecBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv);
        // OFB and CTR XOR the data with a keystream, so decryption is the same operation as
        // encryption and both ids share one call.
        case ZD_MODE_OFB_ENC:
        case ZD_MODE_OFB_DEC: return VDRM_OFB_EncBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv);
        case ZD_MODE_CTR_ENC:
        case ZD_MODE_CTR_DEC: {
            const int32_t rc = VDRM_CTR_EncBlocks(id, out, in, blocks, ctx->roundKeys, ctx->iv, ctx->counter);
            // The counter was passed by value, so it is advanced here: starting at 5, a call over
            // 3 blocks leaves 8 for the next one. A failed call leaves it where it was.
            if (rc == ZD_SUCCESS) ctx->counter += blocks; // wraps at 32 bits, no carry into the IV
            return rc;
        }
        default: return ZD_ERR_INVALID;
        }
    }

    // Mode and key length are checked by the caller (the key length depends on the cipher).
    static int32_t init(Ctx* ctx, uint32_t scheduleId, bool counterFromIv, uint32_t mode, uint32_t padding,
                        const uint8_t* key, const uint8_t* iv)
    {
        // Checked before the first write, so a refused padding leaves the context as it was.
        if (!validPadding(padding)) return ZD_ERR_INVALID;
        ctx->mode = mode;
        ctx->padding = padding;
        // ECB and CBC decryption run the inverse cipher. CFB, OFB and CTR use the forward cipher
        // in both directions, and with a decryption schedule they would produce wrong data.
        const bool decSchedule = (mode == ZD_MODE_ECB_DEC || mode == ZD_MODE_CBC_DEC);
        const int32_t rc = decSchedule ? VDRM_getDecRoundKey(scheduleId, key, ctx->roundKeys)
                                       : VDRM_getEncRoundKey(scheduleId, key, ctx->roundKeys);
        if (rc != ZD_SUCCESS) return rc;
        // A missing IV is accepted and means an all-zero block.
        if (iv != nullptr) {
            memcpy(ctx->iv, iv, B);
        } else {
            memset(ctx->iv, 0, B);
        }
        memset(ctx->buffer, 0, B);
        // Without this, bytes left over from an earlier stream in the same context would be put in
        // front of the new data.
        ctx->buffered = 0;
        ctx->counter = 0;
        // The last four IV bytes are read big-endian: an IV ending in 00 00 01 02 starts the
        // counter at 258. AES asks for this; DES and triple DES start at 0 whatever their IV.
        if (counterFromIv && iv != nullptr) {
            ctx->counter = (uint32_t(iv[B - 4]) << 24) | (uint32_t(iv[B - 3]) << 16) | (uint32_t(iv[B - 2]) << 8) |
                           uint32_t(iv[B - 1]);
        }
        return ZD_SUCCESS;
    }

    // On success fewer than B bytes stay buffered. With B = 16, 5 bytes buffered and 30 coming in,
    // 11 bytes complete the first block, 16 of the other 19 form a second one and 3 are kept, so
    // 32 bytes go out. The output can thus be longer than this call's input, by up to B - 1 bytes.
    static int32_t process(uint32_t id, Ctx* ctx, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
    {
        if (outLen != nullptr) *outLen = 0;
        if ((in == nullptr && inLen > 0) || out == nullptr) return ZD_ERR_NULL;
        uint32_t a = ctx->buffered;
        // Too little for a whole block: the bytes are stored and no output is made. Input that
        // exactly fills the block goes on below and is transformed at once.
        if (inLen < B - a) { // a < B, so this cannot wrap
            if (inLen > 0) memcpy(ctx->buffer + a, in, inLen);
            ctx->buffered = a + inLen;
            return ZD_SUCCESS;
        }
        uint32_t consumed = 0;
        uint32_t produced = 0;
        // The test above ensures that inLen covers the B - a missing bytes. From here the output
        // runs a bytes ahead of the input, so out must not overlay in: with a = 5 this block would
        // overwrite 5 input bytes not yet read.
        if (a > 0) {
            consumed = B - a;
            memcpy(ctx->buffer + a, in, consumed);
            ctx->buffered = 0;
            const int32_t rc = transform(id, ctx, ctx->buffer, out, 1);
            if (rc != ZD_SUCCESS) return rc;
            produced = B;
            // Updated after each successful step, so that if the next transform fails the caller
            // still learns how many bytes are valid. finalEncrypt passes that count on.
            if (outLen != nullptr) *outLen = produced;
        }
        const uint32_t blocks = (inLen - consumed) / B;
        if (blocks > 0) {
            const int32_t rc = transform(id, ctx, in + consumed, out + produced, blocks);
            if (rc != ZD_SUCCESS) return rc;
            consumed += blocks * B;
            produced += blocks * B;
            if (outLen != nullptr) *outLen = produced;
        }
        const uint32_t rest = inLen - consumed;
        if (rest > 0) memcpy(ctx->buffer, in + consumed, rest);
        ctx->buffered = rest;
        return ZD_SUCCESS;
    }

    // With input, it lets process consume it and then calls itself once with none, to close the
    // stream. For AES with PKCS7 and an empty buffer, 20 bytes give 16 from process and, from the
    // 4 left plus 12 of padding, another 16.
    static int32_t finalEncrypt(uint32_t id, Ctx* ctx, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                uint32_t* outLen)
    {
        if (inLen > 0) {
            uint32_t first = 0;
            int32_t rc = process(id, ctx, in, inLen, out, &first);
            if (rc != ZD_SUCCESS) {
                if (outLen != nullptr) *outLen = first;
                return rc;
            }
            // Starts at 0 because the nested call leaves it untouched when it fails or has nothing
            // to write; the sum then still counts the blocks process wrote.
            uint32_t second = 0;
            rc = finalEncrypt(id, ctx, nullptr, 0, out + first, &second);
            if (outLen != nullptr) *outLen = first + second;
            return rc;
        }
        const uint32_t a = ctx->buffered;
        if (ctx->padding == ZD_PAD_NONE) {
            if (a == 0) return ZD_SUCCESS;
            return ZD_ERR_INVALID; // an incomplete block cannot go out unpadded
        }
        // n runs from 1 to B. When the data ends on a block boundary, a is 0 and a whole block of
        // padding goes out, so that decryption has padding to find.
        const uint32_t n = B - a;
        // For B = 16 and a = 13, n is 3: PKCS7 fills with 03 03 03 and ZD_PAD_PKCS7_MINUS1 with 02
        // 02 02. Zero padding keeps the 0 set here.
        uint8_t value = 0;
        if (ctx->padding == ZD_PAD_DEFAULT || ctx->padding == ZD_PAD_PKCS7) {
            value = uint8_t(n);
        } else if (ctx->padding == ZD_PAD_PKCS7_MINUS1) {
            value = uint8_t(n - 1);
        }
        memset(ctx->buffer + a, value, n);
        ctx->buffered = 0;
        const int32_t rc = transform(id, ctx, ctx->buffer, out, 1);
        if (rc != ZD_SUCCESS) return rc;
        if (outLen != nullptr) *outLen = B;
        return ZD_SUCCESS;
    }

    // Buffered bytes and input must together make exactly one block. Since process writes each
    // block as soon as it is full, the caller must hold back the last ciphertext block of a padded
    // stream: of 32 AES bytes, 16 go to process and 16 here. If process got all 32, this call
    // would fail and the padding would already be in the output.
    static int32_t finalDecrypt(uint32_t id, Ctx* ctx, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                uint32_t* outLen)
    {
        if (inLen == 0 && ctx->padding == ZD_PAD_NONE) return ZD_SUCCESS;
        const uint32_t a = ctx->buffered;
        // An oversized inLen cannot get through by wrapping: modulo 2^32 the sum equals B for a
        // single value of inLen, which is B - a.
        if (a + inLen != B) return ZD_ERR_INVALID;
        if (inLen > 0) memcpy(ctx->buffer + a, in, inLen);
        ctx->buffered = 0;
        const int32_t rc = transform(id, ctx, ctx->buffer, out, 1);
        if (rc != ZD_SUCCESS) return rc;
        // The whole block is already in out, padding included, so out needs B bytes of room even
        // when the reported length is shorter. On a padding error the length stays 0.
        const uint32_t p = out[B - 1];
        uint32_t length = 0;
        switch (ctx->padding) {
        case ZD_PAD_DEFAULT:
        case ZD_PAD_PKCS7:
            // The range check comes first because B - p is the loop's start: a p above B would
            // wrap it. With B = 16 and a last byte of 04, bytes 12 to 15 must all be 04 and the
            // length is 12.
            if (p < 1 || p > B) return ZD_ERR_INVALID;
            for (uint32_t i = B - p; i < B; ++i) {
                if (out[i] != p) return ZD_ERR_INVALID;
            }
            length = B - p;
            break;
        case ZD_PAD_PKCS7_MINUS1:
            // Here the byte is the padding length less one, so 0 is valid and means a single
            // padding byte. With B = 16 and p = 2, bytes 13 to 15 are compared and the length is
            // 13.
            if (p > B - 1) return ZD_ERR_INVALID;
            for (uint32_t i = B - p - 1; i < B; ++i) {
                if (out[i] != p) return ZD_ERR_INVALID;
            }
            length = B - p - 1;
            break;
        case ZD_PAD_ZERO: {
            // Zero padding carries no length, so zeros that end the plaintext itself are dropped
            // as well, and a block of zeros yields length 0.
            length = B;
            while (length > 0 && out[length - 1] == 0) --length;
            break;
        }
        default: // no padding: the block is written, its length is the caller's
            length = 0;
            break;
        }
        if (outLen != nullptr) *outLen = length;
        return ZD_SUCCESS;
    }

    static int32_t final(uint32_t id, Ctx* ctx, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
    {
        if (outLen != nullptr) *outLen = 0;
        if ((in == nullptr && inLen > 0) || out == nullptr) return ZD_ERR_NULL;
        // Depends on the decryption ids lying above the encryption ids; init has already refused
        // modes outside the two ranges.
        if (ctx->mode >= ZD_MODE_ECB_DEC) return finalDecrypt(id, ctx, in, inLen, out, outLen);
        return finalEncrypt(id, ctx, in, inLen, out, outLen);
    }

    // The container entry points: they run only on a container of this family.
    static int32_t processOn(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
    {
        Ctx* ctx = context<Ctx>(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (!Family(c)) return ZD_ERR_INVALID;
        // The id passed on is the container's, so triple DES runs under ZD_ID_TDES for both key
        // lengths; they differ just in the round keys.
        return process(c->id, ctx, in, inLen, out, outLen);
    }

    static int32_t finalOn(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
    {
        Ctx* ctx = context<Ctx>(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (!Family(c)) return ZD_ERR_INVALID;
        return final(c->id, ctx, in, inLen, out, outLen);
    }
};

using AesStream = BlockStream<VDRM_AES_CTX, isAes>;
using DesStream = BlockStream<VDRM_DES_CTX, isDes>;
using TdesStream = BlockStream<VDRM_TDES_CTX, isTdes>;

} // namespace

// ---------------------------------------------------------------------------
// AES

int32_t VDRM_AES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                      const uint8_t* iv)
{
    auto* ctx = context<VDRM_AES_CTX>(c);
    if (ctx == nullptr || key == nullptr) return ZD_ERR_NULL;
    if (!validMode(mode)) return ZD_ERR_INVALID;
    // The container's id fixes the key length, so a 32-byte key in an AES-128 container is refused
    // rather than cut short.
    uint32_t expected = 0;
    switch (c->id) {
    case ZD_ID_AES128: expected = 16; break;
    case ZD_ID_AES192: expected = 24; break;
    case ZD_ID_AES256: expected = 32; break;
    default: return ZD_ERR_INVALID;
    }
    if (keyLen != expected) return ZD_ERR_INVALID;
    return AesStream::init(ctx, c->id, true, mode, padding, key, iv);
}

int32_t VDRM_AES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return AesStream::processOn(c, in, inLen, out, outLen);
}

int32_t VDRM_AES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return AesStream::finalOn(c, in, inLen, out, outLen);
}

// ---------------------------------------------------------------------------
// DES

int32_t VDRM_DES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                      const uint8_t* iv)
{
    auto* ctx = context<VDRM_DES_CTX>(c);
    if (ctx == nullptr || key == nullptr) return ZD_ERR_NULL;
    if (!isDes(c) || !validMode(mode)) return ZD_ERR_INVALID;
    if (keyLen != 8) return ZD_ERR_INVALID;
    return DesStream::init(ctx, ZD_ID_DES, false, mode, padding, key, iv);
}

int32_t VDRM_DES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return DesStream::processOn(c, in, inLen, out, outLen);
}

int32_t VDRM_DES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return DesStream::finalOn(c, in, inLen, out, outLen);
}

// ---------------------------------------------------------------------------
// Triple DES

int32_t VDRM_TDES_init(ZidiruDidoContainer* c, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                       const uint8_t* iv)
{
    auto* ctx = context<VDRM_TDES_CTX>(c);
    if (ctx == nullptr || key == nullptr) return ZD_ERR_NULL;
    if (!isTdes(c) || !validMode(mode)) return ZD_ERR_INVALID;
    if (keyLen != 16 && keyLen != 24) return ZD_ERR_INVALID;
    const uint32_t scheduleId = (keyLen == 16) ? ZD_ID_TDES : ZD_ID_TDES_3KEY;
    return TdesStream::init(ctx, scheduleId, false, mode, padding, key, iv);
}

int32_t VDRM_TDES_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return TdesStream::processOn(c, in, inLen, out, outLen);
}

int32_t VDRM_TDES_final(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    return TdesStream::finalOn(c, in, inLen, out, outLen);
}

// ---------------------------------------------------------------------------
// RC4

int32_t VDRM_RC4_init(ZidiruDidoContainer* c, uint32_t, uint32_t, const uint8_t* key, uint32_t keyLen, const uint8_t*)
{
    auto* ctx = context<VDRM_RC4_CTX>(c);
    if (ctx == nullptr || key == nullptr) return ZD_ERR_NULL;
    if (!isRc4(c)) return ZD_ERR_INVALID;
    return VDRM_RC4_Setup(ctx, key, keyLen); // -3003 for a key length outside 1..32
}

int32_t VDRM_RC4_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    auto* ctx = context<VDRM_RC4_CTX>(c);
    if (ctx == nullptr || in == nullptr || out == nullptr) return ZD_ERR_NULL;
    if (!isRc4(c)) return ZD_ERR_INVALID;
    const int32_t rc = VDRM_RC4_PRNG(ctx, in, inLen, out);
    // Written on success alone; after an error the caller's value is unchanged, unlike in the
    // block-cipher calls, which set it to 0 once the container is accepted.
    if (rc == ZD_SUCCESS && outLen != nullptr) *outLen = inLen;
    return rc;
}

// ---------------------------------------------------------------------------
// SNOW 2.0

int32_t VDRM_SNOW2_init(ZidiruDidoContainer* c, uint32_t, uint32_t, const uint8_t* key, uint32_t keyLen,
                        const uint8_t* iv)
{
    auto* ctx = context<VDRM_SNOW2_CTX>(c);
    if (ctx == nullptr || key == nullptr) return ZD_ERR_NULL;
    if (!isSnow2(c) || (keyLen != 16 && keyLen != 32)) return ZD_ERR_INVALID;
    if (iv == nullptr) return ZD_ERR_NULL;
    return VDRM_SNOW2_Setup(ctx, key, keyLen, iv);
}

namespace {
// Applies the keystream word most significant byte first: 0x01020304 over four zero bytes gives 01
// 02 03 04. The casts keep the low byte of each shifted value.
inline void xorWord(uint8_t* out, const uint8_t* in, uint32_t word)
{
    out[0] = uint8_t(in[0] ^ (word >> 24));
    out[1] = uint8_t(in[1] ^ (word >> 16));
    out[2] = uint8_t(in[2] ^ (word >> 8));
    out[3] = uint8_t(in[3] ^ word);
}
} // namespace

int32_t VDRM_SNOW2_process(ZidiruDidoContainer* c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    auto* ctx = context<VDRM_SNOW2_CTX>(c);
    if (ctx == nullptr || in == nullptr || out == nullptr) return ZD_ERR_NULL;
    // Keystream comes in 32-bit words and no unused part of a word is kept between calls, so a
    // length such as 6 is refused. A caller with odd pieces has to gather them into multiples of
    // 4.
    if (!isSnow2(c) || inLen % 4 != 0) return ZD_ERR_INVALID;
    uint32_t done = 0;
    uint32_t words[16];
    // 72 bytes take one pass here and two in the word loop below. The subtraction cannot wrap,
    // because done grows by 64 only while at least 64 bytes remain.
    while (inLen - done >= 64) {
        VDRM_SNOW2_getKeyStream64(ctx, words);
        for (int w = 0; w < 16; ++w) xorWord(out + done + 4 * w, in + done + 4 * w, words[w]);
        done += 64;
    }
    // Ends exactly at inLen, as what remains is a multiple of 4.
    while (done < inLen) {
        VDRM_SNOW2_getKeyStream(ctx, words);
        xorWord(out + done, in + done, words[0]);
        done += 4;
    }
    if (outLen != nullptr) *outLen = inLen;
    return ZD_SUCCESS;
}
