// PList: files are checked against Python's plistlib as an independent
// reader and writer; writes are atomic (a crash before the rename leaves the
// old file) and private.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/plist/PList.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace vf::plist;

namespace {

// Every key of a plist file, sorted, one line each: key, Python type, value
// (bytes in hex).
const char* kDumpScript = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
for k in sorted(d):
    v = d[k]
    print(k, type(v).__name__, v.hex() if isinstance(v, bytes) else repr(v))
)";

// Runs a Python script with `arg` as sys.argv[1]; returns its output and
// error text together.
std::string RunPython(const std::string& script, const std::string& arg, int* status = nullptr)
{
    // Standard error is folded into the output, so a Python traceback becomes part of the text
    // that callers compare and makes that comparison fail.
    const VFTest::RunOptions merged{.input = {}, .mergeErrors = true, .environment = {}};
    const VFTest::RunResult r = VFTest::Run({"/usr/bin/python3", "-c", script, arg}, merged);
    // The script runs through -c, which makes `arg` sys.argv[1]. A caller that passes no `status`
    // notices a failing script only by its output.
    if (status != nullptr) *status = r.status;
    return r.out;
}

using VFTest::ReadText;

// Gives each test its own temporary folder. `temp` must stay declared before `dir`, because
// members are initialised in declaration order and `dir` is taken from temp.path().
class PListTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty `dir`, a path such as
    // dir + "/out.plist" would point at the root folder.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    // The hook outlives a single write, so it is cleared even when an ASSERT left the body early;
    // otherwise it could fire in a later test.
    void TearDown() override { SetBeforeRenameHookForTesting(nullptr); }
    VFTest::TempDir temp{"vf-plist"};
    const std::string dir = temp.path();
};

TEST(PListText, OnlyValidUtf8WithoutControlCharactersIsWritable)
{
    struct Case {
        std::string text;
        bool ok;
    };
    // A text with a zero byte needs an explicit length, or the string would end before it. The
    // refused sequences are chosen by what they would decode to: C0 AF and E0 80 AF both give
    // 0x2F, ED A0 80 gives 0xD800, and F4 90 80 80 gives 0x110000, one past the last code point.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"tab\tlf\ncr\r", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true}, // é € 😀
        {"\x7F", true},
        {std::string("nul\0", 4), false},
        {"bell\x07", false},
        {"esc\x1B", false},
        {"\x80", false},             // lone continuation byte
        {"\xC3", false},             // truncated
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\x28", false},
        {"\xEF\xBF\xBD", true},     // U+FFFD
        {"a\xEF\xBF\xBE", false},   // U+FFFE: no XML character
        {"\xEF\xBF\xBF", false},    // U+FFFF
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
    };
    for (const Case& c : cases) {
        // PrintToString escapes control and invalid bytes, so a failing case can be told apart in
        // the log.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsWritableText(c.text), c.ok);
    }
}

TEST_F(PListTest, WhatWeWritePythonReads)
{
    Dictionary d;
    // Holds markup characters, both kinds of quote, a tab and a CR LF pair. An XML reader turns a
    // bare carriage return into a line feed, so the text survives only if the writer escapes it.
    ASSERT_TRUE(d.setString("text", "caf\xC3\xA9 <&> \"q\" 'a'\ttab\r\nend"));
    ASSERT_TRUE(d.setString("empty", ""));
    // 4294967295 is 2^32-1, which would turn into -1 if the value passed through a signed 32-bit
    // integer.
    ASSERT_TRUE(d.setInteger("max32", 4294967295LL));
    ASSERT_TRUE(d.setInteger("zero", 0));
    ASSERT_TRUE(d.setInteger("neg", -5));
    // The length is passed separately because the first byte is zero and would end a C string at
    // once.
    ASSERT_TRUE(d.setData("data", "\x00\x01\xFF", 3));
    // A null pointer with length 0 still makes an entry: an empty data value, not an absent key.
    ASSERT_TRUE(d.setData("nodata", nullptr, 0));
    ASSERT_TRUE(d.setInteger("zero", 7)); // replaces
    // Eight setter calls were made but "zero" was used twice, so seven keys remain.
    EXPECT_EQ(d.size(), 7u);

    std::string path = dir + "/out.plist";
    // Starting at -1 shows that a successful write itself sets the error to 0.
    int error = -1;
    ASSERT_TRUE(WriteXmlFile(path, d, 0600, error));
    EXPECT_EQ(error, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ReadText(path).rfind("<?xml", 0), 0u);
    // The script sorts the keys, so this order says nothing about the order in the file. The
    // "zero" line must show 7, the second value set. The text holds both kinds of quote, so
    // Python's repr escapes the single ones.
    EXPECT_EQ(RunPython(kDumpScript, path), "data bytes 0001ff\n"
                                            "empty str ''\n"
                                            "max32 int 4294967295\n"
                                            "neg int -5\n"
                                            "nodata bytes \n"
                                            "text str 'café <&> \"q\" \\'a\\'\\ttab\\r\\nend'\n"
                                            "zero int 7\n");

    // Our own reader gets the same text back.
    Dictionary back;
    ASSERT_EQ(ReadDictionary(path, back, error), ReadStatus::Ok);
    std::string text;
    ASSERT_TRUE(back.getString("text", text));
    EXPECT_EQ(text, "caf\xC3\xA9 <&> \"q\" 'a'\ttab\r\nend");
}

