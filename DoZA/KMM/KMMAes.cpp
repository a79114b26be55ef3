// The key manager's AES entry points over the algorithm layer's AES (one
// cipher core for the whole library), and the AES key wrap (RFC 3394's up to 42
// blocks, its step counter in the register's last byte only beyond; and the
// padded variant of RFC 5649 for values that are not whole 8-byte blocks). The
// unwraps check their result without a branch on the secret bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/ConstantTime.h"

static_assert(sizeof(KMM_AES_CONTEXT::rk) / sizeof(uint32_t) == VDRM_AES_MAX_RK_WORDS, "room for AES-256 round keys");

namespace {

constexpr uint8_t DEFAULT_IV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

[[noreturn]] void assertionFailed(const char* function, int line)
{
    // Stops the process like assert(): written straight to standard error.
    std::fprintf(stderr, "%s:%d: %s: Assertion `in && out && key' failed.\n", __FILE__, line, function);
    std::fflush(stderr);
    std::abort();
}

// How the step counter t enters the register. The key manager's wrap puts it in
// the register's last byte only, modulo 256; RFC 3394 XORs it in as a 64-bit
// number. The two agree up to 42 blocks (336 bytes: 6 n < 256).
enum class Counter { LastByte, Rfc3394 };

constexpr unsigned kSameWrapBytes = 336;

void xorCounter(uint8_t a[8], unsigned t, Counter form = Counter::LastByte)
{
    a[7] ^= uint8_t(t);
    if (form == Counter::Rfc3394) {
        for (int k = 6; k >= 0; --k) a[k] ^= uint8_t(uint64_t(t) >> (8 * (7 - k)));
    }
}

// The checks of an unwrap answer with masks, all ones for yes and 0 for no: every
// byte is read and nothing branches on them (the register and the unwrapped value
// are secret until the check is done).
uint32_t zeroMask(uint32_t v)
{
    return zdct::mask(zdct::isZero(v));
}

uint32_t equalMask(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= uint32_t(a[i] ^ b[i]);
    return zeroMask(diff);
}

uint32_t zeroBytesMask(const uint8_t* a, size_t n)
{
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= a[i];
    return zeroMask(any);
}

// Where keep is 0, the bytes become 0xCC (what a failed unwrap leaves); where it is
// all ones they stay. No branch on keep.
void keepOrLitter(uint8_t* bytes, size_t n, uint32_t keep)
{
    volatile uint8_t* p = bytes;
    const uint8_t k = uint8_t(keep);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t((p[i] & k) | (0xCC & ~k));
}

unsigned paddedLength(unsigned length)
{
    return (length + 7u) & ~7u;
}

void alternativeIV(uint8_t aiv[8], unsigned length)
{
    aiv[0] = 0xA6;
    aiv[1] = 0x59;
    aiv[2] = 0x59;
    aiv[3] = 0xA6;
    aiv[4] = uint8_t(length >> 24);
    aiv[5] = uint8_t(length >> 16);
    aiv[6] = uint8_t(length >> 8);
    aiv[7] = uint8_t(length);
}

bool supportedBits(int bits)
{
    return bits == 128 || bits == 192 || bits == 256;
}

} // namespace

int gen_aes_enc_xkey_contex(const uint8_t* key, int bits, KMM_AES_CONTEXT* context)
{
    if (!key || !context) return -1;
    if (!supportedBits(bits)) return -2;
    context->rounds = uint32_t(VDRM_rijndaelKeySetupEnc(context->rk, key, bits));
    return 0;
}

int gen_aes_dec_xkey_contex(const uint8_t* key, int bits, KMM_AES_CONTEXT* context)
{
    if (!key || !context) return -1;
    if (!supportedBits(bits)) return -2;
    context->rounds = uint32_t(VDRM_rijndaelKeySetupDec(context->rk, key, bits));
    return 0;
}

void clr_aes_xkey_contex(KMM_AES_CONTEXT* context)
{
    if (!context) return;
    volatile uint32_t* rk = context->rk;
    for (int i = 0; i < 60; ++i) rk[i] = 204;
}

void aes_encrypt(const uint8_t* in, uint8_t* out, const KMM_AES_CONTEXT* key)
{
    if (!(in && out && key)) assertionFailed(__func__, __LINE__);
    VDRM_rijndaelEncrypt(key->rk, int(key->rounds), in, out);
}

