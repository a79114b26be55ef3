// The property-list configuration storage, checked against the files it
// leaves behind; Python's plistlib is the independent reader and writer.
// Each test runs with a temporary HOME.

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/Mac/Common/SPListConfigStorage.h"
#include "platform/plist/PList.h"
#include "testbed/support/VFCountingProvider.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace VelmoraFramework;
using Bytes = SDynamicBuffer<unsigned char>;

namespace {

// Two folder levels deep, so that a first write under an empty home has to create both.
const char* kName = "Library/Preferences/com.test.SNMPConfig.plist";

using VFTest::CountingProvider;

// Opens the back end's operations to the tests.
class TestStorage : public SPListConfigStorage {
public:
    using SPListConfigStorage::doClose;
    using SPListConfigStorage::doGetBinary;
    using SPListConfigStorage::doGetSInt32;
    using SPListConfigStorage::doGetString;
    using SPListConfigStorage::doGetUInt32;
    using SPListConfigStorage::doOpen;
    using SPListConfigStorage::doSetBinary;
    using SPListConfigStorage::doSetSInt32;
    using SPListConfigStorage::doSetString;
    using SPListConfigStorage::doSetUInt32;
    using SPListConfigStorage::SPListConfigStorage;
};

TVFString<char> S(const char* text)
{
    return TVFString<char>(text);
}

// Gives the permission bits alone, without the file type. A path that cannot be examined yields 0,
// which fails a comparison with 0600 or 0700.
unsigned Mode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Points HOME at a fresh temporary folder, captures the "VF_CMN" messages and gives each test its
// own counting provider, whose counters the factory test reads.
class PListStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* var : {"HOME", "USER"}) {
            const char* v = std::getenv(var);
            // The optional tells a variable that was unset from one that was empty, so TearDown
            // can restore either state exactly.
            saved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        // Checked before HOME is changed, so that a failed temporary folder stops the test instead
        // of letting it run with an empty home.
        ASSERT_FALSE(home.empty());
        setenv("HOME", home.c_str(), 1);
        file = home + "/" + kName;
        providerPtr = SSharedPtr<SCryptoProvider>(new CountingProvider);
    }
    void TearDown() override
    {
        for (auto& [var, value] : saved) {
            if (value)
                setenv(var.c_str(), value->c_str(), 1);
            else
                unsetenv(var.c_str());
        }
    }

    std::vector<std::string> logged(int level) const { return capture.messagesAt(level); }
    std::vector<std::string> errors() const { return logged(log4cplus::ERROR_LOG_LEVEL); }

    // Runs a Python snippet with the plist path as argv[1]; returns stdout
    // and stderr.
    std::string Python(const std::string& script, const std::string& path)
    {
        // Error output is merged into the result, so a Python traceback shows up in the returned
        // text. That is why callers compare the output of a writing script with an empty string.
        const VFTest::RunOptions merged{.input = {}, .mergeErrors = true, .environment = {}};
        return VFTest::Run({"/usr/bin/python3", "-c", "import plistlib, sys\n" + script, path}, merged).out;
    }
    // Every key of the file, sorted: key, Python type, value (bytes as their length).
    std::string PythonDump(const std::string& path)
    {
        // Byte blocks are shown by length because encoded values need not have predictable
        // contents. Strings go through repr, which makes tabs and line ends visible.
        return Python("d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                      "for k in sorted(d):\n"
                      "    v = d[k]\n"
                      "    print(k, type(v).__name__, len(v) if isinstance(v, bytes) else repr(v))\n",
                      path);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // `temp` must be declared before `home`, which is initialised from it. Being destroyed after
    // the members below it, it also keeps the folder in place until they are gone.
    VFTest::TempDir temp{"vf-cfg-home"};
    const std::string home = temp.path();
    std::string file;
    VFTest::LogCapture capture{"VF_CMN"};
    SSharedPtr<SCryptoProvider> providerPtr;
};

