#include "platform/install/Install.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/config/Config.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

extern char** environ;

#ifndef VF_INSTALL_HELPER_PATH
#define VF_INSTALL_HELPER_PATH "/usr/local/libexec/velmora/vf-install-helper"
#endif

namespace vf::install {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";

// One dpkg at a time in the process, whatever the back end.
std::mutex& DpkgLock()
{
    static std::mutex lock;
    return lock;
}

struct Seams {
    std::mutex lock;
    std::string helper;
    std::string launcher;
    TestScript script;
};

Seams& TestSeams()
{
    static Seams seams;
    return seams;
}

bool IsRootFolder(const std::string& root)
{
    return root.empty() || root == "/";
}

bool MakeFolder(const std::string& path, mode_t mode, int& error)
{
    if (::mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = errno == EEXIST ? ENOTDIR : errno;
    return false;
}

std::string DpkgEnded(int status)
{
    return "dpkg ended with status " + std::to_string(status) + ": the package was not installed";
}

// `status` as install() answers it, with its reason in `why` (`reason`, or
// one made from the status; empty for success).
int Explained(int status, std::string* why, const std::string& reason = "")
{
    if (why != nullptr) {
        if (!reason.empty() || status == 0) {
            *why = reason;
        } else if (status == kCannotStart) {
            *why = "the installer could not run";
        } else if (status == kRefused) {
            *why = "the package file was refused";
        } else if (status == kTimedOut) {
            *why = "the installation took too long and was stopped";
        } else {
            *why = DpkgEnded(status);
        }
    }
    return status;
}

// ---------------------------------------------------------------- dpkg, bounded

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves `fd` (close-on-exec) above the standard descriptors, so that the
// child's dup2 onto 0, 1 or 2 never meets it.
bool AboveStandard(int& fd)
{
    if (fd > 2) return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    ::close(fd);
    fd = moved;
    return true;
}

// A program run as the first process of a PID namespace of its own: when it
// ends, or is killed, the kernel kills everything else in the namespace, so
// nothing it started (a maintainer script in the background, a daemon in a
// session of its own) outlives it. It is killed when the thread that started
// it goes, also by SIGKILL. Without the right to make a namespace (not
// root) it runs in a process group of its own, which is killed with it
// instead: what leaves that group (setsid) then escapes.
class ContainedChild {
public:
    ContainedChild() = default;
    ContainedChild(const ContainedChild&) = delete;
    ContainedChild& operator=(const ContainedChild&) = delete;
    ~ContainedChild()
    {
        if (m_pid > 0) {
            kill();
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (int* fd : {&m_output, &m_alive, &m_report, &m_pidfd}) CloseFd(*fd);
    }

    // Starts argv[0] (a path) with `environment`, standard input from
    // /dev/null and standard output and error into one pipe. False when it
    // cannot start.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    {
        std::vector<std::string> args = argv, env = environment;
        std::vector<char*> argp, envp;
        for (std::string& a : args) argp.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        int output[2] = {-1, -1}, alive[2] = {-1, -1}, report[2] = {-1, -1};
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto closeAll = [&] {
            for (int* fd : {&output[0], &output[1], &alive[0], &alive[1], &report[0], &report[1], &devNull}) {
                CloseFd(*fd);
            }
        };
        if (devNull < 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(alive, O_CLOEXEC) != 0 ||
            ::pipe2(report, O_CLOEXEC) != 0) {
            closeAll();
            return false;
        }
        for (int* fd : {&output[0], &output[1], &alive[0], &alive[1], &report[0], &report[1], &devNull}) {
            if (!AboveStandard(*fd)) {
                closeAll();
                return false;
            }
        }
        // A fork without fork handlers: the child makes only system calls
        // until it runs the program.
        bool contained = true;
        long pid = ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (pid < 0 && (errno == EPERM || errno == EINVAL || errno == ENOSPC || errno == EUSERS)) {
            contained = false;
            pid = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        }
        if (pid == 0) {
            Exec(argp.data(), envp.data(), devNull, output[1], alive, report[1], contained);
        }
        CloseFd(output[1]);
        CloseFd(alive[0]);
        CloseFd(report[1]);
        CloseFd(devNull);
        if (pid < 0) {
            closeAll();
            return false;
        }
        m_pid = static_cast<pid_t>(pid);
        m_contained = contained;
        m_output = output[0];
        m_alive = alive[1];
        m_report = report[0];
#ifdef SYS_pidfd_open
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
#endif
        return true;
    }

    // Passes what the program prints on to our standard error as it comes,
    // keeping its last kOutputTail bytes in `tail`, until it ends; at
    // `deadline` it is killed with everything it started. Its exit status,
    // kTimedOut, or kCannotStart (it could not run, or a signal ended it).
    int relay(Clock::time_point deadline, std::string& tail)
    {
        tail.reserve(2 * kOutputTail);
        bool timedOut = false;
        int status = 0;
        bool reaped = false;
        while (!reaped) {
            if (!timedOut && Clock::now() >= deadline) {
                kill();
                timedOut = true;
            }
            int wait = timedOut ? 100 : MillisecondsUntil(deadline);
            if (m_pidfd < 0 || m_output < 0) wait = std::min(wait, 50);
            pollfd fds[2];
            nfds_t count = 0;
            if (m_output >= 0) fds[count++] = {m_output, POLLIN, 0};
            if (m_pidfd >= 0) fds[count++] = {m_pidfd, POLLIN, 0};
            if (::poll(fds, count, wait) < 0 && errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_output >= 0 && fds[0].revents != 0) take(tail, timedOut ? Clock::now() : deadline);
            // Ended? It stays unreaped until whatever it started is killed
            // too (its number cannot be taken meanwhile).
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) {
                m_pid = -1; // reaped elsewhere: no status to tell
                break;
            }
            if (info.si_pid != m_pid) continue;
            kill();
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            m_pid = -1;
        }
        // What it wrote before it ended is in the pipe now; without a
        // namespace, a process that escaped may hold the pipe open: nothing
        // is awaited from it.
        if (m_output >= 0) {
            ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
            while (m_output >= 0) take(tail, Clock::now() + std::chrono::seconds(1));
        }
        int failure = 0;
        const bool notRun = m_report >= 0 && ::read(m_report, &failure, sizeof failure) == sizeof failure;
        if (timedOut) return kTimedOut;
        if (!reaped || notRun || !WIFEXITED(status)) return kCannotStart;
        return WEXITSTATUS(status);
    }

private:
    // The child, between clone and exec: system calls only.
    [[noreturn]] static void Exec(char* const* argv, char* const* envp, int devNull, int output, const int alive[2],
                                  int report, bool contained)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before that: then its end of `alive` is
        // closed and only ours kept the pipe open.
        ::close(alive[1]);
        pollfd parent = {alive[0], POLLIN, 0};
        if (::poll(&parent, 1, 0) != 0) ::_exit(127);
        if (!contained) ::setpgid(0, 0);
        int failure = 0;
        if (::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) failure = errno;
        // Nothing else of ours reaches the program, not even what other
        // threads opened without O_CLOEXEC.
        if (failure == 0) ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (failure == 0) {
            vf::process::ResetSignalsForExec();
            ::execve(argv[0], argv, envp);
            failure = errno;
        }
        (void)!::write(report, &failure, sizeof failure);
        ::_exit(127);
    }

