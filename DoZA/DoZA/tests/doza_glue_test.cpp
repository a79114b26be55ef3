// The glue to the algorithm layer: id translation, lengths and printed lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"

namespace {

// Holds what a caller of the glue owns: a context of DoZA ids, a package for the running operation
// and a key buffer. gtest builds a fresh fixture for each test, so a test may change the context
// freely. The last argument of the cipher calls is 1 to encrypt and 2 to decrypt.
class GlueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.mode = MT_MODE_CBC;
        ctx.padding = MT_PAD_PKCS7;
        ctx.iv = IV;
        ctx.keySize = MT_KEY_128;
        ctx.asymPadding = MT_PAD_OAEP;
        // The first 16 bytes: the settings store's key, under which "admin" and
        // a zero byte encipher to a known value.
        const char* hex = "5a1e93c07bd24f68e0b37c5d91a28f46";
        // Two hex digits make one byte. Bytes 16 to 31 keep their zeros, so a test that passes a
        // key length above 16 would run on a half-empty key.
        for (int i = 0; i < 16; ++i) {
            key[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        }
    }
    // Runs even when an ASSERT_ cuts a test short, and also after a Final that has already emptied
    // the package, so the release must accept a package without a container.
    void TearDown() override { DoZA_Release_Operation(&pkg); }

    DoZA_EngineContext ctx{};
    DoZA_EnginePackage pkg{};
    unsigned char key[32] = {0};
};