TEST_F(PListTest, SettersRefuseTextThatWouldMakeTheFileUnreadable)
{
    Dictionary d;
    // The first two calls have a good key and bad text; the next three have a bad key. Integers
    // and data carry no text of their own, so the key is what the setter has to check there.
    EXPECT_FALSE(d.setString("k", "a\x01"));
    EXPECT_FALSE(d.setString("k", "\xFF"));
    EXPECT_FALSE(d.setString("bad\x02key", "v"));
    EXPECT_FALSE(d.setInteger("\xC3", 1));
    EXPECT_FALSE(d.setData("\x1F", "x", 1));
    // Checking the size once at the end covers all five calls: a refused setter must not leave
    // even an empty entry behind.
    EXPECT_EQ(d.size(), 0u);
}

TEST_F(PListTest, WhatPythonWritesWeRead)
{
    // Both formats run through the same expectations, so a difference between the XML and the
    // binary reader shows up as a failure under one trace only.
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(fmt);
        std::string path = dir + "/py-" + fmt + ".plist";
        // The raw string stops after "plistlib." and the format name is joined on, so the script
        // ends in, for example, fmt=plistlib.FMT_XML).
        std::string script = std::string(R"(
import plistlib, sys
d = {'text': 'caf\u00e9 \U0001F600 <&>', 'num': 4294967295, 'neg': -1, 'big': 2**40, 'real': 2.5,
     'whole': 3.0, 'data': b'\x00\x01\xff' * 20, 'flag': True, 'list': [1], 'dict': {'a': 1}, 'empty': ''}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(d, f, fmt=plistlib.)") +
                             fmt + ")\n";
        int status = 0;
        EXPECT_EQ(RunPython(script, path, &status), "");
        ASSERT_EQ(status, 0);

        Dictionary d;
        int error = -1;
        ASSERT_EQ(ReadDictionary(path, d, error), ReadStatus::Ok);
        EXPECT_EQ(error, 0);
        std::string s;
        ASSERT_TRUE(d.getString("text", s));
        // The emoji lies beyond U+FFFF. A binary file stores non-ASCII text as UTF-16, so the
        // reader has to join a surrogate pair into the four bytes F0 9F 98 80.
        EXPECT_EQ(s, "caf\xC3\xA9 \xF0\x9F\x98\x80 <&>");
        ASSERT_TRUE(d.getString("empty", s));
        EXPECT_EQ(s, "");
        int64_t n = 0;
        bool exact = false;
        ASSERT_TRUE(d.getInteger("num", n, exact));
        EXPECT_EQ(n, 4294967295LL);
        EXPECT_TRUE(exact);
        ASSERT_TRUE(d.getInteger("neg", n, exact));
        EXPECT_EQ(n, -1);
        ASSERT_TRUE(d.getInteger("big", n, exact));
        EXPECT_EQ(n, 1LL << 40);
        ASSERT_TRUE(d.getInteger("real", n, exact));
        // 2.5 is still delivered, so getInteger returns true, and only `exact` reports the lost
        // fraction. The real 3.0 below loses nothing and counts as exact.
        EXPECT_FALSE(exact);
        ASSERT_TRUE(d.getInteger("whole", n, exact));
        EXPECT_TRUE(exact);
        EXPECT_EQ(n, 3);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(d.getData("data", bytes));
        // Three bytes repeated 20 times make 60; index 2 is the 0xFF that ends the first group.
        ASSERT_EQ(bytes.size(), 60u);
        EXPECT_EQ(bytes[2], 0xFF);

        // Booleans, arrays and dictionaries have no getter in this view, but type() must still
        // tell them apart from an absent key.
        EXPECT_EQ(d.type("flag"), ValueType::Boolean);
        EXPECT_EQ(d.type("list"), ValueType::Array);
        EXPECT_EQ(d.type("dict"), ValueType::Dictionary);
        EXPECT_EQ(d.type("absent"), ValueType::Missing);
        // The getters do not convert: a number is not given as text, a boolean is not given as 0
        // or 1, and text is not given as bytes.
        EXPECT_FALSE(d.getString("num", s));
        EXPECT_FALSE(d.getInteger("flag", n, exact));
        EXPECT_FALSE(d.getData("text", bytes));
    }
}

