// System facts: the OS version from SystemVersion.plist under the system
// root, else from os-release.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths/Paths.h"
#include "platform/system/SystemFacts.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using vf::system::OSVersion;
using vf::system::SetOsReleasePathForTesting;

namespace {

// Points the system root and the os-release path into a temporary directory for one test. Both
// settings are process-wide, so TearDown() has to put them back or later tests would read from a
// directory that is gone.
class OSVersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vf::paths::SetSystemRoot(root));
        fs::create_directories(root + "/System/Library/CoreServices");
        SetOsReleasePathForTesting(osRelease);
    }
    void TearDown() override
    {
        vf::paths::SetSystemRoot("/");
        SetOsReleasePathForTesting("");
    }
    // Must stay the first member: the paths below are initialised from it in declaration order.
    VFTest::TempDir temp{"vf-system"};
    const std::string root = temp.file("root");
    const std::string plist = root + "/System/Library/CoreServices/SystemVersion.plist";
    const std::string osRelease = temp.file("os-release");
};

TEST_F(OSVersionTest, OsReleaseGivesVersionIdUnquoted)
{
    struct Case {
        const char* what;
        std::string content;
        std::string version;
    };
    // In the escapes row the file holds "a\"b\\c\$d" with its outer quotes, and the expected text
    // is a"b\c$d.
    const Case cases[] = {
        {"double quotes", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"no quotes", "VERSION_ID=22.04\n", "22.04"},
        {"single quotes", "VERSION_ID='11.2'\n", "11.2"},
        {"escapes", "VERSION_ID=\"a\\\"b\\\\c\\$d\"\n", "a\"b\\c$d"},
        {"last line without an end", "ID=x\nVERSION_ID=\"3.18\"", "3.18"},
        {"a key that only starts alike", "MY_VERSION_ID=9\nVERSION_ID_LIKE=8\n", ""},
        {"no version", "NAME=Arch\nID=arch\n", ""},
        {"empty file", "", ""},
    };
    // Rows rewrite the same file and no property list exists here, so each call has to read
    // os-release afresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(VFTest::WriteFile(osRelease, c.content));
        EXPECT_EQ(OSVersion(), c.version);
    }
    fs::remove(osRelease);
    EXPECT_EQ(OSVersion(), "");
}

TEST_F(OSVersionTest, SystemVersionPlistUnderTheRootComesFirst)
{
    // 12 marks the fallback: a row below that expects it means the property list gave no usable
    // version.
    ASSERT_TRUE(VFTest::WriteFile(osRelease, "VERSION_ID=\"12\"\n"));
    struct Case {
        const char* what;
        std::string script; // writes the plist (sys.argv[1]); empty: no file
        std::string version;
    };
    const Case cases[] = {
        {"XML", "plistlib.dump({'ProductName': 'Mac OS X', 'ProductVersion': '10.6.8'}, f)", "10.6.8"},
        {"binary", "plistlib.dump({'ProductVersion': '10.14'}, f, fmt=plistlib.FMT_BINARY)", "10.14"},
        {"no ProductVersion", "plistlib.dump({'ProductName': 'x'}, f)", "12"},
        {"an empty one", "plistlib.dump({'ProductVersion': ''}, f)", "12"},
        {"not a string", "plistlib.dump({'ProductVersion': 10}, f)", "12"},
        {"an array root", "plistlib.dump(['10.6'], f)", "12"},
        {"not a property list", "f.write(b'garbage')", "12"},
        {"no file", "", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the previous row, which the "no file" row would otherwise still find.
        fs::remove(plist);
        if (!c.script.empty()) {
            // The script becomes the one-line body of the with statement, so it writes to the open
            // file f. A failed run stops the test, because a missing file would also give 12 and
            // look like a pass.
            ASSERT_EQ(VFTest::Run({"/usr/bin/python3", "-c",
                                   "import plistlib, sys\nwith open(sys.argv[1], 'wb') as f: " + c.script, plist})
                          .status,
                      0);
        }
        EXPECT_EQ(OSVersion(), c.version);
    }
}

// Uses no fixture, so it relies on the default root and path being in force, which the fixture's
// TearDown() restores.
TEST(OSVersionOfThisMachine, MatchesPython)
{
    // Without a SystemVersion.plist under "/", the real os-release answers.
    std::error_code ignored;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (fs::exists("/System/Library/CoreServices/SystemVersion.plist", ignored)) GTEST_SKIP();
    // A missing VERSION_ID prints as empty text and end='' suppresses the newline, so the output
    // can be compared directly with OSVersion().
    const std::string python =
        VFTest::Run({"/usr/bin/python3", "-c",
                     "import platform\nprint(platform.freedesktop_os_release().get('VERSION_ID', ''), end='')"})
            .out;
    EXPECT_EQ(OSVersion(), python);
}

} // namespace
