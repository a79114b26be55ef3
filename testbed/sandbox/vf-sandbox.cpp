// vf-sandbox: runs one command in private mount and network namespaces, for
// tests and the demo.
//
//   vf-sandbox [--await] [--timeout SECONDS] [--keep PATH]...
//              [--bind SOURCE TARGET]... [--bind-ro SOURCE TARGET]...
//              [--polkit RULES [--polkit-action FILE]...]
//              [--] COMMAND [ARG...]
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
// --bind SOURCE TARGET shows SOURCE (a file or a folder) at the absolute path
// TARGET inside the sandbox, for example a program at the place where it
// will be installed. Folders of TARGET that do not exist are made on a
// private overlay of the nearest folder that does (one without mounts below
// it, never "/"): nothing changes outside the sandbox. --bind-ro does the
// same read-only: nothing inside can change SOURCE through TARGET. A bound
// path is reached through TARGET's folders alone, so a program of an
// ordinary user inside can run a bundle bound at an installed system's
// place although the folders above SOURCE are closed to that user.
//
// --polkit RULES gives the command a system bus and polkit of its own, as a
// desktop has them: a tmpfs over /run/dbus, `dbus-daemon --system --fork`,
// a tmpfs over /etc/polkit-1/rules.d holding only a copy of RULES (a polkit
// rules file: it grants, refuses or asks for an administrator), each
// --polkit-action FILE added beside the machine's own actions in
// /usr/share/polkit-1/actions (on a private overlay), then
// `/usr/lib/polkit-1/polkitd --no-debug`. The command starts once polkitd
// owns its name on that bus; DBUS_SYSTEM_BUS_ADDRESS is dropped, so pkexec
// and everything else talk to it. Both programs are ended by process id
// when the run ends, also when the runner itself is killed (a guardian
// process of its own does it). Nothing reaches the machine's own bus,
// polkit or files.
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
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
    Say("usage: vf-sandbox [--await] [--timeout SECONDS] [--keep PATH]... [--bind SOURCE TARGET]... "
        "[--bind-ro SOURCE TARGET]... [--polkit RULES [--polkit-action FILE]...] [--] COMMAND [ARG...]");
    std::exit(kSandboxFailure);
}

std::string Errno(int err)
{
    return std::strerror(err);
}

struct BindRequest {
    std::string source;
    std::string target;
    bool readOnly = false;
};

struct Options {
    bool await = false;
    double timeout = kDefaultTimeout;
    std::vector<std::string> keep; // paths under /tmp to keep visible
    std::vector<BindRequest> binds;
    std::string polkitRules; // empty: no bus and polkit of its own
    std::vector<std::string> polkitActions;
    std::vector<char*> command; // null-terminated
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
        } else if (a == "--bind" || a == "--bind-ro") {
            if (i + 2 >= argc) {
                Usage(a + " needs a source and a target");
            }
            o.binds.push_back({argv[i + 1], argv[i + 2], a == "--bind-ro"});
            i += 2;
        } else if (a == "--polkit" || a == "--polkit-action") {
            if (i + 1 >= argc) {
                Usage(a + " needs a file");
            }
            if (a == "--polkit") {
                o.polkitRules = argv[++i];
            } else {
                o.polkitActions.emplace_back(argv[++i]);
            }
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
    if (!o.polkitActions.empty() && o.polkitRules.empty()) {
        Usage("--polkit-action needs --polkit");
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

// ---------------------------------------------------------------- binds and polkit

constexpr const char* kScratch = "/tmp/.vf-sandbox";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kRulesFolder = "/etc/polkit-1/rules.d";
constexpr const char* kActionsFolder = "/usr/share/polkit-1/actions";
constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr double kPolkitStartTimeout = 30.0;
constexpr double kServiceStopTimeout = 5.0;

// The system bus and polkitd of a run, and the guardian that ends them. None
// of them is the runner's child (they are started before it becomes a
// subreaper, and left to init), so awaiting the command's descendants never
// waits for them.
struct Services {
    int guardian = -1;     // its process descriptor
    int guardianPipe = -1; // our end: closing it ends the services
};

// What the command needs from outside, taken before the private /tmp hides
// it: the sources of --bind (as descriptors) and the polkit files' texts.
struct TakenBind {
    int fd = -1; // the source, O_PATH
    std::string target;
    bool readOnly = false;
};

struct Taken {
    std::vector<TakenBind> binds;
    std::string rules;
    std::vector<std::pair<std::string, std::string>> actions; // file name, text
};

// Reads the file at `path` whole (at most 1 MiB) into `out` with plain reads:
// a read that fails, as one of /proc/<pid>/ does once that process has
// ended, is a false answer, never an exception.
bool ReadSmallFile(const std::string& path, std::string& out)
{
    constexpr size_t kLimit = size_t(1) << 20;
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[65536];
    ssize_t n = 0;
    while (out.size() <= kLimit && ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return n >= 0 && out.size() <= kLimit;
}

bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return fchmod(fd, mode) == 0 && close(fd) == 0;
}

// An absolute path without "." or ".." components, empty ones, or a
// trailing "/", other than "/".
bool IsPlainAbsolutePath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
        return false;
    }
    for (size_t from = 1; from <= path.size();) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string part = path.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        from = slash + 1;
    }
    return true;
}