    // Kills the program with everything it started (when it has ended and
    // awaits reaping: what it started).
    void kill()
    {
        if (m_pid <= 0) return;
        if (!m_contained) ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
    }

    // Reads what is there: kept in `tail` and passed on, waiting for room on
    // standard error until `until` at most (past it, only kept). At the end
    // of the output the pipe is closed.
    void take(std::string& tail, Clock::time_point until)
    {
        char chunk[kOutputTail];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n < 0 && errno == EAGAIN) {
            CloseFd(m_output); // drained
            return;
        }
        if (n <= 0) {
            CloseFd(m_output);
            return;
        }
        tail.append(chunk, static_cast<size_t>(n));
        if (tail.size() > kOutputTail) tail.erase(0, tail.size() - kOutputTail);
        for (size_t done = 0; m_passing && done < static_cast<size_t>(n);) {
            // At most PIPE_BUF at a time: a pipe with room takes it whole.
            pollfd room = {STDERR_FILENO, POLLOUT, 0};
            const int ready = ::poll(&room, 1, MillisecondsUntil(until));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                m_passing = false;
                break;
            }
            const ssize_t w = ::write(STDERR_FILENO, chunk + done, std::min<size_t>(PIPE_BUF, n - done));
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (w <= 0) {
                m_passing = false;
                break;
            }
            done += static_cast<size_t>(w);
        }
    }

    pid_t m_pid = -1;
    bool m_contained = false;
    bool m_passing = true; // standard error takes what it prints
    int m_output = -1;
    int m_alive = -1; // closed by the kernel when we go: the child's sign
    int m_report = -1;
    int m_pidfd = -1;
};

