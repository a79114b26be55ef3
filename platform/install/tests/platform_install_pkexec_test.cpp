// The pkexec back end against the real /usr/bin/pkexec and polkitd: each
// suite runs in the sandbox runner with a system bus and polkit of its own
// and the polkit rules it names (VF_POLKIT_RULES), the helper bound at its
// installed path and its action beside the machine's. The installation
// layer runs as the ordinary user nobody (install_try); packages go into a
// private root only.
//
//   PkexecGranted    the rule allows the helper: packages installed by root,
//                    the user's files untouched, refusals told, a helper
//                    killed mid-package, no polkit at all.
//   PkexecRefused    the rule refuses it.
//   PkexecAskAdmin   the rule asks for an administrator: no agent runs, or
//                    the agent's user dismisses the dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/install/Install.h"
#include "platform/process/Process.h"
#include "testbed/support/VFProcesses.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kDownload = "/tmp/Download";
const Strings kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Installed(const std::string& root)
{
    return VFTest::Run({"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f",
                        "${Package} ${Version} ${db:Status-Abbrev}\n"})
        .out;
}

uid_t Owner(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Options that capture a program's output and errors.
vf::process::Options Captured()
{
    vf::process::Options options;
    options.captureOutput = true;
    options.captureErrors = true;
    return options;
}

// What install_try printed: its lines.
Strings Lines(const std::string& text)
{
    Strings out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A process named `name` whose ancestors include `ancestor`; 0 when none.
pid_t DescendantNamed(pid_t ancestor, const std::string& name)
{
    for (const pid_t pid : VFTest::ProcessIds()) {
        if (VFTest::NameOf(pid) == name && VFTest::IsBelow(pid, ancestor)) return pid;
    }
    return 0;
}

// Each suite runs under its own rules; a run under others would test
// nothing it claims.
class PkexecRoad : public ::testing::Test {
protected:
    explicit PkexecRoad(std::string rules) : m_rules(std::move(rules)) {}

    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "runs as root in the sandbox runner, the installer as nobody";
        ASSERT_EQ(Env("VF_POLKIT_RULES"), m_rules) << "this suite needs the polkit rules " << m_rules;
        ASSERT_FALSE(dir.path().empty());
        root = dir.file("root");
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_NE(root, "/"); // never the machine's own database
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
        ASSERT_EQ(::mkdir(kDownload, 0700), 0);
        ASSERT_EQ(::chown(kDownload, kNobody, kNobody), 0);
        good = std::string(kDownload) + "/Scrivane.pkg";
        const VFTest::RunResult made =
            VFTest::Run({"/usr/bin/python3", VF_COMPONENTS_SCRIPT, "package", "Scrivane", good}, {.mergeErrors = true});
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_EQ(::chown(good.c_str(), kNobody, kNobody), 0);
        goodBytes = VFTest::ReadText(good);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
    }

    // The command running install_try as nobody with `paths`; `wrap` goes in
    // front of it.
    Strings tryCommand(const Strings& paths, const Strings& wrap = {}) const
    {
        Strings argv = wrap;
        argv.insert(argv.end(), kAsNobody.begin(), kAsNobody.end());
        argv.insert(argv.end(), {VF_INSTALL_TRY, "--root", root});
        argv.insert(argv.end(), paths.begin(), paths.end());
        return argv;
    }

    // Runs that command to its end.
    vf::process::Exit tryAsNobody(const Strings& paths, const Strings& wrap = {})
    {
        vf::process::Exit exit;
        int error = 0;
        EXPECT_TRUE(vf::process::Run(tryCommand(paths, wrap), Captured(), exit, error, std::chrono::seconds(120)))
            << error;
        return exit;
    }

    VFTest::TempDir dir{"install-pkexec"};
    std::string root;
    std::string good;
    std::string goodBytes;

private:
    std::string m_rules;
};

class PkexecGranted : public PkexecRoad {
protected:
    PkexecGranted() : PkexecRoad("install-helper-granted.rules") {}
};
class PkexecRefused : public PkexecRoad {
protected:
    PkexecRefused() : PkexecRoad("install-helper-refused.rules") {}
};
class PkexecAskAdmin : public PkexecRoad {
protected:
    PkexecAskAdmin() : PkexecRoad("install-helper-ask-admin.rules") {}
};

} // namespace

TEST_F(PkexecGranted, RootInstallsTheUsersPackagesAndRefusesWhatIsNotPlainlyTheirs)
{
    // Another owner's file in the user's folder, a path that would shift the
    // helper's answers, then one that is missing: each refused on its own.
    const std::string foreign = std::string(kDownload) + "/Foreign.pkg";
    fs::copy_file(good, foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 0, 0), 0);
    const std::string shifting = std::string(kDownload) + "/a\n0\nb.deb";
    const std::string missing = std::string(kDownload) + "/missing.pkg";
    const vf::process::Exit exit = tryAsNobody({good, foreign, shifting, missing});
    ASSERT_TRUE(exit.exited) << exit.errors;
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 6u) << exit.output << exit.errors;
    EXPECT_EQ(lines[0], "backend pkexec"); // "auto" for an ordinary user
    EXPECT_EQ(lines[1], "authorize yes") << exit.errors;
    EXPECT_EQ(lines[2], "install 0");
    EXPECT_EQ(lines[3], "install -2: the installation helper refused /tmp/Download/Foreign.pkg: not the user's file");
    EXPECT_THAT(lines[4], StartsWith("install -2: the path \"/tmp/Download/a\\n0\\nb.deb\" holds a line break"));
    EXPECT_THAT(lines[5], StartsWith("install -2: the installation helper refused /tmp/Download/missing.pkg: "));

    EXPECT_EQ(Installed(root), "velmora-scrivane 1.10 ii \n");
    // Installed by root; the user's file as it was.
    EXPECT_EQ(Owner(root + "/var/lib/dpkg/status"), 0u);
    EXPECT_EQ(Owner(root + "/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist"), 0u);
    EXPECT_EQ(Owner(good), kNobody);
    EXPECT_EQ(VFTest::ReadText(good), goodBytes);
    // The helper's root-owned copies are gone.
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        EXPECT_EQ(entry.path().filename().string().rfind("vf-install-", 0), std::string::npos) << entry.path();
    }
}

