// vf-sandbox: runs one command in private mount and network namespaces, for
// tests and the demo.
//
//   vf-sandbox [--await] [--timeout SECONDS] [--keep PATH]... [--] COMMAND [ARG...]
//
// The command gets:
//   * a private mount namespace with a fresh tmpfs on /tmp (nothing it writes
//     there reaches the real /tmp, and it sees nothing of it, except what the
//     command is run from: when the working folder, the command itself or a
//     --keep PATH lies under /tmp, the top-level entry of /tmp holding it is
//     bound into the private /tmp at the same place, so a source or build
//     tree that lives under /tmp stays usable);
//   * a private network namespace holding only the loopback link, brought up,
//     so it may listen on 127.0.0.1:80 and 127.0.0.1:161;
//   * a temporary HOME (a 0700 folder in the private /tmp), removed when the
//     command has ended.
// TMPDIR is dropped when it names no folder inside the sandbox.
//
// The runner's exit status is the command's: its exit code, or 128 + N when
// signal N ended it. The runner's own failures exit with 125 (bad usage, or
// the namespaces cannot be made: the command is then never run outside
// them), 126 when the command cannot be executed, 127 when it is not found.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to the runner go to the command;
// the command is killed when the runner dies.
//
// --await: the runner becomes a child subreaper and, after the command has
// ended, awaits every descendant left behind (a detached program the command
// started). Descendants still running --timeout seconds (default 30) after
// the command ended are killed by process id, one generation at a time, and
// each is reported on standard error as
//   "vf-sandbox: killed leftover process <pid> (<command line>)".
// A signal forwarded after the command ended kills the leftovers at once.
//
// Needs CAP_SYS_ADMIN (run it as root).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kSandboxFailure = 125;
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;
constexpr double kDefaultTimeout = 30.0;

const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void Say(const std::string& text)
{
    const std::string line = "vf-sandbox: " + text + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void Refuse(const std::string& text)
{
    Say(text + "; the command was not run");
    std::exit(kSandboxFailure);
}

[[noreturn]] void Usage(const std::string& text)
{
    Say(text);
    Say("usage: vf-sandbox [--await] [--timeout SECONDS] [--keep PATH]... [--] COMMAND [ARG...]");
    std::exit(kSandboxFailure);
}

std::string Errno(int err)
{
    return std::strerror(err);
}

struct Options {
    bool await = false;
    double timeout = kDefaultTimeout;
    std::vector<std::string> keep; // paths under /tmp to keep visible
    std::vector<char*> command;    // null-terminated
};

bool ParseSeconds(const char* text, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 86400.0 * 365) {
        return false;
    }
    out = v;
    return true;
}

Options Parse(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--await") {
            o.await = true;
        } else if (a == "--keep") {
            if (i + 1 >= argc) {
                Usage("--keep needs a path");
            }
            o.keep.emplace_back(argv[++i]);
        } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
            const char* value = nullptr;
            if (a == "--timeout") {
                if (i + 1 >= argc) {
                    Usage("--timeout needs a number of seconds");
                }
                value = argv[++i];
            } else {
                value = argv[i] + std::strlen("--timeout=");
            }
            if (!ParseSeconds(value, o.timeout)) {
                Usage(std::string("not a positive number of seconds: ") + value);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            Usage("unknown option " + a);
        } else {
            break;
        }
    }
    if (i >= argc) {
        Usage("no command given");
    }
    for (; i < argc; ++i) {
        o.command.push_back(argv[i]);
    }
    o.command.push_back(nullptr);
    return o;
}

// The top-level entries of /tmp ("/tmp/<name>") that the command needs: those
// holding the working folder, the command and the --keep paths.
std::set<std::string> EntriesToKeep(const Options& o)
{
    std::vector<std::string> paths = o.keep;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        paths.emplace_back(cwd);
    }
    if (!o.command.empty() && o.command[0] != nullptr) {
        paths.emplace_back(o.command[0]);
        char resolved[PATH_MAX];
        if (realpath(o.command[0], resolved) != nullptr) {
            paths.emplace_back(resolved);
        }
    }
    std::set<std::string> names;
    for (const std::string& p : paths) {
        if (p.rfind("/tmp/", 0) != 0) {
            continue;
        }
        const std::string name =
            p.substr(5, p.find('/', 5) == std::string::npos ? std::string::npos : p.find('/', 5) - 5);
        if (!name.empty() && name != "." && name != "..") {
            names.insert(name);
        }
    }
    return names;
}

void EnterNamespaces(const Options& o)
{
    const std::set<std::string> keep = EntriesToKeep(o);
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        Refuse("cannot create private mount and network namespaces (" + Errno(errno) + "); it must run as root");
    }
    // Nothing mounted from here on travels back to the real mount tree.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Refuse("cannot make the mount tree private (" + Errno(errno) + ")");
    }
    // The real /tmp stays reachable through this descriptor while the entries
    // to keep are bound into the private one.
    const int realTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (realTmp < 0) {
        Refuse("cannot open /tmp (" + Errno(errno) + ")");
    }
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        Refuse("cannot mount a tmpfs on /tmp (" + Errno(errno) + ")");
    }
    for (const std::string& name : keep) {
        const std::string source = "/proc/self/fd/" + std::to_string(realTmp) + "/" + name;
        const std::string target = "/tmp/" + name;
        struct stat st {};
        if (stat(source.c_str(), &st) != 0) {
            continue; // a path the command will create itself
        }
        const bool made = S_ISDIR(st.st_mode) ? mkdir(target.c_str(), 0700) == 0 : [&] {
            const int fd = open(target.c_str(), O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0 && close(fd) == 0;
        }();
        if (!made || mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            Refuse("cannot keep " + target + " inside the private /tmp (" + Errno(errno) + ")");
        }
    }
    close(realTmp);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Refuse("cannot open a socket to bring up lo (" + Errno(errno) + ")");
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (up) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    const int err = errno;
    close(fd);
    if (!up) {
        Refuse("cannot bring up lo (" + Errno(err) + ")");
    }
}

