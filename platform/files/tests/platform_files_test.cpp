// Files: the atomic writer replaces a file whole or not at all, never writes
// through a planted link, and leaves no temporary behind; the bounded reader
// refuses what is not a regular file or too large; the hand-over reader takes
// only regular files of the reader's or root's that nobody else may write,
// made here by other users (setpriv) in a sticky shared folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/HandOverFile.h"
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

// ----- hand-over files -----

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4242; // a second user without a name

// Runs `script` with /bin/sh as user `uid` (and group `uid`).
void AsUser(uid_t uid, const std::string& script)
{
    const std::string id = std::to_string(uid);
    VFTest::RunOptions options;
    options.mergeErrors = true;
    const VFTest::RunResult run = VFTest::Run(
        {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/sh", "-c", script}, options);
    ASSERT_EQ(run.status, 0) << script << "\n" << run.out;
}

// The exit status of `body` run in a child process as user `uid` (and group
// `uid`); -1, with a failure added, when it did not run to its end.
int ExitAs(uid_t uid, const std::function<int()>& body)
{
    constexpr int kNotRun = 100;
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(kNotRun);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == kNotRun) {
        ADD_FAILURE() << "the child as uid " << uid << " did not run";
        return -1;
    }
    return WEXITSTATUS(status);
}

// The status a reader running as `uid` gets for `path` (in a child process).
HandOverStatus StatusAs(uid_t uid, const std::string& path)
{
    const int status = ExitAs(uid, [&path] {
        std::string bytes;
        return static_cast<int>(ReadHandOverFile(path, bytes).status);
    });
    return status < 0 ? HandOverStatus::Unreadable : static_cast<HandOverStatus>(status);
}

// A shared folder like /tmp (sticky, everybody may write) inside a private one.
class HandOverFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.path().empty());
        ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    }
    std::string at(const std::string& name) const { return shared + "/" + name; }

    VFTest::TempDir temp{"vf-handover"};
    const std::string shared = temp.path() + "/tmp";
};

} // namespace

