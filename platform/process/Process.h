// Processes: start a program with an argument vector and an environment
// (posix_spawn; never a shell, never a command line built from data), wait for
// it with waitpid, or start it detached.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vf::process {

struct Options {
    // The child's environment: the parent's (when inheritEnvironment) with
    // `environment` entries ("NAME=value") replacing or adding.
    bool inheritEnvironment = true;
    std::vector<std::string> environment;
    // Empty: the parent's working folder.
    std::string workingDirectory;
    // Bytes fed to the child's standard input (closed after them); without
    // them the child reads /dev/null.
    std::optional<std::string> input;
    bool captureOutput = false; // standard output into Exit::output
    bool captureErrors = false; // standard error into Exit::errors
};

struct Exit {
    bool exited = false; // ended by exit(); `status` is its exit status
    int status = -1;
    int signal = 0;        // the signal that ended it, when not exited
    bool timedOut = false; // Wait gave up (the child was killed with SIGKILL)
    std::string output;
    std::string errors;
};

class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running at destruction is killed (SIGKILL) and awaited.
    ~Child();

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

    // Waits for the end (reading captured output meanwhile). With a time-out,
    // a child still running after it is killed and `timedOut` is set.
    Exit wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Sends `signal` to the child; false when it is not running.
    bool kill(int signal);

private:
    friend bool Start(const std::vector<std::string>&, const Options&, Child&, int&);
    // Kills and reaps a running child and closes our ends of its pipes.
    void release();
    pid_t m_pid = -1;
    int m_inFd = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_input;
};

// Starts argv[0] (searched in $PATH when it holds no "/"). False with the
// errno (ENOENT for a missing program) in `error`.
bool Start(const std::vector<std::string>& argv, const Options& options, Child& child, int& error);

// Start, then wait.
bool Run(const std::vector<std::string>& argv, const Options& options, Exit& exit, int& error,
         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Starts a program that outlives the caller: it is not the caller's child (no
// zombie to reap), runs in a session of its own and holds none of the caller's
// descriptors except standard output and standard error, which it shares
// (standard input reads /dev/null; `input` and the capture flags are ignored).
// False when it could not be started (`error` holds the errno).
bool StartDetached(const std::vector<std::string>& argv, const Options& options, int& error);

// For a child between fork (or clone) and exec: no signal blocked, none
// ignored, as a program expects to start. Async-signal-safe.
void ResetSignalsForExec();

} // namespace vf::process