TEST_F(PkexecGranted, AHelperKilledMidPackageTakesTheRightWithIt)
{
    // dpkg's log is a pipe nobody reads yet: dpkg waits on it, mid-package,
    // until the helper above it is killed.
    ASSERT_EQ(::mkdir((root + "/var").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/var/log").c_str(), 0755), 0);
    const std::string log = root + "/var/log/dpkg.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    vf::process::Child child;
    int error = 0;
    ASSERT_TRUE(vf::process::Start(tryCommand({good, good}), Captured(), child, error)) << error;
    pid_t dpkg = 0;
    for (int i = 0; i < 600 && dpkg == 0; ++i) { // 60 s
        dpkg = DescendantNamed(child.pid(), "dpkg");
        if (dpkg == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(dpkg, 0) << "dpkg never started";
    const pid_t helper = VFTest::ParentOf(dpkg);
    EXPECT_EQ(VFTest::NameOf(helper), "vf-install-help"); // the kernel keeps 15 characters
    const std::string status = VFTest::ReadText("/proc/" + std::to_string(helper) + "/status");
    EXPECT_NE(status.find("\nUid:\t0\t0\t0\t0\n"), std::string::npos) << status;
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    // dpkg goes with the helper (it runs as the first process of a PID
    // namespace of the helper's): nothing of it stays behind.
    EXPECT_TRUE(VFTest::WaitUntil([&] { return !VFTest::Running(dpkg); }, std::chrono::seconds(30)))
        << "dpkg outlived the helper";
    const vf::process::Exit exit = child.wait(std::chrono::seconds(60));
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 4u) << exit.output << exit.errors;
    EXPECT_EQ(lines[1], "authorize yes");
    const std::string lost = "install -1: the installation helper was lost while installing \"" + good +
                             "\" (it was killed (signal 9)); that package may be left half-installed";
    EXPECT_THAT(lines[2], StartsWith(lost));
    EXPECT_EQ(lines[3], lines[2]); // the right went with it: the next is not tried
    EXPECT_EQ(Installed(root).find(" ii "), std::string::npos);
}

TEST_F(PkexecGranted, WithoutPolkitOnTheBusNothingStarts)
{
    // A mount namespace of its own with an empty /run/dbus: no system bus.
    const vf::process::Exit exit = tryAsNobody({good}, {"unshare", "--mount", "--propagation", "private", "--", "sh",
                                                        "-c", "mount -t tmpfs tmpfs /run/dbus && exec \"$@\"", "sh"});
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 3u) << exit.output << exit.errors;
    EXPECT_THAT(lines[1],
                StartsWith("authorize no: polkit cannot be reached (no system bus or no polkitd) (\"Error getting "
                           "authority"));
    EXPECT_THAT(lines[1], HasSubstr("start the system bus and polkit"));
    EXPECT_THAT(lines[2], StartsWith("install -1: polkit cannot be reached"));
    EXPECT_EQ(Installed(root), "");
}

TEST_F(PkexecRefused, NotAuthorizedIsToldAndNothingIsInstalled)
{
    const vf::process::Exit exit = tryAsNobody({good});
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 3u) << exit.output << exit.errors;
    EXPECT_EQ(lines[0], "backend pkexec");
    EXPECT_EQ(lines[1],
              "authorize no: polkit does not allow this user to install the printer software (\"Error executing "
              "command as another user: Not authorized\"); nothing was installed: ask an administrator to allow the "
              "action com.velmora.install-helper");
    EXPECT_EQ(lines[2], "install -1: " + lines[1].substr(std::string("authorize no: ").size()));
    EXPECT_EQ(Installed(root), "");
}

TEST_F(PkexecAskAdmin, WithoutAnAgentNobodyCanBeAsked)
{
    const vf::process::Exit exit = tryAsNobody({good});
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 3u) << exit.output << exit.errors;
    EXPECT_THAT(lines[1], StartsWith("authorize no: no polkit authentication agent runs to ask for an administrator's "
                                     "password (\"Error creating textual authentication agent"));
    EXPECT_THAT(lines[1], HasSubstr("start the installation in a desktop session that runs one"));
    EXPECT_EQ(Installed(root), "");
}

TEST_F(PkexecAskAdmin, ADismissedDialogIsToldApart)
{
    // An agent answers for install_try's process as a user closing the dialog.
    const vf::process::Exit exit = tryAsNobody({good}, {VF_POLKIT_AGENT, "--dismiss", "--"});
    const Strings lines = Lines(exit.output);
    ASSERT_EQ(lines.size(), 3u) << exit.output << exit.errors;
    EXPECT_THAT(exit.errors, HasSubstr("vf-polkit-agent: dismissed the authentication for com.velmora.install-helper"));
    EXPECT_THAT(lines[1], StartsWith("authorize no: the administrator's authentication was dismissed"));
    EXPECT_THAT(lines[1], HasSubstr("start the installation again and authenticate when asked"));
    EXPECT_THAT(lines[2], StartsWith("install -1: the administrator's authentication was dismissed"));
    EXPECT_EQ(Installed(root), "");
}
