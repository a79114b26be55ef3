// Symmetric encryption through DoZA and the algorithm layer, checked against
// OpenSSL: one-shot and multi-part, every cipher and mode; and the operation
// states around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DoZA/DoZA/DoZA.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"

namespace {

using VFTest::Bytes;

// Must equal the IV that DoZA uses, or the CBC, CFB, OFB and CTR rows stop matching. The DES and
// TDES rows spell out its first 8 bytes, so a change here has to be made there too.
const char* kIvHex = "c7291e5fa0d83b46e5f20c9b7d134a8e";

// Repeatable test bytes, cut to 8 bits: seed 1 gives 10, 41, 72 and so on. As 31 is odd, no value
// repeats within 256 bytes, so swapped or repeated blocks show up in a comparison.
Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + seed * 7 + 3);
    return b;
}

// `openssl enc` over input; empty on failure.
Bytes openssl(const std::string& cipher, const Bytes& key, const std::string& ivHex, bool pad, bool decrypt,
              const Bytes& input)
{
    // OpenSSL 3 keeps RC4 and single DES in the legacy provider. Naming any provider stops the
    // default one from loading by itself, so AES needs it named as well.
    std::vector<std::string> args = {"enc",     "-provider",  "legacy", "-provider",
                                     "default", "-" + cipher, "-K",     VFTest::ToHex(key)};
    if (decrypt) args.push_back("-d");
    if (!ivHex.empty()) args.insert(args.end(), {"-iv", ivHex});
    if (!pad) args.push_back("-nopad");
    const VFTest::RunResult r = VFTest::Openssl(args, input);
    // An empty result can stand for failure because no caller passes empty input, so a successful
    // run has at least one byte.
    return r.status == 0 ? Bytes(r.out.begin(), r.out.end()) : Bytes();
}

// One row drives both sides: DoZA gets the ids, OpenSSL gets the name, the raw key and the IV.
// keySize and keyBytes must describe the same length, since Init refuses a key that does not fit
// the mapping.
struct Cipher {
    const char* name; // OpenSSL's name
    unsigned algorithm, mode, padding, keySize;
    unsigned keyBytes;
    unsigned block;    // 1 for a stream cipher
    const char* ivHex; // the IV OpenSSL gets: DoZA's fixed IV cut to the block
};

// Tests below pick rows by index: 0 is AES-128 CBC with padding, 8 is DES CBC, 11 is three-key
// TDES CBC and 12 is RC4 with 16 key bytes. Add new rows at the end, or adjust those indexes.
const Cipher kCiphers[] = {
    {"aes-128-cbc", MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_128, 16, 16, kIvHex},
    {"aes-192-cbc", MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_192, 24, 16, kIvHex},
    {"aes-256-cbc", MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_256, 32, 16, kIvHex},
    {"aes-128-ecb", MT_ALG_AES, MT_MODE_ECB, MT_PAD_PKCS7, MT_KEY_128, 16, 16, ""},
    {"aes-128-cbc", MT_ALG_AES, MT_MODE_CBC, MT_PAD_NONE, MT_KEY_128, 16, 16, kIvHex},
    {"aes-128-cfb", MT_ALG_AES, MT_MODE_CFB, MT_PAD_NONE, MT_KEY_128, 16, 16, kIvHex},
    {"aes-128-ofb", MT_ALG_AES, MT_MODE_OFB, MT_PAD_NONE, MT_KEY_128, 16, 16, kIvHex},
    {"aes-128-ctr", MT_ALG_AES, MT_MODE_CTR, MT_PAD_NONE, MT_KEY_128, 16, 16, kIvHex},
    {"des-cbc", MT_ALG_DES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_64, 8, 8, "c7291e5fa0d83b46"},
    {"des-ecb", MT_ALG_DES, MT_MODE_ECB, MT_PAD_NONE, MT_KEY_64, 8, 8, ""},
    {"des-ede-cbc", MT_ALG_TDES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_128, 16, 8, "c7291e5fa0d83b46"},
    {"des-ede3-cbc", MT_ALG_TDES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_192, 24, 8, "c7291e5fa0d83b46"},
    {"rc4", MT_ALG_RC4, MT_MODE_ECB, 0, MT_KEY_128, 16, 1, ""},
    {"rc4-40", MT_ALG_RC4, MT_MODE_ECB, 0, MT_KEY_40, 5, 1, ""},
};

