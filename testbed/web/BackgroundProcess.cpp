/*
 * Runs one child program at a time through posix_spawnp. start() wires up the descriptors,
 * environment and arguments and keeps the child's pid and, without an output file, the read end of
 * its pipe. readLine() then cuts that pipe's bytes into lines, with m_pending carrying the unread
 * rest between calls. exited() and stop() reap the child and reset m_pid, which is what lets
 * start() run again.
 */
#include "testbed/web/BackgroundProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace VFTestbed {

BackgroundProcess::~BackgroundProcess()
{
    stop();
}

bool BackgroundProcess::start(const std::vector<std::string>& argv, const Options& options, std::string* error)
{
    if (m_pid > 0 || argv.empty()) {
        if (error) *error = m_pid > 0 ? "already running" : "no program";
        return false;
    }
    int out[2] = {-1, -1};
    // Close-on-exec keeps both original pipe ends out of the child; the copy made by dup2 onto
    // descriptor 1 does not carry the flag and survives the exec.
    if (options.outputFile.empty() && pipe2(out, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.outputFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.empty() ? "/dev/null" : options.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The environment: ours, with the given entries replacing or adding.
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    // Keeps one entry per name at its first position, the last value winning: A=1, B=2 followed by
    // A=3 gives A=3, B=2.
    auto put = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        if (env.find(name) == env.end()) {
            order.push_back(name);
        }
        env[name] = entry;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        put(*e);
    }
    for (const std::string& e : options.environment) {
        put(e);
    }
    std::vector<std::string> envCopy;
    for (const std::string& name : order) {
        envCopy.push_back(env[name]);
    }
    std::vector<std::string> argCopy = argv;
    std::vector<char*> args, envp;
    for (std::string& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    // The pointers are taken only once envCopy is complete, since a growing vector would move its
    // strings; both copies must outlive the spawn call.
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or readLine() would never see end of file after the
    // child exits.
    if (out[1] >= 0) {
        close(out[1]);
    }
    // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) {
        if (out[0] >= 0) close(out[0]);
        if (error) *error = "cannot start " + argv[0] + ": " + strerror(rc);
        return false;
    }
    m_pid = pid;
    m_outFd = out[0];
    m_pending.clear();
    return true;
}

bool BackgroundProcess::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the deadline is checked, so a zero timeout still
        // returns a line that has already arrived.
        const size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        if (m_outFd < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p = {m_outFd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = read(m_outFd, buf, sizeof buf);
        // End of file and read errors both close the pipe; the next pass then returns false at the
        // descriptor check.
        if (n <= 0) {
            close(m_outFd);
            m_outFd = -1;
            continue;
        }
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

bool BackgroundProcess::exited()
{
    int status = 0;
    // Reaping here discards the status, so a later stop() returns -1.
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
    }
    return m_pid <= 0;
}

int BackgroundProcess::stop(std::chrono::milliseconds grace)
{
    int status = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        bool gone = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, grace);
        if (!gone) {
            // SIGKILL cannot be caught, so the blocking waitpid below ends; it is retried only
            // when a signal interrupts it.
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Once reaped, the pid may be reused by the system, so it must not be signalled again.
        m_pid = -1;
    }
    if (m_outFd >= 0) {
        close(m_outFd);
        m_outFd = -1;
    }
    return status;
}

} // namespace VFTestbed
