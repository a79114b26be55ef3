// Small tools shared by the tests of every library: byte strings and their hex
// form, private temporary folders, whole-file reads and writes, running a
// program (no shell) with its output captured, and waiting for a state with a
// deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace VFTest {

using Bytes = std::vector<uint8_t>;

// The bytes of a hex text; characters that are not hex digits (blanks, colons,
// line ends) are skipped, and an odd count of digits reads as if led by a 0.
inline Bytes FromHex(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    if (digits.size() % 2 != 0) {
        digits.insert(digits.begin(), '0');
    }
    Bytes out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Lower-case hex of `n` bytes.
inline std::string ToHex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

inline std::string ToHex(const Bytes& b)
{
    return ToHex(b.data(), b.size());
}

// A private folder under /tmp, removed with everything in it at the end of its scope.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vftest")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool WriteFile(const std::string& path, const void* data, size_t n)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(f);
}

inline bool WriteFile(const std::string& path, const Bytes& data)
{
    return WriteFile(path, data.data(), data.size());
}

inline bool WriteFile(const std::string& path, const std::string& text)
{
    return WriteFile(path, text.data(), text.size());
}

// The file's bytes; none when it cannot be read whole (a file under /proc of a
// process that ends meanwhile fails part-way: never an exception).
inline Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    if (n < 0) bytes.clear();
    return bytes;
}

inline std::string ReadText(const std::string& path)
{
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

struct RunResult {
    int status = -1; // the exit code; -1 when the program could not start or was killed
    std::string out; // standard output (with standard error too when asked for)
};

struct RunOptions {
    std::string input = {};                    // written to the program's standard input
    bool mergeErrors = false;                  // standard error joins standard output; else discarded
    bool inheritEnvironment = true;            // start from this process's environment
    std::vector<std::string> environment = {}; // NAME=value entries added (or the whole set)
};

// Runs `args[0]` (a path, or a name looked up in PATH) with `args`, never through a shell.
inline RunResult Run(const std::vector<std::string>& args, const RunOptions& options = RunOptions())
{
    RunResult result;
    if (args.empty()) {
        return result;
    }
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.mergeErrors) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    std::vector<std::string> argCopy = args;
    std::vector<char*> argv;
    for (std::string& a : argCopy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envCopy;
    if (options.inheritEnvironment) {
        for (char** e = environ; *e != nullptr; ++e) {
            envCopy.emplace_back(*e);
        }
    }
    envCopy.insert(envCopy.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    // The input goes in from a thread of its own, so a program that answers
    // before it has read everything cannot block us both.
    std::thread feeder([fd = in[1], &input = options.input] {
        // A program that exits early makes the write fail with EPIPE; the
        // signal stays blocked in this thread and goes with it.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    feeder.join();
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// Asks `done` every 20 ms until it answers true or `timeout` has passed; true
// when it did. For a state that a peer, a child or another thread brings about
// in its own time (a record written after the answer it logs, a child that has
// not yet replaced itself with its program): wait for it, never for a fixed
// time, and never read it right after an answer.
template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sets (or, with nullptr, removes) an environment variable of this process,
// and so of the programs it starts, while the object lives; the earlier
// value, or its absence, comes back after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
    ~ScopedEnvironment()
    {
        if (m_had) {
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

} // namespace VFTest
