// Package installation, bounded: dpkg's output goes by as it comes (the root
// helper keeps only its end, in little memory), a package that takes too
// long is stopped at the time limit with everything its maintainer scripts
// started, the client waits for the helper's answer no longer than that
// limit and a margin, and a helper killed mid-package leaves nothing behind.
// The packages are made here with dpkg-deb and carry maintainer scripts; the
// private roots get a /bin/sh (and the few programs the scripts use) for
// dpkg to run them in. Every process a script starts carries the test's
// marker (in its environment or its command line), by which it is found.
// Runs as root in the sandbox runner (private /tmp for "/tmp/Download").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/install/Install.h"
#include "platform/paths/Paths.h"
#include "testbed/support/VFProcesses.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;
using std::chrono::seconds;

namespace {

constexpr uid_t kUser = 4242; // the user the helper installs for
// The time limit the tests give: dpkg reaches the hanging script well within
// it, also on a loaded machine.
constexpr seconds kShortLimit{3};
constexpr const char* kDownload = "/tmp/Download";

// A string no other run carries: it names the test's packages and is put in
// the environment of what their scripts start.
std::string NewMarker()
{
    static std::atomic<int> count{0};
    return "vfbounds-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + "-" +
           std::to_string(Clock::now().time_since_epoch().count());
}

// Kills what a failed test left behind.
void KillMarked(const std::string& marker)
{
    for (const pid_t pid : VFTest::ProcessesMarked(marker)) ::kill(pid, SIGKILL);
}

// A package named "velmora-<name>" whose postinst is `script`, built with
// dpkg-deb into `out` and given to the user.
void ScriptPackage(const std::string& work, const std::string& name, const std::string& script, const std::string& out)
{
    const std::string tree = work + "/" + name + ".tree";
    fs::create_directories(tree + "/DEBIAN");
    VFTest::WriteFile(tree + "/DEBIAN/control", "Package: velmora-" + name +
                                                    "\nVersion: 1.0\nArchitecture: all\nMaintainer: Velmora "
                                                    "<support@velmora.example>\nDescription: " +
                                                    name + "\n");
    VFTest::WriteFile(tree + "/DEBIAN/postinst", "#!/bin/sh\n" + script);
    ASSERT_EQ(::chmod((tree + "/DEBIAN/postinst").c_str(), 0755), 0);
    const VFTest::RunResult built =
        VFTest::Run({"dpkg-deb", "--root-owner-group", "--build", tree, out}, {.mergeErrors = true});
    ASSERT_EQ(built.status, 0) << built.out;
    ASSERT_EQ(::chown(out.c_str(), kUser, kUser), 0);
}

// Gives `root` what dpkg needs to run maintainer scripts there (it runs them
// inside the root): /bin/sh and the programs the scripts use, with the
// libraries they load.
void ShellRoot(const std::string& root)
{
    const std::vector<std::pair<std::string, std::string>> programs = {{"/usr/bin/dash", "sh"},
                                                                       {"/usr/bin/yes", "yes"},
                                                                       {"/usr/bin/head", "head"},
                                                                       {"/usr/bin/sleep", "sleep"},
                                                                       {"/usr/bin/setsid", "setsid"}};
    fs::create_directories(root + "/bin");
    for (const auto& [program, name] : programs) {
        fs::copy_file(program, root + "/bin/" + name, fs::copy_options::overwrite_existing);
        std::istringstream libraries(VFTest::Run({"ldd", program}).out);
        for (std::string word; libraries >> word;) {
            if (word[0] != '/') continue;
            fs::create_directories(root + fs::path(word).parent_path().string());
            fs::copy_file(word, root + word, fs::copy_options::overwrite_existing);
        }
    }
}

// The helper as root for the user, with pipes to its three standard
// descriptors; what it writes to standard error is counted as it comes,
// its beginning and its end kept.
class RunningHelper {
public:
    explicit RunningHelper(const Strings& args)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        Strings argv = {VF_INSTALL_HELPER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::string caller = "PKEXEC_UID=" + std::to_string(kUser);
        char* envp[] = {caller.data(), nullptr};
        if (::posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_reader = std::thread([this, fd = err[0]] { readErrors(fd); });
    }
    ~RunningHelper()
    {
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_out >= 0) ::close(m_out);
    }

