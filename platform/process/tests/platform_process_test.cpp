// Processes: argument vectors arrive unchanged (no shell), environment,
// input and output, exit and time-out, no descriptor of ours in the child,
// and a detached start that outlives its starter without a zombie.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace vf::process;
using namespace std::chrono_literals;

namespace {

// Runs real programs through Run, Start and StartDetached and judges them by what they leave
// behind: captured output, wait status, marker files and their entries under /proc. The small
// helpers read /proc by pid, so those checks need Linux and a process that still exists. Most
// cases are a single start and wait in the test process. The detached case needs three
// generations: the test forks a scenario process, that forks a starter, and the starter launches
// the program. The scenario's findings come back through a pipe as text, where an empty text means
// success.
const std::string kPython = "/usr/bin/python3";

// The descriptors a process holds.
std::vector<int> FdsOf(pid_t pid)
{
    std::vector<int> fds;
    std::error_code ignored;
    // With the error code overload, a process that is already gone gives an empty list instead of
    // an exception.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        fds.push_back(std::stoi(e.path().filename().string()));
    }
    // Directory order is unspecified, and callers compare the list with {0, 1, 2}.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The descriptors once the program has settled: while it starts, the dynamic
// loader and the C library open files for a moment; one of ours would stay.
std::vector<int> SettledFdsOf(pid_t pid)
{
    std::vector<int> fds = FdsOf(pid);
    // Polls for at most 300 x 10 ms = 3 s and stops once three or fewer remain. A descriptor that
    // stays open is still in the returned list, so the caller's comparison fails and shows its
    // number.
    for (int i = 0; i < 300 && fds.size() > 3; ++i) {
        std::this_thread::sleep_for(10ms);
        fds = FdsOf(pid);
    }
    return fds;
}

// A field of /proc/<pid>/status ("SigBlk", "PPid", ...).
std::string StatusField(pid_t pid, const std::string& name)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        // The match starts at column 0 and includes the colon, so asking for "Pid" finds neither
        // "PPid:" nor "TracerPid:".
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    // The signal checks pass this to std::stoull, which throws on an empty string, so a missing
    // field cannot pass as a mask of 0.
    return "";
}

std::string Hex(const std::string& s)
{
    return VFTest::ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Process, ArgumentsArriveUnchanged)
{
    VFTest::TempDir temp{"vf-process-args"};
    // Exists only if something interpreted one of the arguments below as shell text.
    const std::string marker = temp.file("marker");
    const std::vector<std::string> args = {
        "two words",
        "'single'",
        "\"double\"",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "a;b|c&d>" + marker,
        "",
        "new\nline",
        "*",
        "~",
        "$HOME",
        "\\back\\",
        "caf\xC3\xA9",
        " lead",
        "trail ",
    };
    // Hex keeps each argument on one line whatever it holds: "*" prints 2a, the empty argument an
    // empty line, and the embedded newline becomes 0a. os.fsencode gives back the original bytes
    // of arguments that Python has decoded.
    std::vector<std::string> argv = {kPython, "-c",
                                     "import os, sys\nfor a in sys.argv[1:]: print(os.fsencode(a).hex())"};
    argv.insert(argv.end(), args.begin(), args.end());
    Options options;
    options.captureOutput = true;
    Exit exit;
    // Starts at a value other than 0, so the check below proves that a successful Run sets it.
    int error = -1;
    ASSERT_TRUE(vf::process::Run(argv, options, exit, error));
    EXPECT_EQ(error, 0);
    std::string expected;
    for (const std::string& a : args) expected += Hex(a) + "\n";
    EXPECT_EQ(exit.output, expected);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Process, EnvironmentIsInheritedWithChangesOrGivenWhole)
{
    setenv("VF_PROCESS_INHERITED", "parent", 1);
    setenv("VF_PROCESS_KEPT", "kept", 1);
    Options options;
    options.captureOutput = true;
    // VF_PROCESS_A appears twice to show that the later entry wins, and its value holds a second
    // "=" to show that the name ends at the first one.
    options.environment = {"VF_PROCESS_A=1", "VF_PROCESS_INHERITED=child", "VF_PROCESS_A=last=wins"};
    Exit exit;
    int error = 0;
    ASSERT_TRUE(vf::process::Run({"/usr/bin/env"}, options, exit, error));
    // The newline on each side makes this a whole-line match, so a longer name ending in the same
    // text does not count.
    EXPECT_NE(exit.output.find("\nVF_PROCESS_INHERITED=child\n"), std::string::npos);
    EXPECT_NE(exit.output.find("\nVF_PROCESS_KEPT=kept\n"), std::string::npos);
    EXPECT_NE(exit.output.find("\nVF_PROCESS_A=last=wins\n"), std::string::npos);
    EXPECT_EQ(exit.output.find("parent"), std::string::npos);
    EXPECT_EQ(exit.output.find("VF_PROCESS_A=1"), std::string::npos);

    options.inheritEnvironment = false;
    ASSERT_TRUE(vf::process::Run({"/usr/bin/env"}, options, exit, error));
    // Compared exactly, which also fixes the order: the first VF_PROCESS_A is dropped and the
    // later one keeps its place after VF_PROCESS_INHERITED.
    EXPECT_EQ(exit.output, "VF_PROCESS_INHERITED=child\nVF_PROCESS_A=last=wins\n");

    for (const char* bad : {"NOEQUALS", "=value"}) {
        options.environment = {bad};
        EXPECT_FALSE(vf::process::Run({"/usr/bin/env"}, options, exit, error));
        EXPECT_EQ(error, EINVAL);
    }
    unsetenv("VF_PROCESS_INHERITED");
    unsetenv("VF_PROCESS_KEPT");
}