std::string describe(const Cipher& c)
{
    // aes-128-cbc stands in the table twice, with and without padding; the suffix tells the two
    // apart in a failure message.
    return std::string(c.name) + (c.padding == MT_PAD_NONE ? " (no padding)" : "");
}

class SymmetricTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(C_Initialize(), DOZA_OK);
        ASSERT_EQ(C_OpenSession(&session), DOZA_OK);
    }
    // Some tests end with operations still open or sessions that refuse a new Init, and C_Finalize
    // has to succeed even then.
    void TearDown() override { EXPECT_EQ(C_Finalize(), DOZA_OK); }

    // Sets the symmetric mapping and imports the key; returns the key handle.
    unsigned use(const Cipher& c, const Bytes& key)
    {
        // EXPECT_ rather than ASSERT_, because gtest's fatal assertions only compile in functions
        // returning void. The last argument is the engine number. The mapping goes first, since
        // C_UnwrapKey is told neither algorithm nor key size.
        EXPECT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_SYMMETRIC, c.algorithm, c.mode, c.padding, c.keySize, 2),
                  DOZA_OK);
        unsigned handle = 0;
        EXPECT_EQ(C_UnwrapKey(session, 0, key.data(), static_cast<unsigned>(key.size()), &handle), DOZA_OK);
        return handle;
    }

    // Runs Init and the single call, and returns the first answer that is not DOZA_OK. The output
    // is then empty, so stale bytes cannot pass for a result.
    unsigned oneShot(bool encrypt, unsigned key, const Bytes& in, Bytes& out)
    {
        unsigned rv = encrypt ? C_EncryptInit(session, key) : C_DecryptInit(session, key);
        if (rv != DOZA_OK) return rv;
        // Padding adds at most one block of 16 bytes, for instance 16 bytes in and 32 out, so 32
        // spare bytes are ample.
        out.assign(in.size() + 32, 0);
        unsigned length = 0;
        rv = encrypt ? C_Encrypt(session, in.data(), static_cast<unsigned>(in.size()), out.data(), &length)
                     : C_Decrypt(session, in.data(), static_cast<unsigned>(in.size()), out.data(), &length);
        out.resize(rv == DOZA_OK ? length : 0);
        return rv;
    }

    // Feeds `in` in pieces of the given sizes (the rest in one more piece), then final.
    unsigned multiPart(bool encrypt, unsigned key, const Bytes& in, std::vector<size_t> pieces, Bytes& out)
    {
        unsigned rv = encrypt ? C_EncryptInit(session, key) : C_DecryptInit(session, key);
        if (rv != DOZA_OK) return rv;
        out.clear();
        size_t at = 0;
        size_t used = 0;
        for (size_t n : pieces) used += n;
        // With 17 bytes and pieces of 5 and 11, 16 are covered and a third piece of 1 byte is
        // added.
        if (used < in.size()) pieces.push_back(in.size() - used);
        for (size_t n : pieces) {
            // The sizes may add up to more than the input. With 5 bytes and pieces of 5 and 11,
            // the second is cut to 0 and skipped, so Update never sees an empty piece.
            n = std::min(n, in.size() - at);
            if (n == 0) continue;
            Bytes piece(in.begin() + at, in.begin() + at + n);
            // Update can return more than it was given: after 7 bytes held back, a piece of 9
            // completes a 16-byte block. The buffer therefore needs room beyond n.
            Bytes chunk(n + 32, 0);
            unsigned length = 0;
            rv = encrypt ? C_EncryptUpdate(session, piece.data(), static_cast<unsigned>(n), chunk.data(), &length)
                         : C_DecryptUpdate(session, piece.data(), static_cast<unsigned>(n), chunk.data(), &length);
            if (rv != DOZA_OK) return rv;
            out.insert(out.end(), chunk.begin(), chunk.begin() + length);
            at += n;
        }
        Bytes tail(48, 0);
        unsigned length = 0;
        // Final is handed the whole input again, although the updates have already consumed it.
        // The comparison with OpenSSL shows that these bytes are not processed a second time.
        rv = encrypt ? C_EncryptFinal(session, in.data(), static_cast<unsigned>(in.size()), tail.data(), &length)
                     : C_DecryptFinal(session, in.data(), static_cast<unsigned>(in.size()), tail.data(), &length);
        if (rv != DOZA_OK) return rv;
        out.insert(out.end(), tail.begin(), tail.begin() + length);
        return DOZA_OK;
    }

    unsigned session = 0;
};