    pid_t pid() const { return m_pid; }

    void send(const std::string& path)
    {
        const std::string request = path + '\0';
        ASSERT_EQ(::write(m_in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    }

    // The next line on standard output, waiting up to `timeout`.
    std::optional<std::string> line(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const size_t end = m_lines.find('\n');
            if (end != std::string::npos) {
                std::string line = m_lines.substr(0, end);
                m_lines.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd = {m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_lines.append(chunk, static_cast<size_t>(n));
        }
    }

    // Whether standard error showed `text` within `timeout`.
    bool said(const std::string& text, std::chrono::milliseconds timeout)
    {
        return VFTest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(m_lock);
                return m_head.find(text) != std::string::npos || m_tail.find(text) != std::string::npos;
            },
            timeout);
    }

    size_t errorBytes() const { return m_errorBytes; }

    // The peak of its resident memory so far, in KiB (VmHWM); -1 when gone.
    long peakKiB() const
    {
        const std::string status = VFTest::ReadText("/proc/" + std::to_string(m_pid) + "/status");
        const size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
    }

    // Ends its input and awaits it: its wait status.
    int finish()
    {
        ::close(m_in);
        m_in = -1;
        int status = -1;
        if (VFTest::WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, seconds(30))) m_pid = -1;
        return status;
    }

    int killHard()
    {
        int status = -1;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    void readErrors(int fd)
    {
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
            if (n < 0) continue;
            std::lock_guard<std::mutex> hold(m_lock);
            m_errorBytes += static_cast<size_t>(n);
            if (m_head.size() < 65536) m_head.append(chunk, std::min<size_t>(n, 65536 - m_head.size()));
            m_tail.append(chunk, static_cast<size_t>(n));
            if (m_tail.size() > 65536) m_tail.erase(0, m_tail.size() - 65536);
        }
        ::close(fd);
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_lines;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_head, m_tail;
    std::atomic<size_t> m_errorBytes{0};
};

std::string Status(const std::string& root, const std::string& package)
{
    return VFTest::Run(
               {"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f", "${db:Status-Abbrev}", package})
        .out;
}

class Bounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "dpkg and the helper run as root";
        ASSERT_FALSE(dir.path().empty());
        root = dir.file("root");
        fs::create_directories(root);
        ASSERT_TRUE(vf::paths::SetSystemRoot(root));
        ShellRoot(root);
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
        ASSERT_EQ(::mkdir(kDownload, 0700), 0);
        ASSERT_EQ(::chown(kDownload, kUser, kUser), 0);
        // A script that starts a daemon in a session of its own (its
        // descriptors closed, so nothing but its namespace ties it to dpkg),
        // then says so and sleeps for an hour. (No "&": the shell would give
        // it /dev/null, which the root lacks.)
        hanging = std::string(kDownload) + "/hanging.pkg";
        ScriptPackage(dir.path(), "hang-" + marker,
                      "export VF_BOUNDS_MARKER=" + marker + "\nsetsid -f sleep 3600 <&- >&- 2>&-\necho \"hanging " +
                          marker + "\"\nsleep 3600\n",
                      hanging);
        quiet = std::string(kDownload) + "/quiet.pkg";
        ScriptPackage(dir.path(), "quiet-" + marker, "echo quiet\n", quiet);
    }
    void TearDown() override
    {
        KillMarked(marker);
        std::error_code ignored;
        fs::remove_all(kDownload, ignored);
        vf::paths::SetSystemRoot("/");
        vf::install::SetHelperForTesting("", "");
    }

    // Waits until the hanging script's sleepers run (both carry the marker).
    void awaitSleepers()
    {
        ASSERT_TRUE(VFTest::WaitUntil([&] { return VFTest::ProcessesMarked(marker).size() >= 2; }, seconds(30)))
            << "the hanging script never started its sleepers";
    }

    // Why the hanging package was not installed, with the line it printed
    // last.
    std::string stoppedHanging() const
    {
        return "dpkg did not finish within 3 s and was stopped with everything it started (its last line: "
               "\"hanging " +
               marker + "\"); the package may be left half-installed";
    }

