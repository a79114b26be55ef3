#include "platform/install/Install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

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

    int install(const std::string& path) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_granted) return kCannotStart;
        }
        if (!IsRootFolder(m_root)) {
            int err = 0;
            if (!PrepareDatabase(m_root, err)) return kCannotStart;
        }
        return RunDpkg(command(path));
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

class PkexecInstaller final : public Installer {
public:
    explicit PkexecInstaller(std::string root) : m_root(std::move(root)) {}

    ~PkexecInstaller() override
    {
        // The helper ends with its input.
        if (m_socket >= 0) {
            ::shutdown(m_socket, SHUT_WR);
            ::close(m_socket);
        }
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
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

    int install(const std::string& path) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_granted || m_socket < 0) return kCannotStart;
        if (path.empty() || path.find('\0') != std::string::npos) return kRefused;
        std::string request = path;
        request.push_back('\0');
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return lost();
            sent += static_cast<size_t>(n);
        }
        std::string line;
        if (!readLine(line)) return lost();
        char* end = nullptr;
        errno = 0;
        const long status = std::strtol(line.c_str(), &end, 10);
        if (!line.empty() && end != nullptr && *end == '\0' && errno == 0 && status >= 0 && status <= 255) {
            return static_cast<int>(status);
        }
        return kRefused;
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
            m_reason = std::string("cannot make the helper's channel: ") + std::strerror(errno);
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
        if (spawned != 0) {
            ::close(pair[0]);
            m_reason = "cannot start " + launcher + ": " + std::strerror(spawned);
            return false;
        }
        m_pid = pid;
        m_socket = pair[0];
        std::string line;
        if (readLine(line) && line == "READY") return true;
        // pkexec ends with 126 when the user refused (or dismissed) the
        // dialog and 127 when it could not ask (no agent, no system bus).
        ::close(m_socket);
        m_socket = -1;
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
            m_reason =
                "the right to install was refused (pkexec exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        } else if (WIFEXITED(status)) {
            m_reason = "the installation helper ended with status " + std::to_string(WEXITSTATUS(status));
        } else {
            m_reason = "the installation helper was killed";
        }
        return false;
    }

    // One line from the helper (without its line feed); false at the end.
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
            if (m_buffer.size() > 4096) return false;
            char chunk[512];
            const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The helper is gone: the right with it.
    int lost()
    {
        m_granted = false;
        return kCannotStart;
    }

    std::string m_root;
    std::mutex m_lock;
    bool m_decided = false;
    bool m_granted = false;
    std::string m_reason;
    int m_socket = -1;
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

    int install(const std::string& path) override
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

    std::vector<std::string> command(const std::string& path) const override { return DpkgCommand(m_root, path); }

private:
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
    if (!IsRootFolder(vf::paths::SystemRoot())) return "sandbox";
    return ::geteuid() == 0 ? "direct" : "pkexec";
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
