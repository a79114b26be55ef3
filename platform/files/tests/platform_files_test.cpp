// Files: the atomic writer replaces a file whole or not at all, never writes
// through a planted link, and leaves no temporary behind; the bounded reader
// refuses what is not a regular file or too large.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace vf::files;

namespace {

unsigned Mode(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    void TearDown() override { SetBeforeRenameHookForTesting(nullptr); }
    VFTest::TempDir temp{"vf-files"};
    const std::string dir = temp.path();
};

TEST_F(AtomicFileTest, ReplacesTheFileWithTheGivenModeAndLeavesNothingElse)
{
    const std::string path = dir + "/report.xml";
    ASSERT_TRUE(VFTest::WriteFile(path, "old content that is longer than the new one"));
    chmod(path.c_str(), 0644);
    struct Case {
        mode_t mode;
        mode_t umask;
    };
    // The mode is the one asked for, whatever the umask.
    for (const Case c : {Case{0600, 022}, Case{0644, 077}, Case{0640, 0}}) {
        SCOPED_TRACE(c.mode);
        const mode_t old = umask(c.umask);
        int error = -1;
        const bool ok = WriteFileAtomically(path, "new", c.mode, error);
        umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(VFTest::ReadText(path), "new");
        EXPECT_EQ(Mode(path), c.mode);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"report.xml"});
    }
    // Empty content and a name at the limit of the file system.
    const std::string longName = dir + "/" + std::string(255, 'n');
    int error = -1;
    ASSERT_TRUE(WriteFileAtomically(longName, "", 0600, error));
    EXPECT_EQ(VFTest::ReadText(longName), "");
    EXPECT_EQ(Names(dir).size(), 2u);
}

TEST_F(AtomicFileTest, APlantedLinkIsReplacedNotFollowed)
{
    VFTest::TempDir elsewhere{"vf-files-victim"};
    const std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(VFTest::WriteFile(victim, "precious"));
    struct Case {
        const char* what;
        std::string target;
    };
    for (const Case& c : {Case{"link to a file", victim}, Case{"dangling link", elsewhere.file("absent")},
                          Case{"link to a folder", elsewhere.path()}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/settings.plist";
        fs::remove(path);
        ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
        int error = -1;
        ASSERT_TRUE(WriteFileAtomically(path, "mine", 0600, error));
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(VFTest::ReadText(path), "mine");
        EXPECT_EQ(VFTest::ReadText(victim), "precious");
        EXPECT_FALSE(fs::exists(elsewhere.file("absent")));
        EXPECT_EQ(Names(elsewhere.path()), std::vector<std::string>{"victim"});
    }
}

TEST_F(AtomicFileTest, AKillBetweenWriteAndRenameLeavesTheOldFile)
{
    const std::string path = dir + "/keys.dat";
    int error = 0;
    ASSERT_TRUE(WriteFileAtomically(path, "old keys", 0600, error));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The temporary is complete and flushed; the process dies before it
        // replaces the old file.
        SetBeforeRenameHookForTesting([](const std::string&) { raise(SIGKILL); });
        int e = 0;
        WriteFileAtomically(path, "new keys", 0600, e);
        _exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(VFTest::ReadText(path), "old keys");

    // The dead writer's temporary stays (hidden, complete); the next write
    // goes through all the same.
    std::vector<std::string> names = Names(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".keys.dat.", 0), 0u);
    EXPECT_EQ(VFTest::ReadText(dir + "/" + names[0]), "new keys");
    ASSERT_TRUE(WriteFileAtomically(path, "newer keys", 0600, error));
    EXPECT_EQ(VFTest::ReadText(path), "newer keys");
}

TEST_F(AtomicFileTest, TheHookSeesAPrivateRegularTemporaryBesideTheTarget)
{
    std::string seen;
    struct stat st {};
    SetBeforeRenameHookForTesting([&](const std::string& temp) {
        seen = temp;
        lstat(temp.c_str(), &st);
    });
    int error = 0;
    ASSERT_TRUE(WriteFileAtomically(dir + "/a.plist", "x", 0644, error));
    EXPECT_EQ(fs::path(seen).parent_path().string(), dir);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 1);
    EXPECT_FALSE(fs::exists(seen));
}

TEST_F(AtomicFileTest, FailuresReportTheErrnoAndLeaveNoTemporary)
{
    int error = 0;
    EXPECT_FALSE(WriteFileAtomically(dir + "/missing/file", "x", 0600, error));
    EXPECT_EQ(error, ENOENT);

    // The target is a folder with something in it: the rename fails after
    // the write.
    fs::create_directories(dir + "/target/inside");
    EXPECT_FALSE(WriteFileAtomically(dir + "/target", "x", 0600, error));
    EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << error;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_directory(dir + "/target/inside"));

    EXPECT_FALSE(WriteFileAtomically(dir + "/", "x", 0600, error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(WriteFileAtomically("", "x", 0600, error));
    EXPECT_NE(error, 0);
}

TEST_F(AtomicFileTest, ReadFileTakesRegularFilesWithinTheLimitOnly)
{
    const std::string file = dir + "/f";
    ASSERT_TRUE(VFTest::WriteFile(file, std::string("a\0b", 3)));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(file.c_str(), (dir + "/link").c_str()), 0);

    std::string out = "unchanged";
    int error = -1;
    ASSERT_TRUE(ReadFile(file, out, error));
    EXPECT_EQ(out, std::string("a\0b", 3));
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(ReadFile(dir + "/link", out, error)); // reading through a link is fine
    ASSERT_TRUE(ReadFile(file, out, error, 3));

    struct Case {
        std::string path;
        size_t limit;
        int error;
    };
    const Case cases[] = {
        {file, 2, EFBIG},
        {dir + "/absent", 100, ENOENT},
        {dir, 100, EISDIR},
        {dir + "/fifo", 100, EINVAL}, // refused at once, without waiting for a writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        out = "unchanged";
        EXPECT_FALSE(ReadFile(c.path, out, error, c.limit));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, "unchanged");
    }
}

} // namespace

TEST_F(AtomicFileTest, ListFolderNamesEveryEntryOnceInByteOrder)
{
    for (const char* name : {"b", "a", "B", ".hidden", "z z"}) {
        int error = 0;
        ASSERT_TRUE(WriteFileAtomically(dir + "/" + name, "x", 0600, error));
    }
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(ListFolder(dir, names));
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "b", "folder", "z z"}));

    names = {"stale"};
    EXPECT_FALSE(ListFolder(dir + "/missing", names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(ListFolder(dir + "/a", names)) << "a file is no folder";
    EXPECT_FALSE(ListFolder("", names));
}