// ---------------------------------------------------------------- dpkg as this process

class DpkgInstaller final : public Installer {
public:
    DpkgInstaller(std::string name, std::string root, bool needsRoot)
        : m_name(std::move(name)), m_root(std::move(root)), m_needsRoot(needsRoot)
    {}

    std::string name() const override { return m_name; }

    bool authorize(std::string* error) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_decided) {
            m_decided = true;
            m_granted = true;
            if (m_needsRoot && ::geteuid() != 0) {
                m_granted = false;
                m_reason = "installing into the running system needs root";
            } else if (!IsRootFolder(m_root)) {
                int err = 0;
                if (!PrepareDatabase(m_root, err)) {
                    m_granted = false;
                    m_reason = "cannot create dpkg's database under " + m_root + ": " + std::strerror(err);
                }
            }
        }
        if (!m_granted && error != nullptr) *error = m_reason;
        return m_granted;
    }

    int install(const std::string& path, std::string* why) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_granted) return Explained(kCannotStart, why, m_reason.empty() ? "no right to install" : m_reason);
        }
        if (!IsRootFolder(m_root)) {
            int err = 0;
            if (!PrepareDatabase(m_root, err)) {
                return Explained(kCannotStart, why,
                                 "cannot create dpkg's database under " + m_root + ": " + std::strerror(err));
            }
        }
        const std::chrono::seconds limit = PackageTimeLimit();
        const DpkgRun run = RunDpkg(command(path), limit);
        if (run.status == kTimedOut) return Explained(kTimedOut, why, TimedOutReason(limit, run.tail));
        return Explained(run.status, why);
    }

    std::vector<std::string> command(const std::string& path) const override { return DpkgCommand(m_root, path); }

private:
    std::string m_name;
    std::string m_root;
    bool m_needsRoot;
    std::mutex m_lock;
    bool m_decided = false;
    bool m_granted = false;
    std::string m_reason;
};

// ---------------------------------------------------------------- the root helper through pkexec

// The first line of `text` that holds more than blanks, escaped.
std::string FirstLine(const std::string& text)
{
    for (size_t from = 0; from < text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        if (line.find_first_not_of(" \t\r") != std::string::npos) return EscapedForLine(line);
        from = end + 1;
    }
    return "";
}