TEST_F(PListTest, ReadOutcomes)
{
    Dictionary d;
    // This entry is a marker: as long as it is present, no failed read has replaced the
    // dictionary.
    ASSERT_TRUE(d.setInteger("keep", 1));
    int error = 0;

    EXPECT_EQ(ReadDictionary(dir + "/absent.plist", d, error), ReadStatus::NotFound);
    EXPECT_EQ(error, ENOENT);
    // A folder exists but cannot be read as a file, so it must come back as IoError with EISDIR
    // and not as NotFound.
    EXPECT_EQ(ReadDictionary(dir, d, error), ReadStatus::IoError);
    EXPECT_EQ(error, EISDIR);

    struct Case {
        const char* name;
        std::string content;
        ReadStatus status;
    };
    const std::string xmlDict = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist "
                                "version=\"1.0\"><dict><key>a</key><integer>5</integer></dict></plist>";
    // The Ok case has to stay last: it replaces `d`, and any failing case after it would look for
    // "keep" in vain. A lone byte-order mark is three bytes of content, hence ParseError and not
    // Empty. The cut at 60 keeps the 38-byte declaration, the 21-byte plist tag and the "<" of the
    // dict tag.
    const Case cases[] = {
        {"empty", "", ReadStatus::Empty},
        {"only a byte-order mark", "\xEF\xBB\xBF", ReadStatus::ParseError},
        {"garbage", "not a plist at all", ReadStatus::ParseError},
        {"truncated", xmlDict.substr(0, 60), ReadStatus::ParseError},
        {"array root", "<plist version=\"1.0\"><array><string>x</string></array></plist>", ReadStatus::NotDictionary},
        {"string root", "<plist version=\"1.0\"><string>x</string></plist>", ReadStatus::NotDictionary},
        {"with byte-order mark", "\xEF\xBB\xBF" + xmlDict, ReadStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/case.plist";
        VFTest::WriteFile(path, c.content);
        EXPECT_EQ(ReadDictionary(path, d, error), c.status);
        // A bad format is not a system error. The variable still held EISDIR from the folder read,
        // so the first round also shows that it is reset.
        EXPECT_EQ(error, 0);
        // Only a successful read replaces the dictionary.
        EXPECT_EQ(d.type(c.status == ReadStatus::Ok ? "a" : "keep"), ValueType::Integer);
    }
}

TEST_F(PListTest, AZeroByteNeverAbortsTheReader)
{
    // XML cannot hold a zero byte: the file is no property list. A binary
    // string may: it reads whole.
    const std::string path = dir + "/zero.plist";
    // An array is used so that sizeof counts the bytes after the embedded zero; the -1 drops the
    // terminator that the compiler adds.
    const char xml[] = "<plist version=\"1.0\"><dict><key>a</key><string>x\0y</string></dict></plist>";
    VFTest::WriteFile(path, std::string(xml, sizeof xml - 1));
    Dictionary d;
    int error = 0;
    EXPECT_EQ(ReadDictionary(path, d, error), ReadStatus::ParseError);

    int status = 0;
    RunPython("import plistlib, sys\nplistlib.dump({'a': 'x\\0y'}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
              path, &status);
    // The script's output is not compared here, so its exit status is the only sign that the file
    // was written.
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ReadDictionary(path, d, error), ReadStatus::Ok);
    std::string text;
    ASSERT_TRUE(d.getString("a", text));
    EXPECT_EQ(text, std::string("x\0y", 3));
}