TEST_F(PListStorage, MissingFileOpensEmptyAndNothingIsCreatedUntilASetAndAClose)
{
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        EXPECT_TRUE(storage.isValid());
        // The 2 is ENOENT. The missing file is logged as an error even though the open succeeds.
        EXPECT_EQ(errors(), std::vector<std::string>{
                                "GetPropListFromURL CFURLCreateDataAndPropertiesFromResource found a problem [2]"});
        unsigned v = 0;
        EXPECT_FALSE(storage.getUInt32(S("SNMP"), v, false));
        EXPECT_TRUE(storage.close());
        EXPECT_EQ(logged(log4cplus::TRACE_LOG_LEVEL).back(), "Successfully closed");
    }
    EXPECT_FALSE(fs::exists(home + "/Library"));

    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        ASSERT_TRUE(storage.setUInt32(S("SNMP"), 2, false));
        ASSERT_TRUE(storage.setString(S("CommunityName"), S("public"), false));
        // Both sets above have changed memory alone so far.
        EXPECT_FALSE(fs::exists(file));
        // With the process mask cleared, the modes checked below come from the storage itself; a
        // usual mask could hide a file created with wider permissions.
        mode_t old = umask(0);
        EXPECT_TRUE(storage.close());
        umask(old);
        EXPECT_EQ(logged(log4cplus::TRACE_LOG_LEVEL).back(), "Successfully stored to resource");
    }
    // rfind with position 0 can match at the very start alone, so this is a test that the file
    // begins with the XML declaration.
    EXPECT_EQ(VFTest::ReadText(file).rfind("<?xml", 0), 0u);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(home + "/Library"), 0700u);
    EXPECT_EQ(Mode(home + "/Library/Preferences"), 0700u);
    EXPECT_EQ(PythonDump(file), "CommunityName str 'public'\nSNMP int 2\n");
}

TEST_F(PListStorage, TheHomeFolderComesFromHomeNotFromUser)
{
    // A made-up user whose folder would be /Users/alice if the path were built from the user name.
    setenv("USER", "alice", 1);
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        // There is no close call: leaving the scope runs the destructor, which writes the file.
        ASSERT_TRUE(storage.setUInt32(S("k"), 1, false));
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists("/Users/alice"));
}

TEST_F(PListStorage, NamesThatLeaveTheHomeFolderAreRefused)
{
    // In order: an empty name, one that climbs out at once, an absolute path, one that climbs out
    // after first going down, and one with an empty component.
    for (const char* name : {"", "../escape.plist", "/etc/x.plist", "Library/../../x.plist", "a//b"}) {
        SCOPED_TRACE(name);
        // Discards earlier messages, including the warning that the previous round's destructor
        // logged, so the exact comparisons below see this name alone.
        capture.take();
        TestStorage storage;
        EXPECT_FALSE(storage.open(S(name), SConfigurationStorage::ReadWrite));
        EXPECT_FALSE(storage.isValid());
        EXPECT_EQ(errors(), std::vector<std::string>{"Returned reference is not valid"});
        // The refused open left no path, so the close fails with a warning. The destructor logs
        // the same warning again, but after the check.
        EXPECT_FALSE(storage.close());
        EXPECT_EQ(logged(log4cplus::WARN_LOG_LEVEL),
                  std::vector<std::string>{"Cannot locate dictinary to disc, because wrong parameters"});
    }
}

