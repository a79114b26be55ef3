// The user's temporary folder: a hostile TMPDIR (another owner, a link, open
// to others) is passed over, and the /tmp/velmora-<uid> fallback is made
// private or refused. The program moves into a mount namespace of its own
// with a fresh tmpfs on /tmp first, so the machine's /tmp is never touched;
// that and the other owners need root (the CI runs as root).

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/paths/Paths.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using vf::paths::UserTemporaryDirectory;

namespace {

std::string g_skipReason = "not set up";

class UserTemporaryDirectoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            g_skipReason = "needs root for a private /tmp and files of another owner";
        } else if (unshare(CLONE_NEWNS) != 0) {
            g_skipReason = std::string("no private mount namespace: ") + std::strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            g_skipReason = std::string("no private /tmp: ") + std::strerror(errno);
        } else {
            g_skipReason.clear();
        }
    }
    void SetUp() override
    {
        if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) saved = old;
        unsetenv("TMPDIR");
        fs::remove_all(fallback);
    }
    void TearDown() override
    {
        if (saved)
            setenv("TMPDIR", saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
    }

    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::optional<std::string> saved;
    const std::string fallback = "/tmp/velmora-" + std::to_string(geteuid());
};

TEST_F(UserTemporaryDirectoryTest, TmpdirIsUsedOnlyWhenItIsTheUsersOwnFolder)
{
    VFTest::TempDir temp{"vf-tmpdir"};
    const std::string dir = temp.file("mine");
    struct Case {
        const char* what;
        std::function<std::string()> make; // returns the TMPDIR value
        bool used;
    };
    const Case cases[] = {
        {"own private folder",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 0700);
             return dir;
         },
         true},
        {"trailing slashes",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 0700);
             return dir + "//";
         },
         true},
        {"readable by others",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 0755);
             return dir;
         },
         true},
        {"writable by the group",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 0775);
             return dir;
         },
         false},
        {"world-writable and sticky",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 01777);
             return dir;
         },
         false},
        {"another owner",
         [&] {
             fs::create_directory(dir);
             chmod(dir.c_str(), 0700);
             chown(dir.c_str(), 65534, 65534);
             return dir;
         },
         false},
        {"a link to an own folder",
         [&] {
             fs::create_directory(dir + ".real");
             chmod((dir + ".real").c_str(), 0700);
             fs::create_directory_symlink(dir + ".real", dir);
             return dir;
         },
         false},
        {"a relative path", [&] { return std::string("relative/tmp"); }, false},
        {"missing", [&] { return dir + "/absent"; }, false},
        {"a file",
         [&] {
             VFTest::WriteFile(dir, "x");
             return dir;
         },
         false},
        {"empty", [&] { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove_all(dir + ".real", ignored);
        fs::remove_all(fallback, ignored);
        setenv("TMPDIR", c.make().c_str(), 1);
        std::string out = "unchanged";
        ASSERT_TRUE(UserTemporaryDirectory(out));
        EXPECT_EQ(out, c.used ? dir : fallback);
        EXPECT_EQ(fs::exists(fallback), !c.used);
    }
}

TEST_F(UserTemporaryDirectoryTest, TheFallbackIsCreatedPrivateOrRefused)
{
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        fs::remove_all(fallback);
        const mode_t old = umask(mask);
        std::string out;
        const bool ok = UserTemporaryDirectory(out);
        umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, fallback);
        EXPECT_EQ(Mode(fallback), 0700u);
    }
    std::string out;
    ASSERT_TRUE(UserTemporaryDirectory(out)); // found and kept
    EXPECT_EQ(out, fallback);

    VFTest::TempDir temp{"vf-tmpdir-planted"};
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(temp.path(), fallback);
             chmod(temp.path().c_str(), 0700);
         }},
        {"another owner's folder",
         [&] {
             fs::create_directory(fallback);
             chmod(fallback.c_str(), 0700);
             chown(fallback.c_str(), 65534, 65534);
         }},
        {"open to others",
         [&] {
             fs::create_directory(fallback);
             chmod(fallback.c_str(), 0755);
         }},
        {"writable by all",
         [&] {
             fs::create_directory(fallback);
             chmod(fallback.c_str(), 01777);
         }},
        {"a file", [&] { VFTest::WriteFile(fallback, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
        c.plant();
        out = "unchanged";
        errno = 0;
        EXPECT_FALSE(UserTemporaryDirectory(out));
        EXPECT_NE(errno, 0);
        EXPECT_EQ(out, "unchanged");
        // What was planted stays as it was.
        EXPECT_TRUE(fs::exists(fs::symlink_status(fallback)));
    }
}

} // namespace
