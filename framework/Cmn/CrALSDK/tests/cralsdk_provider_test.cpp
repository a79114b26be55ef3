// The configuration-value cipher: stored format checked against OpenSSL,
// in-place calls, and recovery after a bad value.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/CrALSDK/SDoZACryptoProvider.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"

using namespace VelmoraFramework;
using CrALSDK::SDoZACryptoProvider;
using CrALSDK::SDoZAMappingTable;
using Bytes = SDynamicBuffer<unsigned char>;

namespace {

// The settings store's key and DoZA's IV, as the OpenSSL oracle gets them.
const char* kKeyHex = "5a1e93c07bd24f68e0b37c5d91a28f46";
const char* kIvHex = "c7291e5fa0d83b46e5f20c9b7d134a8e";

// The 32 hex digits give 16 bytes, which is the length the tests pass beside data() for a 128-bit
// key.
const Bytes kStoreKey = VFTest::FromHex(kKeyHex);

// Copies by the string's length, so zero bytes inside it survive. Callers therefore give
// std::string an explicit count: ("user\0", 5) is four letters and the zero byte.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Runs `openssl enc` over `input` with the store's key and IV; returns its output.
Bytes opensslEnc(const Bytes& input, bool decrypt)
{
    // With -K and -iv the tool uses the key and IV as given instead of deriving them from a
    // password, and it adds PKCS#7 padding by default. Its output is then the bare ciphertext,
    // which can be compared byte for byte.
    std::vector<std::string> args = {"enc", "-aes-128-cbc", "-K", kKeyHex, "-iv", kIvHex};
    if (decrypt) args.push_back("-d");
    const VFTest::RunResult r = VFTest::Openssl(args, input);
    EXPECT_EQ(r.status, 0);
    return bytesOf(r.out);
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library has to run before the provider is made, because the constructor opens its
        // session at once and does not try again later.
        ASSERT_TRUE(SCountedInitializer<CrALSDK::SDoZA>::Initialize());
        provider.reset(new SDoZACryptoProvider(kStoreKey.data(), 16, SDoZAMappingTable::KeySize128));
        ASSERT_TRUE(provider->isInitialized());
    }
    void TearDown() override
    {
        // The provider owns an open session and key, so it is destroyed before the library is
        // stopped.
        provider.reset();
        SCountedInitializer<CrALSDK::SDoZA>::Deinitialize();
    }

    SSharedPtr<SDoZACryptoProvider> provider;
};

TEST_F(ProviderTest, StoredFormatIsBareAesCbcUnderTheFixedIv)
{
    // The store enciphers a text with its terminating zero byte.
    Bytes value = bytesOf(std::string("admin", 6));
    Bytes stored;
    ASSERT_TRUE(provider->encodeData(value, stored));
    // The five letters and the zero byte make 6 bytes, which pad to one block of 16, or 32 hex
    // digits.
    EXPECT_EQ(VFTest::ToHex(stored), "80deb2a0f1ea112deb3482ea33853b97");
    EXPECT_EQ(stored, opensslEnc(value, false));

    // Lengths around the block boundary, each checked against OpenSSL both ways.
    for (size_t n : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 100u}) {
        Bytes plain;
        // The bytes depend on both position and length, so swapped or repeated blocks would show.
        // The cast keeps the low eight bits: for n = 100 the last value is 99 * 7 + 100 = 793,
        // stored as 25.
        for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<unsigned char>(i * 7 + n));
        Bytes cipher;
        ASSERT_TRUE(provider->encodeData(plain, cipher)) << n;
        // A full last block still gains a block of padding: 15 bytes give 16, while 16 and 17 both
        // give 32.
        EXPECT_EQ(cipher.size(), (n & ~size_t(15)) + 16) << n;
        EXPECT_EQ(cipher, opensslEnc(plain, false)) << n;
        EXPECT_EQ(opensslEnc(cipher, true), plain) << n;
        Bytes back;
        // Decodes OpenSSL's ciphertext and not the provider's own, so a mistake made alike in both
        // directions could not cancel out.
        ASSERT_TRUE(provider->decodeData(opensslEnc(plain, false), back)) << n;
        EXPECT_EQ(back, plain) << n;
    }
}

TEST_F(ProviderTest, OneBufferAsInputAndOutputGivesTheSameBytes)
{
    const Bytes value = bytesOf(std::string("a longer pass phrase\0", 21));
    Bytes separate;
    ASSERT_TRUE(provider->encodeData(value, separate));

    Bytes inPlace = value;
    // The buffer grows from 21 to 32 bytes while it is also the input, then shrinks back to 21 in
    // the decode below. This works only because the provider copies the input before it resizes
    // out.
    ASSERT_TRUE(provider->encodeData(inPlace, inPlace));
    EXPECT_EQ(inPlace, separate);

    ASSERT_TRUE(provider->decodeData(inPlace, inPlace));
    EXPECT_EQ(inPlace, value);

    // The pointer forms agree with the buffer forms.
    Bytes viaPointer;
    ASSERT_TRUE(provider->encodeData(value.data(), static_cast<unsigned>(value.size()), viaPointer));
    EXPECT_EQ(viaPointer, separate);
    Bytes plain;
    ASSERT_TRUE(provider->decodeData(separate.data(), static_cast<unsigned>(separate.size()), plain));
    EXPECT_EQ(plain, value);

    // A second provider with the same key gives the same bytes.
    SDoZACryptoProvider other(kStoreKey.data(), 16, SDoZAMappingTable::KeySize128);
    Bytes again;
    ASSERT_TRUE(other.encodeData(value, again));
    EXPECT_EQ(again, separate);
}

