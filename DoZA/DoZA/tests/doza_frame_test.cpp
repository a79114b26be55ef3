// DoZA's frame and mapping words: start and stop, session handles and the
// session limit, the support checks and the key-size codes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DoZA/DoZA/DoZA.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/DoZA/DoZAKeyGen.h"
#include "DoZA/Print/DoZAPrint.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/support/VFVectors.h"

namespace {

// Drives the library through its C_ calls and several lower-level helpers, and compares return
// codes, handles, mapping words and printed text with fixed expected values. Initialisation is
// state shared by the whole process, so a test either takes the DoZATest fixture, which starts the
// library before the body and stops it after, or pairs C_Initialize and C_Finalize itself; the
// tables of sizes and curves are read without starting it. The typical path is to open a session,
// store a mapping in it, bring in or generate a key, then run the operation. The first test needs
// the library stopped, so whatever runs before it must have finalized.
TEST(DoZALibrary, CallsBeforeInitialisationAnswer400)
{
    unsigned handle = 0, key = 0, length = 0;
    unsigned char buffer[32] = {0};
    // The calls run while this list is being built, and the loop below merely compares the
    // recorded codes. Handle 1 does not exist yet, but the expected answer is still the missing
    // initialisation, so that check has to come before the session lookup.
    const std::vector<std::pair<const char*, unsigned>> calls = {
        {"C_Finalize", C_Finalize()},
        {"C_OpenSession", C_OpenSession(&handle)},
        {"C_CloseSession", C_CloseSession(1)},
        {"C_CloseAllSessions", C_CloseAllSessions()},
        {"C_ChangeCryptoMapping", C_ChangeCryptoMapping(1, 1, 0x10000, 0x2000, 0x2000000, 192, 2)},
        {"C_ChangeEncryptType", C_ChangeEncryptType(1, 0)},
        {"C_EncryptInit", C_EncryptInit(1, 1)},
        {"C_Encrypt", C_Encrypt(1, buffer, 16, buffer, &length)},
        {"C_DigestInit", C_DigestInit(1)},
        {"C_SignInit", C_SignInit(1, 1)},
        {"C_GenerateKey", C_GenerateKey(1, &key)},
        {"C_UnwrapKey", C_UnwrapKey(1, 0, buffer, 16, &key)},
        {"C_DeriveKeyEx", C_DeriveKeyEx(1, 1, 2, 192, &key)},
        {"C_Save_Key", C_Save_Key(1, "/nonexistent/keys")},
        {"C_Load_Key", C_Load_Key(1, "/nonexistent/keys")},
        {"C_SeedRandom", C_SeedRandom(buffer, 16)},
        {"C_GenerateRandom", C_GenerateRandom(buffer, 16)},
    };
    for (const auto& call : calls) EXPECT_EQ(call.second, DOZA_NOT_INITIALIZED) << call.first;
}

// Gives a test a freshly started library, so its first session gets handle 1. Tests may leave
// sessions open, because C_Finalize in TearDown drops them.
class DoZATest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on a library
    // that did not start.
    void SetUp() override { ASSERT_EQ(C_Initialize(), DOZA_OK); }
    void TearDown() override { EXPECT_EQ(C_Finalize(), DOZA_OK); }
};

TEST_F(DoZATest, HandlesCountFromOneAndAreNotReused)
{
    // A second start is refused, and the library stays usable: the sessions opened next still
    // count from 1.
    EXPECT_EQ(C_Initialize(), DOZA_ALREADY_INITIALIZED);
    unsigned a = 0, b = 0, c = 0;
    ASSERT_EQ(C_OpenSession(&a), DOZA_OK);
    ASSERT_EQ(C_OpenSession(&b), DOZA_OK);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(C_CloseSession(a), DOZA_OK);
    ASSERT_EQ(C_OpenSession(&c), DOZA_OK);
    // Handle 1 is free again at this point, yet the new session gets 3. A stale handle therefore
    // cannot reach a session opened later in the same run.
    EXPECT_EQ(c, 3u);
    // Zero is never handed out, since handles start at 1, but closing it is answered with success,
    // unlike the closed handle 1 and the unissued 99 below.
    EXPECT_EQ(C_CloseSession(0), DOZA_OK);
    EXPECT_EQ(C_CloseSession(a), DOZA_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_CloseSession(99), DOZA_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_CloseAllSessions(), DOZA_OK);
    EXPECT_EQ(C_CloseSession(b), DOZA_SESSION_HANDLE_INVALID);
    // Session c was still open when all sessions were closed, so this shows that its handle died
    // too, this time through a call other than close.
    EXPECT_EQ(C_ChangeEncryptType(c, 0), DOZA_SESSION_HANDLE_INVALID);
}

