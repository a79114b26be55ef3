// The sandbox runner: private /tmp, loopback network with the printer's fixed
// ports, temporary HOME, exit status, refusal without namespaces, and the
// awaiting mode that collects or kills what a command leaves behind.
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Sandbox()
{
    const char* path = std::getenv("VF_SANDBOX");
    return path != nullptr ? path : "";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Runs the sandbox with `args`, standard error joined to standard output.
VFTest::RunResult RunSandbox(std::vector<std::string> args, double* seconds = nullptr)
{
    args.insert(args.begin(), Sandbox());
    VFTest::RunOptions options;
    options.mergeErrors = true;
    const auto start = Clock::now();
    VFTest::RunResult r = VFTest::Run(args, options);
    if (seconds != nullptr) {
        *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return r;
}

bool ProcessRuns(pid_t pid, const std::string& commandLine)
{
    std::string cmdline = VFTest::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return cmdline.rfind(commandLine, 0) == 0;
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Sandbox().empty()) << "VF_SANDBOX names the runner";
        ASSERT_EQ(geteuid(), 0u) << "the sandbox needs root";
    }
};

} // namespace

TEST_F(SandboxTest, TmpIsPrivateAndEmpty)
{
    // A file in the real /tmp is not seen inside; one written inside stays there.
    VFTest::TempDir outside("vf-sandbox-test");
    ASSERT_FALSE(outside.path().empty());
    ASSERT_TRUE(VFTest::WriteFile(outside.file("marker"), std::string("real")));
    const std::string inner = "/tmp/vf-sandbox-written-" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::remove(inner, ec);

    const VFTest::RunResult r = RunSandbox({"/bin/sh", "-c",
                                            "test -e \"$1\" && echo sees-real-tmp; echo inside > \"$2\" && cat \"$2\"; "
                                            "awk '$2 == \"/tmp\" {print $3}' /proc/self/mounts",
                                            "sh", outside.file("marker"), inner});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "inside\ntmpfs\n");
    EXPECT_FALSE(std::filesystem::exists(inner)) << "written inside, found outside";
    EXPECT_TRUE(std::filesystem::exists(outside.file("marker")));
}