// Why the helper never got ready, from the wait status of pkexec (which
// became the helper when it was allowed to) and the first line it wrote:
// pkexec's own endings (126: the authentication was dismissed; 127: not
// authorized, or it could not ask) told apart from the helper's.
std::string StartEnding(int status, const std::string& said)
{
    const std::string quoted = said.empty() ? std::string() : " (\"" + said + "\")";
    const std::string nothing = "; nothing was installed";
    if (status < 0) return "the installation helper could not be awaited" + quoted + nothing;
    if (WIFSIGNALED(status)) {
        return "the installation helper was killed (signal " + std::to_string(WTERMSIG(status)) +
               ") before it was ready" + quoted + nothing;
    }
    const int code = WEXITSTATUS(status);
    if (code == 126) {
        return "the administrator's authentication was dismissed" + quoted + nothing +
               ": start the installation again and authenticate when asked";
    }
    if (code == 127 && said.find("Not authorized") != std::string::npos) {
        return "polkit does not allow this user to install the printer software" + quoted + nothing +
               ": ask an administrator to allow the action com.velmora.install-helper";
    }
    if (code == 127 && said.find("authentication agent") != std::string::npos) {
        return "no polkit authentication agent runs to ask for an administrator's password" + quoted + nothing +
               ": start the installation in a desktop session that runs one";
    }
    if (code == 127 && (said.find("Error getting authority") != std::string::npos ||
                        said.find("Could not connect") != std::string::npos)) {
        return "polkit cannot be reached (no system bus or no polkitd)" + quoted + nothing +
               ": start the system bus and polkit, then try again";
    }
    if (code == 127) return "pkexec could not start the installation helper" + quoted + nothing;
    return "the installation helper ended with status " + std::to_string(code) + " before it was ready" + quoted +
           nothing;
}

class PkexecInstaller final : public Installer {
public:
    explicit PkexecInstaller(std::string root) : m_root(std::move(root)) {}

    ~PkexecInstaller() override
    {
        // The helper ends with its input; what it still says is passed on.
        // It is given as long as a package may take, should it still be
        // installing one: no longer.
        if (m_socket >= 0) {
            ::shutdown(m_socket, SHUT_WR);
            ::close(m_socket);
        }
        const Clock::time_point until = Clock::now() + AnswerWait(m_limit);
        while (m_errors >= 0 && Clock::now() < until) pumpErrors(MillisecondsUntil(until));
        CloseFd(m_errors);
        if (m_pid > 0) reap(MillisecondsUntil(until));
    }

    std::string name() const override { return "pkexec"; }

    bool authorize(std::string* error) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_decided) {
            m_decided = true;
            m_granted = start();
        }
        if (!m_granted && error != nullptr) *error = m_reason;
        return m_granted;
    }

    int install(const std::string& path, std::string* why) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto refuse = [&](int status, const std::string& reason) {
            if (why != nullptr) *why = reason;
            return status;
        };
        if (!m_granted || m_socket < 0) return refuse(kCannotStart, m_reason);
        if (path.empty() || path.find('\0') != std::string::npos) {
            return refuse(kRefused, "the path \"" + EscapedForLine(path) + "\" names no package file");
        }
        // The helper answers one line per path: a path that could break a
        // line never leaves this process.
        if (HoldsControlCharacter(path)) {
            return refuse(kRefused, "the path \"" + EscapedForLine(path) +
                                        "\" holds a line break or another control character; it is not installed");
        }
        if (path.size() > kHelperPathLimit) {
            return refuse(kRefused, "the path \"" + path.substr(0, 64) + "...\" is longer than " +
                                        std::to_string(kHelperPathLimit) + " bytes; it is not installed");
        }
        std::string request = path;
        request.push_back('\0');
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return refuse(kCannotStart, lost(path));
            sent += static_cast<size_t>(n);
        }
        // The helper stops dpkg at the time limit and says so; an answer
        // that does not come within a margin after it will not come.
        std::string line;
        bool late = false;
        const std::chrono::seconds wait = AnswerWait(m_limit);
        if (!readLine(line, Clock::now() + wait, &late)) {
            if (!late) return refuse(kCannotStart, lost(path));
            if (m_pid > 0) ::kill(m_pid, SIGKILL); // refused unless it runs as our user (a test's launcher)
            return refuse(kCannotStart, lost(path, "it gave no answer within " + DurationText(wait)));
        }
        std::string said;
        const int status = ReadAnswer(line, said);
        if (status == kRefused) return refuse(kRefused, "the installation helper refused " + said);
        if (status == kTimedOut) return refuse(kTimedOut, said);
        if (status >= 0) return Explained(status, why);
        // An answer outside the protocol: the helper cannot be trusted on.
        return refuse(kCannotStart, lost(path, "it answered \"" + EscapedForLine(line) + "\""));
    }

    std::vector<std::string> command(const std::string& path) const override
    {
        (void)path;
        // The helper installs its own root-owned copy of the file.
        return DpkgCommand(m_root, "<root-owned copy>");
    }

