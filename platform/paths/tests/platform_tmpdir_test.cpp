// The user's temporary folder: a hostile TMPDIR (another owner, a link, open
// to others, or below a folder that someone else may change) is passed over
// and said once, and the /tmp/velmora-<uid> fallback is made private or
// refused with a line saying whose it is. The program moves into a mount
// namespace of its own with a fresh tmpfs on /tmp first, so the machine's /tmp
// is never touched; that and the other owners need root (the CI runs as root).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Empty means that the private /tmp is in place. It starts with a text so that tests skip unless
// the suite's set-up has succeeded.
std::string g_skipReason = "not set up";
constexpr uid_t kNobody = 65534;

// Fixture whose suite set-up runs once for the process, while TMPDIR and the fallback folder are
// reset around each test. Questions that involve the once-per-process notice go through
// PickInChild.
class UserTemporaryDirectoryTest : public ::testing::Test {
protected:
    // A chain in which each step is tried only when the one before it succeeded, and the first
    // failure leaves its reason behind. The mounts are made private before the tmpfs is mounted,
    // because with shared propagation the new /tmp would also appear outside this namespace.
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
        // Skipping returns from SetUp here, so the fallback below is not removed when /tmp is not
        // the private one.
        if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) saved = old;
        // Tests begin with no TMPDIR and no fallback folder, so a fallback that exists afterwards
        // was made by the call under test.
        unsetenv("TMPDIR");
        fs::remove_all(fallback);
    }
    void TearDown() override
    {
        if (saved)
            setenv("TMPDIR", saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The overload with an error code reports failure without throwing, so cleaning up cannot
        // end the test program.
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
    }

    // Uses lstat, so a link reports its own mode and not its target's. The mask keeps the sticky
    // and set-id bits, and 0 stands for a path that cannot be examined.
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // What a fresh process with this TMPDIR (nullopt: none) is given, asking
    // twice, and what it said on standard error.
    struct Pick {
        // True when both calls succeeded and gave the same path.
        bool ok = false;
        // The path from the first call, or "-" when it was refused, since a refusal leaves the
        // output unchanged.
        std::string out;
        std::string said;
    };
    // Forks because the notice is given once per process: a second case asked in the same process
    // would find it already spent. The child hands back the path in one file and its standard
    // error in another, and its exit code says how it went: 0 for two equal answers, 1 for a
    // refusal or a difference, 3 when its own set-up failed.
    Pick PickInChild(const std::optional<std::string>& tmpdir)
    {
        VFTest::TempDir scratch{"vf-tmpdir-child"};
        const std::string result = scratch.file("result");
        const std::string said = scratch.file("said");
        const pid_t child = fork();
        if (child == 0) {
            const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // From here on whatever the child writes to standard error lands in the file, the
            // notice included.
            if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
            if (tmpdir) {
                setenv("TMPDIR", tmpdir->c_str(), 1);
            } else {
                unsetenv("TMPDIR");
            }
            std::string first = "-";
            std::string second = "-";
            const bool ok = UserTemporaryDirectory(first) && UserTemporaryDirectory(second) && first == second;
            // _exit skips destructors and exit handlers. A normal exit would run the test
            // program's own handlers a second time in the child.
            _exit(VFTest::WriteFile(result, first) ? (ok ? 0 : 1) : 3);
        }
        int status = 0;
        Pick pick;
        // Codes above 1 mean that the child could not do its work, so they are reported as a
        // broken test and not as an answer.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            ADD_FAILURE() << "the child did not run";
            return pick;
        }
        pick.ok = WEXITSTATUS(status) == 0;
        pick.out = VFTest::ReadText(result);
        pick.said = VFTest::ReadText(said);
        return pick;
    }

    // Holds no value when TMPDIR was not set, which TearDown turns back into an unset variable.
    std::optional<std::string> saved;
    const std::string fallback = "/tmp/velmora-" + std::to_string(geteuid());
};