TEST_F(SandboxTest, TreesTheCommandRunsFromStayVisibleUnderTheirOwnPaths)
{
    // A build tree under /tmp (a clone in /tmp, say): the command it holds,
    // and a --keep path, are bound into the private /tmp; nothing else is.
    VFTest::TempDir tree("vf-sandbox-tree");
    VFTest::TempDir kept("vf-sandbox-kept");
    VFTest::TempDir hidden("vf-sandbox-hidden");
    ASSERT_FALSE(tree.path().empty() || kept.path().empty() || hidden.path().empty());
    std::filesystem::copy_file("/bin/cat", tree.file("cat"));
    ASSERT_TRUE(VFTest::WriteFile(tree.file("a"), std::string("tree\n")));
    ASSERT_TRUE(VFTest::WriteFile(kept.file("b"), std::string("kept\n")));
    ASSERT_TRUE(VFTest::WriteFile(hidden.file("c"), std::string("not-to-be-seen\n")));

    VFTest::RunResult r = RunSandbox({"--keep", kept.file("b"), tree.file("cat"), tree.file("a"), kept.file("b")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "tree\nkept\n");

    r = RunSandbox({tree.file("cat"), hidden.file("c")});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not-to-be-seen"), std::string::npos) << r.out;
}

TEST_F(SandboxTest, LoopbackIsUpAndThePrinterPortsCanBeBound)
{
    // TCP 80 (the printer's page) and UDP 161 (its agent) on 127.0.0.1, a
    // connection over lo, and no link but lo.
    const char* script = "import socket\n"
                         "t = socket.socket(); t.bind(('127.0.0.1', 80)); t.listen(1)\n"
                         "c = socket.create_connection(('127.0.0.1', 80), timeout=5)\n"
                         "a, _ = t.accept(); c.sendall(b'GET'); print(a.recv(3).decode())\n"
                         "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('127.0.0.1', 161))\n"
                         "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.sendto(b'snmp', ('127.0.0.1', 161))\n"
                         "print(u.recv(4).decode())\n"
                         "print(sorted(l.split(':')[0].strip() for l in open('/proc/net/dev').readlines()[2:]))\n";
    const VFTest::RunResult r = RunSandbox({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "GET\nsnmp\n['lo']\n");
}

TEST_F(SandboxTest, ForwardsTheCommandsExitStatus)
{
    const struct {
        const char* name;
        std::vector<std::string> command;
        int status;
    } cases[] = {
        {"success", {"/bin/sh", "-c", "exit 0"}, 0},
        {"exit code", {"/bin/sh", "-c", "exit 3"}, 3},
        {"exit code 255", {"/bin/sh", "-c", "exit 255"}, 255},
        {"killed by SIGTERM", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {"killed by SIGKILL", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {"searched in PATH", {"true"}, 0},
        {"not found", {"/nonexistent/vf-command"}, 127},
        {"not executable", {"/etc/passwd"}, 126},
        {"a folder", {"/"}, 126},
        {"no command", {}, 125},
        {"unknown option", {"--bogus", "true"}, 125},
        {"bad time-out", {"--await", "--timeout", "soon", "true"}, 125},
        {"option-like command after --", {"--", "/bin/sh", "-c", "exit 4"}, 4},
    };
    for (const auto& c : cases) {
        const VFTest::RunResult r = RunSandbox(c.command);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
    }
}

TEST_F(SandboxTest, ForwardsSignalsToTheCommand)
{
    // The runner's SIGTERM ends the command, whose death by that signal is the status.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string sandbox = Sandbox();
    const char* argv[] = {sandbox.c_str(), "/bin/sh", "-c", "echo ready; exec sleep 30", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(rc, 0);
    char buf[6] = {};
    EXPECT_EQ(read(out[0], buf, sizeof buf), 6);
    close(out[0]);
    EXPECT_EQ(std::string(buf, 6), "ready\n");
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

TEST_F(SandboxTest, HomeIsTemporaryAndRemovedAfterwards)
{
    // The command sees a private, empty, writable 0700 HOME under the private
    // /tmp. A detached watcher, still inside the namespaces, reports that the
    // folder was gone once the command ended.
    const char* script = "h=\"$HOME\"; echo \"$h\"; "
                         "test \"$h\" != \"$1\" || echo same-as-outside; "
                         "test -z \"$(ls -A \"$h\")\" || echo not-empty; "
                         "stat -c %a \"$h\"; echo data > \"$h/file\" && cat \"$h/file\"; "
                         "( for i in $(seq 100); do test -e \"$h\" || { echo removed; exit; }; sleep 0.05; done; "
                         "echo still-there ) & ";
    const char* outer = std::getenv("HOME");
    const VFTest::RunResult r = RunSandbox({"/bin/sh", "-c", script, "sh", outer != nullptr ? outer : "/root"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("/tmp/vf-sandbox-home\\.[A-Za-z0-9]{6}"))) << lines[0];
    EXPECT_EQ(lines[1], "700");
    EXPECT_EQ(lines[2], "data");
    EXPECT_EQ(lines[3], "removed");
}

TEST_F(SandboxTest, RefusesToRunWithoutItsNamespaces)
{
    // Without CAP_SYS_ADMIN the namespaces cannot be made: a clear message,
    // status 125, and the command is not run outside them.
    VFTest::TempDir dir("vf-sandbox-refusal");
    const std::string ran = dir.file("ran");
    VFTest::RunOptions options;
    options.mergeErrors = true;
    const VFTest::RunResult r = VFTest::Run(
        {"setpriv", "--bounding-set", "-sys_admin", Sandbox(), "/bin/sh", "-c", "touch \"$1\"", "sh", ran}, options);
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.out.find("vf-sandbox: cannot create private mount and network namespaces (Operation not permitted)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("the command was not run"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(SandboxTest, AwaitsADetachedDescendant)
{
    // The command ends at once; its detached grandchild (own session, no
    // shared output) runs on. Awaiting, the runner ends after it has ended
    // and kills nothing; without awaiting the grandchild outlives the runner.
    const std::vector<std::string> command = {
        "/bin/sh", "-c", "setsid /bin/sh -c 'exec sleep 1.5' </dev/null >/dev/null 2>&1 & echo $!; exit 5"};
    std::vector<std::string> awaiting = {"--await", "--timeout", "10", "--"};
    awaiting.insert(awaiting.end(), command.begin(), command.end());
    double seconds = 0;
    VFTest::RunResult r = RunSandbox(awaiting, &seconds);
    EXPECT_EQ(r.status, 5);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    pid_t grandchild = static_cast<pid_t>(std::stol(r.out));
    EXPECT_FALSE(ProcessRuns(grandchild, "sleep 1.5"));
    EXPECT_GE(seconds, 1.45);

    // This grandchild sleeps long enough to be seen however slowly the runner ends, and is
    // killed here.
    r = RunSandbox({"/bin/sh", "-c", "setsid /bin/sh -c 'exec sleep 60' </dev/null >/dev/null 2>&1 & echo $!; exit 5"});
    EXPECT_EQ(r.status, 5);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    grandchild = static_cast<pid_t>(std::stol(r.out));
    // Its shell may not have replaced itself with `sleep` yet.
    EXPECT_TRUE(VFTest::WaitUntil([&] { return ProcessRuns(grandchild, "sleep 60"); }, std::chrono::seconds(10)))
        << "not left running";
    if (ProcessRuns(grandchild, "sleep 60")) {
        kill(grandchild, SIGKILL);
    }
}

TEST_F(SandboxTest, KillsLeftoversAtTheTimeOutAndReportsThem)
{
    // A detached process with a child of its own: both are killed by process
    // id, parent first, then the child that came to the runner.
    const char* script = "setsid /bin/sh -c 'sleep 300 & echo child $!; exec sleep 301' </dev/null & echo parent $!; "
                         "sleep 0.2; exit 0";
    double seconds = 0;
    const VFTest::RunResult r = RunSandbox({"--await", "--timeout=0.5", "/bin/sh", "-c", script}, &seconds);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(seconds, 0.65);
    EXPECT_LT(seconds, 5.0);

    pid_t parent = 0;
    pid_t child = 0;
    std::vector<std::string> kills;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("vf-sandbox: ", 0) == 0) {
            kills.push_back(line);
        } else if (line.rfind("parent ", 0) == 0) {
            parent = static_cast<pid_t>(std::stol(line.substr(7)));
        } else if (line.rfind("child ", 0) == 0) {
            child = static_cast<pid_t>(std::stol(line.substr(6)));
        }
    }
    ASSERT_GT(parent, 0) << r.out;
    ASSERT_GT(child, 0) << r.out;
    ASSERT_EQ(kills.size(), 2u) << r.out;
    EXPECT_EQ(kills[0], "vf-sandbox: killed leftover process " + std::to_string(parent) + " (sleep 301)");
    EXPECT_EQ(kills[1], "vf-sandbox: killed leftover process " + std::to_string(child) + " (sleep 300)");
    EXPECT_FALSE(ProcessRuns(parent, "sleep 301"));
    EXPECT_FALSE(ProcessRuns(child, "sleep 300"));
}