private:
    bool start()
    {
        std::string helper, launcher;
        {
            Seams& seams = TestSeams();
            std::lock_guard<std::mutex> hold(seams.lock);
            helper = seams.helper.empty() ? HelperPath() : seams.helper;
            launcher = seams.launcher.empty() ? kPkexec : seams.launcher;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            m_reason = std::string("cannot make the installation helper's channel: ") + std::strerror(errno);
            return false;
        }
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            m_reason = std::string("cannot make the installation helper's channel: ") + std::strerror(errno);
            ::close(pair[0]);
            ::close(pair[1]);
            return false;
        }
        std::vector<std::string> args = {launcher, helper};
        if (!IsRootFolder(m_root)) {
            args.push_back("--root");
            args.push_back(m_root);
        }
        m_limit = PackageTimeLimit();
        if (m_limit < kPackageTimeLimit) {
            args.push_back("--time-limit");
            args.push_back(std::to_string(m_limit.count()));
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pair[1]);
        ::close(errors[1]);
        if (spawned != 0) {
            ::close(pair[0]);
            ::close(errors[0]);
            m_reason = "cannot start " + launcher + ": " + std::strerror(spawned) + "; nothing was installed";
            return false;
        }
        m_pid = pid;
        m_socket = pair[0];
        m_errors = errors[0];
        m_keepSaid = true;
        std::string line;
        if (readLine(line) && line == "READY") {
            m_keepSaid = false;
            m_said.clear();
            return true;
        }
        // It ended (or said something else): everything it writes until its
        // end tells why.
        ::close(m_socket);
        m_socket = -1;
        while (m_errors >= 0) pumpErrors(-1);
        m_keepSaid = false;
        const int status = reap(-1);
        m_reason = StartEnding(status, FirstLine(m_said));
        m_said.clear();
        return false;
    }

    // One line from the helper (without its line feed), passing on what it
    // writes to standard error meanwhile; false at its end, or at `deadline`
    // (then with `late` set).
    bool readLine(std::string& line, Clock::time_point deadline = Clock::time_point::max(), bool* late = nullptr)
    {
        line.clear();
        while (true) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            if (m_buffer.size() > kAnswerLimit || m_socket < 0) return false;
            const bool bounded = deadline != Clock::time_point::max();
            if (bounded && Clock::now() >= deadline) {
                if (late != nullptr) *late = true;
                return false;
            }
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_errors, POLLIN, 0}};
            const int ready = ::poll(fds, m_errors >= 0 ? 2 : 1, bounded ? MillisecondsUntil(deadline) : -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (m_errors >= 0 && fds[1].revents != 0) pumpErrors(0);
            if (fds[0].revents == 0) continue;
            char chunk[512];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads what the helper (or pkexec) wrote to standard error, waiting up
    // to `milliseconds` (-1: until something comes), and passes it on; at its
    // end the pipe is closed.
    void pumpErrors(int milliseconds)
    {
        pollfd fd = {m_errors, POLLIN, 0};
        const int ready = ::poll(&fd, 1, milliseconds);
        if (ready < 0 && errno == EINTR) return;
        if (ready == 0) return;
        char chunk[65536];
        const ssize_t n = ready < 0 ? -1 : ::read(m_errors, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            ::close(m_errors);
            m_errors = -1;
            return;
        }
        (void)!::write(STDERR_FILENO, chunk, static_cast<size_t>(n));
        if (m_keepSaid && m_said.size() < 4096) m_said.append(chunk, static_cast<size_t>(n));
    }

    // Awaits the helper (pkexec became it): its wait status, or -1 when it
    // is still running after `milliseconds` (-1: as long as it takes).
    int reap(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, milliseconds < 0 ? 0 : WNOHANG);
            if (done < 0 && errno == EINTR) continue;
            if (done == m_pid || done < 0) {
                m_pid = -1;
                return done < 0 ? -1 : status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            if (m_errors >= 0) {
                pumpErrors(10);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return -1;
    }

    // The helper is gone, or cannot be trusted on, in the middle of `path`:
    // the right goes with it. The reason, also kept for later requests.
    std::string lost(const std::string& path, const std::string& what = "")
    {
        ::close(m_socket);
        m_socket = -1;
        m_granted = false;
        const int status = reap(2000);
        std::string how = what;
        if (how.empty()) {
            if (status < 0) {
                how = "it stopped answering";
            } else if (WIFSIGNALED(status)) {
                how = "it was killed (signal " + std::to_string(WTERMSIG(status)) + ")";
            } else {
                how = "it ended with status " + std::to_string(WEXITSTATUS(status));
            }
        }
        m_reason = "the installation helper was lost while installing \"" + EscapedForLine(path) + "\" (" + how +
                   "); that package may be left half-installed and nothing more is installed: run the "
                   "installation again";
        return m_reason;
    }

    std::string m_root;
    std::mutex m_lock;
    bool m_decided = false;
    bool m_granted = false;
    std::string m_reason;
    int m_socket = -1;
    int m_errors = -1;                                 // the helper's (first pkexec's) standard error
    std::chrono::seconds m_limit = PackageTimeLimit(); // the helper's time limit
    bool m_keepSaid = false;
    std::string m_said; // what it wrote there while starting
    pid_t m_pid = -1;
    std::string m_buffer;
};

// ---------------------------------------------------------------- scripted

class TestInstaller final : public Installer {
public:
    explicit TestInstaller(std::string root) : m_root(std::move(root)) {}

    std::string name() const override { return "test"; }

    bool authorize(std::string* error) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_decided) {
            m_decided = true;
            std::function<bool()> scripted;
            {
                Seams& seams = TestSeams();
                std::lock_guard<std::mutex> seamHold(seams.lock);
                scripted = seams.script.authorize;
            }
            if (scripted) {
                m_granted = scripted();
            } else {
                const char* answer = std::getenv("VF_INSTALL_TEST_AUTHORIZE");
                m_granted = answer == nullptr || std::string_view(answer) != "refuse";
            }
        }
        if (!m_granted && error != nullptr) *error = "the right to install was refused (test script)";
        return m_granted;
    }

    int install(const std::string& path, std::string* why) override { return Explained(scripted(path), why); }

    std::vector<std::string> command(const std::string& path) const override { return DpkgCommand(m_root, path); }

