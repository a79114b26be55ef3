// The constant-time check's cases for the symmetric operations: AES on each of its
// paths (key schedules, CBC both ways), CMAC, HMAC-SHA-256, DES, triple DES, ARIA,
// SNOW 2 and the key manager's key wrap. Keys and plain texts are secret; each
// case checks a published answer or a round trip once its outputs are public.
#include "DoZA/tests/ct/CtHelpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoZA/Aria/Aria.h"
#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/ZidiruDido/base/CpuFeatures.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

using namespace vf::ct;

Bytes pattern(size_t n, unsigned seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 29 + seed * 71 + 5);
    return out;
}

// One pass of a block cipher container over the text: init (the key schedule)
// and process, no padding.
Bytes run(uint32_t id, uint32_t mode, const Bytes& key, const Bytes& iv, const Bytes& text)
{
    Container box(id);
    Bytes out(text.size());
    uint32_t n = 0;
    expectOk(box.c->cipherInit(box.c, mode, ZD_PAD_NONE, key.data(), uint32_t(key.size()), iv.data()), "init");
    expectOk(box.c->cipherProcess(box.c, text.data(), uint32_t(text.size()), out.data(), &n), "process");
    vf::ct::Public(&n, sizeof n);
    if (n != text.size()) vf::ct::Fail("short output");
    return out;
}

// CBC both ways with a secret key and a secret plain text: the cipher text is
// public, the plain text that comes back must be the one that went in, and with
// a zero IV the first block is the published one-block answer.
void cbcRoundTrip(uint32_t id, const Bytes& key, const Bytes& plain, const Bytes& firstBlock, const char* what)
{
    const Bytes zero(firstBlock.size(), 0);
    const Bytes secretKey = secret(key);
    Bytes cipher = run(id, ZD_MODE_CBC_ENC, secretKey, zero, secret(plain));
    expect(cipher.data(), firstBlock, what);
    vf::ct::Public(cipher.data(), cipher.size());
    const Bytes back = run(id, ZD_MODE_CBC_DEC, secretKey, zero, cipher);
    expect(back.data(), plain, what);
}

