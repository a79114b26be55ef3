// The configuration storage's common front: access checks and their order,
// the plaintext form of encoded values, and how the provider is called.
// The back end is an in-memory map, the provider a counting fake.

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "framework/Cmn/Common/SConfigurationStorage.h"
#include "testbed/support/VFCountingProvider.h"
#include "testbed/support/VFLogCapture.h"

using namespace VelmoraFramework;
using Bytes = SDynamicBuffer<unsigned char>;

namespace {

using VFTest::CountingProvider;

// Back end keeping values in a map; counts every call that reaches it.
class MemoryStorage : public SConfigurationStorage {
public:
    using Value = std::variant<std::string, unsigned, Bytes>;
    MemoryStorage() = default;
    // The provider is taken by non-const reference, so tests pass a named pointer, not a
    // temporary.
    explicit MemoryStorage(SSharedPtr<SCryptoProvider>& provider) : SConfigurationStorage(provider) {}

    // The answer of doIsValid; a test can clear it after open() to get an opened but invalid
    // storage.
    bool valid = true;
    // Counts value gets and sets only. Opening, closing and the validity query leave it alone, so
    // it can still be 0 after open() and a refused call. It is mutable because the const gets
    // count too.
    mutable int calls = 0;
    std::map<std::string, Value> values;

protected:
    // Accepts any name and permission, so a refusal seen in a test cannot come from the back end's
    // open.
    bool doOpen(const TVFString<char>&, Permission) override { return true; }
    bool doIsValid() const override { return valid; }
    bool doClose() override { return true; }
    // The value of key when it holds a V; counts the call.
    template <class V>
    const V* lookup(const TVFString<char>& key) const
    {
        // Counted before the search, so that a get of a missing key also shows up as a call.
        ++calls;
        auto it = values.find(key.c_str());
        // get_if gives null when the entry holds another type, so a value of the wrong type looks
        // just like a missing key. A number read as a byte block fails this way.
        return it == values.end() ? nullptr : std::get_if<V>(&it->second);
    }
    bool doGetString(const TVFString<char>& key, TVFString<char>& value) const override
    {
        const std::string* found = lookup<std::string>(key);
        // The short circuit leaves value untouched when nothing was found.
        return found != nullptr && value.assign(found->c_str());
    }
    bool doSetString(const TVFString<char>& key, const TVFString<char>& value) override
    {
        ++calls;
        // Refuses an empty text, which lets a test tell the plain route from the encoded one:
        // encoded strings are stored through doSetBinary and never meet this check.
        if (value.empty()) return false;
        values[key.c_str()] = std::string(value.c_str());
        return true;
    }
    bool doGetUInt32(const TVFString<char>& key, unsigned& value) const override
    {
        const unsigned* found = lookup<unsigned>(key);
        if (found == nullptr) return false;
        value = *found;
        return true;
    }
    bool doSetUInt32(const TVFString<char>& key, unsigned value) override
    {
        ++calls;
        // Replaces whatever the key held before, even a value of another type.
        values[key.c_str()] = value;
        return true;
    }
    // The front never uses the signed back-end operations.
    bool doGetSInt32(const TVFString<char>&, int&) const override
    {
        // ADD_FAILURE marks the test as failed without ending it; false then lets the caller carry
        // on as after an ordinary failed get.
        ADD_FAILURE() << "signed get used";
        return false;
    }
    bool doSetSInt32(const TVFString<char>&, int) override
    {
        ADD_FAILURE() << "signed set used";
        return false;
    }
    bool doGetBinary(const TVFString<char>& key, Bytes& value) const override
    {
        const Bytes* found = lookup<Bytes>(key);
        if (found == nullptr) return false;
        value = *found;
        return true;
    }
    bool doSetBinary(const TVFString<char>& key, const Bytes& value) override
    {
        ++calls;
        values[key.c_str()] = value;
        return true;
    }
};

class ConfigFront : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new provider for each test, so its counters and failDecode do not carry over from one
        // test to the next.
        providerPtr = SSharedPtr<SCryptoProvider>(new CountingProvider);
        // Borrowed from providerPtr, which must keep the object alive while this is used. The cast
        // is valid because the object was just created as a CountingProvider.
        provider = static_cast<CountingProvider*>(providerPtr.get());
    }

    // Messages logged at `level` since the test began.
    std::vector<std::string> logged(int level) const { return capture.messagesAt(level); }
    // Tests compare this whole list, so an unexpected extra error fails them too. They call
    // capture.take() first when earlier messages must not count.
    std::vector<std::string> errors() const { return logged(log4cplus::ERROR_LOG_LEVEL); }

    VFTest::LogCapture capture{"VF_CMN"};
    SSharedPtr<SCryptoProvider> providerPtr;
    CountingProvider* provider = nullptr;
};