TEST_F(DoZATest, At101OpenSessionsTheNextIsRefused)
{
    // Keeps the handles so that one from the middle can be closed below; they run from 1 to 101.
    std::vector<unsigned> handles;
    for (int i = 0; i < 101; ++i) {
        unsigned h = 0;
        ASSERT_EQ(C_OpenSession(&h), DOZA_OK) << i;
        handles.push_back(h);
    }
    unsigned extra = 0;
    EXPECT_EQ(C_OpenSession(&extra), DOZA_TOO_MANY_SESSIONS);
    // The limit counts open sessions, not handles issued: closing one of the 101 makes room for
    // another.
    EXPECT_EQ(C_CloseSession(handles[50]), DOZA_OK);
    EXPECT_EQ(C_OpenSession(&extra), DOZA_OK);
    // The refused open used up no number. Handles 1 to 101 were issued before it, so the next
    // success yields 102, not 103.
    EXPECT_EQ(extra, 102u);
}

// Stops and restarts the library in mid-test, so it handles both calls itself instead of taking
// the fixture. It fills the session limit first: if C_Finalize left the open count at 101, the
// open after the restart would be refused.
TEST(DoZARestart, FinalizeInvalidatesSessionsAndResetsTheCount)
{
    ASSERT_EQ(C_Initialize(), DOZA_OK);
    for (int i = 0; i < 101; ++i) {
        unsigned h = 0;
        ASSERT_EQ(C_OpenSession(&h), DOZA_OK);
    }
    ASSERT_EQ(C_Finalize(), DOZA_OK);
    ASSERT_EQ(C_Initialize(), DOZA_OK);
    unsigned h = 0;
    EXPECT_EQ(C_OpenSession(&h), DOZA_OK);
    EXPECT_EQ(h, 1u);
    // Handle 2 was valid before the restart. Handle 1 would prove nothing here, because numbering
    // starts again and 1 now names the new session.
    EXPECT_EQ(C_ChangeEncryptType(2, 0), DOZA_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_Finalize(), DOZA_OK);
}