void aes_decrypt(const uint8_t* in, uint8_t* out, const KMM_AES_CONTEXT* key)
{
    if (!(in && out && key)) assertionFailed(__func__, __LINE__);
    VDRM_rijndaelDecrypt(key->rk, int(key->rounds), in, out);
}

int aes_wrap_key(const KMM_AES_CONTEXT* context, const uint8_t* iv, uint8_t* out, const uint8_t* in, unsigned length)
{
    if (length < 8 || (length & 7) != 0) return -1;
    if (!context || !out || !in) return -1;
    const unsigned n = length / 8;
    uint8_t block[16];
    std::memcpy(block, iv ? iv : DEFAULT_IV, 8);
    std::memmove(out + 8, in, length);
    unsigned t = 1;
    for (int j = 0; j < 6; ++j) {
        for (unsigned i = 1; i <= n; ++i, ++t) {
            uint8_t* r = out + 8 * i;
            std::memcpy(block + 8, r, 8);
            aes_encrypt(block, block, context);
            xorCounter(block, t);
            std::memcpy(r, block + 8, 8);
        }
    }
    std::memcpy(out, block, 8);
    litter_mem(block, sizeof block);
    return int(length + 8);
}

namespace {

int unwrapBlocks(const KMM_AES_CONTEXT* context, const uint8_t* iv, uint8_t* out, const uint8_t* in, unsigned length,
                 Counter form)
{
    if ((length & 7) != 0 || length < 16) return -1;
    if (!context || !out || !in) return -1;
    const unsigned n = length / 8 - 1;
    uint8_t block[16];
    std::memcpy(block, in, 8);
    std::memmove(out, in + 8, length - 8);
    unsigned t = 6 * n;
    for (int j = 5; j >= 0; --j) {
        for (unsigned i = n; i >= 1; --i, --t) {
            uint8_t* r = out + 8 * (i - 1);
            xorCounter(block, t, form);
            std::memcpy(block + 8, r, 8);
            aes_decrypt(block, block, context);
            std::memcpy(r, block + 8, 8);
        }
    }
    const uint32_t ok = equalMask(block, iv ? iv : DEFAULT_IV, 8);
    litter_mem(block, sizeof block);
    keepOrLitter(out, length - 8, ok);
    return int((length - 8) & ok);
}

int unwrapPadded(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length, unsigned plainLength,
                 Counter form)
{
    if (!context || !out || !in || plainLength == 0 || plainLength > KMM_MAX_KEY_BYTES) return -1;
    const unsigned padded = paddedLength(plainLength);
    if (length != padded + 8) return -1;
    uint8_t aiv[8];
    alternativeIV(aiv, plainLength);
    uint8_t plain[KMM_MAX_KEY_BYTES + 8];
    uint32_t ok;
    if (padded == 8) {
        aes_decrypt(in, plain, context);
        ok = equalMask(plain, aiv, 8);
        std::memmove(plain, plain + 8, 8);
    } else {
        // The padded length when the check passed, 0 when it failed.
        ok = zeroMask(uint32_t(unwrapBlocks(context, aiv, plain, in, length, form)) ^ padded);
    }
    ok &= zeroBytesMask(plain + plainLength, padded - plainLength);
    std::memcpy(out, plain, plainLength);
    keepOrLitter(out, plainLength, ok);
    litter_mem(plain, sizeof plain);
    return int(plainLength & ok);
}

// A record value's unwrap in one form: all ones when it checks, else 0.
uint32_t unwrapValue(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned wrappedLength,
                     unsigned length, Counter form)
{
    const int rc = (length & 7) == 0 ? unwrapBlocks(context, nullptr, out, in, wrappedLength, form)
                                     : unwrapPadded(context, out, in, wrappedLength, length, form);
    return zeroMask(uint32_t(rc) ^ length);
}

} // namespace

int aes_unwrap_key(const KMM_AES_CONTEXT* context, const uint8_t* iv, uint8_t* out, const uint8_t* in, unsigned length)
{
    return unwrapBlocks(context, iv, out, in, length, Counter::LastByte);
}