TEST_F(PListStorage, PythonReadsWhatTheStorageWrites)
{
    {
        TestStorage storage(providerPtr);
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        // Holds what an XML writer must treat with care: a non-ASCII letter, markup characters, a
        // tab and both kinds of line end.
        ASSERT_TRUE(storage.setString(S("text"), S("caf\xC3\xA9 <&>\ttab\nline\r"), false));
        ASSERT_TRUE(storage.setUInt32(S("max"), 4294967295u, false));
        ASSERT_TRUE(storage.setSInt32(S("minusOne"), -1, false)); // zero-extended
        // Calls the back end directly, while the line above goes through the public method; both
        // must store the zero-extended form, here 4294967294 for -2.
        ASSERT_TRUE(storage.doSetSInt32(S("backEndSigned"), -2));
        ASSERT_TRUE(storage.setBinary(S("bin"), Bytes{0, 1, 2, 255}, false));
        ASSERT_TRUE(storage.setString(S("Auth_Username"), S("user"), true));
        // With encoding on, an empty string is accepted: it reaches the file as a 16-byte block,
        // so the refusal of empty plain strings in doSetString does not apply.
        ASSERT_TRUE(storage.setString(S("Auth_PW"), S(""), true));
    }
    // The encoded strings appear as bytes, not str, because they are stored as data.
    EXPECT_EQ(PythonDump(file), "Auth_PW bytes 16\n"
                                "Auth_Username bytes 16\n"
                                "backEndSigned int 4294967294\n"
                                "bin bytes 4\n"
                                "max int 4294967295\n"
                                "minusOne int 4294967295\n"
                                "text str 'café <&>\\ttab\\nline\\r'\n");

    // A second storage reads the file back, which shows that the values survive outside the first
    // one's memory.
    TestStorage again(providerPtr);
    ASSERT_TRUE(again.open(S(kName), SConfigurationStorage::Read));
    TVFString<char> s;
    ASSERT_TRUE(again.getString(S("Auth_Username"), s, true));
    EXPECT_STREQ(s.c_str(), "user");
    int i = 0;
    ASSERT_TRUE(again.getSInt32(S("minusOne"), i, false));
    EXPECT_EQ(i, -1);
}

TEST_F(PListStorage, StorageReadsWhatPythonWrites)
{
    // The reader must accept both encodings, although the storage itself writes XML alone.
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(fmt);
        fs::create_directories(fs::path(file).parent_path());
        // The numbers are picked for the conversion rules: -1 is negative, 2**40 + 5 exceeds 32
        // bits and 4.0 is a real with a whole value. The block is two bytes repeated eight times,
        // 16 in all.
        std::string out =
            Python(std::string("d = {'SNMP': 3, 'neg': -1, 'big': 2**40 + 5, 'real': 2.5, 'whole': 4.0,\n"
                               "     'text': 'caf\\u00e9', 'empty': '', 'bin': b'\\x00\\x10' * 8, 'flag': True}\n"
                               "plistlib.dump(d, open(sys.argv[1], 'wb'), fmt=plistlib.") +
                       fmt + ")\n",
                   file);
        ASSERT_EQ(out, "");
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        capture.take();

        unsigned u = 0;
        ASSERT_TRUE(storage.getUInt32(S("SNMP"), u, false));
        EXPECT_EQ(u, 3u);
        ASSERT_TRUE(storage.getUInt32(S("neg"), u, false));
        EXPECT_EQ(u, 0xFFFFFFFFu);
        ASSERT_TRUE(storage.getUInt32(S("big"), u, false)); // the low 32 bits
        EXPECT_EQ(u, 5u);
        ASSERT_TRUE(storage.getUInt32(S("whole"), u, false));
        EXPECT_EQ(u, 4u);
        // Starts with text in it, so the later read of the empty string has something to clear.
        TVFString<char> s = S("old");
        ASSERT_TRUE(storage.getString(S("text"), s, false));
        EXPECT_STREQ(s.c_str(), "caf\xC3\xA9");
        ASSERT_TRUE(storage.getString(S("empty"), s, false));
        EXPECT_TRUE(s.empty());
        Bytes b;
        ASSERT_TRUE(storage.getBinary(S("bin"), b, false));
        EXPECT_EQ(b.size(), 16u);
        EXPECT_EQ(b[1], 0x10);
        EXPECT_TRUE(errors().empty());
        // Four number reads succeeded, SNMP, neg, big and whole; the string and block reads add no
        // trace message.
        EXPECT_EQ(logged(log4cplus::TRACE_LOG_LEVEL).size(), 4u); // "Successfully get long value" each
        // Clears the way for the other format. Nothing was set, so the destructor that runs next
        // does not bring the file back.
        fs::remove(file);
    }
}