// FIPS-197 appendix C: the plain text 00112233...ff under the key 000102...
void aes(bool portable)
{
    zdcpu::setPortable(portable);
    if (!portable && !zdcpu::useAesNi()) {
        std::fprintf(stderr, "no AES instructions on this (valgrind's) CPU: nothing to check\n");
        std::exit(77);
    }
    struct Case {
        uint32_t id;
        const char* key;
        const char* cipher;
    } cases[] = {
        {ZD_ID_AES128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {ZD_ID_AES192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {ZD_ID_AES256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    // Nine blocks: the engines' several-block passes and the rest after them.
    Bytes plain = pattern(16 * 9, 1);
    std::memcpy(plain.data(), hex("00112233445566778899aabbccddeeff").data(), 16);
    for (const Case& c : cases) cbcRoundTrip(c.id, hex(c.key), plain, hex(c.cipher), "AES-CBC");
}

} // namespace

VF_CT_CASE(aes_ni)
{
    aes(false);
}

VF_CT_CASE(aes_portable)
{
    aes(true);
}

// RFC 4493 examples 2 and 3 (a whole last block, a partial one).
VF_CT_CASE(cmac)
{
    const Bytes key = secret(hex("2b7e151628aed2a6abf7158809cf4f3c"));
    const Bytes message = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411");
    struct Case {
        size_t length;
        const char* mac;
    } cases[] = {{16, "070a16b46b4d4144f79bdd9dd04a287c"}, {40, "dfa66747de9ae63030ca32611497c827"}};
    for (const Case& c : cases) {
        Container box(ZD_ID_CMAC);
        const Bytes data = secret(Bytes(message.begin(), message.begin() + long(c.length)));
        uint8_t mac[16];
        uint32_t n = 0;
        expectOk(box.c->mac(box.c, key.data(), 16, data.data(), uint32_t(data.size()), mac, &n), "CMAC");
        expect(mac, hex(c.mac), "CMAC");
    }
}

// RFC 4231 test cases 2 (a short key) and 6 (a key longer than a block, hashed first).
VF_CT_CASE(hmac_sha256)
{
    struct Case {
        Bytes key;
        std::string data;
        const char* mac;
    } cases[] = {
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) {
        Container box(ZD_ID_HMAC_SHA256);
        const Bytes key = secret(c.key);
        const Bytes data = secret(Bytes(c.data.begin(), c.data.end()));
        uint8_t mac[32];
        uint32_t n = 0;
        expectOk(box.c->mac(box.c, key.data(), uint32_t(key.size()), data.data(), uint32_t(data.size()), mac, &n),
                 "HMAC");
        expect(mac, hex(c.mac), "HMAC-SHA-256");
    }
}

// The classic worked example of FIPS 46: 0123456789abcdef under 133457799bbcdff1.
VF_CT_CASE(des)
{
    Bytes plain = pattern(8 * 5, 2);
    std::memcpy(plain.data(), hex("0123456789abcdef").data(), 8);
    cbcRoundTrip(ZD_ID_DES, hex("133457799bbcdff1"), plain, hex("85e813540f0ab405"), "DES-CBC");
}

// Two and three keys; with K1 = K2 = K3 triple DES is DES.
VF_CT_CASE(tdes)
{
    Bytes plain = pattern(8 * 5, 3);
    std::memcpy(plain.data(), hex("0123456789abcdef").data(), 8);
    cbcRoundTrip(ZD_ID_TDES, hex("133457799bbcdff1133457799bbcdff1"), plain, hex("85e813540f0ab405"), "TDES-CBC");
    cbcRoundTrip(ZD_ID_TDES, hex("133457799bbcdff1133457799bbcdff1133457799bbcdff1"), plain, hex("85e813540f0ab405"),
                 "TDES-CBC");
    // Three different keys: a round trip.
    const Bytes key = secret(pattern(24, 4));
    const Bytes zero(8, 0);
    Bytes cipher = run(ZD_ID_TDES, ZD_MODE_CBC_ENC, key, zero, secret(plain));
    vf::ct::Public(cipher.data(), cipher.size());
    const Bytes back = run(ZD_ID_TDES, ZD_MODE_CBC_DEC, key, zero, cipher);
    expect(back.data(), plain, "TDES-CBC three keys");
}

// RFC 5794 appendix A: the plain text 00112233...ff under 000102...
VF_CT_CASE(aria)
{
    struct Case {
        int bits;
        const char* cipher;
    } cases[] = {{128, "d718fbd6ab644c739da95f3be6451778"},
                 {192, "26449c1805dbe7aa25a468ce263a9e79"},
                 {256, "f92bd7c79fb72e2f2b8f80c1972d24fc"}};
    for (const Case& c : cases) {
        const Bytes mk = secret(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
        uint8_t enc[ARIA_ROUND_KEY_BYTES], dec[ARIA_ROUND_KEY_BYTES];
        const int rounds = EncKeySetup(mk.data(), enc, c.bits);
        if (rounds != (c.bits + 256) / 32 || DecKeySetup(mk.data(), dec, c.bits) != rounds) vf::ct::Fail("rounds");
        const Bytes plain = secret(hex("00112233445566778899aabbccddeeff"));
        uint8_t cipher[16], back[16];
        Crypt(plain.data(), rounds, enc, cipher);
        expect(cipher, hex(c.cipher), "ARIA encrypt");
        Crypt(cipher, rounds, dec, back);
        expect(back, hex("00112233445566778899aabbccddeeff"), "ARIA decrypt");
    }
}

// 128 and 256-bit keys; the keystream of 84 bytes (a 64-byte piece and words)
// applied twice gives the text back.
VF_CT_CASE(snow2)
{
    const Bytes iv = pattern(16, 5);
    for (size_t keyLength : {16u, 32u}) {
        const Bytes key = secret(pattern(keyLength, 6));
        const Bytes plain = pattern(84, 7);
        const Bytes cipher = run(ZD_ID_SNOW2, 0, key, iv, secret(plain));
        vf::ct::Public(cipher.data(), cipher.size());
        if (cipher == plain) vf::ct::Fail("SNOW 2 changed nothing");
        const Bytes back = run(ZD_ID_SNOW2, 0, key, iv, cipher);
        expect(back.data(), plain, "SNOW 2 round trip");
    }
}

// The key manager's wrap of stored values under a secret key-encryption key:
// RFC 3394's first example, then values of every kind a record holds (a single
// block, whole blocks, a length that needs the padded wrap, a long value).
VF_CT_CASE(key_wrap)
{
    const Bytes kek = secret(hex("000102030405060708090a0b0c0d0e0f"));
    KMM_AES_CONTEXT enc, dec;
    if (gen_aes_enc_xkey_contex(kek.data(), 128, &enc) != 0 || gen_aes_dec_xkey_contex(kek.data(), 128, &dec) != 0) {
        vf::ct::Fail("schedule");
    }
    const Bytes data = secret(hex("00112233445566778899aabbccddeeff"));
    uint8_t wrapped[24];
    int rc = aes_wrap_key(&enc, nullptr, wrapped, data.data(), 16);
    expectOk(rc == 24 ? 0 : -1, "wrap");
    expect(wrapped, hex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"), "RFC 3394 wrap");

    for (unsigned length : {8u, 20u, 64u, 512u}) {
        const Bytes value = secret(pattern(length, length));
        Bytes out(aes_wraped_key_size(length));
        unsigned size = kmm_wrap_value(&enc, out.data(), value.data(), length);
        vf::ct::Public(&size, sizeof size);
        if (size != out.size()) vf::ct::Fail("wrap size");
        vf::ct::Public(out.data(), out.size());
        Bytes back(length);
        bool ok = kmm_unwrap_value(&dec, back.data(), out.data(), unsigned(out.size()), length);
        vf::ct::Public(&ok, sizeof ok);
        if (!ok) vf::ct::Fail("unwrap");
        expect(back.data(), pattern(length, length), "unwrapped value");
        // A changed byte fails the check, without a branch on the secret on the way.
        out[out.size() / 2] ^= 1;
        ok = kmm_unwrap_value(&dec, back.data(), out.data(), unsigned(out.size()), length);
        vf::ct::Public(&ok, sizeof ok);
        if (ok) vf::ct::Fail("a changed wrap unwrapped");
    }
    clr_aes_xkey_contex(&enc);
    clr_aes_xkey_contex(&dec);
}