    const std::string marker = NewMarker();
    VFTest::TempDir dir{"install-bounds"};
    std::string root, hanging, quiet;
};

} // namespace

TEST_F(Bounds, TheHelperPassesANoisyScriptOnAsItComesInBoundedMemory)
{
    // 128 MiB from the postinst: kept whole it would take the helper far
    // past 64 MiB.
    constexpr size_t kNoise = size_t{128} << 20;
    const std::string noisy = std::string(kDownload) + "/noisy.pkg";
    ScriptPackage(dir.path(), "noisy-" + marker,
                  "echo 'noisy begins'\nyes 'velmora noise line' | head -c " + std::to_string(kNoise) +
                      "\necho\necho 'noisy ends'\n",
                  noisy);
    RunningHelper helper({"--root", root});
    ASSERT_GT(helper.pid(), 0);
    ASSERT_EQ(helper.line(seconds(30)), "READY");
    helper.send(noisy);
    EXPECT_EQ(helper.line(seconds(120)), "0");
    const long peak = helper.peakKiB();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "the helper's memory grew with dpkg's output";
    EXPECT_TRUE(helper.said("noisy ends", seconds(30)));
    EXPECT_GE(helper.errorBytes(), kNoise);
    EXPECT_EQ(helper.finish(), 0);
    EXPECT_EQ(Status(root, "velmora-noisy-" + marker), "ii ");
}

TEST_F(Bounds, TheHelperStopsAHangingScriptAtTheTimeLimitWithAllItStarted)
{
    RunningHelper helper({"--root", root, "--time-limit", std::to_string(kShortLimit.count())});
    ASSERT_EQ(helper.line(seconds(30)), "READY");
    const auto sent = Clock::now();
    helper.send(hanging);
    // Its words come while dpkg still runs.
    EXPECT_TRUE(helper.said("hanging " + marker, seconds(30)));
    awaitSleepers();
    const std::optional<std::string> answer = helper.line(seconds(60));
    const auto took = Clock::now() - sent;
    EXPECT_EQ(answer, "timed out: " + stoppedHanging());
    EXPECT_GE(took, kShortLimit);
    EXPECT_LT(took, vf::install::AnswerWait(kShortLimit)) << "the client would have given up first";
    std::string why;
    EXPECT_EQ(vf::install::ReadAnswer(answer.value_or(""), why), vf::install::kTimedOut);
    // Gone before the answer: the helper awaits dpkg's namespace whole.
    EXPECT_EQ(VFTest::ProcessesMarked(marker), std::vector<pid_t>{});
    EXPECT_EQ(Status(root, "velmora-hang-" + marker), "iF ");
    // The helper goes on with the next package.
    helper.send(quiet);
    EXPECT_EQ(helper.line(seconds(60)), "0");
    EXPECT_EQ(helper.finish(), 0);
}

TEST_F(Bounds, AHelperKilledMidPackageLeavesNothingBehind)
{
    RunningHelper helper({"--root", root});
    ASSERT_EQ(helper.line(seconds(30)), "READY");
    helper.send(hanging);
    ASSERT_TRUE(helper.said("hanging " + marker, seconds(30)));
    awaitSleepers();
    const std::vector<pid_t> children = VFTest::ChildrenOf(helper.pid());
    ASSERT_EQ(children.size(), 1u) << "dpkg, the helper's only child";
    const pid_t dpkg = children[0];
    const std::string started = VFTest::StartTimeOf(dpkg);
    ASSERT_FALSE(started.empty());
    const int status = helper.killHard();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(VFTest::WaitUntil(
        [&] { return VFTest::ProcessesMarked(marker).empty() && VFTest::StartTimeOf(dpkg) != started; }, seconds(30)))
        << VFTest::ProcessesMarked(marker).size() << " marked processes stay behind";
}