Taken Take(const Options& o)
{
    Taken taken;
    for (const BindRequest& bind : o.binds) {
        if (!IsPlainAbsolutePath(bind.target)) {
            Refuse("--bind: the target " + bind.target + " is not a plain absolute path other than /");
        }
        const int fd = open(bind.source.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            Refuse("--bind: cannot open " + bind.source + " (" + Errno(errno) + ")");
        }
        taken.binds.push_back({fd, bind.target, bind.readOnly});
    }
    if (!o.polkitRules.empty() && !ReadSmallFile(o.polkitRules, taken.rules)) {
        Refuse("--polkit: cannot read the rules file " + o.polkitRules);
    }
    for (const std::string& action : o.polkitActions) {
        const std::string name = action.substr(action.rfind('/') + 1);
        std::string text;
        if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".policy") != 0) {
            Refuse("--polkit-action: " + action + " is not named like an action file (NAME.policy)");
        }
        if (!ReadSmallFile(action, text)) {
            Refuse("--polkit-action: cannot read " + action);
        }
        taken.actions.emplace_back(name, text);
    }
    return taken;
}

// The mount points of this namespace (octal escapes of mountinfo undone).
std::vector<std::string> MountPoints()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        std::string plain;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                plain.push_back(point[i]);
            }
        }
        out.push_back(plain);
    }
    return out;
}

// Folders whose changes stay in this namespace: the private /tmp and the
// overlays made here.
std::vector<std::string>& PrivateTrees()
{
    static std::vector<std::string> trees = {"/tmp"};
    return trees;
}

bool IsUnder(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// A private scratch tmpfs for the overlays' own folders.
std::string Scratch()
{
    static bool made = false;
    if (!made) {
        if (mkdir(kScratch, 0700) != 0 || mount("tmpfs", kScratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
            Refuse(std::string("cannot make ") + kScratch + " (" + Errno(errno) + ")");
        }
        made = true;
    }
    return kScratch;
}

// Puts a private overlay on `folder` (an existing folder, not "/", without
// mounts below it): what is made in it from here on stays in the sandbox.
void Overlay(const std::string& folder)
{
    for (const std::string& tree : PrivateTrees()) {
        if (IsUnder(folder, tree)) {
            return;
        }
    }
    if (folder == "/" || folder.find_first_of(",:\\") != std::string::npos) {
        Refuse("cannot put a private overlay on " + folder);
    }
    for (const std::string& point : MountPoints()) {
        if (point != folder && IsUnder(point, folder)) {
            Refuse("cannot put a private overlay on " + folder + ": " + point + " is mounted below it");
        }
    }
    const std::string base = Scratch() + "/overlay-" + std::to_string(PrivateTrees().size());
    const std::string upper = base + "/upper", work = base + "/work";
    const std::string options = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
    if (mkdir(base.c_str(), 0700) != 0 || mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0700) != 0 ||
        mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) {
        Refuse("cannot put a private overlay on " + folder + " (" + Errno(errno) + ")");
    }
    PrivateTrees().push_back(folder);
}

// Shows the source behind `fd` at `target` (read-only with `readOnly`),
// making the target's missing folders on a private overlay.
void Bind(int fd, const std::string& target, bool readOnly)
{
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    struct stat from {};
    if (stat(source.c_str(), &from) != 0) {
        Refuse("--bind: cannot reach the source of " + target + " (" + Errno(errno) + ")");
    }
    std::vector<std::string> missing;
    std::string existing = target;
    struct stat st {};
    while (lstat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            Refuse("--bind: cannot reach " + existing + " (" + Errno(errno) + ")");
        }
        missing.push_back(existing);
        existing = existing.substr(0, existing.rfind('/'));
        if (existing.empty()) {
            existing = "/";
        }
    }
    if (!missing.empty()) {
        if (!S_ISDIR(st.st_mode)) {
            Refuse("--bind: " + existing + " is not a folder");
        }
        Overlay(existing);
        for (size_t i = missing.size(); i-- > 1;) {
            if (mkdir(missing[i].c_str(), 0755) != 0) {
                Refuse("--bind: cannot make " + missing[i] + " (" + Errno(errno) + ")");
            }
        }
        const bool made =
            S_ISDIR(from.st_mode) ? mkdir(target.c_str(), 0755) == 0 : WriteNewFile(target, std::string(), 0644);
        if (!made) {
            Refuse("--bind: cannot make " + target + " (" + Errno(errno) + ")");
        }
    } else if (S_ISDIR(st.st_mode) != S_ISDIR(from.st_mode)) {
        Refuse("--bind: " + target + " and its source are not both folders or both files");
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        Refuse("--bind: cannot bind " + target + " (" + Errno(errno) + ")");
    }
    // A bind is as writable as its source's mount: read-only takes a
    // remount of the bind alone, keeping the flags it has.
    if (readOnly) {
        struct statvfs flags {};
        unsigned long keep = 0;
        if (statvfs(target.c_str(), &flags) == 0) {
            keep = (flags.f_flag & ST_NOSUID ? MS_NOSUID : 0) | (flags.f_flag & ST_NODEV ? MS_NODEV : 0) |
                   (flags.f_flag & ST_NOEXEC ? MS_NOEXEC : 0);
        }
        if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) != 0) {
            Refuse("--bind-ro: cannot make " + target + " read-only (" + Errno(errno) + ")");
        }
    }
}