TEST_F(PListStorage, BackEndRefusalsAndTheirTexts)
{
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_EQ(Python("plistlib.dump({'str': 'x', 'num': 1, 'real': 2.5, 'bin': b'ab', 'flag': True},"
                     " open(sys.argv[1], 'wb'))\n",
                     file),
              "");
    TestStorage storage;
    ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
    // These start with recognisable values, so the checks after the loop can show that refused
    // reads left the string and the number untouched.
    TVFString<char> s = S("keep");
    unsigned u = 99;
    Bytes b{7};

    struct Case {
        const char* what;
        std::function<bool()> call;
        const char* error;
    };
    // The calls go to the do... methods directly, so the texts are those of the back end and not
    // of the public layer above it. The lambdas capture by reference and so share one storage and
    // the same output variables.
    const Case cases[] = {
        {"string missing", [&] { return storage.doGetString(S("absent"), s); }, "create value reference"},
        {"string of a number", [&] { return storage.doGetString(S("num"), s); }, "Not correct type of the variable"},
        {"number missing", [&] { return storage.doGetUInt32(S("absent"), u); }, "Cannot get the value"},
        {"number of a string", [&] { return storage.doGetUInt32(S("str"), u); }, "Wrong type of value str"},
        {"number of a boolean", [&] { return storage.doGetUInt32(S("flag"), u); }, "Wrong type of value flag"},
        {"number of a fraction", [&] { return storage.doGetUInt32(S("real"), u); }, "Cannot get value"},
        {"binary missing", [&] { return storage.doGetBinary(S("absent"), b); }, "Cannot get the absent value"},
        {"binary of a number", [&] { return storage.doGetBinary(S("num"), b); }, "Wrong type of the num value"},
        {"empty plain string", [&] { return storage.doSetString(S("k"), S("")); },
         "The inner structure has not been initialized"},
        {"empty byte block", [&] { return storage.doSetBinary(S("k"), Bytes{}); },
         "The inner structure has not been initialized"},
        {"control character", [&] { return storage.doSetString(S("k"), S("a\x01")); },
         "The k value is refused: not valid UTF-8 or holds control characters or U+FFFE/U+FFFF"},
        {"invalid UTF-8", [&] { return storage.doSetString(S("k"), S("\xFF\xFE")); },
         "The k value is refused: not valid UTF-8 or holds control characters or U+FFFE/U+FFFF"},
        {"no XML character", [&] { return storage.doSetString(S("k"), S("a\xEF\xBF\xBF")); },
         "The k value is refused: not valid UTF-8 or holds control characters or U+FFFE/U+FFFF"},
        {"bad key for a string", [&] { return storage.doSetString(S("k\x02"), S("v")); }, "Key cannot be initialized"},
        {"bad key for a number", [&] { return storage.doSetUInt32(S("\xC3"), 1); }, "Key cannot be initialized"},
        {"bad key for a block", [&] { return storage.doSetBinary(S("\x1B"), Bytes{1}); }, "Key cannot be initialized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.take();
        EXPECT_FALSE(c.call());
        // Comparing the whole list also shows that each refusal logs one error and no more.
        EXPECT_EQ(errors(), std::vector<std::string>{c.error});
    }
    EXPECT_STREQ(s.c_str(), "keep");
    EXPECT_EQ(u, 99u);
    // Nothing was set: closing writes nothing.
    ASSERT_TRUE(storage.close());
    // The block written by Python is still there, so the close did not rewrite the file.
    EXPECT_EQ(Python("print(plistlib.load(open(sys.argv[1], 'rb'))['bin'])\n", file), "b'ab'\n");

    // A store that is not open refuses every typed operation.
    TestStorage closed;
    capture.take();
    EXPECT_FALSE(closed.doSetString(S("k"), S("v")));
    EXPECT_FALSE(closed.doGetString(S("k"), s));
    EXPECT_FALSE(closed.doSetUInt32(S("k"), 1));
    EXPECT_FALSE(closed.doGetUInt32(S("k"), u));
    EXPECT_FALSE(closed.doSetBinary(S("k"), Bytes{1}));
    EXPECT_FALSE(closed.doGetBinary(S("k"), b));
    // Six calls, six identical messages: doIsValid fails before the key or type is looked at.
    EXPECT_EQ(errors(), std::vector<std::string>(6, "The inner structure has not been initialized"));
}

TEST_F(PListStorage, TabLineFeedAndCarriageReturnAreKept)
{
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        // The carriage return is the demanding one: an XML parser turns a raw one into a line
        // feed, so it comes back as \r just when the writer has escaped it.
        ASSERT_TRUE(storage.setString(S("k"), S("a\tb\nc\rd"), false));
    }
    EXPECT_EQ(Python("print(repr(plistlib.load(open(sys.argv[1], 'rb'))['k']))\n", file), "'a\\tb\\nc\\rd'\n");
}