TVFString<char> S(const char* text)
{
    return TVFString<char>(text);
}

// One front operation, run against a storage, with a key.
using Operation = std::function<bool(MemoryStorage&, const TVFString<char>&, bool encoded)>;
// isSet picks which of the two expected messages of a case applies to the operation.
struct NamedOperation {
    const char* name;
    bool isSet;
    Operation run;
};

// Covers both setBinary overloads, nine operations in all. The gets write to throwaway locals,
// since the caller looks only at the returned flag, the log and the counters. An operation added
// to the front needs an entry here to take part in the access checks.
const std::vector<NamedOperation>& AllOperations()
{
    static const std::vector<NamedOperation> ops = {
        {"getString", false,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) {
             TVFString<char> v;
             return s.getString(k, v, e);
         }},
        {"setString", true,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) { return s.setString(k, S("x"), e); }},
        {"getUInt32", false,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) {
             unsigned v;
             return s.getUInt32(k, v, e);
         }},
        {"setUInt32", true, [](MemoryStorage& s, const TVFString<char>& k, bool e) { return s.setUInt32(k, 1, e); }},
        {"getSInt32", false,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) {
             int v;
             return s.getSInt32(k, v, e);
         }},
        {"setSInt32", true, [](MemoryStorage& s, const TVFString<char>& k, bool e) { return s.setSInt32(k, -1, e); }},
        {"getBinary", false,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) {
             Bytes v;
             return s.getBinary(k, v, e);
         }},
        {"setBinary", true,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) { return s.setBinary(k, Bytes{1}, e); }},
        {"setBinary(ptr)", true,
         [](MemoryStorage& s, const TVFString<char>& k, bool e) {
             unsigned char b = 1;
             return s.setBinary(k, &b, 1, e);
         }},
    };
    return ops;
}

// Crosses five cases with nine operations, each plain and encoded. Of the operations four are gets
// and five are sets; the read-only case runs just the sets and the write-only case just the gets,
// so 9 + 9 + 5 + 4 + 9 = 36 pairs give 72 runs.
TEST_F(ConfigFront, ChecksRunInOrderAndStopTheCallBeforeTheBackEnd)
{
    struct Case {
        const char* what;
        bool valid;
        const char* key;
        SConfigurationStorage::Permission permission;
        // Null means that the case does not forbid this kind of operation, and the pair is
        // skipped.
        const char* getError; // expected for gets
        const char* setError; // expected for sets
    };
    // The first two cases break two rules at once where they can: a get on the invalid storage
    // also lacks read permission, and the empty key comes with no permission at all. The message
    // expected there shows which check runs first.
    const Case cases[] = {
        // validity and key come before the permission
        {"invalid, no permission", false, "k", SConfigurationStorage::Write, "Key name is empty or object is invalid",
         "Key name is empty or object is invalid"},
        {"empty key, no permission", true, "", static_cast<SConfigurationStorage::Permission>(0),
         "Key name is empty or object is invalid", "Key name is empty or object is invalid"},
        {"read only", true, "k", SConfigurationStorage::Read, nullptr, "Write operation is prohibited"},
        {"write only", true, "k", SConfigurationStorage::Write, "Read operation is prohibited", nullptr},
        {"no permission", true, "k", static_cast<SConfigurationStorage::Permission>(0), "Read operation is prohibited",
         "Write operation is prohibited"},
    };
    for (const Case& c : cases) {
        for (const NamedOperation& op : AllOperations()) {
            const char* expected = op.isSet ? c.setError : c.getError;
            if (expected == nullptr) continue;
            for (bool encoded : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " / " + op.name + (encoded ? " encoded" : " plain"));
                MemoryStorage storage(providerPtr);
                ASSERT_TRUE(storage.open(S("name"), c.permission));
                // Cleared only after open(), so the opening itself still sees a valid object.
                storage.valid = c.valid;
                // Drops anything logged while opening, because the error list is compared in full
                // below.
                capture.take();
                EXPECT_FALSE(op.run(storage, S(c.key), encoded));
                // Exactly one message is expected, so a refused call must stop at its first failed
                // check instead of reporting the next one as well.
                EXPECT_EQ(errors(), std::vector<std::string>{expected});
                EXPECT_EQ(storage.calls, 0);
                // Encoded runs must be refused before the provider is asked, not merely before the
                // value is stored.
                EXPECT_EQ(provider->encodes + provider->decodes, 0);
            }
        }
    }
}

