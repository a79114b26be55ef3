#include "platform/install/Install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
        } else {
            *why = DpkgEnded(status);
        }
    }
    return status;
}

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
        return Explained(RunDpkg(command(path)), why);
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
        if (m_socket >= 0) {
            ::shutdown(m_socket, SHUT_WR);
            ::close(m_socket);
        }
        while (m_errors >= 0) pumpErrors(-1);
        if (m_pid > 0) reap(-1);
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
        std::string line;
        if (!readLine(line)) return refuse(kCannotStart, lost(path));
        std::string said;
        const int status = ReadAnswer(line, said);
        if (status == kRefused) return refuse(kRefused, "the installation helper refused " + said);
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
    // writes to standard error meanwhile; false at its end.
    bool readLine(std::string& line)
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
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_errors, POLLIN, 0}};
            const int ready = ::poll(fds, m_errors >= 0 ? 2 : 1, -1);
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
        char chunk[1024];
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
    int m_errors = -1; // the helper's (first pkexec's) standard error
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

int RunDpkg(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> one(DpkgLock());
    vf::process::Options options;
    options.environment = {std::string("PATH=") + kInstallerPath};
    // dpkg's messages go to our standard error: standard output may be a
    // channel (the root helper answers on it).
    options.captureOutput = true;
    options.captureErrors = true;
    vf::process::Exit exit;
    int error = 0;
    const bool ran = vf::process::Run(argv, options, exit, error);
    for (const std::string* text : {&exit.output, &exit.errors}) {
        if (!text->empty()) (void)!::write(STDERR_FILENO, text->data(), text->size());
    }
    if (!ran || !exit.exited) return kCannotStart;
    return exit.status;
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
    if (line.substr(0, refused.size()) == refused) {
        why = std::string(line.substr(refused.size()));
        return kRefused;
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