int aes_wrap_key_pad(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length)
{
    if (!context || !out || !in || length == 0 || length > KMM_MAX_KEY_BYTES) return -1;
    uint8_t aiv[8];
    alternativeIV(aiv, length);
    const unsigned padded = paddedLength(length);
    uint8_t plain[KMM_MAX_KEY_BYTES];
    std::memset(plain, 0, padded);
    std::memcpy(plain, in, length);
    int result;
    if (padded == 8) {
        uint8_t block[16];
        std::memcpy(block, aiv, 8);
        std::memcpy(block + 8, plain, 8);
        aes_encrypt(block, out, context);
        litter_mem(block, sizeof block);
        result = 16;
    } else {
        result = aes_wrap_key(context, aiv, out, plain, padded);
    }
    litter_mem(plain, padded);
    return result;
}

int aes_unwrap_key_pad(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length,
                       unsigned plainLength)
{
    return unwrapPadded(context, out, in, length, plainLength, Counter::LastByte);
}

unsigned aes_wraped_key_size(unsigned length)
{
    return length == 0 ? 16u : ((length - 1u) & ~7u) + 16u;
}

unsigned kmm_wrap_value(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length)
{
    if (length > KMM_MAX_KEY_BYTES) return 0;
    const unsigned size = aes_wraped_key_size(length);
    if (length == 0) {
        std::memset(out, 0, size);
        return size;
    }
    const int rc = (length & 7) == 0 ? aes_wrap_key(context, nullptr, out, in, length)
                                     : aes_wrap_key_pad(context, out, in, length);
    return rc == int(size) ? size : 0;
}

bool kmm_unwrap_value(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned wrappedLength,
                      unsigned length)
{
    if (length > KMM_MAX_KEY_BYTES || wrappedLength != aes_wraped_key_size(length)) return false;
    if (length == 0) return true;
    uint32_t ok = unwrapValue(context, out, in, wrappedLength, length, Counter::LastByte);
    if (wrappedLength - 8 > kSameWrapBytes) {
        // Earlier versions of this system wrapped values this long with RFC 3394's
        // counter: their stored files still load (a save writes the value in the
        // form above). Both forms are tried whatever the first one answers.
        uint8_t earlier[KMM_MAX_KEY_BYTES];
        const uint32_t okEarlier = unwrapValue(context, earlier, in, wrappedLength, length, Counter::Rfc3394) & ~ok;
        zdct::copyIf(out, earlier, length, uint8_t(okEarlier));
        litter_mem(earlier, sizeof earlier);
        ok |= okEarlier;
    }
    return (ok & 1) != 0;
}

// ---------------------------------------------------------------------------
// Self-tests.

int AES_wrap_unwrap_test(const uint8_t* kek, int keyBits, const uint8_t* data, unsigned length, const uint8_t* expected)
{
    if (length > KMM_MAX_KEY_BYTES) return 0;
    KMM_AES_CONTEXT context;
    uint8_t wrapped[KMM_MAX_KEY_BYTES + 8];
    uint8_t plain[KMM_MAX_KEY_BYTES];
    if (gen_aes_enc_xkey_contex(kek, keyBits, &context) != 0) return 0;
    int ok = aes_wrap_key(&context, nullptr, wrapped, data, length) == int(length + 8);
    if (ok && expected) ok = cmp_mem(wrapped, expected, length + 8) == 0;
    if (ok) ok = gen_aes_dec_xkey_contex(kek, keyBits, &context) == 0;
    if (ok) ok = aes_unwrap_key(&context, nullptr, plain, wrapped, length + 8) == int(length);
    if (ok) ok = cmp_mem(plain, data, length) == 0;
    clr_aes_xkey_contex(&context);
    return ok;
}

namespace {
uint8_t hexNibble(char c)
{
    return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
unsigned fromHex(const char* hex, uint8_t* out)
{
    unsigned n = 0;
    for (; hex[0] && hex[1]; hex += 2) out[n++] = uint8_t((hexNibble(hex[0]) << 4) | hexNibble(hex[1]));
    return n;
}
} // namespace

void test_key_wrap()
{
    struct Case {
        const char* kek;
        const char* data;
        const char* wrapped;
    };
    static const Case cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
         "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
         "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
         "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
        {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF0001020304050607",
         "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "00112233445566778899AABBCCDDEEFF0001020304050607",
         "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
         "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
         "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    for (const Case& c : cases) {
        uint8_t kek[32], data[32], wrapped[40];
        const unsigned kekLength = fromHex(c.kek, kek);
        const unsigned length = fromHex(c.data, data);
        fromHex(c.wrapped, wrapped);
        DoZA_Print(DOZA_STDERR, "Key test result %d\n",
                   AES_wrap_unwrap_test(kek, int(kekLength * 8), data, length, wrapped));
    }
}