// The rules folder with only the test's rules file, and the test's actions
// beside the machine's, for the polkitd started later.
void PreparePolkit(const Taken& taken)
{
    const passwd* user = getpwnam("polkitd");
    struct stat st {};
    if (user == nullptr || access(kPolkitd, X_OK) != 0 || stat(kRulesFolder, &st) != 0 ||
        stat(kActionsFolder, &st) != 0) {
        Refuse(std::string("--polkit: polkitd is not installed (") + kPolkitd + ", the user polkitd, " + kRulesFolder +
               ")");
    }
    if (access(kDbusDaemon, X_OK) != 0 || stat("/run/dbus", &st) != 0 || !S_ISDIR(st.st_mode)) {
        Refuse(std::string("--polkit: the system bus is not installed (") + kDbusDaemon + ", /run/dbus)");
    }
    const uid_t polkitd = user->pw_uid;
    if (mount("tmpfs", "/run/dbus", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        Refuse("--polkit: cannot mount a tmpfs on /run/dbus (" + Errno(errno) + ")");
    }
    const std::string rules = std::string(kRulesFolder) + "/50-vf-sandbox.rules";
    if (mount("tmpfs", kRulesFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0 ||
        chown(kRulesFolder, polkitd, 0) != 0 || !WriteNewFile(rules, taken.rules, 0644)) {
        Refuse(std::string("--polkit: cannot put the rules file in ") + kRulesFolder + " (" + Errno(errno) + ")");
    }
    if (!taken.actions.empty()) {
        Overlay(kActionsFolder);
    }
    for (const auto& [name, text] : taken.actions) {
        const std::string path = std::string(kActionsFolder) + "/" + name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            Refuse("--polkit-action: cannot replace " + path + " (" + Errno(errno) + ")");
        }
        if (!WriteNewFile(path, text, 0644)) {
            Refuse("--polkit-action: cannot write " + path + " (" + Errno(errno) + ")");
        }
    }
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
    const Taken taken = Take(o);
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
    for (const TakenBind& bind : taken.binds) {
        Bind(bind.fd, bind.target, bind.readOnly);
        close(bind.fd);
    }
    if (!o.polkitRules.empty()) {
        PreparePolkit(taken);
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

// What /proc tells of `pid`, "" once it has ended (also mid-read).
std::string ReadProc(pid_t pid, const char* what)
{
    std::string text;
    return ReadSmallFile("/proc/" + std::to_string(pid) + "/" + what, text) ? text : std::string();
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

// Process descriptors (glibc 2.36 declares its wrappers without C linkage).
int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Ends the processes behind `pidfds`: SIGTERM, then SIGKILL for those still
// running after a while; returns when all have ended or that too timed out.
void EndProcesses(const std::vector<int>& pidfds)
{
    for (const int sig : {SIGTERM, SIGKILL}) {
        std::vector<pollfd> running;
        for (const int fd : pidfds) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) {
                PidfdSignal(fd, sig);
                running.push_back(p);
            }
        }
        const double deadline = Now() + kServiceStopTimeout;
        while (!running.empty() && Now() < deadline) {
            if (poll(running.data(), running.size(), 50) > 0) {
                running.erase(
                    std::remove_if(running.begin(), running.end(), [](const pollfd& p) { return p.revents != 0; }),
                    running.end());
            }
        }
        if (running.empty()) {
            return;
        }
    }
}

// Runs `body` (which must not return) in a grandchild that init inherits;
// its process descriptor, or -1.
int StartDetached(const std::function<void()>& body)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            close(out[0]);
            close(out[1]);
            body();
            _exit(kCannotExecute);
        }
        (void)!write(out[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    close(out[1]);
    pid_t pid = -1;
    if (child < 0 || read(out[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
        pid = -1;
    }
    close(out[0]);
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return pid > 0 ? PidfdOpen(pid) : -1;
}

// Starts a process that ends the services by their process ids once the
// runner is gone (or closes `Services::guardianPipe`), however it ended.
void StartGuardian(Services& services, const std::vector<int>& pidfds)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        EndProcesses(pidfds);
        Refuse("cannot make the guardian of the system bus (" + Errno(errno) + ")");
    }
    services.guardian = StartDetached([&] {
        // A session of its own: a signal to the runner's process group (a
        // test driver's time-out) does not end it before the services.
        setsid();
        for (const int sig : kForwarded) {
            signal(sig, SIG_IGN);
        }
        close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
        }
        EndProcesses(pidfds);
        _exit(0);
    });
    close(fds[0]);
    if (services.guardian < 0) {
        EndProcesses(pidfds);
        Refuse("cannot start the guardian of the system bus (" + Errno(errno) + ")");
    }
    services.guardianPipe = fds[1];
}

// Opens /dev/null on `fd` in a child about to run a program.
void NullOn(int fd, int flags)
{
    const int null = open("/dev/null", flags);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
}

bool PolkitHasItsName()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const bool asked = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", &error, &reply, "s", kPolkitName) >= 0 &&
                       sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return asked && owned != 0;
}

