// The sandbox runner's system bus and polkit of its own (the rules file
// decides what the real pkexec does, actions join the machine's, nothing
// is left behind, also when the runner is killed), the dismissing
// authentication agent, and files shown at their installed places.
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A rule for `action` (and "org.freedesktop.policykit.exec" when empty):
// the user nobody gets `result`.
std::string Rule(const std::string& result, const std::string& action = "org.freedesktop.policykit.exec")
{
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"" +
           action + "\" && subject.user == \"nobody\") return polkit.Result." + result +
           ";\n"
           "});\n";
}

const Strings kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Runs the sandbox with `args`, standard error joined to standard output.
VFTest::RunResult RunSandbox(const Strings& args)
{
    Strings all = {Env("VF_SANDBOX")};
    all.insert(all.end(), args.begin(), args.end());
    return VFTest::Run(all, {.mergeErrors = true});
}

// Whether `pid` no longer runs the program `name` (gone, a zombie, or reused).
bool Gone(pid_t pid, const std::string& name)
{
    const std::string stat = VFTest::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return true;
    return stat.substr(open + 1, close - open - 1) != name || stat[close + 2] == 'Z';
}

bool WaitGone(pid_t pid, const std::string& name)
{
    for (int i = 0; i < 200; ++i) { // 10 s
        if (Gone(pid, name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Strings Listing(const std::string& folder)
{
    Strings names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The shell lines that print the bus's and polkitd's process ids inside.
constexpr const char* kPrintPids =
    "echo bus $(cat /run/dbus/pid); "
    "echo polkitd $(busctl --system status org.freedesktop.PolicyKit1 | sed -n 's/^PID=//p'); ";

pid_t PidAfter(const std::string& text, const std::string& label)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label + " ", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + label.size() + 1));
    }
    return 0;
}

// The bus and polkitd whose ids `out` printed (kPrintPids) ran, and have
// ended by the time the runner returned.
void ExpectServicesEnded(const std::string& out)
{
    const pid_t bus = PidAfter(out, "bus"), polkitd = PidAfter(out, "polkitd");
    ASSERT_GT(bus, 0) << out;
    ASSERT_GT(polkitd, 0) << out;
    EXPECT_TRUE(Gone(bus, "dbus-daemon"));
    EXPECT_TRUE(Gone(polkitd, "polkitd"));
}

class SandboxPolkit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("VF_SANDBOX").empty()) << "VF_SANDBOX names the runner";
        ASSERT_EQ(::geteuid(), 0u) << "the sandbox needs root";
        ASSERT_FALSE(dir.path().empty());
    }
    std::string rules(const std::string& text)
    {
        const std::string path = dir.file("rules-" + std::to_string(++count) + ".rules");
        VFTest::WriteFile(path, text);
        return path;
    }
    VFTest::TempDir dir{"vf-sandbox-polkit"};
    int count = 0;
};

} // namespace

TEST_F(SandboxPolkit, TheRulesFileDecidesWhatTheRealPkexecDoes)
{
    struct Case {
        std::string result;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"YES", 0, "0\n"},
        {"NO", 127, "Not authorized"},
        {"AUTH_ADMIN", 127, "authentication agent"}, // no agent runs, and no terminal to ask on
    };
    for (const Case& c : cases) {
        Strings args = {"--polkit", rules(Rule(c.result)), "--"};
        args.insert(args.end(), kAsNobody.begin(), kAsNobody.end());
        args.insert(args.end(), {"pkexec", "/usr/bin/id", "-u"});
        const VFTest::RunResult r = RunSandbox(args);
        EXPECT_EQ(r.status, c.status) << c.result << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.result << ": " << r.out;
    }
}