private:
    int scripted(const std::string& path)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_granted) return kCannotStart;
        }
        std::lock_guard<std::mutex> one(DpkgLock());
        std::function<int(const std::string&)> scripted;
        {
            Seams& seams = TestSeams();
            std::lock_guard<std::mutex> seamHold(seams.lock);
            scripted = seams.script.install;
        }
        if (scripted) return scripted(path);
        if (const char* record = std::getenv("VF_INSTALL_TEST_RECORD")) {
            const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                const std::string line = path + "\n";
                (void)!::write(fd, line.data(), line.size());
                ::close(fd);
            }
        }
        // The n-th installation answers the n-th entry of the list ("x": the
        // installer cannot start); 0 beyond it.
        const size_t index = m_count++;
        const char* statuses = std::getenv("VF_INSTALL_TEST_STATUS");
        std::string_view list = statuses != nullptr ? statuses : "";
        for (size_t i = 0; !list.empty(); ++i) {
            const size_t comma = list.find(',');
            const std::string item(list.substr(0, comma));
            if (i == index) return item == "x" ? kCannotStart : std::atoi(item.c_str());
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        return 0;
    }

    std::string m_root;
    std::mutex m_lock;
    bool m_decided = false;
    bool m_granted = false;
    std::atomic<size_t> m_count{0};
};

} // namespace

