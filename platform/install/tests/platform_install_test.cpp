// Package installation: dpkg's command lines, the back end "auto" chooses,
// real packages installed into private roots (one dpkg at a time, a fixed
// PATH, dpkg's own status for a broken package or a held lock), the scripted
// back end, and the root helper run directly as root and behind the pkexec
// back end (a launcher standing in for pkexec), with its polkit action.
// Runs as root in the sandbox runner (private /tmp for "/tmp/Download").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/config/Config.h"
#include "platform/install/Install.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The same number stands as text in the PKEXEC_UID settings further down; the helper takes its
// user from that variable, so the two have to change together.
constexpr uid_t kUser = 4242; // the user the helper installs for

// A failed ASSERT leaves just this function, not the calling test, so a caller that depends on the
// package has to notice its absence itself. The fixture below does so through the chown that
// follows the build.
void BuildPackage(const std::string& name, const std::string& out)
{
    const VFTest::RunResult run =
        VFTest::Run({"/usr/bin/python3", VF_COMPONENTS_SCRIPT, "package", name, out}, {.mergeErrors = true});
    ASSERT_EQ(run.status, 0) << run.out;
}

// "package version" lines of dpkg-query under `root`.
std::string Installed(const std::string& root)
{
    // The exit status is dropped, so an empty string can mean that no package is listed or that
    // the query failed. --admindir points the query at the private root's database, not the
    // machine's. ${Status} expands to three words, as in "install ok installed".
    return VFTest::Run(
               {"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f", "${Package} ${Version} ${Status}\n"})
        .out;
}

// Gives each test a fresh, empty system root in a temporary folder. The root is a setting of the
// whole process, so tests built on this fixture cannot run side by side in one process.
class SystemRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        root = dir.file("root");
        fs::create_directories(root);
        ASSERT_TRUE(vf::paths::SetSystemRoot(root));
    }
    void TearDown() override
    {
        // The root, the script and the helper belong to the process and would outlive this
        // fixture. googletest calls TearDown after a failed assertion or a skip too, so the next
        // test starts from the defaults either way.
        vf::paths::SetSystemRoot("/");
        vf::install::SetTestScriptForTesting({});
        vf::install::SetHelperForTesting("", "");
    }
    VFTest::TempDir dir{"install-test"};
    std::string root;
};

} // namespace

TEST(InstallCommand, DpkgArgumentVectors)
{
    struct Case {
        std::string root;
        Strings argv;
    };
    // "/" and "" both mean the machine itself and give the plain command. Another root also needs
    // its own --log, because --root moves the installation and the database but not the log file.
    // The space in the file name shows that the path travels as one argument, with no shell to
    // split it.
    const std::vector<Case> cases = {
        {"/", {"/usr/bin/dpkg", "--install", "/tmp/Download/a b.pkg"}},
        {"", {"/usr/bin/dpkg", "--install", "/tmp/Download/a b.pkg"}},
        {"/srv/root",
         {"/usr/bin/dpkg", "--root=/srv/root", "--log=/srv/root/var/log/dpkg.log", "--force-not-root", "--install",
          "/tmp/Download/a b.pkg"}},
    };
    for (const Case& c : cases) {
        const Strings argv = vf::install::DpkgCommand(c.root, "/tmp/Download/a b.pkg");
        EXPECT_EQ(argv, c.argv) << c.root;
        // That option would run a package's maintainer scripts without a chroot, so a script meant
        // for the private root would act on the running system.
        for (const std::string& a : argv) EXPECT_NE(a, "--force-script-chrootless");
    }
}

TEST_F(SystemRoot, AutoChoosesTheSandboxUnderAnotherRootElseByUser)
{
    // The fixture has already set a private root, and that decides "auto" before the user is
    // looked at. A back end asked for by name, as on the next line, is kept whatever the root.
    EXPECT_EQ(vf::install::ResolveBackend("auto"), "sandbox");
    EXPECT_EQ(vf::install::ResolveBackend("pkexec"), "pkexec");
    ASSERT_TRUE(vf::paths::SetSystemRoot("/"));
    EXPECT_EQ(vf::install::ResolveBackend("auto"), ::geteuid() == 0 ? "direct" : "pkexec");
    std::string error;
    // With the root back at "/", the sandbox has no private folder to install into, so Create
    // returns null and gives the reason. An unknown name fails the same way with a different text.
    EXPECT_EQ(vf::install::Create("sandbox", &error), nullptr);
    EXPECT_NE(error.find("system root"), std::string::npos) << error;
    EXPECT_EQ(vf::install::Create("installer", &error), nullptr);
    EXPECT_NE(error.find("unknown"), std::string::npos) << error;
}

