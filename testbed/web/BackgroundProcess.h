// A program that a test starts and leaves running (a peer, a bus daemon, a
// monitor): started with an argument vector (no shell), standard output to a
// pipe the test reads or to a file, standard error to a file, and stopped by
// its process id (SIGTERM, then SIGKILL after a grace period) at the latest
// when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VFTestbed {

class BackgroundProcess {
public:
    struct Options {
        std::vector<std::string> environment; // NAME=value entries replacing or adding
        std::string outputFile;               // empty: standard output to a pipe (readLine)
        std::string errorFile;                // empty: /dev/null
    };

    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const Options& options, std::string* error = nullptr);
    // One line of standard output (without its line end), waiting at most
    // `timeout`; false at the end of the output or on time-out.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // SIGTERM, a wait of at most `grace`, then SIGKILL; the exit status as
    // waitpid() gave it (-1 when nothing ran).
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool running() const { return m_pid > 0; }
    // True once the program has ended by itself (it is then reaped).
    bool exited();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_outFd = -1;
    std::string m_pending;
};

// The shared wait for a state, with a deadline.
using VFTest::WaitUntil;

} // namespace VFTestbed
