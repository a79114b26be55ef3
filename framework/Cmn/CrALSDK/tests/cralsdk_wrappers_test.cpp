// The session and key wrappers over DoZA.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testbed/support/VFLogCapture.h"

#include "DoZA/DoZA/DoZA.h"
#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/CrALSDK/SDoZA.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::CrALSDK;

namespace {

// These 16 bytes serve as the AES key, and several calls also pass them as a block of input data
// where the content does not matter.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Each test of this fixture holds one count of the library initialiser, taken in SetUp and given
// back in TearDown, so the tests need no start or stop of their own. Tests that have to see the
// library stopped use plain TEST instead and handle the count themselves.
class WrapperTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a library
    // that did not start.
    void SetUp() override { ASSERT_TRUE(SCountedInitializer<SDoZA>::Initialize()); }
    void TearDown() override { SCountedInitializer<SDoZA>::Deinitialize(); }
};

TEST(WrapperCodes, TranslationsAndTexts)
{
    EXPECT_EQ(TranslateError(0), 0u);
    EXPECT_EQ(TranslateError(6), 3u);
    EXPECT_EQ(TranslateError(11), 4u);
    // Result 1 is also what UNKNOWN callers see, so the exact reason survives only in the text
    // that ErrorToString gives for the library's own code.
    EXPECT_EQ(TranslateError(177), 1u);
    EXPECT_STREQ(Inner::ErrorToString(177), "Too many open sessions");
    EXPECT_STREQ(Inner::ErrorToString(3), "unknown");
    EXPECT_STREQ(ResultToString(4), "INVALID_PARAMETER");
    EXPECT_STREQ(ResultToString(5), "UNDEFINED");
    EXPECT_EQ(TranslateKeySize(SDoZAMappingTable::KeySize128), 192u);
    EXPECT_EQ(TranslateKeySize(SDoZAMappingTable::KeySize256), 240u);
    // A value outside the enumeration must still give a defined answer, here 16, rather than fall
    // through.
    EXPECT_EQ(TranslateKeySize(static_cast<SDoZAMappingTable::KeySize>(7)), 16u);
}

TEST(WrapperCounter, InitialiserStartsAndStopsTheLibrary)
{
    // One session object is used through the whole test: the failed open must leave it able to
    // open once the library runs.
    SDoZASession session;
    EXPECT_EQ(session.open(), UNKNOWN); // library not started
    ASSERT_TRUE(SCountedInitializer<SDoZA>::Initialize());
    ASSERT_TRUE(SCountedInitializer<SDoZA>::Initialize());
    // Two starts need two stops. The first stop returns the remaining count, 1, and the library
    // must still run, which the next open proves; the second returns 0 and really stops it.
    EXPECT_EQ(SCountedInitializer<SDoZA>::Deinitialize(), 1);
    EXPECT_EQ(session.open(), SUCCESS);
    session.close();
    EXPECT_EQ(SCountedInitializer<SDoZA>::Deinitialize(), 0);
    // Calling the library directly shows that the last Deinitialize finalised it: a second
    // finalise finds nothing to stop.
    EXPECT_EQ(C_Finalize(), DOZA_NOT_INITIALIZED);
}

TEST_F(WrapperTest, SessionAndKeyMisuse)
{
    SDoZASession session;
    SDoZAKey key;
    // Misuse is reported from the wrappers' state: an unopened session cannot import, an opened
    // one cannot be opened again, and the refused second open leaves it opened.
    EXPECT_EQ(session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, key), MISUSE);
    ASSERT_EQ(session.open(), SUCCESS);
    EXPECT_EQ(session.open(), MISUSE);
    EXPECT_TRUE(session.isOpened());

    // A key object that holds no key answers 1 to both size questions instead of failing, so a
    // size alone does not show that a key is usable.
    EXPECT_EQ(key.getEncryptedDataSize(16), 1u);
    EXPECT_EQ(key.getDecryptedDataSize(16), 1u);
    unsigned length = 0;
    unsigned char out[64];
    EXPECT_EQ(key.symmetricEncrypt(kKey, 16, out, length), MISUSE);

    ASSERT_EQ(session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, key), SUCCESS);
    // Padding adds at least one byte, so the size is the next multiple of 16 strictly above the
    // input: 0 and 15 give 16, while 16 gives 32. For decryption the answer is an upper bound
    // equal to the input, 48 for 48.
    EXPECT_EQ(key.getEncryptedDataSize(0), 16u);
    EXPECT_EQ(key.getEncryptedDataSize(15), 16u);
    EXPECT_EQ(key.getEncryptedDataSize(16), 32u);
    EXPECT_EQ(key.getDecryptedDataSize(48), 48u);
    EXPECT_EQ(key.getWrappedKeySize(), 44u);
    // The reported size of 44 does not mean that an AES key can be wrapped. The buffer holds 64
    // bytes, so space is not the reason for the refusal.
    EXPECT_EQ(key.wrap(out, length), INVALID_PARAMETER);

    SDoZAKey derived;
    // AES keys cannot take part in a key agreement, and the failed call must leave the output key
    // unopened.
    EXPECT_EQ(session.deriveKey(key, key, SDoZAMappingTable::KeySize128, derived), INVALID_PARAMETER);
    EXPECT_FALSE(derived.isOpened());

    // A 16-byte key imported as a 256-bit key: accepted, refused at the first use.
    SDoZAKey wrongSize;
    ASSERT_EQ(session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize256, wrongSize), SUCCESS);
    EXPECT_EQ(wrongSize.symmetricEncrypt(kKey, 16, out, length), UNKNOWN);
}