TEST_F(SymmetricTest, OneShotAndMultiPartMatchOpenSsl)
{
    unsigned seed = 1;
    for (const Cipher& c : kCiphers) {
        // A new seed for each row, so a key left over from the previous row would give a wrong
        // ciphertext.
        const Bytes key = pattern(c.keyBytes, seed++);
        const unsigned handle = use(c, key);
        // The block test keeps the RC4 rows out: their padding id is 0 and a stream cipher adds
        // nothing to the input.
        const bool padded = c.padding != MT_PAD_NONE && c.block > 1;
        // 15, 16 and 17 lie around the AES block: with padding they give 16, 32 and 32 bytes, as a
        // full last block is followed by a whole block of padding.
        std::vector<size_t> lengths = {1, 5, 15, 16, 17, 40, 64};
        // All rows without padding are held to multiples of 16, including CFB, OFB and CTR.
        if (c.padding == MT_PAD_NONE) lengths = {16, 32, 64};
        for (size_t n : lengths) {
            const Bytes plain = pattern(n, static_cast<unsigned>(n));
            const Bytes expected = openssl(c.name, key, c.ivHex, padded, false, plain);
            ASSERT_FALSE(expected.empty()) << describe(c) << " " << n;

            Bytes cipher, back;
            ASSERT_EQ(oneShot(true, handle, plain, cipher), DOZA_OK) << describe(c) << " " << n;
            EXPECT_EQ(VFTest::ToHex(cipher), VFTest::ToHex(expected)) << describe(c) << " " << n;
            // Decrypts OpenSSL's ciphertext rather than the one just made, so that matching
            // mistakes in both directions cannot cancel out.
            ASSERT_EQ(oneShot(false, handle, expected, back), DOZA_OK) << describe(c) << " " << n;
            EXPECT_EQ(back, plain) << describe(c) << " " << n;

            // Without padding every piece must be a whole number of blocks.
            const std::vector<std::vector<size_t>> splits =
                c.padding == MT_PAD_NONE ? std::vector<std::vector<size_t>>{{16, 16}, {32}}
                                         : std::vector<std::vector<size_t>>{{5, 11}, {7, 9, 16}, {16, 16}, {3}};
            for (const std::vector<size_t>& pieces : splits) {
                Bytes multi;
                ASSERT_EQ(multiPart(true, handle, plain, pieces, multi), DOZA_OK) << describe(c) << " " << n;
                EXPECT_EQ(VFTest::ToHex(multi), VFTest::ToHex(expected)) << describe(c) << " " << n << " in pieces";
                Bytes plainAgain;
                // The same sizes now cut the ciphertext, which may be longer than the plaintext: 5
                // bytes become 16, which 5 and 11 cover exactly. When a piece ends on the last
                // block, its padding still must not reach the output.
                ASSERT_EQ(multiPart(false, handle, expected, pieces, plainAgain), DOZA_OK) << describe(c) << " " << n;
                EXPECT_EQ(plainAgain, plain) << describe(c) << " " << n << " in pieces";
            }
        }
    }
}