TEST_F(ProviderTest, BadValuesFailAloneAndLaterCallsStillWork)
{
    Bytes user, pw;
    ASSERT_TRUE(provider->encodeData(bytesOf(std::string("user\0", 5)), user));
    ASSERT_TRUE(provider->encodeData(bytesOf(std::string("secret\0", 7)), pw));

    // The 5 bytes of user fill one block, so changing any ciphertext bit scrambles the whole
    // decrypted block, padding included. Key, IV and text are fixed, so the outcome is the same in
    // every run.
    Bytes corrupt = user;
    corrupt.back() ^= 0x5a; // breaks the padding of the last block
    Bytes shortValue(15, 0x11);
    Bytes empty;
    struct Case {
        const char* what;
        const Bytes* input;
        bool decode;
    } cases[] = {
        {"corrupt padding", &corrupt, true},
        {"shorter than a block", &shortValue, true},
        {"empty value enciphered", &empty, false},
        {"not a whole number of blocks", &pw, true},
    };
    // The 7 bytes of pw are stored as 16, and one more makes 17, which is no multiple of the block
    // size. The case holds a pointer, so the last entry is built with pw and pointed at this
    // buffer afterwards.
    Bytes ragged = pw;
    ragged.push_back(0x42);
    cases[3].input = &ragged;

    for (const Case& c : cases) {
        Bytes out;
        // All cases share one provider, so each also starts from the state that recovery from the
        // previous failure left behind.
        EXPECT_FALSE(c.decode ? provider->decodeData(*c.input, out) : provider->encodeData(*c.input, out)) << c.what;
        // The other values of the same read are still readable, and sets still work.
        Bytes plain;
        ASSERT_TRUE(provider->decodeData(pw, plain)) << c.what;
        EXPECT_EQ(plain, bytesOf(std::string("secret\0", 7))) << c.what;
        Bytes again;
        ASSERT_TRUE(provider->encodeData(bytesOf(std::string("user\0", 5)), again)) << c.what;
        EXPECT_EQ(again, user) << c.what;
    }
    Bytes out;
    // The pointer is valid here; the zero length alone makes the call fail.
    EXPECT_FALSE(provider->decodeData(user.data(), 0, out));
}

TEST(ProviderWithoutLibrary, RefusesEveryCall)
{
    // This test has no fixture, so nothing has started the library and the session cannot open.
    SDoZACryptoProvider provider(kStoreKey.data(), 16, SDoZAMappingTable::KeySize128);
    EXPECT_FALSE(provider.isInitialized());
    Bytes value = bytesOf("x"), out{1, 2, 3};
    EXPECT_FALSE(provider.encodeData(value, out));
    // The readiness check returns before out is resized, so the caller's bytes stay as they were.
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_FALSE(provider.decodeData(Bytes(16, 0), out));
}

TEST(ProviderLog, FailuresAreLoggedAsErrors)
{
    // Capturing starts before the first provider is made, so that lines logged by its constructor
    // are caught too.
    VFTest::LogCapture log("VF_DOZA_SDK");
    std::unique_ptr<SDoZACryptoProvider> provider;
    Bytes out, stored;
    const Bytes value = bytesOf(std::string("user\0", 5));
    // The cases must run in this order, since they share provider and stored: the third starts the
    // library, "ready" fills stored, and the later ones decode it or a changed copy.
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        const char* line; // the provider's own line; null: none
    } cases[] = {
        {"made before the library",
         [&] {
             provider.reset(new SDoZACryptoProvider(kStoreKey.data(), 16, SDoZAMappingTable::KeySize128));
             return provider->isInitialized();
         },
         false, "Cannot open DoZA session"},
        {"used unready", [&] { return provider->encodeData(value, out); }, false, "Problem was in initialization time"},
        {"a key of no AES length",
         [&] {
             provider.reset();
             // The case expects false, so returning true here makes a failed start of the library
             // show up as a test failure.
             if (!SCountedInitializer<CrALSDK::SDoZA>::Initialize()) return true;
             // The session opens this time, but 10 bytes are too few for a 128-bit key, so the
             // failure comes from the unwrap step.
             provider.reset(new SDoZACryptoProvider(kStoreKey.data(), 10, SDoZAMappingTable::KeySize128));
             return provider->isInitialized();
         },
         false, "Cannot initialize DoZAKey"},
        {"ready",
         [&] {
             provider.reset(new SDoZACryptoProvider(kStoreKey.data(), 16, SDoZAMappingTable::KeySize128));
             return provider->isInitialized() && provider->encodeData(value, stored);
         },
         true, nullptr},
        {"corrupt value",
         [&] {
             Bytes corrupt = stored;
             corrupt.back() ^= 1;
             return provider->decodeData(corrupt, out);
         },
         false, "Cannot decrypt error: UNKNOWN"},
        {"empty value", [&] { return provider->encodeData(Bytes(), out); }, false, "Cannot encrypt error: UNKNOWN"},
        {"no bytes", [&] { return provider->decodeData(stored.data(), 0, out); }, false, "Input length is zero"},
        {"recovered", [&] { return provider->decodeData(stored, out) && out == value; }, true, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        std::vector<std::string> own;
        // take() empties the record, so each case sees just the lines of its own call. Lines that
        // other sources write to the same channel are skipped.
        for (const VFTest::LogEvent& line : log.take()) {
            if (line.file != "SDoZACryptoProvider") continue;
            EXPECT_EQ(line.level, log4cplus::ERROR_LOG_LEVEL) << c.what;
            own.push_back(line.message);
        }
        // The whole list is compared, so a second line fails the case as well. A cipher failure
        // followed by a successful recover therefore logs exactly one line of the provider's.
        EXPECT_EQ(own, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>()) << c.what;
    }
    provider.reset();
    SCountedInitializer<CrALSDK::SDoZA>::Deinitialize();
}

} // namespace