TEST_F(DoZATest, SupportTableChecksInOrder)
{
    // One row is a set of arguments for C_ChangeCryptoMapping and its expected answer. Many
    // refused rows differ from an accepted one in a single field, which ties the code to that
    // field. For example, changing the key size code from 192 to 208 turns the first row's success
    // into DOZA_KEY_SIZE_INVALID.
    struct Case {
        unsigned type, algorithm, mode, padding, keySize, engine, expected;
    } cases[] = {
        {1, 0x10000, 0x2000, 0x2000000, 192, 2, DOZA_OK},
        {1, 0x10000, 0x6000, 0x2000000, 192, 2, DOZA_MODE_INVALID},
        {1, 0x10000, 0x2000, 0x2000000, 208, 2, DOZA_KEY_SIZE_INVALID},
        {1, 0x10000, 0x2000, 0x2000000, 192, 3, DOZA_ALGORITHM_INVALID}, // engine 3 serves ARIA only
        {1, 0x10000, 0x2000, 0x3000000, 192, 2, DOZA_PADDING_INVALID},
        {1, 0x10000, 0x2000, 0x2000000, 192, 1, DOZA_ALGORITHM_INVALID}, // engine 1 is refused with 8
        {1, 0x20000, 0x1000, 0x2000000, 208, 3, DOZA_OK},                // ARIA takes any code 192..240
        {1, 0x20000, 0x1000, 0x2000000, 192, 2, DOZA_ALGORITHM_INVALID},
        {1, 0x30000, 0x2000, 0x1000000, 64, 2, DOZA_OK},
        {1, 0x30000, 0x2000, 0x1000000, 192, 2, DOZA_KEY_SIZE_INVALID},
        {1, 0x40000, 0x2000, 0x2000000, 224, 2, DOZA_OK},
        {1, 0x50000, 0x1000, 0, 16, 2, DOZA_OK},
        {1, 0x50000, 0x1000, 0, 200, 2, DOZA_KEY_SIZE_INVALID},
        {1, 0x60000, 0x2000, 0, 272, 2, DOZA_ALGORITHM_INVALID},
        {5, 0x10000, 0x2000, 0x2000000, 192, 2, DOZA_MAPPING_TABLE_INVALID},
        {2, 0x60000, 0, 0, 0, 2, DOZA_ALGORITHM_INVALID},
        {2, 0xA0000, 0, 0, 0, 2, DOZA_OK},
        {3, 0x60000, 0, 0x3000000, 272, 2, DOZA_OK},
        {3, 0x60000, 0, 0, 272, 2, DOZA_PADDING_INVALID},
        {3, 0x60000, 0, 0x3000000, 208, 2, DOZA_KEY_SIZE_INVALID},
        {0, 0x90000, 0, 0, 208, 2, DOZA_OK},
        {0, 0x10000, 0, 0, 192, 2, DOZA_ALGORITHM_INVALID},
        // A value with bits outside its own field is refused, not folded into another field.
        {1, 0x10000, 0x1001, 0x2000000, 192, 2, DOZA_MODE_INVALID},
        {1, 0x10000, 0x2000, 0x2000000, 192, 0x12, DOZA_ALGORITHM_INVALID},
        {1, 0x10001, 0x2000, 0x2000000, 192, 2, DOZA_ALGORITHM_INVALID},
        {1, 0x10000, 0x2000, 0x2000001, 192, 2, DOZA_PADDING_INVALID},
        {1, 0x10000, 0x2000, 0x2000000, 193, 2, DOZA_KEY_SIZE_INVALID},
    };
    // All rows run on this one session, so accepted rows keep overwriting its words. The stored
    // values are checked on a second, untouched session further down.
    unsigned s = 0;
    ASSERT_EQ(C_OpenSession(&s), DOZA_OK);
    for (const Case& c : cases) {
        EXPECT_EQ(C_ChangeCryptoMapping(s, c.type, c.algorithm, c.mode, c.padding, c.keySize, c.engine), c.expected)
            << c.type << " " << std::hex << c.algorithm << " " << c.mode << " " << c.padding << " " << std::dec
            << c.keySize << " " << c.engine;
    }
    // The other arguments are those of the accepted first row, so the unknown handle is the sole
    // reason for refusal.
    EXPECT_EQ(C_ChangeCryptoMapping(999, 1, 0x10000, 0x2000, 0x2000000, 192, 2), DOZA_SESSION_HANDLE_INVALID);

    // Each accepted mapping is stored as the sum of its fields in the word of its type;
    // a refused one changes nothing.
    unsigned fresh = 0;
    ASSERT_EQ(C_OpenSession(&fresh), DOZA_OK);
    // This is a reference, not a copy, so the checks after each later mapping change read the
    // session's current words.
    const DoZA_MappingTable& words = Find_Session(fresh)->mapping;
    // The default symmetric word adds up as padding 0x1000000, algorithm 0x10000, mode 0x2000, key
    // size 192 (0xC0) and engine 2, giving 0x010120C2.
    EXPECT_EQ(words.symmetric, 0x010120C2u);
    EXPECT_EQ(words.asymmetric, 0x03060112u);
    EXPECT_EQ(words.digest, 0x000B0002u);
    EXPECT_EQ(words.sign, 0x03060112u);
    EXPECT_EQ(words.verify, 0x03060112u);
    EXPECT_EQ(words.encryptType, 0u);
    ASSERT_EQ(C_ChangeCryptoMapping(fresh, 1, 0x10000, 0x2000, 0x2000000, 192, 2), DOZA_OK);
    // Compared with the default only the padding part moved, from 0x1000000 to 0x2000000; the
    // other four arguments equal the default fields.
    EXPECT_EQ(words.symmetric, 0x020120C2u);
    ASSERT_EQ(C_ChangeCryptoMapping(fresh, 0, 0x90000, 0, 0, 208, 2), DOZA_OK);
    // Type 0 writes the asymmetric word: 0x90000 + 208 (0xD0) + 2 = 0x000900D2. Type 4 below
    // writes the verify word in the same way.
    EXPECT_EQ(words.asymmetric, 0x000900D2u);
    ASSERT_EQ(C_ChangeCryptoMapping(fresh, 4, 0x80000, 0, 0, 208, 2), DOZA_OK);
    EXPECT_EQ(words.verify, 0x000800D2u);
    // Shows why stray bits must be refused before adding. Mode 0x1001 with engine 2 would sum to
    // 0x020110C3, which reads back as mode 0x1000 with engine 3.
    EXPECT_EQ(C_ChangeCryptoMapping(fresh, 1, 0x10000, 0x1001, 0x2000000, 192, 2), DOZA_MODE_INVALID);
    EXPECT_EQ(words.symmetric, 0x020120C2u);
    EXPECT_EQ(C_ChangeEncryptType(s, 3), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(C_ChangeEncryptType(s, 2), DOZA_OK);
}

TEST_F(DoZATest, ThreadsWithTheirOwnSessionsShareTheKeyStore)
{
    // Sessions are opened and closed, and keys made and deleted, from several
    // threads at once; each thread works on its own session.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // The failure counter is shared by reference, so it is atomic and has to outlive the
        // threads.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 25; ++round) {
                unsigned s = 0, key = 0, generated = 0;
                unsigned char raw[16], in[20], out[64], back[64];
                // Key bytes depend on thread and round, so a mix-up between threads in the shared
                // store would tend to show as a failed round trip. The largest value is 7 * 16 +
                // 15 + 24 = 151, which fits a byte.
                for (int i = 0; i < 16; ++i) raw[i] = static_cast<unsigned char>(t * 16 + i + round);
                for (int i = 0; i < 20; ++i) in[i] = static_cast<unsigned char>(i ^ t);
                unsigned length = 0, backLength = 0;
                // The && chain fixes the order and stops at the first failure, since later steps
                // need the handle, keys and length from earlier ones. Twenty input bytes pad to 32
                // under PKCS7, within the 64-byte buffers, and decryption must give back exactly
                // 20.
                bool ok =
                    C_OpenSession(&s) == DOZA_OK &&
                    C_ChangeCryptoMapping(s, 1, MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_128, 2) == DOZA_OK &&
                    C_UnwrapKey(s, 0, raw, 16, &key) == DOZA_OK && C_GenerateKey(s, &generated) == DOZA_OK &&
                    C_EncryptInit(s, key) == DOZA_OK && C_Encrypt(s, in, 20, out, &length) == DOZA_OK &&
                    C_DecryptInit(s, key) == DOZA_OK && C_Decrypt(s, out, length, back, &backLength) == DOZA_OK &&
                    backLength == 20 && std::memcmp(back, in, 20) == 0 && C_DeleteKey(s, key) == DOZA_OK &&
                    C_DeleteKey(s, generated) == DOZA_OK && C_CloseSession(s) == DOZA_OK;
                if (!ok) ++failures;
            }
        });
    }
    // Joining first ensures that the total is final when read, and a std::thread destroyed while
    // still joinable would terminate the process.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Trans_Key_Type turns a size code into bits and Trans_Key_Size turns bits into a code, both
