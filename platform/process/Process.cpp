#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace vf::process {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose two ends are close-on-exec and above the standard descriptors
// (so that the child's dup2 onto 0, 1 or 2 never meets one of them).
bool MakePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            int saved = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = saved;
            return false;
        }
        ::close(fds[i]);
        fds[i] = moved;
    }
    return true;
}

// The child's environment: ours (when asked) with the given entries replacing
// or adding. False for an entry that is not "NAME=value".
bool BuildEnvironment(const Options& options, std::vector<std::string>& out)
{
    out.clear();
    for (const std::string& e : options.environment) {
        size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0 || e.find('\0') != std::string::npos) return false;
    }
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    // Whether an entry of the options from index `from` on names `name`.
    auto given = [&](std::string_view name, size_t from) {
        for (size_t i = from; i < options.environment.size(); ++i) {
            if (nameOf(options.environment[i]) == name) return true;
        }
        return false;
    };
    if (options.inheritEnvironment && environ != nullptr) {
        for (char** e = environ; *e != nullptr; ++e) {
            if (!given(nameOf(*e), 0)) out.emplace_back(*e);
        }
    }
    // A name given twice: the last entry wins.
    for (size_t i = 0; i < options.environment.size(); ++i) {
        const std::string& e = options.environment[i];
        if (!given(nameOf(e), i + 1)) out.push_back(e);
    }
    return true;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

bool ValidArguments(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return false;
    for (const std::string& a : argv) {
        if (a.find('\0') != std::string::npos) return false;
    }
    return true;
}

// The program `name` resolves to: itself when it holds a "/", else the first
// executable file of that name in our $PATH.
bool ResolveProgram(const std::string& name, std::string& out, int& error)
{
    if (name.find('/') != std::string::npos) {
        out = name;
        return true;
    }
    const char* pathVar = std::getenv("PATH");
    std::string_view dirs = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    error = ENOENT;
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                out = candidate;
                error = 0;
                return true;
            }
            error = EACCES;
        }
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

int PidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

Exit FromStatus(int status)
{
    Exit e;
    if (WIFEXITED(status)) {
        e.exited = true;
        e.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}

// Reads what is there without waiting; false at the end of the stream.
bool Drain(int fd, std::string& into)
{
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// Writes to a pipe whose reader may be gone: the SIGPIPE that would kill us is
// blocked in this thread and taken back if it was not pending before.
ssize_t WriteNoSignal(int fd, const char* data, size_t size)
{
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    ssize_t n = ::write(fd, data, size);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

} // namespace

Child::Child(Child&& other) noexcept
    : m_pid(other.m_pid), m_inFd(other.m_inFd), m_outFd(other.m_outFd), m_errFd(other.m_errFd),
      m_input(std::move(other.m_input))
{
    other.m_pid = -1;
    other.m_inFd = other.m_outFd = other.m_errFd = -1;
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_inFd = std::exchange(other.m_inFd, -1);
        m_outFd = std::exchange(other.m_outFd, -1);
        m_errFd = std::exchange(other.m_errFd, -1);
        m_input = std::move(other.m_input);
    }
    return *this;
}

Child::~Child()
{
    release();
}

void Child::release()
{
    if (running()) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    CloseFd(m_inFd);
    CloseFd(m_outFd);
    CloseFd(m_errFd);
}

bool Child::kill(int signal)
{
    if (!running()) return false;
    return ::kill(m_pid, signal) == 0;
}

Exit Child::wait(std::optional<std::chrono::milliseconds> timeout)
{
    Exit result;
    if (!running()) return result;
    const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (int* fd : {&m_inFd, &m_outFd, &m_errFd}) {
        if (*fd >= 0) ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
    }
    int pidfd = PidfdOpen(m_pid);
    size_t written = 0;
    bool ended = false;
    bool timedOut = false;
    bool lost = false; // reaped by someone else (SIGCHLD ignored): no status to tell
    int status = 0;
    std::string output, errors;

    while (!ended) {
        // Ended already? (Also the way to learn it without a pidfd.)
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            lost = r < 0;
            ended = true;
            break;
        }
        int waitMs = -1;
        if (timeout) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ::kill(m_pid, SIGKILL);
                timedOut = true;
                break;
            }
            waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        if (pidfd < 0) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);

        pollfd fds[4];
        nfds_t n = 0;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        const nfds_t firstPipe = n;
        if (m_inFd >= 0) fds[n++] = {m_inFd, POLLOUT, 0};
        if (m_outFd >= 0) fds[n++] = {m_outFd, POLLIN, 0};
        if (m_errFd >= 0) fds[n++] = {m_errFd, POLLIN, 0};
        if (::poll(fds, n, waitMs) < 0 && errno != EINTR) {
            // Nothing to poll on: wait for the end in small steps.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (nfds_t i = firstPipe; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == m_inFd) {
                if (written < m_input.size()) {
                    ssize_t w = WriteNoSignal(m_inFd, m_input.data() + written, m_input.size() - written);
                    if (w > 0) written += static_cast<size_t>(w);
                    if (w < 0 && errno != EAGAIN && errno != EINTR) written = m_input.size(); // the reader is gone
                }
                if (written >= m_input.size()) CloseFd(m_inFd);
            } else if (fds[i].fd == m_outFd) {
                if (!Drain(m_outFd, output)) CloseFd(m_outFd);
            } else if (fds[i].fd == m_errFd) {
                if (!Drain(m_errFd, errors)) CloseFd(m_errFd);
            }
        }
    }
    if (!ended) {
        pid_t r;
        while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        lost = r < 0;
    }
    // What the child wrote before it ended is in the pipes now. A descendant
    // that kept them open may write on; we do not wait for it.
    if (m_outFd >= 0) Drain(m_outFd, output);
    if (m_errFd >= 0) Drain(m_errFd, errors);
    if (pidfd >= 0) ::close(pidfd);
    CloseFd(m_inFd);
    CloseFd(m_outFd);
    CloseFd(m_errFd);
    m_input.clear();
    m_pid = -1;

    if (!lost) result = FromStatus(status);
    result.timedOut = timedOut;
    result.output = std::move(output);
    result.errors = std::move(errors);
    return result;
}