TEST_F(SymmetricTest, OperationStates)
{
    const Cipher& aes = kCiphers[0];
    const unsigned key = use(aes, pattern(16, 9));
    Bytes in = pattern(20, 1), out(64);
    unsigned length = 0;

    EXPECT_EQ(C_Encrypt(session, in.data(), 20, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_EncryptUpdate(session, in.data(), 20, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_EncryptInit(session, key), DOZA_OK);
    EXPECT_EQ(C_EncryptInit(session, key), DOZA_OPERATION_ACTIVE);
    // A session carries one operation at a time, whatever its kind, so a digest is refused as
    // well.
    EXPECT_EQ(C_DigestInit(session), DOZA_OPERATION_ACTIVE);
    // A call for the other direction, and a Final with no Update before it, are refused without
    // ending the encryption: the C_Encrypt after them still succeeds.
    EXPECT_EQ(C_Decrypt(session, in.data(), 20, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_EncryptFinal(session, in.data(), 20, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_Encrypt(session, in.data(), 20, out.data(), &length), DOZA_OK);
    // 20 bytes and 12 bytes of padding.
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(C_Encrypt(session, in.data(), 20, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(C_DecryptInit(session, key), DOZA_OK); // a finished operation frees the session

    // A parameter fault in a one-shot call ends the operation: further calls
    // answer "not initialized", and the session takes no new Init.
    EXPECT_EQ(C_Decrypt(session, in.data(), 15, out.data(), &length), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(C_Decrypt(session, in.data(), 16, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_DecryptUpdate(session, in.data(), 16, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    // The ended operation still occupies the session, unlike a finished one, which is why the
    // checks below open new sessions.
    EXPECT_EQ(C_DecryptInit(session, key), DOZA_OPERATION_ACTIVE);

    // A second session: a bad padding fails the final block and ends the operation.
    unsigned other = 0;
    ASSERT_EQ(C_OpenSession(&other), DOZA_OK);
    // The mapping belongs to the session, so each new one needs its own. The key does not: the
    // handle imported through the first session works here.
    ASSERT_EQ(C_ChangeCryptoMapping(other, 1, aes.algorithm, aes.mode, aes.padding, aes.keySize, 2), DOZA_OK);
    ASSERT_EQ(C_DecryptInit(other, key), DOZA_OK);
    // Two whole blocks, so the length is accepted and only the padding can fail. Random bytes
    // would decrypt to valid padding about once in 256 tries; this pair of seeds does not, and
    // changing either could upset the test.
    Bytes garbage = pattern(32, 5);
    EXPECT_EQ(C_Decrypt(other, garbage.data(), 32, out.data(), &length), DOZA_FUNCTION_FAILED);
    EXPECT_EQ(C_DecryptFinal(other, garbage.data(), 32, out.data(), &length), DOZA_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_EncryptInit(other, key), DOZA_OPERATION_ACTIVE);

    // Unknown keys and sessions.
    unsigned third = 0;
    ASSERT_EQ(C_OpenSession(&third), DOZA_OK);
    EXPECT_EQ(C_EncryptInit(third, 12345), DOZA_KMM_INVALID);
    // The key is a good one, so the session handle is the only fault.
    EXPECT_EQ(C_EncryptInit(999, key), DOZA_SESSION_HANDLE_INVALID);
    // A key whose length does not match the mapping's key size.
    ASSERT_EQ(C_ChangeCryptoMapping(third, 1, MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_256, 2), DOZA_OK);
    // The key has 16 bytes and the mapping now asks for 32.
    EXPECT_EQ(C_EncryptInit(third, key), DOZA_KEY_INVALID);
    EXPECT_EQ(C_EncryptInit(third, key), DOZA_KEY_INVALID); // a refused Init leaves the session free
}

TEST_F(SymmetricTest, ShortCiphertextsOfEveryCipherDecrypt)
{
    // The shortest ciphertext each cipher produces is accepted back.
    for (const Cipher& c : {kCiphers[8], kCiphers[11], kCiphers[12]}) {
        const unsigned key = use(c, pattern(c.keyBytes, 3));
        const Bytes plain = pattern(3, 4);
        Bytes cipher, back;
        ASSERT_EQ(oneShot(true, key, plain, cipher), DOZA_OK) << describe(c);
        // Three bytes stay three under RC4; DES and TDES add 5 bytes of padding to fill one block
        // of 8.
        EXPECT_EQ(cipher.size(), c.block == 1 ? 3u : c.block) << describe(c);
        ASSERT_EQ(oneShot(false, key, cipher, back), DOZA_OK) << describe(c);
        EXPECT_EQ(back, plain) << describe(c);
        // One byte, then the rest: 7 more for the block ciphers, 2 for RC4. The first Update of a
        // block cipher has too little to decrypt.
        ASSERT_EQ(multiPart(false, key, cipher, {1}, back), DOZA_OK) << describe(c);
        EXPECT_EQ(back, plain) << describe(c);
    }
}

TEST_F(SymmetricTest, AriaTextEngine)
{
    // Engine 3: the text, its terminating zero and zero padding, block by block.
    const Cipher aria = {"aria-128-ecb", MT_ALG_ARIA, MT_MODE_ECB, MT_PAD_PKCS7, MT_KEY_128, 16, 16, ""};
    const Bytes key = pattern(16, 6);
    // Engine 2 has no ARIA, so the same mapping is refused here and accepted for engine 3 below.
    EXPECT_EQ(C_ChangeCryptoMapping(session, 1, MT_ALG_ARIA, MT_MODE_ECB, MT_PAD_PKCS7, MT_KEY_128, 2),
              DOZA_ALGORITHM_INVALID);
    ASSERT_EQ(C_ChangeCryptoMapping(session, 1, MT_ALG_ARIA, MT_MODE_ECB, MT_PAD_PKCS7, MT_KEY_128, 3), DOZA_OK);
    unsigned handle = 0;
    ASSERT_EQ(C_UnwrapKey(session, 0, key.data(), 16, &handle), DOZA_OK);
    for (size_t n : {5u, 15u, 16u, 40u}) {
        Bytes text(n, 'a');
        // Letters only: the end of the text is marked by zero bytes, so a zero inside it could not
        // be told from the padding.
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<unsigned char>('a' + i % 26);
        Bytes cipher, back;
        ASSERT_EQ(oneShot(true, handle, text, cipher), DOZA_OK) << n;
        // The terminating zero always needs room: 15 letters fit one block, 16 need a second one
        // and 40 give 48 bytes.
        EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
        Bytes padded = text;
        padded.resize(cipher.size(), 0);
        // OpenSSL gets the text already filled with zeros and adds no padding of its own, although
        // the mapping names PKCS7.
        EXPECT_EQ(VFTest::ToHex(cipher), VFTest::ToHex(openssl(aria.name, key, "", false, false, padded))) << n;
        ASSERT_EQ(oneShot(false, handle, cipher, back), DOZA_OK) << n;
        EXPECT_EQ(back, text) << n;
    }
}

TEST_F(SymmetricTest, KeysComeBackOutAndGo)
{
    const Cipher& aes = kCiphers[0];
    const Bytes raw = pattern(16, 2);
    const unsigned key = use(aes, raw);
    unsigned char buffer[32];
    // Goes in as the room in the buffer and comes out as the key's length, so it is set again
    // before every export.
    unsigned length = 8;
    EXPECT_EQ(C_Export_Key(session, key, buffer, &length), DOZA_INVALID_PARAMETER); // too little room
    length = sizeof buffer;
    ASSERT_EQ(C_Export_Key(session, key, buffer, &length), DOZA_OK);
    EXPECT_EQ(Bytes(buffer, buffer + length), raw);

    unsigned generated = 0;
    ASSERT_EQ(C_GenerateKey(session, &generated), DOZA_OK);
    length = sizeof buffer;
    ASSERT_EQ(C_Export_Key(session, generated, buffer, &length), DOZA_OK);
    // The generated key follows the session's mapping, here 128 bits.
    EXPECT_EQ(length, 16u);

    EXPECT_EQ(C_DeleteKey(session, key), DOZA_OK);
    EXPECT_EQ(C_DeleteKey(session, key), DOZA_KMM_INVALID);
    length = sizeof buffer;
    // The buffer is large enough this time, so the deleted key is the only reason to refuse.
    EXPECT_EQ(C_Export_Key(session, key, buffer, &length), DOZA_KMM_INVALID);
}

} // namespace
