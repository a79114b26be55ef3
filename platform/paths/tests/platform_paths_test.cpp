// Paths: home folder, designed locations and the refusal of unsafe names.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/paths/Paths.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace vf::paths;

namespace {

// A private temporary HOME for each test; the previous value comes back after.
class PathsTest : public ::testing::Test {
protected:
    // Points HOME at the fixture's own folder, after noting the old value for TearDown.
    void SetUp() override
    {
        const char* old = std::getenv("HOME");
        // Unset and empty are kept apart: TearDown must unset a HOME that was missing but give
        // back an empty one as empty.
        hadHome = old != nullptr;
        if (hadHome) oldHome = old;
        ASSERT_FALSE(home.empty());
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadHome)
            setenv("HOME", oldHome.c_str(), 1);
        else
            unsetenv("HOME");
        // The system root belongs to the process, not to the fixture, so a root set by one test
        // would still hold in the next.
        SetSystemRoot("/");
    }
    bool hadHome = false;
    std::string oldHome;
    VFTest::TempDir temp{"vf-paths"};
    // Must stay declared after temp: members are initialised in the order of declaration, and this
    // one reads temp's path.
    const std::string home = temp.path();
};

TEST_F(PathsTest, HomeComesFromTheEnvironmentElseThePasswordDatabase)
{
    std::string out;
    ASSERT_TRUE(HomeDirectory(out));
    EXPECT_EQ(out, home);

    // Both trailing slashes must be gone from the result, or paths built under it would hold empty
    // components.
    setenv("HOME", (home + "//").c_str(), 1);
    ASSERT_TRUE(HomeDirectory(out));
    EXPECT_EQ(out, home);

    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // None of these is an absolute path, so each must lead to the password database; null stands
    // for an unset variable.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        if (value == nullptr)
            unsetenv("HOME");
        else
            setenv("HOME", value, 1);
        ASSERT_TRUE(HomeDirectory(out));
        EXPECT_EQ(out, std::string(pw->pw_dir));
    }
}

TEST_F(PathsTest, DesignedHomePathsGoUnderTheHome)
{
    std::string out;
    ASSERT_TRUE(UserPath("Library/Preferences/com.v.SNMPConfig.plist", out));
    EXPECT_EQ(out, home + "/Library/Preferences/com.v.SNMPConfig.plist");
    ASSERT_TRUE(UserPath("Desktop", out));
    EXPECT_EQ(out, home + "/Desktop");
    EXPECT_FALSE(fs::exists(home + "/Library")); // resolving creates nothing
}

TEST_F(PathsTest, UnsafeInputIsRefusedAndLeavesTheOutputAlone)
{
    // The bad component stands first, in the middle or last, since a check of the two ends alone
    // would let "a/../b" through.
    const char* relative[] = {"", ".", "..", "/etc/passwd", "a/../b", "../x", "a/./b", "a//b", "a/", "Library/.."};
    for (const char* r : relative) {
        SCOPED_TRACE(r);
        std::string out = "unchanged";
        EXPECT_FALSE(IsSafeRelativePath(r));
        EXPECT_FALSE(UserPath(r, out));
        EXPECT_EQ(out, "unchanged");
    }
    // The explicit length keeps the zero byte and the "b" in the view; made from the plain literal
    // it would end at "a", which is accepted.
    EXPECT_FALSE(IsSafeRelativePath(std::string_view("a\0b", 3)));

    const char* names[] = {"", ".", "..", "a/b", "/x"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        std::string out = "unchanged";
        EXPECT_FALSE(TmpPath(n, out));
        EXPECT_EQ(out, "unchanged");
    }
    EXPECT_TRUE(IsSafeName("..hidden"));
    EXPECT_TRUE(IsSafeRelativePath("a/..b/c.."));
}

TEST_F(PathsTest, HandOverFilesKeepTheirNamesUnderTmp)
{
    std::string out;
    ASSERT_TRUE(TmpPath("ZEAUserSettings.plist", out));
    EXPECT_EQ(out, "/tmp/ZEAUserSettings.plist");
}

TEST_F(PathsTest, SystemLocationsResolveUnderTheSystemRoot)
{
    std::string out;
    EXPECT_EQ(SystemRoot(), "/");
    ASSERT_TRUE(SystemPath("/Library/Printers", out));
    EXPECT_EQ(out, "/Library/Printers");

    ASSERT_TRUE(SetSystemRoot(home + "/root/"));
    EXPECT_EQ(SystemRoot(), home + "/root");
    struct Case {
        const char* designed;
        bool ok;
    };
    // "/LibraryX" begins with the text "/Library" but names another folder, so a match has to end
    // at a component boundary.
    const Case cases[] = {
        {"/System/Library/CoreServices/SystemVersion.plist", true},
        {"/Library", true},
        {"/Applications/Tool.app/Contents/Info.plist", true},
        {"/LibraryX", false},
        {"/etc/passwd", false},
        {"Library/x", false},
        {"/Library/../etc", false},
        {"/Library/", false},
        {"/System", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.designed);
        // Reset in each round, because an accepted case overwrites it and a refused one must be
        // seen to leave it alone.
        out = "unchanged";
        EXPECT_EQ(SystemPath(c.designed, out), c.ok);
        EXPECT_EQ(out, c.ok ? home + "/root" + c.designed : "unchanged");
    }
    EXPECT_FALSE(SetSystemRoot("relative"));
    EXPECT_EQ(SystemRoot(), home + "/root");
    ASSERT_TRUE(SetSystemRoot(""));
    EXPECT_EQ(SystemRoot(), "/");
}

TEST_F(PathsTest, MissingFoldersAreCreatedPrivate)
{
    // Fixes the umask so the outcome does not depend on the caller's: 0700 passes 022 uncut,
    // whereas folders made with 0777 would show up as 0755.
    mode_t old = umask(022);
    std::string dir = home + "/Library/Preferences/deep";
    ASSERT_TRUE(CreateDirectories(dir));
    for (const std::string& d : {home + "/Library", home + "/Library/Preferences", dir}) {
        struct stat st {};
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    EXPECT_TRUE(CreateDirectories(dir)); // already there

    ASSERT_TRUE(VFTest::WriteFile(home + "/file", "x"));
    // Cleared so that the ENOTDIR below can come only from this call.
    errno = 0;
    EXPECT_FALSE(CreateDirectories(home + "/file/sub"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(CreateDirectories("relative/dir"));
    umask(old);

    EXPECT_EQ(ParentDirectory("/a/b/c.plist"), "/a/b");
    EXPECT_EQ(ParentDirectory("/c.plist"), "/");
    EXPECT_EQ(ParentDirectory("c.plist"), ".");
}

} // namespace