TEST_F(SystemRoot, SandboxInstallsIntoTheRootWithItsOwnDatabase)
{
    BuildPackage("Scrivane", dir.file("Scrivane.pkg"));
    VFTest::WriteFile(dir.file("broken.pkg"), std::string("not a package\n"));
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("auto");
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->name(), "sandbox");
    // Nothing installs before the right was asked for.
    EXPECT_EQ(installer->install(dir.file("Scrivane.pkg")), vf::install::kCannotStart);
    ASSERT_TRUE(installer->authorize());
    // The root was an empty folder until authorize() laid out what dpkg expects to find in its
    // database, along with the folder for the log.
    for (const char* made : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers",
                             "/var/lib/dpkg/status", "/var/log"}) {
        EXPECT_TRUE(fs::exists(root + made)) << made;
    }
    // dpkg finds ldconfig through its own PATH, whatever ours says.
    const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    // The status is kept in a variable and checked after PATH is restored. Installed() starts
    // dpkg-query by its bare name and would not find it while PATH points nowhere.
    const int status = installer->install(dir.file("Scrivane.pkg"));
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Installed(root), "velmora-scrivane 1.10 install ok installed\n");
    EXPECT_TRUE(fs::is_regular_file(root + "/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist"));
    EXPECT_NE(VFTest::ReadText(root + "/var/log/dpkg.log").find("velmora-scrivane"), std::string::npos);
    // dpkg's own status for a file that is no package.
    EXPECT_EQ(installer->install(dir.file("broken.pkg")), 1);
}

TEST_F(SystemRoot, InstallationsRunOneAtATimeAndAHeldDatabaseGivesDpkgsStatus)
{
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("sandbox");
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(installer->authorize());
    const Strings names = {"Printer Driver", "Quorrel", "ICDM", "Uninstaller"};
    for (const std::string& name : names) BuildPackage(name, dir.file(name + ".pkg"));
    // -9 marks a slot that no thread has filled, so an installation that never reported cannot
    // pass for a success.
    std::vector<int> statuses(names.size(), -9);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread writes its own element of a vector that no longer grows, so no lock is
        // needed; the joins below come before the statuses are read.
        threads.emplace_back([&, i] { statuses[i] = installer->install(dir.file(names[i] + ".pkg")); });
    }
    for (std::thread& t : threads) t.join();
    // Four installations start together on one database. Without a queue in the installer, a dpkg
    // that met another's lock would end with 2 instead of 0.
    EXPECT_EQ(statuses, std::vector<int>(names.size(), 0));
    // dpkg-query lists packages by name, so this text does not depend on which thread's
    // installation finished first.
    EXPECT_EQ(Installed(root),
              "velmora-icdm 1.02 install ok installed\nvelmora-printer-driver 3.10 install ok installed\n"
              "velmora-quorrel 1.02 install ok installed\nvelmora-uninstaller 1.0 install ok installed\n");

    // Another dpkg holds the database: this one exits 2 on the lock.
    BuildPackage("Scrivane", dir.file("Scrivane.pkg"));
    const int lock = ::open((root + "/var/lib/dpkg/lock-frontend").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(lock, 0);
    struct flock hold {};
    // The zeroed start and length, counted from SEEK_SET, make the lock cover the whole file.
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_SETLK, &hold), 0);
    // A lock made with fcntl belongs to the process, and this one conflicts because dpkg runs as a
    // child process of its own. Closing the descriptor afterwards gives the lock up.
    EXPECT_EQ(installer->install(dir.file("Scrivane.pkg")), 2);
    ::close(lock);
}