TEST_F(PListStorage, EveryCloseAndTheDestructorWriteOnceAnythingWasSet)
{
    // Replaces the file behind the storage's back. If the marker is gone afterwards, the storage
    // has written again; if it remains, it has not, or it had loaded the marker itself.
    auto overwrite = [&](const char* marker) {
        EXPECT_EQ(Python(std::string("plistlib.dump({'marker': '") + marker + "'}, open(sys.argv[1], 'wb'))\n", file),
                  "");
    };
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        ASSERT_TRUE(storage.setUInt32(S("SNMP"), 1, false));
        ASSERT_TRUE(storage.close());
        overwrite("first");
        ASSERT_TRUE(storage.close()); // the flag is never cleared: written again
        EXPECT_EQ(PythonDump(file), "SNMP int 1\n");
        // The store stays usable after a close.
        ASSERT_TRUE(storage.setUInt32(S("SNMP"), 2, false));
        ASSERT_TRUE(storage.close());
        // Nothing is set after this, yet the destructor must still replace the marker with SNMP 2.
        overwrite("second");
    }
    EXPECT_EQ(PythonDump(file), "SNMP int 2\n");

    // A second open drops unsaved values but keeps the flag.
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
        ASSERT_TRUE(storage.setUInt32(S("dropped"), 9, false));
        overwrite("third");
        // Loads the third marker in place of the unsaved value. The flag is still set, so the
        // destructor writes the store again, now holding the marker and not "dropped".
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
    }
    EXPECT_EQ(PythonDump(file), "marker str 'third'\n");
}

TEST_F(PListStorage, AStoreWithoutTheWriteBitNeverWrites)
{
    {
        TestStorage storage;
        ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::Read));
        ASSERT_TRUE(storage.doSetString(S("k"), S("v"))); // accepted in memory
        TVFString<char> s;
        ASSERT_TRUE(storage.getString(S("k"), s, false));
        EXPECT_STREQ(s.c_str(), "v");
        capture.take();
        // The value set above makes the store modified, so the close gets as far as the permission
        // test and fails there.
        EXPECT_FALSE(storage.close());
        EXPECT_EQ(errors(), std::vector<std::string>{"There is not write permission"});
    }
    // Checked after the destructor has made its own attempt, and not even the folders were
    // created.
    EXPECT_FALSE(fs::exists(home + "/Library"));
}

TEST_F(PListStorage, AFileThatIsNotAPropertyListOpensEmptyAndIsReplacedOnTheNextWrite)
{
    struct Case {
        const char* what;
        std::string content;
        std::string stderrText;
        const char* error;
    };
    const Case cases[] = {
        {"not a property list", "this is not a property list",
         "------ GetPropListFromURL CFPropertyListCreateFromXMLData found a problem ------\n" + file +
             " is not a property list (the parser gives no reason)\n-------------\n",
         "Dictinoary is not valid"},
        {"empty file", "", "", "GetPropListFromURL CFURLCreateDataAndPropertiesFromResource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(file).parent_path());
        VFTest::WriteFile(file, c.content);
        capture.take();
        {
            TestStorage storage;
            // Capturing starts right before the open and ends right after it, so the text compared
            // is what reading the file printed.
            testing::internal::CaptureStderr();
            ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
            EXPECT_EQ(errors(), std::vector<std::string>{c.error});
            EXPECT_TRUE(storage.isValid());
            unsigned u = 0;
            EXPECT_FALSE(storage.getUInt32(S("SNMP"), u, false));
            // Marks the store as modified, so that leaving the scope replaces the unusable file
            // with a valid one.
            ASSERT_TRUE(storage.setUInt32(S("SNMP"), 3, false));
        }
        EXPECT_EQ(PythonDump(file), "SNMP int 3\n");
    }
}

TEST_F(PListStorage, ARootThatIsNotADictionaryOpensEmptyAndIsLogged)
{
    fs::create_directories(fs::path(file).parent_path());
    // A valid property list whose root is an array: parsing succeeds and the root type alone is
    // refused, so stderr stays empty.
    ASSERT_EQ(Python("plistlib.dump(['a', 1], open(sys.argv[1], 'wb'))\n", file), "");
    TestStorage storage;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"The root of the property list " + file + " is not a dictionary"});
    EXPECT_TRUE(storage.isValid());
}