// `dbus-daemon --system --fork`, then polkitd and the guardian, then waits
// (bounded) until polkitd owns its name on that bus.
Services StartPolkit()
{
    Services services;
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        Refuse("--polkit: cannot start the system bus (" + Errno(errno) + ")");
    }
    const pid_t starter = fork();
    if (starter < 0) {
        Refuse("--polkit: cannot start the system bus (" + Errno(errno) + ")");
    }
    if (starter == 0) {
        // The bus prints its process id on descriptor 3 once it is ready.
        if (out[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(out[1], 3);
        }
        NullOn(0, O_RDONLY);
        NullOn(1, O_WRONLY);
        execl(kDbusDaemon, kDbusDaemon, "--system", "--fork", "--print-pid=3", static_cast<char*>(nullptr));
        _exit(kNotFound);
    }
    close(out[1]);
    std::string printed;
    const double deadline = Now() + kPolkitStartTimeout;
    while (printed.find('\n') == std::string::npos && Now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char chunk[64];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        printed.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    close(out[0]);
    if (printed.find('\n') == std::string::npos) {
        kill(starter, SIGKILL); // it never got ready
    }
    int status = 0;
    while (waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    const pid_t bus = static_cast<pid_t>(std::atol(printed.c_str()));
    std::vector<int> pidfds;
    const int busFd = bus > 0 ? PidfdOpen(bus) : -1;
    if (busFd < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (busFd >= 0) {
            EndProcesses({busFd});
        }
        Refuse("--polkit: the system bus did not start (dbus-daemon " +
               (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : std::string("killed")) +
               ")");
    }
    pidfds.push_back(busFd);

    const int polkitd = StartDetached([] {
        NullOn(0, O_RDONLY);
        NullOn(1, O_WRONLY);
        execl(kPolkitd, kPolkitd, "--no-debug", static_cast<char*>(nullptr));
        _exit(kNotFound);
    });
    if (polkitd < 0) {
        EndProcesses(pidfds);
        Refuse("--polkit: cannot start polkitd (" + Errno(errno) + ")");
    }
    pidfds.push_back(polkitd);
    StartGuardian(services, pidfds);

    while (!PolkitHasItsName()) {
        pollfd ended{polkitd, POLLIN, 0};
        if (poll(&ended, 1, 0) > 0) {
            Refuse("--polkit: polkitd ended at its start");
        }
        if (Now() >= deadline) {
            Refuse("--polkit: polkitd did not take its name on the system bus within " +
                   std::to_string(static_cast<int>(kPolkitStartTimeout)) + " s");
        }
        usleep(20 * 1000);
    }
    return services;
}

// Ends the services through their guardian, and waits (bounded) for it.
void StopServices(Services& services)
{
    if (services.guardianPipe < 0) {
        return;
    }
    close(services.guardianPipe);
    services.guardianPipe = -1;
    pollfd ended{services.guardian, POLLIN, 0};
    while (poll(&ended, 1, static_cast<int>(3 * kServiceStopTimeout * 1000)) < 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);

    EnterNamespaces(options);
    Services services;
    if (!options.polkitRules.empty()) {
        services = StartPolkit();
    }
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
    StopServices(services);
    RemoveHome(home);
    return StatusCode(commandStatus);
}