TEST_F(SandboxPolkit, ActionsJoinTheMachinesAndNothingIsLeftBehind)
{
    // An action of the test's, allowed by the rule, runs /usr/bin/id as
    // root; the machine's own exec action stays refused (no agent).
    const std::string action = dir.file("com.velmora.sandbox-test.policy");
    VFTest::WriteFile(action, std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="com.velmora.sandbox-test">
    <description>Sandbox test</description>
    <message>Sandbox test</message>
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive><allow_active>auth_admin</allow_active></defaults>
    <annotate key="org.freedesktop.policykit.exec.path">/usr/bin/id</annotate>
  </action>
</policyconfig>
)"));
    const Strings actionsBefore = Listing("/usr/share/polkit-1/actions");
    const Strings rulesBefore = Listing("/etc/polkit-1/rules.d");
    const Strings busBefore = Listing("/run/dbus");
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    const std::string script = std::string(kPrintPids) +
                               "echo actions $(ls /usr/share/polkit-1/actions | wc -l); "
                               "echo rules $(ls /etc/polkit-1/rules.d); " +
                               nobody + " pkexec /usr/bin/id -u; " + nobody + " pkexec /usr/bin/true; echo exec $?";
    const VFTest::RunResult r = RunSandbox({"--polkit", rules(Rule("YES", "com.velmora.sandbox-test")),
                                            "--polkit-action", action, "/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("actions " + std::to_string(actionsBefore.size() + 1) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rules 50-vf-sandbox.rules\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exec 127\n"), std::string::npos) << r.out;

    // Outside: the machine's folders as they were, the bus and polkitd ended.
    EXPECT_EQ(Listing("/usr/share/polkit-1/actions"), actionsBefore);
    EXPECT_EQ(Listing("/etc/polkit-1/rules.d"), rulesBefore);
    EXPECT_EQ(Listing("/run/dbus"), busBefore);
    ExpectServicesEnded(r.out);
}