TEST_F(PListStorage, AWriteFailureIsReportedAndTheValuesSurvive)
{
    // A plain file takes the place of the first folder, so creating the folders fails with
    // ENOTDIR, the 20 expected below.
    VFTest::WriteFile(home + "/Library", "a file where a folder should be");
    TestStorage storage;
    ASSERT_TRUE(storage.open(S(kName), SConfigurationStorage::ReadWrite));
    ASSERT_TRUE(storage.setUInt32(S("SNMP"), 1, false));
    capture.take();
    EXPECT_FALSE(storage.close());
    EXPECT_EQ(errors(), std::vector<std::string>{"Cannot write to resource, error code: 20"});
    unsigned u = 0;
    ASSERT_TRUE(storage.getUInt32(S("SNMP"), u, false));
    EXPECT_EQ(u, 1u);
    fs::remove(home + "/Library");
    // With the obstacle gone, the same store closes with success: the failed attempt kept both the
    // value and the modified flag.
    EXPECT_TRUE(storage.close());
    EXPECT_EQ(PythonDump(file), "SNMP int 1\n");
}

TEST_F(PListStorage, NullPathIsAWrongParameter)
{
    vf::plist::Dictionary d;
    EXPECT_FALSE(GetPropListFromURL(nullptr, d));
    EXPECT_EQ(errors(), std::vector<std::string>{"Wrong paraeter in the funtion"});
}

TEST_F(PListStorage, FactoryMakesUnopenedStoragesForTheHomeLocationOnly)
{
    capture.take();
    // The cast makes a location other than UserHome; the result must be an empty pointer.
    EXPECT_FALSE(SConfigStorageFactory::Create(static_cast<SConfigStorageFactory::Location>(1), providerPtr));
    EXPECT_EQ(errors(), std::vector<std::string>{"Unsupported location type"});

    // Both storages below get the same provider, so its counters add up over the whole test.
    auto* provider = static_cast<CountingProvider*>(providerPtr.get());
    {
        SSharedPtr<SConfigurationStorage> storage =
            SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, providerPtr);
        ASSERT_TRUE(storage);
        EXPECT_FALSE(storage->isValid());
        ASSERT_TRUE(storage->open(S(kName), SConfigurationStorage::ReadWrite));
        ASSERT_TRUE(storage->setString(S("Privacy_PW"), S("secret phrase"), true));
        ASSERT_TRUE(storage->setUInt32(S("Privacy_Algorithm"), 1, false));
    } // the last owner lets go: the file is written
    // One encode for two sets: the string was stored with encoding on, the number with it off.
    EXPECT_EQ(provider->encodes, 1);
    EXPECT_EQ(PythonDump(file), "Privacy_Algorithm int 1\nPrivacy_PW bytes 16\n");

    SSharedPtr<SConfigurationStorage> storage =
        SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, providerPtr);
    ASSERT_TRUE(storage->open(S(kName), SConfigurationStorage::ReadWrite));
    TVFString<char> s;
    ASSERT_TRUE(storage->getString(S("Privacy_PW"), s, true));
    EXPECT_STREQ(s.c_str(), "secret phrase");
    // The count rises with the one encoded read, and opening the file decodes nothing by itself.
    EXPECT_EQ(provider->decodes, 1);
}

} // namespace