TEST_F(ConfigFront, NeverOpenedStorageMayReadButNotWrite)
{
    MemoryStorage storage;
    // Placed directly in the map, since a set through the front would be refused here. The u
    // suffix selects the unsigned alternative, the one doGetUInt32 looks for.
    storage.values["k"] = 7u;
    unsigned v = 0;
    EXPECT_TRUE(storage.getUInt32(S("k"), v, false));
    EXPECT_EQ(v, 7u);
    EXPECT_FALSE(storage.setUInt32(S("k"), 8, false));
    EXPECT_EQ(errors(), std::vector<std::string>{"Write operation is prohibited"});
}

// Stores each kind of value without encoding and reads it back, with a provider present that must
// stay idle throughout.
TEST_F(ConfigFront, PlainValuesGoStraightToTheBackEnd)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));
    EXPECT_TRUE(storage.setString(S("s"), S("text"), false));
    EXPECT_TRUE(storage.setSInt32(S("i"), -2, false));
    EXPECT_TRUE(storage.setBinary(S("b"), Bytes{9, 8}, false));
    // A signed set arrives at the back end as unsigned: -2 becomes 4294967296 - 2 = 4294967294,
    // which is 0xFFFFFFFE.
    EXPECT_EQ(std::get<unsigned>(storage.values["i"]), 0xFFFFFFFEu); // the same 32 bits

    // Starts with another text, so the comparison below proves that the get replaced it.
    TVFString<char> s = S("old");
    int i = 0;
    unsigned u = 0;
    Bytes b;
    EXPECT_TRUE(storage.getString(S("s"), s, false));
    EXPECT_STREQ(s.c_str(), "text");
    EXPECT_TRUE(storage.getSInt32(S("i"), i, false));
    EXPECT_EQ(i, -2);
    // Reads the number stored as signed through the unsigned get; plain storage does not remember
    // the sign.
    EXPECT_TRUE(storage.getUInt32(S("i"), u, false));
    EXPECT_EQ(u, 0xFFFFFFFEu);
    EXPECT_TRUE(storage.getBinary(S("b"), b, false));
    EXPECT_EQ(b, (Bytes{9, 8}));
    EXPECT_EQ(provider->encodes + provider->decodes, 0);
    // Of the successful plain calls above only the string set leaves a trace message, so the list
    // has a single entry.
    EXPECT_EQ(logged(log4cplus::TRACE_LOG_LEVEL), std::vector<std::string>{"Set string had success"});

    // A failed plain string get names the key and leaves the output alone.
    EXPECT_FALSE(storage.getString(S("missing"), s, false));
    EXPECT_STREQ(s.c_str(), "text");
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot get value for the missing key"});
}

// Pins the exact bytes given to the provider. Values already stored depend on this layout, so a
// change of byte order or terminator would make them unreadable or different.
TEST_F(ConfigFront, EncodedValuesHandTheDocumentedPlaintextToTheProvider)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));

    // 16909060 is 0x01020304, so the four distinct bytes reveal the order: the most significant
    // one comes first.
    ASSERT_TRUE(storage.setUInt32(S("num"), 16909060, true));
    EXPECT_EQ(provider->lastPlaintext, (Bytes{0x01, 0x02, 0x03, 0x04}));
    int i = 0;
    // Written as unsigned and read as signed, which works because both share the same four-byte
    // form.
    ASSERT_TRUE(storage.getSInt32(S("num"), i, true));
    EXPECT_EQ(i, 16909060);

    ASSERT_TRUE(storage.setSInt32(S("neg"), -1, true));
    EXPECT_EQ(provider->lastPlaintext, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    ASSERT_TRUE(storage.setString(S("str"), S("abc"), true));
    // The terminator belongs to the plaintext, so three letters make four bytes.
    EXPECT_EQ(provider->lastPlaintext, (Bytes{0x61, 0x62, 0x63, 0x00}));
    TVFString<char> s;
    ASSERT_TRUE(storage.getString(S("str"), s, true));
    EXPECT_STREQ(s.c_str(), "abc");

    // The leading zero byte shows that binary data is not cut at a zero, unlike text.
    ASSERT_TRUE(storage.setBinary(S("bin"), Bytes{0, 1, 2}, true));
    EXPECT_EQ(provider->lastPlaintext, (Bytes{0, 1, 2}));
    Bytes b;
    ASSERT_TRUE(storage.getBinary(S("bin"), b, true));
    EXPECT_EQ(b, (Bytes{0, 1, 2}));

    // Every encoded value is kept as a byte block: the provider's output.
    EXPECT_EQ(std::get<Bytes>(storage.values["str"]).size(), 16u);
    EXPECT_TRUE(errors().empty());
    // In call order, each encoded set adds two messages, one for the encoding and one for the
    // store, and each get adds one: 4 x 2 + 3 = 11. Both number sets use the "Set Long" text.
    EXPECT_EQ(logged(log4cplus::TRACE_LOG_LEVEL),
              (std::vector<std::string>{
                  "Encoded successfully", "Set Long had success", "Get 32 bits number had success",
                  "Encoded successfully", "Set Long had success", "Encoded successfully", "setString had success",
                  "getString had success", "Encoded successfully", "setBinary had success", "getBinary had success"}));
}