TEST_F(Bounds, ThePkexecBackEndAnswersATimedOutPackageAndGoesOn)
{
    VFTest::ScopedEnvironment limit("VF_INSTALL_TIME_LIMIT", std::to_string(kShortLimit.count()));
    // env stands in for pkexec: it runs the helper as root with PKEXEC_UID.
    VFTest::ScopedEnvironment caller("PKEXEC_UID", std::to_string(kUser));
    vf::install::SetHelperForTesting(VF_INSTALL_HELPER, "/usr/bin/env");
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(installer->authorize());
    const auto sent = Clock::now();
    std::string why;
    EXPECT_EQ(installer->install(hanging, &why), vf::install::kTimedOut);
    EXPECT_LT(Clock::now() - sent, vf::install::AnswerWait(kShortLimit));
    EXPECT_EQ(why, stoppedHanging());
    EXPECT_EQ(VFTest::ProcessesMarked(marker), std::vector<pid_t>{});
    EXPECT_EQ(installer->install(quiet, &why), 0) << why;
}

TEST_F(Bounds, ThePkexecBackEndWaitsForAnAnswerNoLongerThanTheLimitAndAMargin)
{
    constexpr seconds kLimit{1};
    VFTest::ScopedEnvironment limit("VF_INSTALL_TIME_LIMIT", std::to_string(kLimit.count()));
    // A helper that gets ready and then never answers (it says what it was
    // started with, and carries the marker).
    const std::string silent = dir.file("silent");
    const std::string arguments = dir.file("arguments");
    VFTest::WriteFile(silent, "#!/bin/sh\necho \"$@\" > '" + arguments +
                                  "'\necho READY\nexec env VF_BOUNDS_MARKER=" + marker + " sleep 3600\n");
    ASSERT_EQ(::chmod(silent.c_str(), 0755), 0);
    vf::install::SetHelperForTesting(silent, "/usr/bin/env");
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("pkexec");
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(installer->authorize());
    EXPECT_EQ(VFTest::ReadText(arguments), "--root " + root + " --time-limit 1\n");
    ASSERT_TRUE(VFTest::WaitUntil([&] { return VFTest::ProcessesMarked(marker).size() == 1; }, seconds(30)));
    const auto sent = Clock::now();
    std::string why;
    EXPECT_EQ(installer->install(quiet, &why), vf::install::kCannotStart);
    const auto took = Clock::now() - sent;
    EXPECT_GE(took, vf::install::AnswerWait(kLimit));
    EXPECT_LT(took, vf::install::AnswerWait(kLimit) + seconds(20));
    EXPECT_EQ(why, "the installation helper was lost while installing \"" + quiet +
                       "\" (it gave no answer within 6 s); that package may be left half-installed and nothing more "
                       "is installed: run the installation again");
    EXPECT_EQ(installer->install(quiet), vf::install::kCannotStart);
    // The helper ran as our user here, so it could be stopped.
    EXPECT_TRUE(VFTest::WaitUntil([&] { return VFTest::ProcessesMarked(marker).empty(); }, seconds(30)));
    const auto ending = Clock::now();
    installer.reset();
    EXPECT_LT(Clock::now() - ending, seconds(20));
}

TEST_F(Bounds, TheSandboxBackEndStopsAHangingScriptAtTheTimeLimit)
{
    VFTest::ScopedEnvironment limit("VF_INSTALL_TIME_LIMIT", std::to_string(kShortLimit.count()));
    std::unique_ptr<vf::install::Installer> installer = vf::install::Create("sandbox");
    ASSERT_NE(installer, nullptr);
    ASSERT_TRUE(installer->authorize());
    std::thread watch([&] { awaitSleepers(); });
    const auto sent = Clock::now();
    std::string why;
    EXPECT_EQ(installer->install(hanging, &why), vf::install::kTimedOut);
    const auto took = Clock::now() - sent;
    watch.join();
    EXPECT_GE(took, kShortLimit);
    EXPECT_LT(took, seconds(20));
    EXPECT_EQ(why, stoppedHanging());
    EXPECT_EQ(VFTest::ProcessesMarked(marker), std::vector<pid_t>{});
    EXPECT_EQ(installer->install(quiet, &why), 0) << why;
    EXPECT_EQ(Status(root, "velmora-quiet-" + marker), "ii ");
}