TEST_F(GlueTest, AesCbcOverFiveBytesGivesOneBlock)
{
    const unsigned char in[6] = {'a', 'd', 'm', 'i', 'n', 0};
    unsigned char out[32];
    unsigned length = 0;
    ASSERT_EQ(CRYPTO_CORE_AES_Init(&ctx, &pkg, key, 16, 1), DOZA_OK);
    // Six bytes do not fill a 16-byte block, so Update holds them back and reports 0. Final adds
    // 10 bytes of padding and hands out the single block.
    ASSERT_EQ(CRYPTO_CORE_AES_Update(&ctx, &pkg, in, 6, out, &length, 1), DOZA_OK);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(CRYPTO_CORE_AES_Final(&ctx, &pkg, in, 6, out, &length, 1), DOZA_OK);
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(pkg.container, nullptr); // final releases the container
    const unsigned char expected[16] = {0x80, 0xde, 0xb2, 0xa0, 0xf1, 0xea, 0x11, 0x2d,
                                        0xeb, 0x34, 0x82, 0xea, 0x33, 0x85, 0x3b, 0x97};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

TEST_F(GlueTest, UnknownModeIsRefusedBeforeAnyContainer)
{
    ctx.mode = 0x6000;
    EXPECT_EQ(CRYPTO_CORE_AES_Init(&ctx, &pkg, key, 16, 1), DOZA_MODE_INVALID);
    EXPECT_EQ(pkg.container, nullptr);
    // The context still carries the 128-bit key size here, yet the answer expected is about the
    // mode.
    EXPECT_EQ(CRYPTO_CORE_DES_Init(&ctx, &pkg, key, 8, 2), DOZA_MODE_INVALID);
    EXPECT_EQ(pkg.container, nullptr);
}

TEST_F(GlueTest, UnpaddedInputMustFillBlocks)
{
    struct Case {
        const char* what;
        unsigned (*init)(DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*, unsigned, int);
        unsigned (*update)(DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*, unsigned, unsigned char*,
                           unsigned*, int);
        // inLength is never a multiple of the cipher's block: 17 is 16 + 1, 9 is 8 + 1 and 12 is 8
        // + 4.
        unsigned keySize, keyLength, inLength;
        // Compared character for character. The three ciphers differ in the spaces around the
        // newline, so the texts cannot be merged into one constant.
        const char* line;
    } cases[] = {
        {"AES", CRYPTO_CORE_AES_Init, CRYPTO_CORE_AES_Update, MT_KEY_128, 16, 17,
         "Invalid input length. Check Padding. \n "},
        {"DES", CRYPTO_CORE_DES_Init, CRYPTO_CORE_DES_Update, MT_KEY_64, 8, 9,
         "Invalid input length. Check Padding. \n"},
        {"TDES", CRYPTO_CORE_TDES_Init, CRYPTO_CORE_TDES_Update, MT_KEY_128, 16, 12,
         "Invalid input length. Check Padding.\n "},
    };
    ctx.padding = MT_PAD_NONE;
    for (const Case& c : cases) {
        ctx.keySize = c.keySize;
        ASSERT_EQ(c.init(&ctx, &pkg, key, c.keyLength, 1), DOZA_OK) << c.what;
        unsigned char in[32] = {0}, out[64];
        unsigned length = 0;
        DoZA_PrintCapture printed;
        EXPECT_EQ(c.update(&ctx, &pkg, in, c.inLength, out, &length, 1), DOZA_PADDING_INVALID) << c.what;
        EXPECT_EQ(printed.text(), c.line) << c.what;
        // The next case runs its Init on the same package, so this one has to be given back first.
        DoZA_Release_Operation(&pkg);
    }
}

TEST_F(GlueTest, AlgorithmLayerFailuresArePrintedAndBecomeFunctionFailed)
{
    // A ciphertext whose last block does not carry valid padding.
    unsigned char in[32] = {0}, out[64];
    unsigned length = 0;
    ASSERT_EQ(CRYPTO_CORE_AES_Init(&ctx, &pkg, key, 16, 2), DOZA_OK);
    ASSERT_EQ(CRYPTO_CORE_AES_Update(&ctx, &pkg, in, 32, out, &length, 2), DOZA_OK);
    // Starts after Init and Update, so the text compared below is the output of Final alone.
    DoZA_PrintCapture printed;
    EXPECT_EQ(CRYPTO_CORE_AES_Final(&ctx, &pkg, in, 32, out, &length, 2), DOZA_FUNCTION_FAILED);
    // The algorithm layer's own code survives only in the printed line; the caller gets the
    // general failure value.
    EXPECT_EQ(printed.text(), "CRYPTO CORE AES Decrypt Final fail!! check error code[-3003]\n");
    EXPECT_NE(pkg.container, nullptr); // left for the caller to release
}

TEST_F(GlueTest, DigestLengths)
{
    unsigned char out[32];
    unsigned length = 0;
    ASSERT_EQ(CRYPTO_CORE_MD5_Init(&pkg), DOZA_OK);
    ASSERT_EQ(CRYPTO_CORE_MD5_Final(&pkg, out, &length), DOZA_OK);
    EXPECT_EQ(length, 16u);
    // The package goes straight from one digest to the next without a release, so a finished Final
    // must leave it ready for another Init.
    ASSERT_EQ(CRYPTO_CORE_SHA1_Init(&pkg), DOZA_OK);
    ASSERT_EQ(CRYPTO_CORE_SHA1_Final(&pkg, out, &length), DOZA_OK);
    EXPECT_EQ(length, 20u);
}

TEST_F(GlueTest, EntryPointsServeEngineTwoOnly)
{
    unsigned char out[32];
    unsigned length = 0;
    EXPECT_EQ(DoZA_AES_Symmetric_Init(3, &ctx, &pkg, key, 16, 1), DOZA_ENGINE_INVALID);
    // No Init has succeeded on this package, so the engine number has to be checked before the
    // state of the operation. The key buffer merely serves as readable input.
    EXPECT_EQ(DoZA_DES_Symmetric_Update(1, &ctx, &pkg, key, 8, out, &length, 1), DOZA_ENGINE_INVALID);
    EXPECT_EQ(DoZA_RSA_Sign_Update(0, &pkg, nullptr, key, 20, out, &length), DOZA_ENGINE_INVALID);
    EXPECT_EQ(DoZA_SHA1_Init(2, &pkg), DOZA_OK);
    EXPECT_EQ(DoZA_SHA1_Final(2, &pkg, out, &length), DOZA_OK);
    EXPECT_EQ(length, 20u);
}

TEST(EcdhGlue, RefusalsArePrinted)
{
    DoZA_ECRecord own{}, peer{};
    unsigned char out[20];
    struct Case {
        unsigned engine;
        const DoZA_ECRecord* own;
        const DoZA_ECRecord* peer;
        unsigned char* out;
        // 20 is the smallest length accepted: the 19 row is refused for its size, while the rows
        // with 20 are refused for their own fault.
        unsigned length;
        const char* line;
    } cases[] = {
        {2, nullptr, &peer, out, 20, "Input key is NULL.\n"},
        {2, &own, &peer, nullptr, 20, "Out buffer to store authentication key is NULL.\n"},
        {3, &own, &peer, out, 20, "This engine is not supported.\n"},
        {2, &own, &peer, out, 19, "Out buffer size must be bigger than 20(bytes) or same in ZidiruDido.\n"},
        {2, &own, nullptr, out, 20, "Generated random number is NULL.\n"},
    };
    for (const Case& c : cases) {
        DoZA_PrintCapture printed;
        // The second argument is null in every row and draws no message. Each row carries one
        // fault of its own, so the printed line shows which check answered.
        EXPECT_EQ(Compute_ECDH_key(c.engine, nullptr, c.own, c.peer, c.out, c.length), DOZA_INVALID_PARAMETER);
        EXPECT_EQ(printed.text(), c.line);
    }
}

} // namespace