TEST_F(ConfigFront, EncodedEmptyStringWorksWhilePlainEmptyStringIsRefused)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));
    // This refusal comes from MemoryStorage::doSetString, which rejects an empty text.
    EXPECT_FALSE(storage.setString(S("plain"), S(""), false));
    ASSERT_TRUE(storage.setString(S("enc"), S(""), true));
    // The terminator alone is still one byte, so the provider gets a block that is not empty.
    EXPECT_EQ(provider->lastPlaintext, Bytes{0});
    // Holds text beforehand, so that an empty result can only come from the get.
    TVFString<char> s = S("previous");
    ASSERT_TRUE(storage.getString(S("enc"), s, true));
    EXPECT_TRUE(s.empty());
}

TEST_F(ConfigFront, EncodedStringTextEndsAtTheFirstZeroByte)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));
    // Written with setBinary because setString would add a terminator of its own. The block h, i,
    // 0, x must read back as "hi", with the x ignored.
    ASSERT_TRUE(storage.setBinary(S("a"), Bytes{'h', 'i', 0, 'x'}, true));
    ASSERT_TRUE(storage.setBinary(S("b"), Bytes{'n', 'o', 'z'}, true)); // no terminator stored
    TVFString<char> s;
    ASSERT_TRUE(storage.getString(S("a"), s, true));
    EXPECT_STREQ(s.c_str(), "hi");
    // Without a zero byte the text ends with the block, so all three characters are returned.
    ASSERT_TRUE(storage.getString(S("b"), s, true));
    EXPECT_STREQ(s.c_str(), "noz");
}

TEST_F(ConfigFront, EncodedGetFailures)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));

    // A number stored plain is not a byte block.
    ASSERT_TRUE(storage.setUInt32(S("plain"), 5, false));
    // An arbitrary start value; finding it again after each failed get shows that the output was
    // not touched.
    unsigned u = 77;
    EXPECT_FALSE(storage.getUInt32(S("plain"), u, true));
    EXPECT_EQ(errors(), std::vector<std::string>{"Problem with getting the plain value"});
    EXPECT_EQ(u, 77u);

    // A plaintext of 8 bytes is not a 32-bit number.
    capture.take();
    // Storing succeeds, since any block that is not empty may be encoded. Only the get can notice
    // that 8 bytes are 64 bits, after decoding.
    ASSERT_TRUE(storage.setBinary(S("eight"), Bytes(8, 1), true));
    EXPECT_FALSE(storage.getUInt32(S("eight"), u, true));
    EXPECT_EQ(errors(), std::vector<std::string>{"Decoded type is greater than 32 bits"});
    EXPECT_EQ(u, 77u);

    // A failed decode leaves the caller's buffer and text unchanged.
    capture.take();
    // Switched on only now, because the "eight" block had to be encoded and decoded normally
    // before. The stored block stays intact, so the failures below are the provider's.
    provider->failDecode = true;
    Bytes b{4, 4};
    TVFString<char> s = S("keep");
    EXPECT_FALSE(storage.getBinary(S("eight"), b, true));
    EXPECT_FALSE(storage.getString(S("eight"), s, true));
    EXPECT_EQ(b, (Bytes{4, 4}));
    EXPECT_STREQ(s.c_str(), "keep");
}