// Runs a table of TMPDIR values, each in a fresh child, and compares the chosen folder, whether
// the fallback was made and the exact text on standard error. A mode of 0755 is accepted for
// TMPDIR itself, as others may read but not write there, while the next test shows the fallback
// refused with that same mode. An empty TMPDIR counts as unset and gives no notice.
TEST_F(UserTemporaryDirectoryTest, TmpdirIsUsedOnlyWhenItAndEveryFolderAboveItAreSafe)
{
    VFTest::TempDir temp{"vf-tmpdir"};
    const std::string dir = temp.file("mine");
    // A folder `name` in the test's folder with this owner and mode, holding
    // the user's own private folder "mine".
    auto below = [&](const std::string& name, uid_t owner, mode_t mode) {
        const std::string above = temp.file(name);
        fs::create_directory(above);
        fs::create_directory(above + "/mine");
        // The inner folder is acceptable in itself, so the outcome of such a case depends on the
        // folder above it alone.
        chmod((above + "/mine").c_str(), 0700);
        chown(above.c_str(), owner, owner);
        // The mode is set by chmod after creation, because the mode given at creation is cut by
        // the umask and would not reach 0777 or 01777.
        chmod(above.c_str(), mode);
        return above + "/mine";
    };
    auto own = [&](mode_t mode) {
        fs::create_directory(dir);
        chmod(dir.c_str(), mode);
        return dir;
    };
    struct Case {
        const char* what;
        // A function and not a ready string, because the folders have to be built after the
        // cleaning that starts each round.
        std::function<std::optional<std::string>()> make; // the TMPDIR value
        std::function<std::string()> used;                // empty: the fallback
        std::function<std::string()> said;                // after "TMPDIR <value> is not used: "
    };
    const std::string nobody = "nobody (uid 65534)";
    const Case cases[] = {
        {"own private folder", [&] { return own(0700); }, [&] { return dir; }, {}},
        {"trailing slashes", [&] { return own(0700) + "//"; }, [&] { return dir; }, {}},
        {"readable by others", [&] { return own(0755); }, [&] { return dir; }, {}},
        {"writable by the group",
         [&] { return own(0775); },
         {},
         [&] { return dir + " is open to others (mode 0775): remove it or make it private (chmod 700 " + dir + ")"; }},
        {"world-writable and sticky",
         [&] { return own(01777); },
         {},
         [&] { return dir + " is open to others (mode 1777): remove it or make it private (chmod 700 " + dir + ")"; }},
        {"another owner",
         [&] {
             own(0700);
             chown(dir.c_str(), kNobody, kNobody);
             return dir;
         },
         {},
         [&] { return dir + " belongs to " + nobody + ": ask that user or an administrator to remove it"; }},
        {"a link to an own folder",
         [&] {
             // The target would pass every check by itself, so a refusal shows that the link is
             // noticed and not followed.
             fs::create_directory(dir + ".real");
             chmod((dir + ".real").c_str(), 0700);
             fs::create_directory_symlink(dir + ".real", dir);
             return dir;
         },
         {},
         [&] { return dir + " is a link, not a folder: remove it"; }},
        {"a relative path",
         [&] { return std::string("relative/tmp"); },
         {},
         [&] { return std::string("not an absolute path"); }},
        {"a name \"..\" on the way",
         [&] { return own(0700) + "/../mine"; },
         {},
         [&] { return std::string("not an absolute path of plain names"); }},
        {"missing", [&] { return dir + "/absent"; }, {}, [&] { return dir + ": No such file or directory"; }},
        {"a file",
         [&] {
             VFTest::WriteFile(dir, "x");
             return dir;
         },
         {},
         [&] { return dir + " is a file, not a folder: remove it"; }},
        {"empty", [&] { return std::string(); }, {}, {}},
        {"not set", [&] { return std::nullopt; }, {}, {}},
        // The folders above it.
        {"below another user's folder open to all",
         [&] { return below("theirs", kNobody, 0777); },
         {},
         [&] { return temp.file("theirs") + " belongs to " + nobody; }},
        {"below another user's closed folder",
         [&] { return below("theirs", kNobody, 0755); },
         {},
         [&] { return temp.file("theirs") + " belongs to " + nobody; }},
        {"below another user's sticky folder",
         [&] { return below("theirs", kNobody, 01777); },
         {},
         [&] { return temp.file("theirs") + " belongs to " + nobody; }},
        {"below root's folder open to all",
         [&] { return below("open", 0, 0777); },
         {},
         [&] { return temp.file("open") + " is writable by others (mode 0777, owner root (uid 0))"; }},
        {"below root's folder open to its group",
         [&] { return below("open", 0, 0775); },
         {},
         [&] { return temp.file("open") + " is writable by others (mode 0775, owner root (uid 0))"; }},
        {"below root's sticky folder, as /tmp",
         [&] { return below("sticky", 0, 01777); },
         [&] { return temp.file("sticky") + "/mine"; },
         {}},
        {"below a link of root's to a private folder",
         [&] {
             // The returned path is not needed, only the folders. The link "way" then leads to
             // "real", and "way/mine" names a folder that would be accepted through its direct
             // path; the link on the way is what rules it out, even though root owns it.
             below("real", 0, 0700);
             fs::create_directory_symlink(temp.file("real"), temp.file("way"));
             return temp.file("way") + "/mine";
         },
         {},
         [&] { return temp.file("way") + " is a link of root (uid 0)"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Every name that a case can create must be in this list, or its leftovers would reach the
        // next round. Removing a link this way leaves its target alone.
        for (const char* name : {"mine", "mine.real", "theirs", "open", "sticky", "real", "way"}) {
            fs::remove_all(temp.file(name), ignored);
        }
        fs::remove_all(fallback, ignored);
        // Must run before used and said: it creates the folders that the child is going to look
        // at.
        const std::optional<std::string> value = c.make();
        const Pick pick = PickInChild(value);
        ASSERT_TRUE(pick.ok) << pick.said;
        EXPECT_EQ(pick.out, c.used ? c.used() : fallback);
        // The fallback must not be created when TMPDIR is accepted, so its existence is the exact
        // opposite of a used TMPDIR.
        EXPECT_EQ(fs::exists(fallback), !c.used);
        // Said once, in one line, only when a TMPDIR that is set is passed over.
        const std::string said = c.said ? "platform_tmpdir_test: TMPDIR " + *value + " is not used: " + c.said() +
                                              "; the temporary folder is " + fallback + "\n"
                                        : "";
        // Comparing the whole text also proves that the child's second call added nothing. The
        // value is only dereferenced for cases that expect a notice, and the unset one expects
        // none.
        EXPECT_EQ(pick.said, said);
    }
}

// First checks that a missing fallback is made with mode 0700 and then found again, next plants
// something unusable in its place and expects a refusal. It can run in this process because TMPDIR
// is unset, so no notice is involved.
TEST_F(UserTemporaryDirectoryTest, TheFallbackIsCreatedPrivateOrRefusedWithWhoseItIs)
{
    // With a mask of 0 nothing is cut from the mode asked for, so a creation that relied on the
    // umask for privacy would show here.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        fs::remove_all(fallback);
        const mode_t old = umask(mask);
        std::string out;
        const bool ok = UserTemporaryDirectory(out);
        // Put back before the assertion, which leaves the test at once when it fails.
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
        // A plain string is enough here, since both the fallback and the folder of temp are known
        // before the table is built.
        std::string why;
    };
    const Case cases[] = {
        {"a link to a private folder",
         [&] {
             // The target is made private and belongs to the user, which leaves the link itself as
             // the reason to refuse.
             fs::create_directory_symlink(temp.path(), fallback);
             chmod(temp.path().c_str(), 0700);
         },
         fallback + " is a link, not a folder: remove it"},
        {"another owner's folder",
         [&] {
             fs::create_directory(fallback);
             chmod(fallback.c_str(), 0700);
             chown(fallback.c_str(), kNobody, kNobody);
         },
         fallback + " belongs to nobody (uid 65534): ask that user or an administrator to remove it"},
        {"another owner's link",
         [&] {
             fs::create_directory_symlink(temp.path(), fallback);
             // lchown changes the owner of the link and leaves the folder behind it with its own,
             // so the line must name the link's owner.
             lchown(fallback.c_str(), kNobody, kNobody);
         },
         fallback + " is a link of nobody (uid 65534): ask that user or an administrator to remove it"},
        {"open to others",
         [&] {
             fs::create_directory(fallback);
             // Nobody else could write here, but the fallback has to be closed to reading and
             // entering as well.
             chmod(fallback.c_str(), 0755);
         },
         fallback + " is open to others (mode 0755): remove it or make it private (chmod 700 " + fallback + ")"},
        {"writable by all",
         [&] {
             fs::create_directory(fallback);
             chmod(fallback.c_str(), 01777);
         },
         fallback + " is open to others (mode 1777): remove it or make it private (chmod 700 " + fallback + ")"},
        {"a file", [&] { VFTest::WriteFile(fallback, "x"); }, fallback + " is a file, not a folder: remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
        c.plant();
        out = "unchanged";
        std::string why;
        // Cleared in each round so that the value checked below was set by this call and is not
        // left from an earlier case.
        errno = 0;
        EXPECT_FALSE(UserTemporaryDirectory(out, &why));
        EXPECT_NE(errno, 0);
        EXPECT_EQ(out, "unchanged");
        EXPECT_EQ(why, c.why);
        // What was planted stays as it was.
        EXPECT_TRUE(fs::exists(fs::symlink_status(fallback)));
    }
}

} // namespace