// answering 0 for an unknown value. The valid codes here are multiples of 16, which leaves the low
// four bits of a mapping word to the engine: 208 is 0xD0, and with engine 2 it becomes 0xD2.
TEST(DoZAKeySizes, CodesAndBits)
{
    EXPECT_EQ(Trans_Key_Type(240), 256u);
    EXPECT_EQ(Trans_Key_Type(192), 128u);
    EXPECT_EQ(Trans_Key_Type(16), 40u);
    EXPECT_EQ(Trans_Key_Type(200), 0u);
    EXPECT_EQ(Trans_Key_Size(1024), 272u);
    EXPECT_EQ(Trans_Key_Size(160), 208u);
    EXPECT_EQ(Trans_Key_Size(100), 0u);
    // The argument is a size code, not a bit count: 208 stands for 160 bits and gives curve 709.
    // Code 192 gives no curve, although the list also holds 409.
    EXPECT_EQ(Trans_EC_ID_Type(208), 709u);
    EXPECT_EQ(Trans_EC_ID_Type(192), 0u);
}

// The curve list holds the published curves: P-192 (409) first, then
// secp160r1 (709), each with the constants of SEC 2 and its seed.
TEST(DoZACurves, ListHoldsThePublishedConstants)
{
    const VFTest::VectorFile sec2 = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sec2-curves.vec");
    // The byte counts are listed because the comparison takes raw pointers. The order of secp160r1
    // is slightly above 2^160, so it needs 21 bytes while the field elements need 20.
    const struct {
        unsigned id;
        const char* name;
        size_t fieldBytes, orderBytes;
        const char* description;
    } curves[] = {{409, "secp192r1", 24, 24, "NIST/X9.62/SECG curve over a 192 bit prime field"},
                  {709, "secp160r1", 20, 21, "SECG curve over a 160 bit prime field"}};
    ASSERT_EQ(doza_curve_list[0].id, 409u);
    ASSERT_EQ(doza_curve_list[1].id, 709u);
    for (const auto& c : curves) {
        const DoZA_Curve* curve = DoZA_Find_Curve(c.id);
        ASSERT_NE(curve, nullptr) << c.id;
        // Exactly one record must exist, since the next line takes element 0 without a further
        // check.
        ASSERT_EQ(sec2.Group(c.name).size(), 1u) << c.name;
        const VFTest::Vector published = sec2.Group(c.name)[0];
        auto bytes = [](const unsigned char* p, size_t n) { return VFTest::Bytes(p, p + n); };
        EXPECT_EQ(bytes(curve->p, c.fieldBytes), published.Hex("p")) << c.name;
        EXPECT_EQ(bytes(curve->a, c.fieldBytes), published.Hex("a")) << c.name;
        EXPECT_EQ(bytes(curve->b, c.fieldBytes), published.Hex("b")) << c.name;
        EXPECT_EQ(bytes(curve->x, c.fieldBytes), published.Hex("Gx")) << c.name;
        EXPECT_EQ(bytes(curve->y, c.fieldBytes), published.Hex("Gy")) << c.name;
        EXPECT_EQ(bytes(curve->order, c.orderBytes), published.Hex("n")) << c.name;
        // The seed carries its own length in the curve entry, so a wrong seedLength also fails
        // this comparison.
        EXPECT_EQ(bytes(curve->seed, curve->seedLength), published.Hex("S")) << c.name;
        EXPECT_EQ(curve->fieldType, 406u);
        EXPECT_STREQ(curve->description, c.description);
    }
    EXPECT_EQ(DoZA_Find_Curve(410), nullptr);
}