Installer::~Installer() = default;

std::string ResolveBackend(const std::string& backend)
{
    if (backend != "auto") return backend;
    // An ordinary user installs through root's helper, also under a system
    // root of its own (the helper's --root): dpkg as the user could not
    // write a root-owned database.
    if (::geteuid() != 0) return "pkexec";
    return IsRootFolder(vf::paths::SystemRoot()) ? "direct" : "sandbox";
}

std::unique_ptr<Installer> Create(const std::string& backend, std::string* error)
{
    const std::string chosen = ResolveBackend(backend.empty() ? vf::config::Current().packageInstaller : backend);
    const std::string root = vf::paths::SystemRoot();
    if (chosen == "direct") return std::make_unique<DpkgInstaller>("direct", root, true);
    if (chosen == "sandbox") {
        if (IsRootFolder(root)) {
            if (error != nullptr) *error = "the sandbox installer needs a system root other than \"/\"";
            return nullptr;
        }
        return std::make_unique<DpkgInstaller>("sandbox", root, false);
    }
    if (chosen == "pkexec") return std::make_unique<PkexecInstaller>(root);
    if (chosen == "test") return std::make_unique<TestInstaller>(root);
    if (error != nullptr) *error = "unknown package installer \"" + chosen + "\"";
    return nullptr;
}

std::vector<std::string> DpkgCommand(const std::string& root, const std::string& package)
{
    if (IsRootFolder(root)) return {kDpkg, "--install", package};
    return {kDpkg, "--root=" + root, "--log=" + root + "/var/log/dpkg.log", "--force-not-root", "--install", package};
}

bool PrepareDatabase(const std::string& root, int& error)
{
    error = 0;
    if (root.empty() || root[0] != '/') {
        error = EINVAL;
        return false;
    }
    const std::string admin = root + "/var/lib/dpkg";
    if (!vf::paths::CreateDirectories(admin, 0755)) {
        error = errno;
        return false;
    }
    for (const char* folder : {"info", "updates", "triggers"}) {
        if (!MakeFolder(admin + "/" + folder, 0755, error)) return false;
    }
    if (!vf::paths::CreateDirectories(root + "/var/log", 0755)) {
        error = errno;
        return false;
    }
    const std::string status = admin + "/status";
    const int fd = ::open(status.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

std::chrono::seconds PackageTimeLimit()
{
    std::chrono::seconds limit = kPackageTimeLimit;
    const char* given = std::getenv("VF_INSTALL_TIME_LIMIT");
    if (given != nullptr && !ReadTimeLimit(given, limit)) limit = kPackageTimeLimit;
    return limit;
}

bool ReadTimeLimit(std::string_view text, std::chrono::seconds& limit)
{
    if (text.empty() || text.size() > 3 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::chrono::seconds read(std::stoi(std::string(text)));
    if (read > kPackageTimeLimit) return false;
    limit = read;
    return true;
}

std::chrono::seconds AnswerWait(std::chrono::seconds limit)
{
    using std::chrono::seconds;
    return limit + std::clamp(limit, seconds(5), seconds(30));
}

std::string DurationText(std::chrono::seconds duration)
{
    const long long s = duration.count();
    if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + " s";
}

DpkgRun RunDpkg(const std::vector<std::string>& argv, std::chrono::seconds limit)
{
    std::lock_guard<std::mutex> one(DpkgLock());
    DpkgRun run;
    if (argv.empty()) return run;
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "PATH=", 5) != 0) environment.emplace_back(*e);
    }
    environment.push_back(std::string("PATH=") + kInstallerPath);
    ContainedChild child;
    if (!child.start(argv, environment)) return run;
    run.status = child.relay(Clock::now() + limit, run.tail);
    return run;
}