TEST(Process, InputOutputAndErrorsFlowWithoutBlocking)
{
    // More than any pipe holds, both ways at once.
    std::string big(3 << 20, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: two positions 4096 apart
    // differ by 16 or 17, so a lost or swapped block shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    Options options;
    options.input = big;
    options.captureOutput = true;
    Exit exit;
    int error = 0;
    ASSERT_TRUE(vf::process::Run({"cat"}, options, exit, error));
    // A plain comparison, because EXPECT_EQ would print both 3 MiB strings on a mismatch.
    EXPECT_TRUE(exit.output == big);
    EXPECT_EQ(exit.output.size(), big.size());

    // An empty input is not the same as none: the child gets a pipe that is closed at once. If it
    // stayed open, cat would wait for more, and the 5 s limit turns that into timedOut instead of
    // a hang.
    options.input = std::string();
    ASSERT_TRUE(vf::process::Run({"cat"}, options, exit, error, 5s));
    EXPECT_FALSE(exit.timedOut);
    EXPECT_EQ(exit.output, "");
    options.input.reset(); // /dev/null
    ASSERT_TRUE(vf::process::Run({"cat"}, options, exit, error, 5s));
    EXPECT_FALSE(exit.timedOut);

    options.captureErrors = true;
    ASSERT_TRUE(
        vf::process::Run({kPython, "-c", "import sys\nsys.stdout.write('out')\nsys.stderr.write('err')\nsys.exit(3)"},
                         options, exit, error));
    EXPECT_EQ(exit.output, "out");
    EXPECT_EQ(exit.errors, "err");
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 3);

    // A program that stops reading early is no trouble for the writer.
    options.input = big;
    // head leaves after 5 bytes with most of the 3 MiB unwritten. Writing to a pipe without a
    // reader raises SIGPIPE, which by default would end this test process, so Run has to survive
    // that and still report the child's own status.
    ASSERT_TRUE(vf::process::Run({"head", "-c", "5"}, options, exit, error));
    EXPECT_EQ(exit.output, big.substr(0, 5));
    EXPECT_EQ(exit.status, 0);
}