TEST_F(DoZATest, DefaultMappingIsAes128CbcWithoutPadding)
{
    unsigned s = 0, key = 0;
    ASSERT_EQ(C_OpenSession(&s), DOZA_OK);
    const unsigned char raw[16] = {0};
    // No mapping is set first, so the key is taken under the session's defaults. Its 16 bytes
    // match the default 128-bit size.
    ASSERT_EQ(C_UnwrapKey(s, 0, raw, 16, &key), DOZA_OK);
    ASSERT_EQ(C_EncryptInit(s, key), DOZA_OK);
    unsigned char in[17] = {0}, out[64];
    unsigned length = 0;
    // Without padding CBC needs whole 16-byte blocks, and 17 bytes is one too many. The refusal
    // comes from C_Encrypt, as init cannot know the length yet.
    EXPECT_EQ(C_Encrypt(s, in, 17, out, &length), DOZA_PADDING_INVALID);

    // A key of another length does not fit the 128-bit mapping.
    EXPECT_EQ(C_UnwrapKey(s, 0, raw, 8, &key), DOZA_KEY_SIZE_INVALID);
}

TEST_F(DoZATest, KeyGenerationRefusals)
{
    unsigned s = 0;
    ASSERT_EQ(C_OpenSession(&s), DOZA_OK);
    unsigned char record[4136] = {0};
    EXPECT_EQ(generate_RSA_keypair(s, record, 512), DOZA_ENGINE_INVALID);
    EXPECT_EQ(generate_RSA_keypair(999, record, 1024), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(generate_ECDH_keypair(s, 0, record), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(generate_ECDH_keypair(s, 409, record), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(generate_ECDSA_keypair(s, 709, nullptr), DOZA_INVALID_PARAMETER);
    unsigned char out[16];
    // The size here is in bits, so 128, whereas a mapping names the same size by code 192.
    EXPECT_EQ(Generate_Symmetric_Key(999, 128, out), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(Generate_Symmetric_Key(s, 128, out), DOZA_OK);
    unsigned char seed[17] = {0};
    // Seeding accepts 16 bytes but not 17, and an empty seed gets a different code from an
    // overlong one. Random output has no such 16-byte bound, as the 40-byte request below shows.
    EXPECT_EQ(C_SeedRandom(seed, 17), DOZA_FUNCTION_FAILED);
    EXPECT_EQ(C_SeedRandom(seed, 0), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(C_SeedRandom(seed, 16), DOZA_OK);
    unsigned char random[40] = {0};
    EXPECT_EQ(C_GenerateRandom(random, sizeof random), DOZA_OK);
    EXPECT_EQ(C_GenerateRandom(random, 0), DOZA_INVALID_PARAMETER);
}

TEST_F(DoZATest, EngineThatServesNothingMakesNoKey)
{
    // Engine 4 passes the mapping check but serves no algorithm: key generation
    // fails instead of storing key material nobody drew.
    unsigned s = 0, key = 0;
    ASSERT_EQ(C_OpenSession(&s), DOZA_OK);
    ASSERT_EQ(C_ChangeCryptoMapping(s, MT_TYPE_SYMMETRIC, MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_128, 4),
              DOZA_OK);
    unsigned char out[16];
    // The fill pattern makes a write visible: the first byte must still be 0xab after the refusal.
    std::memset(out, 0xab, sizeof out);
    EXPECT_EQ(Generate_Symmetric_Key(s, 128, out), DOZA_ENGINE_INVALID);
    EXPECT_EQ(out[0], 0xab);
    // The same engine refusal surfaces under another code here: the helper answers
    // DOZA_ENGINE_INVALID, while C_GenerateKey reports DOZA_FUNCTION_FAILED.
    EXPECT_EQ(C_GenerateKey(s, &key), DOZA_FUNCTION_FAILED);
    ASSERT_EQ(C_ChangeCryptoMapping(s, MT_TYPE_ASYMMETRIC, MT_ALG_RSA, 0, MT_PAD_OAEP, MT_KEY_1024, 4), DOZA_OK);
    EXPECT_EQ(C_GenerateKeyPair(s, &key), DOZA_FUNCTION_FAILED);

    // Nothing went into the key store: there is nothing to save.
    VFTest::TempDir folder("doza_frame");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("keys");
    // Saving an empty store counts as success but creates no file. The path lies in a temporary
    // folder, so a file found there would have come from this call.
    EXPECT_EQ(C_Save_Key(s, path.c_str()), DOZA_OK);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(DoZATest, KeyFaultsArePrinted)
{
    unsigned s = 0, aes = 0;
    ASSERT_EQ(C_OpenSession(&s), DOZA_OK);
    const unsigned char raw[16] = {1};
    ASSERT_EQ(C_UnwrapKey(s, 0, raw, 16, &aes), DOZA_OK);
    // Sign word on an engine that passes the check but serves nothing.
    ASSERT_EQ(C_ChangeCryptoMapping(s, 3, MT_ALG_RSA, 0, MT_PAD_OAEP, MT_KEY_1024, 4), DOZA_OK);
    std::vector<unsigned char> buffer(DOZA_RSA_BLOB_SIZE);
    unsigned length = 0;
    // The call is wrapped in a function so that it runs inside the loop, once output is being
    // captured. Rows share one session and their mapping changes persist, so their order matters:
    // the two engine rows need the sign word still on engine 4, and the last row moves it to
    // engine 2.
    struct Case {
        const char* what;
        std::function<unsigned()> call;
        unsigned code;
        const char* line;
    } cases[] = {
        {"delete", [&] { return C_DeleteKey(s, 4242); }, DOZA_KMM_INVALID, "Key ID Invaild \n"},
        {"export",
         [&] {
             length = 64;
             return C_Export_Key(s, 4242, buffer.data(), &length);
         },
         DOZA_KMM_INVALID, "Key ID or Algorithm Invaild \n"},
        {"encrypt init", [&] { return C_EncryptInit(s, 4242); }, DOZA_KMM_INVALID, "Key ID or Algorithm Invaild \n"},
        {"public blob",
         [&] {
             // With encrypt type 1 the missing key 4242 is reported in the wrap call's own words.
             // The next row sets the type back to 0 before it uses the AES key.
             C_ChangeEncryptType(s, 1);
             return C_WrapKey(s, 0, 4242, buffer.data(), &length);
         },
         DOZA_KMM_INVALID, "Key ID Invaild \n"},
        {"key size",
         [&] {
             C_ChangeEncryptType(s, 0);
             // The stored key has 16 bytes and the mapping now asks for 256 bits, so the key is
             // found but does not fit, hence DOZA_KEY_INVALID and not DOZA_KMM_INVALID.
             C_ChangeCryptoMapping(s, 1, MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, MT_KEY_256, 2);
             return C_EncryptInit(s, aes);
         },
         DOZA_KEY_INVALID, "Key Invalid. can't init operation.\n"},
        {"symmetric session", [&] { return Generate_Symmetric_Key(999, 128, buffer.data()); }, DOZA_INVALID_PARAMETER,
         "Session ID is invalid.\n"},
        {"curve 0", [&] { return generate_ECDH_keypair(s, 0, buffer.data()); }, DOZA_INVALID_PARAMETER,
         "EC_ID is invalid.\n"},
        {"no record", [&] { return generate_ECDSA_keypair(s, 709, nullptr); }, DOZA_INVALID_PARAMETER,
         "Key buffer to store is NULL.\n"},
        {"EC session", [&] { return generate_ECDH_keypair(999, 709, buffer.data()); }, DOZA_INVALID_PARAMETER,
         "Session ID is invalid.\n"},
        {"ECDH engine", [&] { return generate_ECDH_keypair(s, 709, buffer.data()); }, DOZA_INVALID_PARAMETER,
         "This engine is not supported in generate_ECDH_keypair function.\n"},
        {"ECDSA engine", [&] { return generate_ECDSA_keypair(s, 709, buffer.data()); }, DOZA_INVALID_PARAMETER,
         "This engine is not supported in generate_EC_keypair function.\n"},
        {"ECDH curve",
         [&] {
             // With the sign word on engine 2 the call gets past the engine refusal seen above and
             // reaches the curve check, which turns down 409.
             C_ChangeCryptoMapping(s, 3, MT_ALG_RSA, 0, MT_PAD_OAEP, MT_KEY_1024, 2);
             return generate_ECDH_keypair(s, 409, buffer.data());
         },
         DOZA_INVALID_PARAMETER, "ZidiruDido can't support this EC ID\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps one row's output from leaking into the next comparison.
        // The text must match exactly, including spelling, the space before a newline and the
        // newline itself.
        DoZA_PrintCapture printed;
        const unsigned code = c.call();
        EXPECT_EQ(printed.text(), c.line) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

} // namespace