std::string LastLine(std::string_view output)
{
    constexpr size_t kShown = 200;
    size_t end = output.size();
    while (end > 0) {
        const size_t newline = output.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = output.substr(start, end - start);
        const size_t last = line.find_last_not_of(" \t\r");
        if (last != std::string_view::npos) {
            line = line.substr(0, last + 1);
            return EscapedForLine(line.substr(0, kShown)) + (line.size() > kShown ? "..." : "");
        }
        if (start == 0) break;
        end = start - 1;
    }
    return "";
}

std::string TimedOutReason(std::chrono::seconds limit, std::string_view tail)
{
    const std::string last = LastLine(tail);
    return "dpkg did not finish within " + DurationText(limit) + " and was stopped with everything it started" +
           (last.empty() ? std::string() : " (its last line: \"" + last + "\")") +
           "; the package may be left half-installed";
}

std::string TimedOutLine(std::chrono::seconds limit, std::string_view tail)
{
    return "timed out: " + TimedOutReason(limit, tail);
}

std::string HelperPath()
{
    return VF_INSTALL_HELPER_PATH;
}

bool HoldsControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

std::string RefusalLine(std::string_view path, bool cut, std::string_view why)
{
    return "refused: " + EscapedForLine(path.substr(0, kShownPathLimit)) +
           (cut || path.size() > kShownPathLimit ? "..." : "") + ": " + std::string(why);
}

std::string EarlyRefusal(std::string_view path, bool cut)
{
    if (cut) return RefusalLine(path, cut, "longer than " + std::to_string(kHelperPathLimit) + " bytes");
    if (HoldsControlCharacter(path)) {
        return RefusalLine(path, cut, "holds a line break or another control character");
    }
    constexpr std::string_view folder = "/tmp/Download/";
    if (path.substr(0, folder.size()) != folder) return RefusalLine(path, cut, "not in /tmp/Download");
    if (!vf::paths::IsSafeRelativePath(path.substr(folder.size()))) {
        return RefusalLine(path, cut, "not a plain path inside /tmp/Download");
    }
    return "";
}

int ReadAnswer(std::string_view line, std::string& why)
{
    constexpr std::string_view refused = "refused: ";
    constexpr std::string_view timedOut = "timed out: ";
    if (line.substr(0, refused.size()) == refused) {
        why = std::string(line.substr(refused.size()));
        return kRefused;
    }
    if (line.substr(0, timedOut.size()) == timedOut) {
        why = std::string(line.substr(timedOut.size()));
        return kTimedOut;
    }
    if (line.empty() || line.size() > 3 || line.find_first_not_of("0123456789") != std::string_view::npos ||
        (line.size() > 1 && line[0] == '0')) {
        return kNoAnswer;
    }
    const int status = std::stoi(std::string(line));
    return status <= 255 ? status : kNoAnswer;
}

std::string EscapedForLine(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UnescapedFromLine(std::string_view text)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '\\') {
            out.push_back(text[i]);
        } else if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\');
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void SetHelperForTesting(const std::string& helper, const std::string& launcher)
{
    Seams& seams = TestSeams();
    std::lock_guard<std::mutex> hold(seams.lock);
    seams.helper = helper;
    seams.launcher = launcher;
}

void SetTestScriptForTesting(TestScript script)
{
    Seams& seams = TestSeams();
    std::lock_guard<std::mutex> hold(seams.lock);
    seams.script = std::move(script);
}

} // namespace vf::install