TEST_F(WrapperTest, CopiesShareOneKeyDeletedByTheLastOwner)
{
    SDoZASession session;
    ASSERT_EQ(session.open(), SUCCESS);
    SDoZAKey first;
    ASSERT_EQ(session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, first), SUCCESS);
    unsigned char plain[5] = {'h', 'e', 'l', 'l', 'o'};
    unsigned char cipher[16], back[16];
    unsigned length = 0;
    // The first session of a fresh start has handle 1, and the key manager
    // numbers keys from a fixed start.
    const unsigned kSession = 1, kFirstKey = 2222982391u;
    unsigned char raw[32];
    unsigned rawLength = sizeof raw;
    {
        // The copy has to be taken before first.close(), which gives up only the share of `first`;
        // from then on `copy` is the sole owner.
        SDoZAKey copy(first);
        first.close();
        EXPECT_FALSE(first.isOpened());
        ASSERT_EQ(copy.symmetricEncrypt(plain, 5, cipher, length), SUCCESS);
        EXPECT_EQ(length, 16u);
        // The buffer has 16 bytes although 5 come back, matching getDecryptedDataSize, which
        // answers with the ciphertext length.
        ASSERT_EQ(copy.symmetricDecrypt(cipher, 16, back, length), SUCCESS);
        ASSERT_EQ(length, 5u);
        EXPECT_EQ(std::memcmp(back, plain, 5), 0);
        // The library is asked directly, past the wrappers, so that the test sees the key itself
        // and not merely the state of a wrapper object.
        ASSERT_EQ(C_Export_Key(kSession, kFirstKey, raw, &rawLength), DOZA_OK);
        EXPECT_EQ(std::memcmp(raw, kKey, 16), 0);
    }
    // The length is passed by address, so it is set to the full capacity again before the second
    // call.
    rawLength = sizeof raw;
    EXPECT_EQ(C_Export_Key(kSession, kFirstKey, raw, &rawLength), DOZA_KMM_INVALID); // gone with the last copy
}

TEST_F(WrapperTest, SessionCopiesShareOneSessionClosedByTheLastOwner)
{
    unsigned char plain[5] = {'h', 'e', 'l', 'l', 'o'};
    unsigned char cipher[16];
    unsigned length = 0;
    SDoZASession session;
    ASSERT_EQ(session.open(), SUCCESS);
    SDoZAKey key;
    ASSERT_EQ(session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, key), SUCCESS);
    {
        SDoZASession copy(session);
    } // a copy going away closes nothing
    EXPECT_TRUE(session.isOpened());
    EXPECT_EQ(key.symmetricEncrypt(plain, 5, cipher, length), SUCCESS);

    // A key outlives the handle of its session and keeps working.
    SDoZAKey kept;
    {
        SDoZASession shortLived;
        ASSERT_EQ(shortLived.open(), SUCCESS);
        ASSERT_EQ(shortLived.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, kept), SUCCESS);
    }
    EXPECT_EQ(kept.symmetricEncrypt(plain, 5, cipher, length), SUCCESS);

    // An explicit close ends the session for every sharer.
    SDoZASession copy(session);
    // Closing a session differs from closing a key: SDoZAKey::close gives up one share, while this
    // ends the session itself, so a key imported through `session` answers MISUSE afterwards.
    copy.close();
    EXPECT_FALSE(copy.isOpened());
    EXPECT_EQ(key.symmetricEncrypt(plain, 5, cipher, length), MISUSE);
}