std::string MakeHome()
{
    std::string path = "/tmp/vf-sandbox-home.XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        Refuse("cannot create a temporary HOME (" + Errno(errno) + ")");
    }
    setenv("HOME", path.c_str(), 1);
    const char* tmpdir = std::getenv("TMPDIR");
    struct stat st {};
    if (tmpdir != nullptr && (stat(tmpdir, &st) != 0 || !S_ISDIR(st.st_mode))) {
        unsetenv("TMPDIR");
    }
    return path;
}

void RemoveHome(const std::string& home)
{
    std::error_code ec;
    std::filesystem::remove_all(home, ec); // never follows a link
    if (ec) {
        Say("cannot remove the temporary HOME " + home + " (" + ec.message() + ")");
    }
}

[[noreturn]] void ExecCommand(const Options& o, const sigset_t& original, pid_t runner)
{
    for (int sig : kForwarded) {
        signal(sig, SIG_DFL);
    }
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &original, nullptr);
    // The command goes with the runner; the check covers a runner that died
    // before the request took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != runner) {
        _exit(kSandboxFailure);
    }
    execvp(o.command[0], o.command.data());
    const int err = errno;
    Say(std::string("cannot run ") + o.command[0] + " (" + Errno(err) + ")");
    _exit(err == ENOENT || err == ENOTDIR ? kNotFound : kCannotExecute);
}

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string ReadProc(pid_t pid, const char* what)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command line of a process, arguments joined by blanks, or its name.
std::string Describe(pid_t pid)
{
    std::string cmdline = ReadProc(pid, "cmdline");
    while (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.pop_back();
    }
    for (char& c : cmdline) {
        if (c == '\0') {
            c = ' ';
        }
    }
    if (!cmdline.empty()) {
        return cmdline;
    }
    std::string comm = ReadProc(pid, "comm");
    while (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm.empty() ? "?" : comm;
}

// Our own children still running (zombies are reaped, not killed). Only
// children are killed: their ids cannot be reused before we reap them.
std::vector<pid_t> LiveChildren()
{
    std::vector<pid_t> out;
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return out;
    }
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const std::string stat = ReadProc(static_cast<pid_t>(pid), "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) {
            continue;
        }
        if (ppid == self && state != 'Z' && state != 'X') {
            out.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return out;
}

// Kills the children we have not killed yet; `killed` keeps them until reaped.
void KillLeftovers(std::set<pid_t>& killed)
{
    for (pid_t pid : LiveChildren()) {
        if (killed.count(pid) != 0) {
            continue;
        }
        const std::string what = Describe(pid);
        if (kill(pid, SIGKILL) == 0) {
            killed.insert(pid);
            Say("killed leftover process " + std::to_string(pid) + " (" + what + ")");
        }
    }
}

int StatusCode(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return kSandboxFailure;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);

    EnterNamespaces(options);
    const std::string home = MakeHome();

    if (options.await && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        RemoveHome(home);
        Refuse("cannot become a child subreaper (" + Errno(errno) + ")");
    }

    // Signals are taken synchronously; the command starts with the old mask.
    sigset_t waited, original;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (int sig : kForwarded) {
        sigaddset(&waited, sig);
    }
    sigprocmask(SIG_BLOCK, &waited, &original);

    const pid_t runner = getpid();
    const pid_t command = fork();
    if (command < 0) {
        RemoveHome(home);
        Refuse("cannot start the command (" + Errno(errno) + ")");
    }
    if (command == 0) {
        ExecCommand(options, original, runner);
    }

    bool commandDone = false;
    int commandStatus = 0;
    double deadline = 0; // when leftovers get killed (await mode)
    bool killing = false;
    std::set<pid_t> killed;
    bool allGone = false;
    while (!allGone) {
        // Reap whatever has ended.
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid < 0 && errno == ECHILD) {
                allGone = true;
                break;
            }
            if (pid <= 0) {
                break;
            }
            killed.erase(pid);
            if (pid == command) {
                commandDone = true;
                commandStatus = status;
                deadline = Now() + options.timeout;
            }
        }
        if (allGone || (commandDone && !options.await)) {
            break;
        }
        if (commandDone && Now() >= deadline) {
            killing = true;
        }
        if (killing) {
            // A killed process's children come to us in turn: each round
            // takes the generation that is ours now.
            KillLeftovers(killed);
        }

        double wait = 1.0;
        if (killing) {
            wait = 0.05;
        } else if (commandDone) {
            wait = std::min(1.0, std::max(0.001, deadline - Now()));
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait);
        ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
        siginfo_t info{};
        const int sig = sigtimedwait(&waited, &info, &ts);
        if (sig > 0 && sig != SIGCHLD) {
            if (!commandDone) {
                kill(command, sig);
            } else {
                killing = true;
            }
        }
    }
    RemoveHome(home);
    return StatusCode(commandStatus);
}