TEST(InstallBounds, TheTimeLimitCanOnlyBeShortened)
{
    const struct {
        const char* text;
        long long seconds; // 0: refused
    } cases[] = {
        {"1", 1},  {"2", 2},  {"599", 599}, {"600", 600}, {"601", 0}, {"3600", 0}, {"0", 0},
        {"", 0},   {"-5", 0}, {"05", 0},    {" 5", 0},    {"5 ", 0},  {"1e3", 0},  {"99999999999999999999", 0},
        {"+5", 0},
    };
    for (const auto& c : cases) {
        seconds limit{77};
        EXPECT_EQ(vf::install::ReadTimeLimit(c.text, limit), c.seconds != 0) << c.text;
        EXPECT_EQ(limit.count(), c.seconds != 0 ? c.seconds : 77) << c.text;
        {
            VFTest::ScopedEnvironment given("VF_INSTALL_TIME_LIMIT", c.text);
            EXPECT_EQ(vf::install::PackageTimeLimit().count(), c.seconds != 0 ? c.seconds : 600) << c.text;
        }
    }
    EXPECT_EQ(vf::install::PackageTimeLimit(), vf::install::kPackageTimeLimit);
    EXPECT_EQ(vf::install::kPackageTimeLimit, std::chrono::minutes(10));
    const struct {
        long long limit, wait;
        const char* text;
    } waits[] = {{1, 6, "1 s"},        {2, 7, "2 s"},     {10, 20, "10 s"},
                 {60, 90, "1 minute"}, {90, 120, "90 s"}, {600, 630, "10 minutes"}};
    for (const auto& w : waits) {
        EXPECT_EQ(vf::install::AnswerWait(seconds(w.limit)).count(), w.wait) << w.limit;
        EXPECT_EQ(vf::install::DurationText(seconds(w.limit)), w.text);
    }
}

TEST(InstallBounds, TheHelperTakesOnlyAShorterTimeLimit)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    VFTest::TempDir dir{"install-bounds"};
    const std::string root = dir.file("root");
    fs::create_directories(root);
    const struct {
        Strings args;
        bool taken;
    } cases[] = {
        {{"--time-limit", "5"}, true},    {{"--time-limit", "600"}, true},
        {{"--time-limit", "601"}, false}, {{"--time-limit", "0"}, false},
        {{"--time-limit", "-1"}, false},  {{"--time-limit", "ten"}, false},
        {{"--time-limit"}, false},        {{"--time-limit", "5", "--time-limit", "5"}, false},
    };
    for (const auto& c : cases) {
        Strings argv = {VF_INSTALL_HELPER, "--root", root};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const VFTest::RunResult run =
            VFTest::Run(argv, {.mergeErrors = true, .environment = {"PKEXEC_UID=" + std::to_string(kUser)}});
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        if (c.taken) {
            EXPECT_EQ(run.out, "READY\n") << shown;
            EXPECT_EQ(run.status, 0) << shown;
        } else {
            EXPECT_EQ(run.out, "usage: vf-install-helper [--root DIR] [--time-limit SECONDS (1 to 600)]\n") << shown;
            EXPECT_EQ(run.status, 2) << shown;
        }
    }
}

TEST(InstallBounds, ATimedOutAnswerIsOneLineThatReadsBack)
{
    const std::string longLine(500, 'x');
    const struct {
        std::string tail;
        std::string last; // as the answer quotes it
    } cases[] = {
        {"", ""},
        {"Setting up velmora (1.0) ...\nwaiting for the printer\n", "waiting for the printer"},
        {"first\nlast words  \r\n\n \t\n", "last words"},
        {"progress 10%\rprogress 20%", "progress 10%\\rprogress 20%"},
        {"escape \x1b[2J and \x7f\n", "escape \\x1b[2J and \\x7f"},
        {longLine + "\n", std::string(200, 'x') + "..."},
        {"\n\n\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vf::install::LastLine(c.tail), c.last) << vf::install::EscapedForLine(c.tail);
        const std::string line = vf::install::TimedOutLine(seconds(600), c.tail);
        EXPECT_FALSE(vf::install::HoldsControlCharacter(line));
        EXPECT_LE(line.size(), vf::install::kAnswerLimit);
        std::string why;
        EXPECT_EQ(vf::install::ReadAnswer(line, why), vf::install::kTimedOut);
        EXPECT_EQ(why, vf::install::TimedOutReason(seconds(600), c.tail));
        EXPECT_EQ(why.rfind("dpkg did not finish within 10 minutes", 0), 0u) << why;
        EXPECT_EQ(why.find("its last line") != std::string::npos, !c.last.empty()) << why;
    }
}