TEST(Process, ExitSignalAndTimeOut)
{
    Exit exit;
    int error = 0;
    ASSERT_TRUE(
        vf::process::Run({kPython, "-c", "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)"}, {}, exit, error));
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(exit.signal, SIGTERM);
    EXPECT_FALSE(exit.timedOut);

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vf::process::Run({"sleep", "30"}, {}, exit, error, 200ms));
    EXPECT_TRUE(exit.timedOut);
    // The signal is the one sent by the time-out, and the bound below, far under the 30 s sleep,
    // shows that the wait did not simply last until the child ended.
    EXPECT_EQ(exit.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    ASSERT_TRUE(vf::process::Run({"sleep", "0.1"}, {}, exit, error));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);

    // A descendant that keeps the output pipe open does not hold us up once
    // the child itself has ended.
    Options options;
    options.captureOutput = true;
    start = std::chrono::steady_clock::now();
    // The sleep inherits the write end of the output pipe, so end of file comes only after 20 s.
    // Returning within 8 s, before the 10 s time-out, means the wait followed the child's end and
    // not the pipe's.
    ASSERT_TRUE(vf::process::Run({kPython, "-c", "import subprocess\nprint(subprocess.Popen(['sleep', '20']).pid)"},
                                 options, exit, error, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_FALSE(exit.timedOut);
    ASSERT_FALSE(exit.output.empty());
    // The child printed the pid of the sleep, which would otherwise linger after the test.
    kill(std::stoi(exit.output), SIGKILL);
}

TEST(Process, ProgramsThatCannotStart)
{
    VFTest::TempDir temp{"vf-process-bad"};
    ASSERT_TRUE(VFTest::WriteFile(temp.file("plain"), "not a program"));
    struct Case {
        std::vector<std::string> argv;
        std::string dir;
        int error;
    };
    // Each error is expected from Start and StartDetached alike. The first name is searched in
    // $PATH, the second is a path; the last names a good program, so its ENOENT comes from the
    // working folder.
    const Case cases[] = {
        {{"no-such-program-of-velmora"}, "", ENOENT},
        {{temp.file("absent")}, "", ENOENT},
        {{temp.file("plain")}, "", EACCES},
        {{}, "", EINVAL},
        {{"true"}, temp.file("no-such-folder"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0]);
        Options options;
        options.workingDirectory = c.dir;
        Child child;
        int error = 0;
        EXPECT_FALSE(Start(c.argv, options, child, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(child.running());
        // Cleared so that the next check sees the value StartDetached sets, not the one left by
        // Start.
        error = 0;
        EXPECT_FALSE(StartDetached(c.argv, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Process, WorkingFolderAndTheEndOfAChild)
{
    VFTest::TempDir temp{"vf-process-cwd"};
    Options options;
    options.workingDirectory = temp.path();
    options.captureOutput = true;
    Exit exit;
    int error = 0;
    ASSERT_TRUE(vf::process::Run({"pwd"}, options, exit, error));
    EXPECT_EQ(exit.output, temp.path() + "\n");

    // A child still running when its owner goes is killed and reaped.
    pid_t pid = -1;
    {
        Child child;
        ASSERT_TRUE(Start({"sleep", "30"}, {}, child, error));
        pid = child.pid();
        EXPECT_TRUE(child.running());
        Child moved = std::move(child);
        // The moved-from object must give up the pid, or both destructors would act on the same
        // process.
        EXPECT_FALSE(child.running());
        EXPECT_EQ(moved.pid(), pid);
    }
    // Signal 0 only asks whether the pid exists. A zombie still counts as existing, so ESRCH shows
    // that the child was reaped as well as killed.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    Child child;
    ASSERT_TRUE(Start({"sleep", "30"}, {}, child, error));
    EXPECT_TRUE(child.kill(SIGTERM));
    exit = child.wait();
    EXPECT_EQ(exit.signal, SIGTERM);
    EXPECT_FALSE(child.running());
    // After wait the pid may belong to another process, so a late kill must be refused rather than
    // sent.
    EXPECT_FALSE(child.kill(SIGTERM));
}

TEST(Process, TheChildHoldsNoDescriptorOfOursAndACleanSignalState)
{
    // A descriptor left inheritable, and others that a thread keeps opening
    // without O_CLOEXEC while we start children.
    const int open = ::open("/dev/null", O_RDONLY);
    // Must lie above the standard three, or the child's own 0, 1 or 2 would hide it.
    ASSERT_GE(open, 3);
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        while (!stop) {
            int p[2];
            if (pipe(p) == 0) {
                close(p[0]);
                close(p[1]);
            }
        }
    });
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked signal and an ignored one both survive exec, unlike a handler, so without a reset
    // the child would start with SIGUSR1 blocked and SIGUSR2 ignored.
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &old);

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Options options;
        // The two remainders cover each mix of pipes: i = 0 has both, 1 neither, 2 only output, 3
        // only input.
        options.captureOutput = i % 2 == 0;
        options.input = i % 3 == 0 ? std::optional<std::string>("x") : std::nullopt;
        Child child;
        int error = 0;
        ASSERT_TRUE(Start({"sleep", "30"}, options, child, error));
        EXPECT_EQ(SettledFdsOf(child.pid()), (std::vector<int>{0, 1, 2}));
        // Signals 1 to 31 (glibc keeps its own two above them ignored across
        // posix_spawn; the program's C library takes them over).
        EXPECT_EQ(std::stoull(StatusField(child.pid(), "SigBlk"), nullptr, 16) & 0x7FFFFFFFu, 0u);
        // Bit n - 1 stands for signal n: on x86 and ARM an inherited SIGUSR2 (12) would show here
        // as 0x800.
        EXPECT_EQ(std::stoull(StatusField(child.pid(), "SigIgn"), nullptr, 16) & 0x7FFFFFFFu, 0u);
    }
    stop = true;
    opener.join();
    sigaction(SIGUSR2, &old, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(open);
}

// Runs in a process of its own that adopts orphans: "us" (a child of it)
// starts a detached program and ends; the program must not have been our
// child, must run on in a session of its own with none of our descriptors
// but 1 and 2, and end by itself. Returns what went wrong, or "".
std::string DetachedScenario(const std::string& folder)
{
    // Orphaned descendants are handed to this process instead of init, which is what lets the PPid
    // check and the final waitpid below work.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return "no subreaper";
    const std::string info = folder + "/info", go = folder + "/go";
    // The report is written aside and renamed, so whoever sees the info file sees all of it.
    // Status 7 is reached only when the go file appears; after about 10 s without it the script
    // ends with 0.
    const char* script = "import os, sys, time\n"
                         "with open(sys.argv[1] + '.part', 'w') as f: f.write('%d\\n%s\\n%s' % (os.getpid(), "
                         "os.getcwd(), os.environ.get('VF_DETACHED', '')))\n"
                         "os.rename(sys.argv[1] + '.part', sys.argv[1])\n"
                         "for i in range(1000):\n"
                         "    if os.path.exists(sys.argv[2]): sys.exit(7)\n"
                         "    time.sleep(0.01)\n";
    pid_t us = fork();
    if (us < 0) return "fork";
    if (us == 0) {
        ::open("/dev/null", O_RDONLY); // a descriptor of ours, inheritable
        Options options;
        options.workingDirectory = folder;
        options.environment = {"VF_DETACHED=yes"};
        options.captureOutput = true; // ignored
        int error = 0;
        if (!StartDetached({kPython, "-c", script, info, go}, options, error)) _exit(10);
        int status = 0;
        // ECHILD means no child at all, running or zombie, so this also catches a helper process
        // left unreaped by StartDetached.
        if (waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) _exit(11); // not our child
        _exit(0);
    }
    int status = 0;
    // Waiting first makes sure the starter is gone before the program is examined. The message
    // holds the raw wait status, so _exit(10) reads as 2560 and _exit(11) as 2816.
    if (waitpid(us, &status, 0) != us || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the starter failed: " + std::to_string(status);
    }
    std::string content;
    for (int i = 0; i < 500 && !fs::exists(info); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(info);
    pid_t pid = 0;
    std::string cwd, env;
    in >> pid >> cwd >> env;
    if (pid <= 0) return "no report from the detached program";
    std::ostringstream problems;
    if (kill(pid, 0) != 0) problems << "not running after its starter ended; ";
    if (StatusField(pid, "PPid") != std::to_string(getpid())) problems << "parent " << StatusField(pid, "PPid") << "; ";
    // It must be in another session without leading it, since a session leader can gain a
    // controlling terminal by opening one.
    if (getsid(pid) == getsid(0) || getsid(pid) == pid) problems << "session " << getsid(pid) << "; ";
    if (SettledFdsOf(pid) != std::vector<int>{0, 1, 2}) problems << "descriptors " << FdsOf(pid).size() << "; ";
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0") != "/dev/null") problems << "stdin; ";
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1") != fs::read_symlink("/proc/self/fd/1"))
        problems << "stdout; ";
    if (cwd != folder) problems << "cwd " << cwd << "; ";
    if (env != "yes") problems << "environment; ";
    VFTest::WriteFile(go, "");
    int code = -1;
    for (int i = 0; i < 500; ++i) {
        // Works only because the orphan was adopted; the starter never was its parent.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (code != 7) {
        problems << "end " << code << "; ";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return problems.str();
}

TEST(Process, ADetachedProgramOutlivesItsStarterAndLeavesNoZombie)
{
    VFTest::TempDir temp{"vf-process-detached"};
    int report[2];
    // Close-on-exec keeps the write end out of the detached program, where it would count as an
    // extra descriptor and delay the end of file awaited below.
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // A separate process keeps the subreaper setting and the adopted orphan away from the other
    // tests.
    pid_t scenario = fork();
    ASSERT_GE(scenario, 0);
    if (scenario == 0) {
        close(report[0]);
        const std::string problems = DetachedScenario(temp.path());
        ssize_t ignored = write(report[1], problems.data(), problems.size());
        (void)ignored;
        // Leaves without running destructors or exit handlers, so the copies of temp and of the
        // test framework's state in this process do nothing.
        _exit(problems.empty() ? 0 : 1);
    }
    // While the parent holds its own write end, the read loop would never see end of file.
    close(report[1]);
    std::string problems;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) problems.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(scenario, &status, 0), scenario);
    EXPECT_EQ(problems, "");
    // Catches a scenario that crashed before reporting, which would leave an empty text.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