TEST_F(SandboxPolkit, TheBusAndPolkitdEndWithAKilledRunner)
{
    // The runner's whole process group is killed, as a test driver's
    // time-out may do: the bus and polkitd end all the same.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string sandbox = Env("VF_SANDBOX"), rulesFile = rules(Rule("NO"));
    const std::string script = std::string(kPrintPids) + "echo ready; exec sleep 60";
    const char* argv[] = {sandbox.c_str(), "--polkit", rulesFile.c_str(), "/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t runner = -1;
    ASSERT_EQ(::posix_spawn(&runner, argv[0], &actions, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    while (text.find("ready\n") == std::string::npos && (n = ::read(out[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ::kill(-runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
    const pid_t bus = PidAfter(text, "bus"), polkitd = PidAfter(text, "polkitd");
    ASSERT_GT(bus, 0) << text;
    ASSERT_GT(polkitd, 0) << text;
    EXPECT_TRUE(WaitGone(bus, "dbus-daemon")) << "bus " << bus;
    EXPECT_TRUE(WaitGone(polkitd, "polkitd")) << "polkitd " << polkitd;
}

TEST_F(SandboxPolkit, AwaitingTheCommandsDescendantsLeavesTheBusToItsGuardian)
{
    // The bus and polkitd are no leftovers of the command: an awaiting run
    // ends with its command, kills nothing, and they end with it.
    const auto start = std::chrono::steady_clock::now();
    const VFTest::RunResult r = RunSandbox({"--await", "--timeout", "20", "--polkit", rules(Rule("NO")), "/bin/sh",
                                            "-c", std::string(kPrintPids) + "exit 3"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_LT(seconds, 15.0) << r.out;
    EXPECT_EQ(r.out.find("killed leftover"), std::string::npos) << r.out;
    ExpectServicesEnded(r.out);
}

TEST_F(SandboxPolkit, TheDismissingAgentAnswersForItsCommandsProcess)
{
    // The rule asks for an administrator; the agent registered for the
    // process that starts pkexec dismisses the dialog: pkexec ends 126.
    Strings args = {"--polkit", rules(Rule("AUTH_ADMIN")), "--", Env("VF_POLKIT_AGENT"), "--dismiss", "--"};
    args.insert(args.end(), kAsNobody.begin(), kAsNobody.end());
    args.insert(args.end(), {"/bin/sh", "-c", "pkexec /usr/bin/id -u; echo pkexec $?"});
    const VFTest::RunResult r = RunSandbox(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vf-polkit-agent: dismissed the authentication for org.freedesktop.policykit.exec"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("pkexec 126\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n0\n"), std::string::npos) << r.out;

    // Without a bus to register on, the command never runs.
    const VFTest::RunResult alone = RunSandbox({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/no-bus",
                                                Env("VF_POLKIT_AGENT"), "--dismiss", "/bin/sh", "-c", "echo ran"});
    EXPECT_EQ(alone.status, 125) << alone.out;
    EXPECT_EQ(alone.out.find("ran"), std::string::npos) << alone.out;
}

TEST_F(SandboxPolkit, RefusesWhatItCannotSetUp)
{
    const struct {
        const char* what;
        Strings args;
        std::string says;
    } cases[] = {
        {"missing rules", {"--polkit", dir.file("missing.rules"), "true"}, "cannot read the rules file"},
        {"an action without rules",
         {"--polkit-action", dir.file("a.policy"), "true"},
         "--polkit-action needs --polkit"},
        {"an action not named .policy",
         {"--polkit", rules(Rule("YES")), "--polkit-action", rules(Rule("YES")), "true"},
         "NAME.policy"},
        {"a relative target", {"--bind", "/bin/true", "usr/bin/vf-true", "true"}, "not a plain absolute path"},
        {"a relative read-only target",
         {"--bind-ro", "/bin/true", "usr/bin/vf-true", "true"},
         "not a plain absolute path"},
        {"a read-only bind without its target", {"--bind-ro", "/bin/true"}, "--bind-ro needs a source and a target"},
        {"the root", {"--bind", "/bin/true", "/", "true"}, "not a plain absolute path"},
        {"a target with ..", {"--bind", "/bin/true", "/usr/../vf-true", "true"}, "not a plain absolute path"},
        {"a missing source", {"--bind", dir.file("missing"), "/usr/local/bin/vf-true", "true"}, "cannot open"},
        {"a file over a folder", {"--bind", "/bin/true", "/usr/share", "true"}, "not both folders or both files"},
    };
    for (const auto& c : cases) {
        const VFTest::RunResult r = RunSandbox(c.args);
        EXPECT_EQ(r.status, 125) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
    }
}

TEST(SandboxBind, ShowsASourceAtItsPlaceInsideOnly)
{
    // Missing folders on the way are made on a private overlay; an existing
    // file is covered; a folder is shown whole.
    VFTest::TempDir dir("vf-sandbox-bind");
    ASSERT_FALSE(dir.path().empty());
    VFTest::WriteFile(dir.file("tool"), std::string("#!/bin/sh\necho tool ran\n"));
    ::chmod(dir.file("tool").c_str(), 0755);
    fs::create_directories(dir.file("tree/inner"));
    VFTest::WriteFile(dir.file("tree/inner/note"), std::string("note"));
    const std::string missing = "/usr/local/libexec/vf-sandbox-bind-test";
    ASSERT_FALSE(fs::exists(missing)) << "left from an earlier run";
    const Strings localBefore = Listing("/usr/local");
    const VFTest::RunResult r = VFTest::Run(
        {Env("VF_SANDBOX"), "--bind", dir.file("tool"), missing + "/bin/tool", "--bind", dir.file("tree"),
         missing + "/tree", "--bind", dir.file("tool"), "/etc/hostname", "/bin/sh", "-c",
         missing + "/bin/tool; cat " + missing + "/tree/inner/note; echo; /etc/hostname; ls /usr/local | wc -l"},
        {.mergeErrors = true});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "tool ran\nnote\ntool ran\n" +
                         std::to_string(localBefore.size() + (fs::exists("/usr/local/libexec") ? 0 : 1)) + "\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(Listing("/usr/local"), localBefore);
    EXPECT_NE(VFTest::ReadText("/etc/hostname"), "#!/bin/sh\necho tool ran\n");
}

TEST(SandboxBind, ReadOnlyShowsWhatAClosedFolderHoldsToAnotherUserAndTakesNoChange)
{
    // The source lies in a folder closed to nobody (mkdtemp's 0700), kept
    // visible inside: nobody reaches the source only through the target,
    // and no one, root included, changes it through a read-only target.
    VFTest::TempDir dir("vf-sandbox-bind-ro");
    ASSERT_FALSE(dir.path().empty());
    fs::create_directories(dir.file("tree/inner"));
    VFTest::WriteFile(dir.file("tree/inner/note"), std::string("note"));
    ::chmod(dir.file("tree").c_str(), 0755);
    ::chmod(dir.file("tree/inner").c_str(), 0755);
    const std::string target = "/usr/local/libexec/vf-sandbox-bind-ro-test";
    ASSERT_FALSE(fs::exists(target)) << "left from an earlier run";
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string script = nobody + "cat " + dir.file("tree/inner/note") + " 2>/dev/null && echo; " + nobody +
                               "cat " + target + "/ro/inner/note; echo; " + "touch " + target +
                               "/ro/inner/new 2>/dev/null || echo refused; " + "touch " + target +
                               "/rw/inner/new && echo written";
    const VFTest::RunResult r =
        VFTest::Run({Env("VF_SANDBOX"), "--keep", dir.path(), "--bind-ro", dir.file("tree"), target + "/ro", "--bind",
                     dir.file("tree"), target + "/rw", "/bin/sh", "-c", script},
                    {.mergeErrors = true});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "note\nrefused\nwritten\n");
    // The writable bind wrote through to the source; the read-only one did not.
    EXPECT_TRUE(fs::exists(dir.file("tree/inner/new")));
    EXPECT_FALSE(fs::exists(target));
}