TEST_F(WrapperTest, EcdhPairsAgreeOnADerivedKey)
{
    SDoZASession session;
    ASSERT_EQ(session.open(), SUCCESS);
    SDoZAKey alice, bob;
    ASSERT_EQ(session.generateECDHKeyPair(alice), SUCCESS);
    ASSERT_EQ(session.generateECDHKeyPair(bob), SUCCESS);
    EXPECT_EQ(alice.getWrappedKeySize(), 240u);

    // Bob's public blob travels to a second session and comes back in as a key.
    std::vector<unsigned char> blob(240);
    unsigned length = 0;
    // The length goes in as 0 and comes out as 240, so the caller must size the buffer from
    // getWrappedKeySize beforehand.
    ASSERT_EQ(bob.wrap(blob.data(), length), SUCCESS);
    ASSERT_EQ(length, 240u);
    SDoZAKey bobPublic;
    ASSERT_EQ(session.unwrapECDHKey(blob.data(), length, bobPublic), SUCCESS);

    std::vector<unsigned char> aliceBlob(240);
    ASSERT_EQ(alice.wrap(aliceBlob.data(), length), SUCCESS);
    SDoZAKey alicePublic;
    ASSERT_EQ(session.unwrapECDHKey(aliceBlob.data(), length, alicePublic), SUCCESS);

    SDoZAKey k1, k2;
    // Each side combines its own pair with the other's imported public part, which by the
    // Diffie-Hellman rule gives both the same secret.
    ASSERT_EQ(session.deriveKey(alice, bobPublic, SDoZAMappingTable::KeySize128, k1), SUCCESS);
    ASSERT_EQ(session.deriveKey(bob, alicePublic, SDoZAMappingTable::KeySize128, k2), SUCCESS);
    unsigned char plain[3] = {1, 2, 3}, c1[16], c2[16];
    unsigned l1 = 0, l2 = 0;
    ASSERT_EQ(k1.symmetricEncrypt(plain, 3, c1, l1), SUCCESS);
    ASSERT_EQ(k2.symmetricEncrypt(plain, 3, c2, l2), SUCCESS);
    ASSERT_EQ(l1, 16u);
    // The derived keys are compared through their output: equal keys must turn the same 3 bytes
    // into the same 16-byte block.
    EXPECT_EQ(std::memcmp(c1, c2, 16), 0);
}

// The cases form one sequence over a shared session and key, so their order matters: the first
// needs a stopped library, the second starts it, and the last stops it again. Adding, removing or
// moving a case can change what the later ones see.
TEST(WrapperLog, EachFailureIsLoggedByItsTextAndReduced)
{
    VFTest::LogCapture log("VF_DOZA_SDK");
    SDoZASession session;
    SDoZAKey key, wrongSize;
    unsigned char out[64];
    unsigned length = 0;
    const int kDebug = log4cplus::DEBUG_LOG_LEVEL, kError = log4cplus::ERROR_LOG_LEVEL;
    struct Case {
        const char* what;
        // The lambdas capture by reference and run only in the loop below, so each sees the state
        // left by the cases before it.
        std::function<unsigned()> call;
        unsigned result;
        int level;
        const char* line; // null: nothing is logged
    } cases[] = {
        {"open before the library", [&] { return session.open(); }, UNKNOWN, kError,
         "SDoZASessionInstance::open: C_OpenSession failed: DoZA not initialized"},
        {"library started", [&] { return SCountedInitializer<SDoZA>::Initialize() ? session.open() : 99u; }, SUCCESS, 0,
         nullptr},
        {"key of the wrong size", [&] { return session.unwrapAESKey(kKey, 10, SDoZAMappingTable::KeySize128, key); },
         INVALID_PARAMETER, kDebug, "SDoZASessionInstance::unwrapKey: C_UnwrapKey failed: Key size is invalid"},
        {"key longer than the mapping",
         [&] {
             unsigned rv = session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize256, wrongSize);
             // The value 99 marks a failed preparation; it equals none of the expected results, so
             // the case fails instead of passing by chance.
             return rv == SUCCESS ? wrongSize.symmetricEncrypt(kKey, 16, out, length) : 99u;
         },
         UNKNOWN, kDebug, "SDoZASessionInstance::symmetricEncrypt: C_EncryptInit failed: Key is invalid"},
        {"short ciphertext",
         [&] {
             // Fifteen bytes are not a whole block, so the call fails after the decryption was
             // already begun. The operation stays active in the session, and the next case depends
             // on exactly that.
             unsigned rv = session.unwrapAESKey(kKey, 16, SDoZAMappingTable::KeySize128, key);
             return rv == SUCCESS ? key.symmetricDecrypt(kKey, 15, out, length) : 99u;
         },
         UNKNOWN, kDebug, "SDoZASessionInstance::symmetricDecrypt: C_Decrypt failed: Invalid parameter"},
        {"session left with its operation", [&] { return key.symmetricEncrypt(kKey, 5, out, length); }, UNKNOWN, kDebug,
         "SDoZASessionInstance::symmetricEncrypt: C_EncryptInit failed: Operation is active"},
        {"close after the library stopped",
         [&] {
             // The library is stopped while the session is still open, which makes the close fail.
             // This also balances the Initialize of the second case.
             SCountedInitializer<SDoZA>::Deinitialize();
             session.close();
             return 0u;
         },
         SUCCESS, kError, "SDoZASessionInstance::close: C_CloseSession failed: DoZA not initialized"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        // The lines are taken after every call, silent ones included, so that a case is judged by
        // its own events alone.
        const std::vector<VFTest::LogEvent> lines = log.take();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        // This must be a fatal check, since the lines below index the first element.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].level, c.level) << c.what;
        EXPECT_EQ(lines[0].file, "SDoZASessionInstance") << c.what;
        EXPECT_EQ(lines[0].message, c.line) << c.what;
    }
}

} // namespace