TEST_F(ConfigFront, BlocksThatNoProviderCouldHaveMadeNeverReachIt)
{
    MemoryStorage storage(providerPtr);
    ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));

    // An empty byte block cannot be encoded.
    EXPECT_FALSE(storage.setBinary(S("empty"), Bytes{}, true));
    // The pointer overload with null and length 0 counts as an empty block and is refused like the
    // one above, which makes two errors in total.
    EXPECT_FALSE(storage.setBinary(S("empty"), nullptr, 0, true));
    EXPECT_EQ(provider->encodes, 0);
    // count() is used because operator[] would create the missing entry.
    EXPECT_EQ(storage.values.count("empty"), 0u);
    EXPECT_EQ(errors().size(), 2u);

    // Stored blocks that are not a positive multiple of 16 bytes.
    for (size_t size : {0u, 1u, 15u, 17u, 31u}) {
        SCOPED_TRACE(size);
        // Bypasses the front, which would have had the block encoded first. The sizes cover the
        // empty block and both sides of 16, plus 31 just below 32, so a test for "at least 16
        // bytes" alone would not pass.
        storage.values["odd"] = Bytes(size, 3);
        Bytes out{7};
        EXPECT_FALSE(storage.getBinary(S("odd"), out, true));
        EXPECT_EQ(out, Bytes{7});
    }
    // Checked once after the loop: none of the five sizes may have reached the provider.
    EXPECT_EQ(provider->decodes, 0);

    // A null byte pointer with a length is refused, not read.
    capture.take();
    // The gets above were counted when they fetched their blocks, so the counter has to restart
    // for the check below.
    storage.calls = 0;
    EXPECT_FALSE(storage.setBinary(S("k"), nullptr, 5, false));
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot init inner buffer"});
    EXPECT_EQ(storage.calls, 0);
}

// A storage can lack encoding in two ways: an empty pointer, or a plain SCryptoProvider, which
// refuses every call. Both must give the same error on sets and store nothing.
TEST_F(ConfigFront, WithoutProviderEncodedAccessIsRefused)
{
    for (bool emptyPointer : {true, false}) {
        SCOPED_TRACE(emptyPointer ? "no provider" : "base-class provider");
        SSharedPtr<SCryptoProvider> none =
            emptyPointer ? SSharedPtr<SCryptoProvider>() : SSharedPtr<SCryptoProvider>(new SCryptoProvider);
        MemoryStorage storage(none);
        ASSERT_TRUE(storage.open(S("n"), SConfigurationStorage::ReadWrite));
        // Planted directly, since an encoded set is refused here. Its 16 bytes have an acceptable
        // block size, so the gets below fail for want of a working provider and not because of the
        // size.
        storage.values["block"] = Bytes(16, 1);
        capture.take();

        EXPECT_FALSE(storage.setString(S("k"), S("v"), true));
        EXPECT_FALSE(storage.setUInt32(S("k"), 1, true));
        EXPECT_FALSE(storage.setBinary(S("k"), Bytes{1}, true));
        // Parentheses make three copies of the text, one for each refused set.
        EXPECT_EQ(errors(), std::vector<std::string>(3, "Problems with encode data"));
        if (emptyPointer) {
            capture.take();
            // Two reasons to refuse meet here, and the error about encoding is the one expected.
            EXPECT_FALSE(storage.setBinary(S("k"), Bytes{}, true)); // also an empty block
            EXPECT_EQ(errors(), std::vector<std::string>{"Problems with encode data"});
        }
        EXPECT_EQ(storage.values.count("k"), 0u);

        capture.take();
        TVFString<char> s;
        Bytes b;
        EXPECT_FALSE(storage.getString(S("block"), s, true));
        EXPECT_FALSE(storage.getBinary(S("block"), b, true));
        if (emptyPointer) {
            // Silence is required only for the empty pointer; with the base-class provider the log
            // of the gets is left unchecked.
            EXPECT_TRUE(errors().empty()); // no message of its own
        }
    }
}

// Uses the provider alone, with no storage or log capture, hence TEST and not TEST_F. The storage
// tests with a base-class provider rely on these refusals.
TEST(ConfigCryptoProvider, BaseClassRefusesEverything)
{
    SCryptoProvider base;
    Bytes in{1, 2, 3};
    Bytes out{9};
    unsigned char raw[3] = {1, 2, 3};
    EXPECT_FALSE(base.isInitialized());
    EXPECT_FALSE(base.encodeData(in, out));
    EXPECT_FALSE(base.encodeData(raw, 3, out));
    EXPECT_FALSE(base.decodeData(in, out));
    EXPECT_FALSE(base.decodeData(raw, 3, out));
    // Checked after all four calls, so neither overload of encodeData or decodeData may clear or
    // fill the output while refusing.
    EXPECT_EQ(out, Bytes{9});
}

} // namespace