TEST_F(HandOverFileTest, OnlyARegularFileOfOursOrRootsThatNobodyElseMayWriteIsRead)
{
    // Made by root (this test), by nobody and by a second user, as each would.
    const struct {
        const char* name;
        mode_t mode;
    } rootFiles[] = {{"root-0600", 0600}, {"root-0644", 0644}, {"root-0620", 0620}, {"root-0602", 0602}};
    for (const auto& file : rootFiles) {
        ASSERT_TRUE(VFTest::WriteFile(at(file.name), "settings"));
        ASSERT_EQ(chmod(at(file.name).c_str(), file.mode), 0);
    }
    ASSERT_EQ(symlink(at("root-0600").c_str(), at("link-to-root").c_str()), 0);
    // A second name in the shared folder for a root-only file kept elsewhere.
    ASSERT_TRUE(VFTest::WriteFile(temp.file("secret"), "root only"));
    ASSERT_EQ(chmod(temp.file("secret").c_str(), 0600), 0);
    ASSERT_EQ(link(temp.file("secret").c_str(), at("root-linked").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
    AsUser(kNobody, "cd '" + shared +
                        "' && umask 077 && printf planted > nobody && ln -s root-0600 nobody-link && "
                        "mkfifo nobody-fifo && printf planted > nobody-0666 && chmod 0666 nobody-0666 && "
                        "printf planted > nobody-twice && ln nobody-twice nobody-second");
    AsUser(kOtherUser, "cd '" + shared + "' && umask 077 && printf planted > other");
    {
        VFTest::RunOptions options;
        options.mergeErrors = true;
        const VFTest::RunResult socket =
            VFTest::Run({"/usr/bin/python3", "-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                         at("socket")},
                        options);
        ASSERT_EQ(socket.status, 0) << socket.out;
    }

    struct Case {
        std::string name;
        HandOverStatus asRoot;
        HandOverStatus asNobody;
        std::string why; // as root
    };
    const Case cases[] = {
        {"root-0600", HandOverStatus::Ok, HandOverStatus::Unreadable, ""}, // nobody may not open it
        {"root-0644", HandOverStatus::Ok, HandOverStatus::Ok, ""},
        {"root-0620", HandOverStatus::Writable, HandOverStatus::Writable,
         "writable by group or others (mode 0620), owner root (uid 0)"},
        {"root-0602", HandOverStatus::Writable, HandOverStatus::Writable,
         "writable by group or others (mode 0602), owner root (uid 0)"},
        {"nobody", HandOverStatus::NotOurs, HandOverStatus::Ok, "not ours, owner nobody (uid 65534)"},
        {"nobody-0666", HandOverStatus::NotOurs, HandOverStatus::Writable, "not ours, owner nobody (uid 65534)"},
        {"other", HandOverStatus::NotOurs, HandOverStatus::NotOurs, "not ours, owner uid 4242"},
        {"link-to-root", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a link), owner root (uid 0)"},
        {"nobody-link", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a link), owner nobody (uid 65534)"},
        {"fifo", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a FIFO), owner root (uid 0)"},
        {"nobody-fifo", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a FIFO), owner nobody (uid 65534)"},
        {"folder", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a folder), owner root (uid 0)"},
        {"socket", HandOverStatus::NotRegular, HandOverStatus::NotRegular,
         "not a regular file (a socket), owner root (uid 0)"},
        {"root-linked", HandOverStatus::Linked, HandOverStatus::Linked, "it has 2 links, owner root (uid 0)"},
        {"nobody-twice", HandOverStatus::NotOurs, HandOverStatus::Linked, "not ours, owner nobody (uid 65534)"},
        {"absent", HandOverStatus::Missing, HandOverStatus::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "unchanged";
        const HandOverResult read = ReadHandOverFile(at(c.name), bytes);
        EXPECT_EQ(read.status, c.asRoot);
        EXPECT_EQ(CheckHandOverFile(at(c.name)).status, c.asRoot);
        if (c.asRoot == HandOverStatus::Ok) {
            EXPECT_EQ(bytes, "settings");
            EXPECT_TRUE(read.why.empty());
        } else {
            EXPECT_EQ(bytes, "unchanged");
            EXPECT_EQ(read.why, c.why.empty() ? std::string() : at(c.name) + " not used: " + c.why);
        }
        EXPECT_EQ(StatusAs(kNobody, at(c.name)), c.asNobody);
    }
    // The link's target is still read when asked for by its own name.
    std::string bytes;
    EXPECT_TRUE(ReadHandOverFile(at("root-0600"), bytes).ok());
    EXPECT_EQ(ReadHandOverFile(at("absent"), bytes).error, ENOENT);
    EXPECT_TRUE(ReadHandOverFile(at("root-0600") + "/below", bytes).missing());
}

// Whatever is swapped in between the first look at the path and its opening,
// the line names the kind and owner of what was refused, from one look at it.
TEST_F(HandOverFileTest, AFileSwappedBeforeItIsOpenedIsJudgedAndNamedByWhatWasOpened)
{
    ASSERT_TRUE(VFTest::WriteFile(temp.file("secret"), "root only"));
    ASSERT_EQ(chmod(temp.file("secret").c_str(), 0600), 0);
    AsUser(kNobody, "cd '" + shared +
                        "' && umask 077 && ln -s /etc/hostname swap-link && mkfifo swap-fifo && "
                        "printf theirs > swap-file");
    ASSERT_EQ(link(temp.file("secret").c_str(), at("swap-hardlink").c_str()), 0);
    struct Case {
        std::string swapIn; // renamed over the file by the hook; empty: the file is removed
        HandOverStatus status;
        std::string why;
    };
    const Case cases[] = {
        {"swap-link", HandOverStatus::NotRegular, "not a regular file (a link), owner nobody (uid 65534)"},
        {"swap-fifo", HandOverStatus::NotRegular, "not a regular file (a FIFO), owner nobody (uid 65534)"},
        {"swap-file", HandOverStatus::NotOurs, "not ours, owner nobody (uid 65534)"},
        {"swap-hardlink", HandOverStatus::Linked, "it has 2 links, owner root (uid 0)"},
        {"", HandOverStatus::Missing, ""},
    };
    const std::string path = at("report");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapIn.empty() ? "removed" : c.swapIn);
        unlink(path.c_str()); // what the case before swapped in
        ASSERT_TRUE(VFTest::WriteFile(path, "mine"));
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        int swaps = 0;
        SetHandOverOpenHookForTesting([&] {
            ++swaps;
            if (c.swapIn.empty()) {
                EXPECT_EQ(unlink(path.c_str()), 0);
            } else {
                EXPECT_EQ(rename(at(c.swapIn).c_str(), path.c_str()), 0);
            }
        });
        std::string bytes = "unchanged";
        const HandOverResult read = ReadHandOverFile(path, bytes);
        SetHandOverOpenHookForTesting(nullptr);
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.why, c.why.empty() ? std::string() : path + " not used: " + c.why);
        EXPECT_EQ(bytes, "unchanged");
    }
}

TEST_F(HandOverFileTest, LimitAndUnreadableFilesAreNamedWithTheirOwner)
{
    ASSERT_TRUE(VFTest::WriteFile(at("report"), std::string(100, 'r')));
    ASSERT_EQ(chmod(at("report").c_str(), 0600), 0);
    std::string bytes = "unchanged";
    HandOverResult read = ReadHandOverFile(at("report"), bytes, 99);
    EXPECT_EQ(read.status, HandOverStatus::TooLarge);
    EXPECT_EQ(read.why, at("report") + " not used: larger than 99 bytes, owner root (uid 0)");
    EXPECT_EQ(bytes, "unchanged");
    EXPECT_TRUE(ReadHandOverFile(at("report"), bytes, 100).ok());
    EXPECT_EQ(bytes.size(), 100u);

    // A folder the reader may not enter: nothing can be said of its owner.
    ASSERT_EQ(mkdir(at("closed").c_str(), 0700), 0);
    ASSERT_TRUE(VFTest::WriteFile(at("closed") + "/file", "x"));
    EXPECT_EQ(StatusAs(kNobody, at("closed") + "/file"), HandOverStatus::Unreadable);

    EXPECT_EQ(OwnerText(0), "root (uid 0)");
    EXPECT_EQ(OwnerText(kOtherUser), "uid 4242");
    EXPECT_EQ(NotUsedText("/tmp/x", "malformed", kNobody), "/tmp/x not used: malformed, owner nobody (uid 65534)");
}

TEST_F(HandOverFileTest, AnotherUsersFileInTheSharedFolderIsNotReplacedAndTheFailureNamesItsOwner)
{
    AsUser(kNobody, "cd '" + shared + "' && umask 077 && printf theirs > result.xml && ln -s result.xml link.xml");
    // A writer running as a second user can neither replace the file nor the
    // link; both stay as they were.
    for (const char* name : {"result.xml", "link.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = at(name);
        const int status = ExitAs(kOtherUser, [&path] {
            int e = 0;
            return WriteFileAtomically(path, "mine", 0600, e) ? 0 : (e == EPERM ? 1 : 3);
        });
        EXPECT_EQ(status, 1) << "refused with EPERM";
        EXPECT_EQ(VFTest::ReadText(at("result.xml")), "theirs");
        EXPECT_EQ(WriteFailureText(path, EPERM),
                  "cannot replace " + path + ": Operation not permitted, owner nobody (uid 65534)");
    }
    EXPECT_EQ(Names(shared), (std::vector<std::string>{"link.xml", "result.xml"})) << "no temporary left";
    EXPECT_EQ(WriteFailureText(at("absent/x"), ENOENT),
              "cannot write " + at("absent/x") + ": No such file or directory");
}