TEST_F(PListTest, WritesArePrivateAndReplaceTheOldFileWithoutLeftovers)
{
    std::string path = dir + "/settings.plist";
    VFTest::WriteFile(path, "old");
    // The old file starts with a wider mode than the one requested, so the check below fails if
    // the replacement inherits it.
    chmod(path.c_str(), 0644);
    Dictionary d;
    ASSERT_TRUE(d.setString("k", "v"));
    // With a umask of 0 nothing is masked away, so 0600 can come only from the writer. The umask
    // belongs to the whole process and is put back after the call.
    mode_t old = umask(0);
    int error = 0;
    ASSERT_TRUE(WriteXmlFile(path, d, 0600, error));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the entries of the folder: one means that just settings.plist is there and the
    // temporary is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    Dictionary back;
    ASSERT_EQ(ReadDictionary(path, back, error), ReadStatus::Ok);
    std::string s;
    ASSERT_TRUE(back.getString("k", s));
    EXPECT_EQ(s, "v");
}

TEST_F(PListTest, AFailedWriteLeavesNoTemporaryAndReportsErrno)
{
    Dictionary d;
    ASSERT_TRUE(d.setString("k", "v"));
    int error = 0;
    // The parent folder does not exist, so the write cannot create its temporary and ENOENT must
    // reach the caller.
    EXPECT_FALSE(WriteXmlFile(dir + "/missing/settings.plist", d, 0600, error));
    EXPECT_EQ(error, ENOENT);

    // The target is a non-empty folder: the rename fails after the write.
    fs::create_directories(dir + "/target/inside");
    EXPECT_FALSE(WriteXmlFile(dir + "/target", d, 0600, error));
    EXPECT_NE(error, 0);
    // The one entry is "target". The temporary was already written when the rename failed, so the
    // writer had to remove it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(dir + "/target/inside"));
}

TEST_F(PListTest, ACrashBeforeTheRenameLeavesTheOldFileIntact)
{
    std::string path = dir + "/settings.plist";
    Dictionary oldDict;
    ASSERT_TRUE(oldDict.setString("version", "old"));
    int error = 0;
    ASSERT_TRUE(WriteXmlFile(path, oldDict, 0600, error));
    const std::string before = ReadText(path);

    // The write that dies runs in a forked child, so the hook it sets never exists in the parent.
    // SIGKILL cannot be caught, so no destructor or cleanup runs, much as in a real crash.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The temporary is complete and flushed; the process dies before it
        // replaces the old file.
        SetBeforeRenameHookForTesting([](const std::string&) { raise(SIGKILL); });
        Dictionary d;
        d.setString("version", "new");
        int e = 0;
        WriteXmlFile(path, d, 0600, e);
        // If the hook were not called, the child would exit normally and the WIFSIGNALED check in
        // the parent would fail.
        _exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WTERMSIG has a meaning only when WIFSIGNALED is true, so this check has to come first and be
    // fatal.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // Compares the raw bytes, which would also catch a rewrite with the same meaning but another
    // layout.
    EXPECT_EQ(ReadText(path), before);
    Dictionary back;
    ASSERT_EQ(ReadDictionary(path, back, error), ReadStatus::Ok);
    std::string s;
    ASSERT_TRUE(back.getString("version", s));
    EXPECT_EQ(s, "old");

    // The next write succeeds over the old file all the same.
    Dictionary d;
    ASSERT_TRUE(d.setString("version", "new"));
    // The killed child had no chance to remove its temporary, so this write must work with such a
    // leftover in the folder.
    ASSERT_TRUE(WriteXmlFile(path, d, 0600, error));
    ASSERT_EQ(ReadDictionary(path, back, error), ReadStatus::Ok);
    ASSERT_TRUE(back.getString("version", s));
    EXPECT_EQ(s, "new");
}

} // namespace