TEST_F(SystemRoot, TheScriptedBackEndFollowsItsEnvironment)
{
    const std::string record = dir.file("record.txt");
    ::setenv("VF_INSTALL_TEST_STATUS", "0,3,x", 1);
    ::setenv("VF_INSTALL_TEST_RECORD", record.c_str(), 1);
    // The variables are set before the back end is created, and the one for refusal further down
    // before a second one is. An installer made earlier is not expected to follow later changes.
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("test");
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(installer->authorize());
    std::vector<int> statuses;
    for (const char* path :
         {"/tmp/Download/a.pkg", "/tmp/Download/b.pkg", "/tmp/Download/c.pkg", "/tmp/Download/d.pkg"}) {
        statuses.push_back(installer->install(path));
    }
    // The list "0,3,x" is used up one entry per installation: 0, then 3, then "x", which is no
    // number and gives kCannotStart. The fourth call finds the list empty and succeeds with 0. All
    // four paths are recorded, including the one that could not start.
    EXPECT_EQ(statuses, (std::vector<int>{0, 3, vf::install::kCannotStart, 0}));
    EXPECT_EQ(VFTest::ReadText(record),
              "/tmp/Download/a.pkg\n/tmp/Download/b.pkg\n/tmp/Download/c.pkg\n/tmp/Download/d.pkg\n");

    ::setenv("VF_INSTALL_TEST_AUTHORIZE", "refuse", 1);
    std::unique_ptr<vf::install::Installer> refused = vf::install::Create("test");
    std::string why;
    EXPECT_FALSE(refused->authorize(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(refused->authorize()); // the first answer stands
    EXPECT_EQ(refused->install("/tmp/Download/a.pkg"), vf::install::kCannotStart);
    // The environment belongs to the process, so these settings would otherwise reach the tests
    // that run after this one.
    for (const char* name : {"VF_INSTALL_TEST_STATUS", "VF_INSTALL_TEST_RECORD", "VF_INSTALL_TEST_AUTHORIZE"}) {
        ::unsetenv(name);
    }
}

// ---------------------------------------------------------------- the root helper

namespace {

// Adds the user's side to the private root: a download folder and a valid package, both owned by
// kUser. The folder's path is fixed, not temporary, so the suite needs a /tmp to itself.
class Helper : public SystemRoot {
protected:
    void SetUp() override
    {
        SystemRoot::SetUp();
        // The skip returns from SetUp before anything under /tmp is touched, and the test body is
        // not run. Without root the chown calls below could not hand files to another user.
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
        // Mode 0700 and the user's ownership are what the helper demands of this folder. mkdir
        // also fails if the removal above left something behind, so the test does not start on old
        // contents.
        ASSERT_EQ(::mkdir(kDownload, 0700), 0);
        ASSERT_EQ(::chown(kDownload, kUser, kUser), 0);
        BuildPackage("Scrivane", good);
        ASSERT_EQ(::chown(good.c_str(), kUser, kUser), 0);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
        ::unlink("/tmp/elsewhere.pkg");
        // The base class comes last, mirroring SetUp, where it came first.
        SystemRoot::TearDown();
    }

    // Runs the helper with `paths` on its input: its exit and output lines.
    vf::process::Exit runHelper(const Strings& paths, const Strings& environment = {"PKEXEC_UID=4242"},
                                const Strings& prefix = {})
    {
        std::string input;
        // Each path ends with a NUL byte, the one byte a path cannot hold, while a line break can
        // be part of a name. The paths "a" and "b" become the four bytes a, NUL, b, NUL.
        for (const std::string& p : paths) input += p + '\0';
        // The prefix goes in front so that a program such as setpriv can change the identity and
        // then start the helper with the same arguments.
        Strings argv = prefix;
        argv.insert(argv.end(), {VF_INSTALL_HELPER, "--root", root});
        vf::process::Options options;
        options.environment = environment;
        options.input = input;
        options.captureOutput = true;
        options.captureErrors = true;
        vf::process::Exit exit;
        int error = 0;
        // This function returns a value, so a fatal ASSERT is not possible here. When the helper
        // cannot be run, the test is marked as failed and the caller gets whatever the exit then
        // holds.
        EXPECT_TRUE(vf::process::Run(argv, options, exit, error, std::chrono::seconds(60))) << error;
        return exit;
    }

    // A file owned by the user (or `owner`) with the good package's bytes.
    void userFile(const std::string& path, uid_t owner = kUser)
    {
        // The test runs as root, so the copy starts out as root's and needs the chown that
        // follows. Overwriting lets a test reuse a path.
        fs::copy_file(good, path, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }

    static constexpr const char* kDownload = "/tmp/Download";
    std::string good = std::string(kDownload) + "/Scrivane.pkg";
};

} // namespace

TEST_F(Helper, InstallsOnlyTheUsersRegularFilesInItsDownloadFolder)
{
    const std::string folder = std::string(kDownload) + "/Scrivane";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    userFile(folder + "/Inner.pkg");
    ASSERT_EQ(::symlink(good.c_str(), (std::string(kDownload) + "/link.pkg").c_str()), 0);
    // lchown changes the link itself and not the package it points to. The link is then the user's
    // own, which leaves being a link as the reason for its refusal.
    ASSERT_EQ(::lchown((std::string(kDownload) + "/link.pkg").c_str(), kUser, kUser), 0);
    userFile(std::string(kDownload) + "/root-owned.pkg", 0);
    ASSERT_EQ(::mkdir((std::string(kDownload) + "/Folder.pkg").c_str(), 0755), 0);
    ASSERT_EQ(::chown((std::string(kDownload) + "/Folder.pkg").c_str(), kUser, kUser), 0);
    // This file has the right owner and valid contents; its place outside the download folder is
    // the one thing wrong with it.
    userFile("/tmp/elsewhere.pkg");
    // The file has to belong to the user like the good one. Otherwise it would be refused for its
    // owner and dpkg would never get to answer 1.
    VFTest::WriteFile(std::string(kDownload) + "/broken.pkg", std::string("no package\n"));
    ASSERT_EQ(::chown((std::string(kDownload) + "/broken.pkg").c_str(), kUser, kUser), 0);

    struct Case {
        std::string path;
        std::string answer; // the whole line
    };
    const std::string d = kDownload;
    // All paths go to a single helper, so a refusal must not disturb the answers after it. The
    // second package is the first one again and simply reinstalls. The last path has 14 + 5000 =
    // 5014 bytes, over the limit of 4096; its refusal shows the first 1024, which are the 14 of
    // "/tmp/Download/" and 1010 times x, followed by three dots.
    const std::vector<Case> cases = {
        {good, "0"},
        {folder + "/Inner.pkg", "0"},
        {d + "/link.pkg", "refused: /tmp/Download/link.pkg: a link"},
        {d + "/root-owned.pkg", "refused: /tmp/Download/root-owned.pkg: not the user's file"},
        {d + "/Folder.pkg", "refused: /tmp/Download/Folder.pkg: not a regular file"},
        {"/tmp/elsewhere.pkg", "refused: /tmp/elsewhere.pkg: not in /tmp/Download"},
        {d + "/../elsewhere.pkg", "refused: /tmp/Download/../elsewhere.pkg: not a plain path inside /tmp/Download"},
        {d + "/missing.pkg", "refused: /tmp/Download/missing.pkg: No such file or directory"},
        {d + "/broken.pkg", "1"},
        // A path that would make the next answer "0" and shift every later
        // one; each answer stays on its own line, the path escaped.
        {d + "/a\n0\nb.deb", "refused: /tmp/Download/a\\n0\\nb.deb: holds a line break or another control character"},
        {d + "/missing.pkg", "refused: /tmp/Download/missing.pkg: No such file or directory"},
        {d + "/tab\tcr\rescape\x1b\x7f\\.pkg",
         "refused: /tmp/Download/tab\\tcr\\rescape\\x1b\\x7f\\\\.pkg: holds a line break or another control "
         "character"},
        {d + "/" + std::string(5000, 'x'),
         "refused: /tmp/Download/" + std::string(1024 - 14, 'x') + "...: longer than 4096 bytes"},
    };
    Strings paths;
    for (const Case& c : cases) paths.push_back(c.path);
    const vf::process::Exit exit = runHelper(paths);
    ASSERT_TRUE(exit.exited);
    // Refused paths and a failing dpkg are answers to single packages; the helper's own run still
    // counts as a success.
    EXPECT_EQ(exit.status, 0) << exit.errors;
    std::vector<std::string> lines;
    // Splits at line breaks without adding an empty line at the end. For "READY\n0\n" the starts
    // are 0 and 6, and the next one, 8, equals the size and ends the loop. A last line without a
    // break is kept whole, since substr stops at the end of the text.
    for (size_t from = 0; from < exit.output.size();) {
        const size_t end = exit.output.find('\n', from);
        lines.push_back(exit.output.substr(from, end - from));
        from = end == std::string::npos ? exit.output.size() : end + 1;
    }
    // One line more than there are paths, for "READY". A path whose line breaks got through
    // unescaped would raise this count.
    ASSERT_EQ(lines.size(), cases.size() + 1) << exit.output;
    EXPECT_EQ(lines[0], "READY");
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i + 1], cases[i].answer) << cases[i].path;
    EXPECT_EQ(Installed(root), "velmora-scrivane 1.10 install ok installed\n");
    // The copies it installed from are gone; the user's files are untouched.
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        // rfind with position 0 looks at the start of the name alone: it gives 0 when the name
        // begins with the prefix and npos otherwise.
        EXPECT_EQ(entry.path().filename().string().rfind("vf-install-", 0), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(fs::is_regular_file(good));
}

TEST_F(Helper, RefusesEverythingWhenTheDownloadFolderIsNotTheUsersPrivateOne)
{
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // Each change spoils one property and leaves the others as the helper wants them. In the last
    // case the real folder keeps its owner and mode under another name, so the link in its place
    // is what gets refused.
    const std::vector<Case> cases = {
        {"open to others", [] { ::chmod(kDownload, 0755); }},
        {"another owner", [] { ::chown(kDownload, 0, 0); }},
        {"a link",
         [] {
             fs::rename(kDownload, "/tmp/RealDownload");
             fs::create_directory_symlink("/tmp/RealDownload", kDownload);
         }},
    };
    for (const Case& c : cases) {
        c.change();
        const vf::process::Exit exit = runHelper({good});
        // "READY" still comes first: the folder is judged when a path arrives, not when the helper
        // starts, and the refusal is the answer to that path.
        EXPECT_EQ(exit.output.rfind("READY\nrefused: /tmp/Download", 0), 0) << c.what << ": " << exit.output;
        std::error_code ignored;
        // In the link case this removes the link. In the others the folder still holds the
        // package, so the call fails quietly and remove_all below does the work. The folder and
        // the package are then built anew, so that no case inherits the damage of the one before.
        fs::remove(kDownload, ignored);
        fs::remove_all("/tmp/RealDownload", ignored);
        fs::remove_all(kDownload, ignored);
        ASSERT_EQ(::mkdir(kDownload, 0700), 0);
        ASSERT_EQ(::chown(kDownload, kUser, kUser), 0);
        BuildPackage("Scrivane", good);
        ASSERT_EQ(::chown(good.c_str(), kUser, kUser), 0);
    }
    EXPECT_EQ(Installed(root), "");
}

TEST_F(Helper, SaysNothingWithoutRootOrACaller)
{
    // Without PKEXEC_UID the helper does not know whose files it may install, so it ends with
    // status 1 and does not even say "READY".
    const vf::process::Exit noCaller = runHelper({good}, {}, {});
    EXPECT_EQ(noCaller.output, "");
    EXPECT_EQ(noCaller.status, 1);
    // Here the variable is set but the process is not root: naming a caller does not make up for
    // the missing privilege.
    const vf::process::Exit notRoot =
        runHelper({good}, {"PKEXEC_UID=4242"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(notRoot.output, "");
    EXPECT_EQ(notRoot.status, 1) << notRoot.errors;
}

TEST_F(Helper, TakesOnlyAPrivateRootThatOnlyRootCanChange)
{
    // Anything another user could change (or the machine's own root) is
    // refused before "READY", with the reason on standard error.
    const auto folder = [&](const std::string& name, uid_t owner, mode_t mode) {
        // The mode is set by a separate chmod because the umask would trim the one given at
        // creation; 0777 could otherwise turn into 0755. Parents have to be made before their
        // inner folders, as "users" is before "users/inner".
        const std::string path = dir.file(name);
        fs::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string users = folder("users", kUser, 0755);
    const std::string open = folder("open", 0, 0777);
    const std::string sticky = folder("sticky", 0, 01777);
    // Root owns this folder, but the user owns its parent and could rename it away and put another
    // in its place. The refusal therefore names the parent.
    const std::string underUsers = folder("users/inner", 0, 0755);
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
    // The accepted roots come first. In a sticky folder others cannot rename or delete what root
    // owns, so a root inside one is taken. The sticky folder itself is refused, since others can
    // still create entries in it. A path with ".." is refused for its text, even where it leads
    // back to the accepted root.
    const struct {
        std::string root;
        std::string why; // empty: taken
    } cases[] = {
        {root, ""},
        {root + "/", ""},
        {folder("sticky/inner", 0, 0755), ""}, // a sticky folder on the way is no way in
        {"/", "it is the running system's own root"},
        {"/.", "it is the running system's own root"},
        {"relative", "not an absolute path"},
        {"", "not an absolute path"},
        {root + "/../root", "it holds \"..\""},
        {users, users + " is not owned by root"},
        {underUsers, users + " is not owned by root"},
        {open, open + " is writable by others than root"},
        {sticky, sticky + " is writable by others than root"},
        {link, link + ": not a folder, or a link"},
        {dir.file("missing"), dir.file("missing") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        vf::process::Options options;
        options.environment = {"PKEXEC_UID=4242"};
        options.captureOutput = true;
        options.captureErrors = true;
        vf::process::Exit exit;
        int error = 0;
        // No paths are sent here: an accepted root gives "READY" alone, and the helper ends with
        // status 0 when it finds no more input.
        ASSERT_TRUE(vf::process::Run({VF_INSTALL_HELPER, "--root", c.root}, options, exit, error)) << error;
        if (c.why.empty()) {
            EXPECT_EQ(exit.output, "READY\n") << c.root << ": " << exit.errors;
            EXPECT_EQ(exit.status, 0) << c.root;
        } else {
            EXPECT_EQ(exit.output, "") << c.root;
            EXPECT_EQ(exit.status, 1) << c.root;
            EXPECT_EQ(exit.errors, "vf-install-helper: the system root " + c.root + " is refused: " + c.why +
                                       "; nothing is installed\n");
        }
    }
}

TEST_F(Helper, ThePkexecBackEndTalksToOneHelper)
{
    // env stands in for pkexec: it runs the helper as root with PKEXEC_UID.
    ::setenv("PKEXEC_UID", "4242", 1);
    // The second argument is the launcher put in front of the helper. It is set before Create so
    // that the installer about to be made starts this pair.
    vf::install::SetHelperForTesting(VF_INSTALL_HELPER, "/usr/bin/env");
    {
        // The inner block destroys the installer, and with it the conversation with its helper,
        // before PKEXEC_UID is removed and other launchers are tried.
        std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
        ASSERT_NE(installer, nullptr);
        ASSERT_TRUE(installer->authorize());
        EXPECT_EQ(installer->install(good), 0);
        // A refusal concerns this one path and leaves the helper running, so the installation on
        // the next line still succeeds without a new authorize().
        EXPECT_EQ(installer->install("/tmp/elsewhere.pkg"), vf::install::kRefused);
        EXPECT_EQ(installer->install(good), 0); // again: reinstalled
    }
    ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(Installed(root), "velmora-scrivane 1.10 install ok installed\n");

    // Endings before READY, each with its own reason (the real pkexec's
    // are tested against it in platform_install_pkexec_test), which later
    // installations repeat.
    struct Ending {
        std::string script;
        std::string reason;
    };
    // The reason is chosen from how the launcher ended and what it wrote. Status 126 with "Request
    // dismissed" means the dialog was closed, 127 that the helper could not be started, and
    // another status or a signal is reported as it is. Text on standard error is quoted in the
    // reason; "exit 127" writes none, so nothing is quoted there.
    const std::vector<Ending> endings = {
        {"echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
         "the administrator's authentication was dismissed (\"Error executing command as another user: Request "
         "dismissed\"); nothing was installed: start the installation again and authenticate when asked"},
        {"exit 127", "pkexec could not start the installation helper; nothing was installed"},
        {"echo 'vf-install-helper: the system root /x is refused' >&2; exit 1",
         "the installation helper ended with status 1 before it was ready (\"vf-install-helper: the system root /x is "
         "refused\"); nothing was installed"},
        {"kill -9 $$", "the installation helper was killed (signal 9) before it was ready; nothing was installed"},
    };
    for (const Ending& e : endings) {
        const std::string launcher = dir.file("launcher");
        // The script ignores its arguments, among them the helper's path, so the helper does not
        // run and the launcher's own ending is all the installer sees.
        VFTest::WriteFile(launcher, "#!/bin/sh\n" + e.script + "\n");
        ::chmod(launcher.c_str(), 0755);
        vf::install::SetHelperForTesting(VF_INSTALL_HELPER, launcher);
        std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
        std::string why, again;
        EXPECT_FALSE(installer->authorize(&why));
        EXPECT_EQ(why, e.reason);
        // The refused right also settles the installation: the call gives kCannotStart with the
        // reason authorize() gave, word for word.
        EXPECT_EQ(installer->install(good, &again), vf::install::kCannotStart);
        EXPECT_EQ(again, e.reason);
    }

    // A helper that goes away takes the right with it.
    const std::string dying = dir.file("dying");
    // This helper says "READY" and leaves at once, so authorize() succeeds and the loss shows at
    // the first installation.
    VFTest::WriteFile(dying, std::string("#!/bin/sh\necho READY\nexit 0\n"));
    ::chmod(dying.c_str(), 0755);
    vf::install::SetHelperForTesting(dying, "/usr/bin/env");
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
    ASSERT_TRUE(installer->authorize());
    std::string why;
    // A status of 0 from the helper does not count as a success here, because no answer for the
    // package arrived. The package's state is unknown, which is why the message warns that it may
    // be half-installed.
    EXPECT_EQ(installer->install(good, &why), vf::install::kCannotStart);
    EXPECT_EQ(why, "the installation helper was lost while installing \"" + good +
                       "\" (it ended with status 0); that package may be left half-installed and nothing more is "
                       "installed: run the installation again");
    EXPECT_EQ(installer->install(good), vf::install::kCannotStart);
}

TEST_F(Helper, ThePkexecBackEndNeverSendsAPathThatBreaksALine)
{
    // A helper that takes everything, records what it was sent and answers
    // "0" to each: only the plain paths reach it.
    const std::string record = dir.file("sent");
    const std::string taker = dir.file("taker");
    // The script cuts its input at NUL bytes, as the helper's input is framed. read1 returns what
    // has arrived instead of waiting for 4096 bytes, and each print is flushed. Without either,
    // the installer would wait for an answer while the script waited for more input.
    VFTest::WriteFile(taker, "#!/usr/bin/python3\nRECORD = '" + record + "'\n" + R"(import sys
print('READY', flush=True)
data = b''
with open(RECORD, 'wb') as out:
    while True:
        chunk = sys.stdin.buffer.read1(4096)
        if not chunk:
            break
        data += chunk
        while b'\0' in data:
            path, data = data.split(b'\0', 1)
            out.write(path + b'\n')
            out.flush()
            print('0', flush=True)
)");
    ::chmod(taker.c_str(), 0755);
    vf::install::SetHelperForTesting(taker, "/usr/bin/env");
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
    ASSERT_TRUE(installer->authorize());
    const std::string d = kDownload;
    // An empty reason for a refused path means its text is not compared. The long path has 14 +
    // 4096 = 4110 bytes and is over the limit. The accented letters are bytes above 0x7f, which
    // are not control characters, so that name is sent unchanged.
    const struct {
        std::string path;
        int status;
        std::string why;
    } cases[] = {
        {d + "/a\n0\nb.deb", vf::install::kRefused,
         "the path \"/tmp/Download/a\\n0\\nb.deb\" holds a line break or another control character; it is not "
         "installed"},
        {d + "/plain.pkg", 0, ""},
        {d + "/cr\r.pkg", vf::install::kRefused, ""},
        {d + "/tab\t.pkg", vf::install::kRefused, ""},
        {d + "/escape\x1b[2J.pkg", vf::install::kRefused, ""},
        {d + "/delete\x7f.pkg", vf::install::kRefused, ""},
        {d + "/" + std::string(4096, 'x'), vf::install::kRefused, ""},
        {d + "/r\xc3\xa9sum\xc3\xa9 notes.pkg", 0, ""},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(installer->install(c.path, &why), c.status) << vf::install::EscapedForLine(c.path);
        if (!c.why.empty()) {
            EXPECT_EQ(why, c.why);
        }
        // A reason is given exactly when the installation did not succeed, for every row,
        // including those whose wording is not compared.
        EXPECT_EQ(why.empty(), c.status == 0) << why;
    }
    installer.reset(); // the helper ends with its input
    EXPECT_EQ(VFTest::ReadText(record), d + "/plain.pkg\n" + d + "/r\xc3\xa9sum\xc3\xa9 notes.pkg\n");
}

TEST(InstallProtocol, AnswersAreReadWholeOrNotAtAll)
{
    // A status is a plain decimal number from 0 to 255, the range of an exit status. A sign, a
    // leading zero, a trailing space or a number too large for an integer makes the line no
    // answer, so it cannot pass for a success. A refusal needs text after "refused: ", which
    // becomes the reason.
    const struct {
        std::string line;
        int status;
        std::string why;
    } cases[] = {
        {"0", 0, ""},
        {"1", 1, ""},
        {"255", 255, ""},
        {"256", vf::install::kNoAnswer, ""},
        {"007", vf::install::kNoAnswer, ""},
        {"-1", vf::install::kNoAnswer, ""},
        {"1 ", vf::install::kNoAnswer, ""},
        {"", vf::install::kNoAnswer, ""},
        {"READY", vf::install::kNoAnswer, ""},
        {"99999999999999999999", vf::install::kNoAnswer, ""},
        {"refused: /tmp/Download/a.pkg: a link", vf::install::kRefused, "/tmp/Download/a.pkg: a link"},
        {"refused:", vf::install::kNoAnswer, ""},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(vf::install::ReadAnswer(c.line, why), c.status) << c.line;
        EXPECT_EQ(why, c.why) << c.line;
    }
}

TEST(InstallEscape, ControlCharactersAndBackslashesAreWrittenAsInC)
{
    // A backslash is doubled although it is no control character; without that, a name holding a
    // backslash and an n would look like an escaped line break. The length 8 keeps the text after
    // the NUL, where a plain literal would end at "nul". Bytes from 0x80 up pass unchanged, even
    // 0xff, which is not valid UTF-8.
    const struct {
        std::string text, escaped;
        bool control;
    } cases[] = {
        {"/tmp/Download/plain.pkg", "/tmp/Download/plain.pkg", false},
        {"a\nb", "a\\nb", true},
        {"a\rb\tc", "a\\rb\\tc", true},
        {std::string("nul\0byte", 8), "nul\\x00byte", true},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", true},
        {"back\\slash", "back\\\\slash", false},
        {"r\xc3\xa9sum\xc3\xa9 \xff", "r\xc3\xa9sum\xc3\xa9 \xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vf::install::EscapedForLine(c.text), c.escaped);
        // Reading the escaped form back has to give the original bytes, so no two different paths
        // can share one escaped line.
        EXPECT_EQ(vf::install::UnescapedFromLine(c.escaped), c.text) << c.escaped;
        EXPECT_EQ(vf::install::HoldsControlCharacter(c.text), c.control) << c.escaped;
    }
    // Escapes it never writes stay as they stand.
    EXPECT_EQ(vf::install::UnescapedFromLine("\\q\\x4\\xzz\\X41\\"), "\\q\\x4\\xzz\\X41\\");
    // Two hex digits of either case are read: 41 is 65, the letter A, and both 4a and 4A are 74,
    // the letter J. Reading thus accepts escapes for printable letters, which writing does not
    // produce.
    EXPECT_EQ(vf::install::UnescapedFromLine("\\x41\\x4a\\x4A"), "AJJ");
}

TEST(InstallPolicy, TheHelpersActionKeepsTheAdministratorsAnswer)
{
    // xmllint checks that the file is well-formed and with --noout prints nothing but errors,
    // which the merged output shows when the check fails.
    const VFTest::RunResult lint = VFTest::Run({"xmllint", "--noout", VF_POLICY_FILE}, {.mergeErrors = true});
    EXPECT_EQ(lint.status, 0) << lint.out;
    const std::string policy = VFTest::ReadText(VF_POLICY_FILE);
    // The policy is searched as text, so a change of spacing inside these elements fails the test
    // too. auth_admin_keep asks for an administrator and lets polkit remember the answer for a
    // short while.
    EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
    // pkexec finds the action by comparing this path with the program it is told to run. If it
    // differed from HelperPath(), pkexec would fall back to its general action and these settings
    // would not apply.
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + vf::install::HelperPath() +
                          "</annotate>"),
              std::string::npos);
}