namespace {

// Checks the argument vector and builds the child's environment; EINVAL in
// `error` when either is unusable.
bool Prepare(const std::vector<std::string>& argv, const Options& options, std::vector<std::string>& env, int& error)
{
    error = 0;
    if (!ValidArguments(argv) || !BuildEnvironment(options, env)) {
        error = EINVAL;
        return false;
    }
    return true;
}

} // namespace

bool Start(const std::vector<std::string>& argv, const Options& options, Child& child, int& error)
{
    std::vector<std::string> env;
    if (!Prepare(argv, options, env, error)) return false;
    std::vector<std::string> args = argv;
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, out, err}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
    };
    if ((options.input && !MakePipe(in)) || (options.captureOutput && !MakePipe(out)) ||
        (options.captureErrors && !MakePipe(err))) {
        error = errno;
        closeAll();
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.captureOutput) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.captureErrors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // Nothing of ours but 0, 1 and 2 reaches the program, not even what other
    // threads open without O_CLOEXEC while we start it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A clean signal state: nothing blocked, nothing ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = argv[0].find('/') != std::string::npos
                 ? posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data())
                 : posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        error = rc;
        closeAll();
        return false;
    }
    child = Child();
    child.m_pid = pid;
    child.m_inFd = in[1];
    child.m_outFd = out[0];
    child.m_errFd = err[0];
    child.m_input = options.input ? *options.input : std::string();
    if (options.input && options.input->empty()) CloseFd(child.m_inFd); // nothing to feed: end of input now
    return true;
}

bool Run(const std::vector<std::string>& argv, const Options& options, Exit& exit, int& error,
         std::optional<std::chrono::milliseconds> timeout)
{
    Child child;
    if (!Start(argv, options, child, error)) return false;
    exit = child.wait(timeout);
    return true;
}

bool StartDetached(const std::vector<std::string>& argv, const Options& options, int& error)
{
    std::vector<std::string> env;
    if (!Prepare(argv, options, env, error)) return false;
    std::string program;
    if (!ResolveProgram(argv[0], program, error)) return false;
    // Everything the two forks need is made here: after fork() in a threaded
    // process only async-signal-safe calls are allowed.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const char* dir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        error = errno;
        return false;
    }
    // The grandchild reports a failed exec through this pipe; a successful one
    // closes it.
    int report[2];
    if (!MakePipe(report)) {
        error = errno;
        ::close(devNull);
        return false;
    }

    pid_t middle = ::fork();
    if (middle < 0) {
        error = errno;
        ::close(devNull);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process: a new session, then the program in a child that
        // init adopts when we leave.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        int failure = 0;
        if (::dup2(devNull, 0) < 0) failure = errno;
        // Every other descriptor closes at exec, including those that other
        // threads of the parent opened without O_CLOEXEC.
        if (failure == 0 && ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd) {
                if (fd != report[1]) ::close(fd);
            }
        }
        if (failure == 0 && dir != nullptr && ::chdir(dir) != 0) failure = errno;
        if (failure == 0) {
            ResetSignalsForExec();
            ::execve(program.c_str(), argp.data(), envp.data());
            failure = errno;
        }
        ssize_t ignored = ::write(report[1], &failure, sizeof failure);
        (void)ignored;
        ::_exit(127);
    }
    ::close(devNull);
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = EAGAIN; // the middle process could not fork
        return false;
    }
    if (n == static_cast<ssize_t>(sizeof failure)) {
        error = failure != 0 ? failure : ENOEXEC;
        return false;
    }
    return true;
}

void ResetSignalsForExec()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction sa {};
        if (::sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            sa.sa_handler = SIG_DFL;
            ::sigaction(s, &sa, nullptr);
        }
    }
}

} // namespace vf::process
