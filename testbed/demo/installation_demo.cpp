// installation_demo: one whole installation, headless, and what it came to.
// Runs inside the sandbox runner (its own /tmp, HOME and network);
// testbed/demo/run-installation.sh starts it so.
//
//   installation_demo --app TAMSIN_APP --components MAKE_COMPONENTS_PY
//                     [--shots DIR] [--platform offscreen|xcb]
//                     [--variant NAME] [--check]
//
// It builds a fresh system root (System/Library/CoreServices/
// SystemVersion.plist), the maker's components and catalogue, starts the
// maker's service (HTTPS), the printer's page on 127.0.0.1:80 and its SNMP
// agent (snmpd) on 127.0.0.1:161, writes the configuration item (SystemRoot
// that root, PackageInstaller "sandbox", or left at "auto" on the user's road,
// URLOpener "record:<file>"), turns
// the installer's trace on ("Debug" "debug_on" in its Info.plist, bound over
// the original inside the sandbox) and runs tamsin-autopilot through Start,
// the connection stubs, Fetchwell, Brightwork and the Finish stub, grabbing
// each step. The service holds the last archive part-way until the picture
// of the download is taken. As a child subreaper it awaits Quillon, which
// Brightwork started detached, and kills by process id what is still running
// 90 s after the installer ended.
//
// While the installation runs it prints one line per step, read from the
// files the run leaves (the installer's console and trace, dpkg's log under
// the root, the peers' request records). Then the details: the packages dpkg
// knows under the root, both hand-over files, "/tmp/result.xml", the requests
// the peers received, what was opened for the user, the desktop folder and
// the pictures; a summary that explains the log texts that read like errors;
// and last one verdict line, "OK: ..." or "FAILED: <what>: <why>" (see
// RunReader.h). The exit status follows the verdict: 0 for OK, 1 for FAILED.
//
// Variants: "whole" (the default: four components, the copied one arriving
// last), "copy-first" (the copied one first), "failing-package" (the driver's
// package is no package), "refusal" (the right to install is refused),
// "cancel" (the user cancels the downloads) and "again" (a second
// installation over the first one's system root: Fetchwell offers the
// components installed already unticked, and nothing new is installed) run
// as root with the "sandbox" back end; the user's road ("user",
// "user-not-authorized", "user-no-agent", "user-failing-package",
// "user-foreign-file") runs Tamsin as the user nobody, installing through
// pkexec (see below). --check then checks what the variant must leave,
// before the summary; a failed check ends with status 3.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/install/Install.h"
#include "platform/plist/PList.h"
#include "testbed/demo/RunReader.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/snmp/SnmpdFixture.h"
#include "testbed/support/VFProcesses.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/Json.h"
#include "testbed/web/WebPeer.h"

extern char** environ;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using vf::plist::Value;

namespace {

constexpr const char* kWork = "/tmp/installation";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.57.2 (KHTML, like Gecko) Version/5.1.7 "
    "Safari/534.57.2";
constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

struct Options {
    std::string app;
    std::string components;
    std::string shots;
    std::string platform = "offscreen";
    std::string variant = "whole";
    bool check = false;
};

void Heading(const std::string& title)
{
    std::printf("\n== %s ==\n", title.c_str());
}

void Text(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n') std::printf("\n");
}

// A run that cannot be set up ends with its verdict too.
[[noreturn]] void Die(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "installation_demo: %s\n", why.c_str());
    std::printf("FAILED: set-up: %s\n", why.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------- the user's road
//
// The "user" variants run Tamsin (and so the plug-ins and Quillon) as the
// ordinary user nobody with a HOME of its own, PackageInstaller left at
// "auto": Brightwork installs through /usr/bin/pkexec and the root helper,
// with the system bus and polkitd the sandbox runner started (--polkit)
// under the rules the variant needs:
//   user                  the rule grants the helper: the whole installation
//   user-not-authorized   the rule refuses it: Brightwork goes back
//   user-no-agent         the rule asks for an administrator, and no agent runs
//   user-failing-package  granted; the driver's package is one dpkg refuses
//   user-foreign-file     granted; the packages are given to root while the
//                         first one installs: the helper refuses the others

constexpr uid_t kUser = 65534;
constexpr const char* kUserName = "nobody";

bool UserRoad(const std::string& variant)
{
    return variant.rfind("user", 0) == 0;
}

// The exit status a variant ends with when it goes as designed: 0 (OK)
// for those that install everything, 1 (FAILED) for the others.
int ExpectedStatus(const std::string& variant)
{
    return variant == "whole" || variant == "copy-first" || variant == "again" || variant == "user" ? 0 : 1;
}

// The variants in which the right to install is not obtained.
bool NoRight(const std::string& variant)
{
    return variant == "refusal" || variant == "user-not-authorized" || variant == "user-no-agent";
}

// The file name of the program `pid` runs ("" when it cannot be read).
std::string ProgramOf(pid_t pid)
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

// The processes below this one that run one of `programs` (by file name),
// with the program each runs.
std::vector<std::pair<pid_t, std::string>> RunningBelow(const std::set<std::string>& programs)
{
    std::vector<std::pair<pid_t, std::string>> out;
    for (const pid_t pid : VFTest::ProcessIds()) {
        std::string program = ProgramOf(pid);
        // Below this process, which awaits every orphan as a child subreaper
        // (so Quillon started detached counts too).
        if (programs.count(program) != 0 && VFTest::IsBelow(pid, ::getpid())) out.emplace_back(pid, std::move(program));
    }
    return out;
}

// What is sampled of the programs the installation ran.
struct RanAs {
    std::map<std::string, std::set<uid_t>> uids; // program file name -> effective user ids seen
    std::set<std::string> helperCallers;         // the helper's PKEXEC_UID values
};

// Samples, while the installation runs, the effective user of every program
// below this process (tamsin-autopilot, quillon, vf-install-helper, dpkg) by
// the file it runs (QuillonNSURL is a link to quillon).
class Sampler {
public:
    void start()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    RanAs stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_seen;
    }

private:
    void sample()
    {
        for (const auto& [pid, program] : RunningBelow({"tamsin-autopilot", "quillon", "vf-install-helper", "dpkg"})) {
            const std::string id = std::to_string(pid);
            const std::string status = VFTest::ReadText("/proc/" + id + "/status");
            const size_t at = status.find("\nUid:");
            if (at == std::string::npos) continue;
            std::istringstream ids(status.substr(at + 5));
            uid_t real = 0, effective = 0;
            ids >> real >> effective;
            // A child the installer forked runs the installer's file until it
            // executes its own program: when that is set-user-id (pkexec), the
            // new user can be read before the new file. The user counts only
            // when the file is still the same after it was read.
            if (ProgramOf(pid) != program) continue;
            m_seen.uids[program].insert(effective);
            if (program == "vf-install-helper") {
                std::string environment = VFTest::ReadText("/proc/" + id + "/environ");
                std::replace(environment.begin(), environment.end(), '\0', '\n');
                const std::regex caller("(^|\n)PKEXEC_UID=([0-9]+)");
                std::smatch m;
                if (std::regex_search(environment, m, caller)) m_seen.helperCallers.insert(m[2]);
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    RanAs m_seen;
};

// The user's folder (owned by nobody, readable by all): HOME, TMPDIR, the
// opener's record, the pictures the autopilot takes; its X authority when
// there is one.
struct UserFolders {
    std::string dir, home, tmp, opened, shots;
};

UserFolders PrepareUser(const std::string& work)
{
    UserFolders user{work + "/user", work + "/user/home", work + "/user/tmp", work + "/user/opened.txt",
                     work + "/user/shots"};
    for (const std::string& folder : {user.dir, user.home, user.tmp, user.shots}) {
        fs::create_directories(folder);
        if (::chown(folder.c_str(), kUser, kUser) != 0) Die("cannot give " + folder + " to " + kUserName);
    }
    ::chmod(user.dir.c_str(), 0755);
    ::chmod(user.home.c_str(), 0700);
    ::chmod(user.tmp.c_str(), 0700);
    return user;
}

// The sanitizers' options of a sanitizer build name their suppression files
// by absolute paths, often inside a source tree the user cannot enter: the
// user's programs get the same options naming copies in the user's folder.
// Their entries ("ASAN_OPTIONS=...") and the copies made.
std::pair<Strings, Strings> SanitizerOptionsFor(const UserFolders& user)
{
    Strings entries, copies;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        std::string options;
        std::istringstream items(value);
        for (std::string item; std::getline(items, item, ':');) {
            constexpr std::string_view key = "suppressions=";
            if (item.rfind(key, 0) == 0) {
                const std::string copy = user.dir + "/sanitizer-" + std::to_string(copies.size() + 1) + ".supp";
                std::error_code error;
                fs::copy_file(item.substr(key.size()), copy, fs::copy_options::overwrite_existing, error);
                if (error || ::chmod(copy.c_str(), 0644) != 0) {
                    Die("cannot copy the suppressions " + item.substr(key.size()) + " of " + name + " for the user " +
                        kUserName + (error ? " (" + error.message() + ")" : std::string()));
                }
                copies.push_back(copy);
                item = std::string(key) + copy;
            }
            options += (options.empty() ? "" : ":") + item;
        }
        entries.push_back(std::string(name) + "=" + options);
    }
    return {entries, copies};
}

// The environment the user's Tamsin gets besides the installation's: its
// own HOME and temporary folder, the sanitizers' options with copies of
// their files, its X authority.
Strings UserEnvironment(const UserFolders& user, const Strings& sanitizerOptions)
{
    Strings environment = {"HOME=" + user.home, "USER=" + std::string(kUserName), "LOGNAME=" + std::string(kUserName),
                           "TMPDIR=" + user.tmp};
    environment.insert(environment.end(), sanitizerOptions.begin(), sanitizerOptions.end());
    if (const char* authority = std::getenv("XAUTHORITY"); authority != nullptr && fs::exists(authority)) {
        const std::string copy = user.dir + "/Xauthority";
        fs::copy_file(authority, copy, fs::copy_options::overwrite_existing);
        if (::chown(copy.c_str(), kUser, kUser) != 0) Die("cannot give the X authority to " + std::string(kUserName));
        environment.push_back("XAUTHORITY=" + copy);
    }
    return environment;
}

// The first of `paths` the user cannot reach as it needs it (access() mode
// each), with the reason, as "<path> (<error>)"; "" when it reaches all.
// Asked by a child that has become the user: root's rights never count.
std::string FirstUnreachable(const std::vector<std::pair<std::string, int>>& paths)
{
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) Die("cannot make a pipe: " + std::string(std::strerror(errno)));
    const pid_t child = ::fork();
    if (child < 0) Die("cannot fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
        int found[2] = {-1, 0};
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0) {
            found[1] = errno;
        } else {
            for (size_t i = 0; i < paths.size() && found[0] < 0; ++i) {
                if (::access(paths[i].first.c_str(), paths[i].second) != 0) {
                    found[0] = static_cast<int>(i);
                    found[1] = errno;
                }
            }
        }
        (void)!::write(answer[1], found, sizeof found);
        ::_exit(0);
    }
    ::close(answer[1]);
    int found[2] = {-1, 0};
    const bool told = ::read(answer[0], found, sizeof found) == static_cast<ssize_t>(sizeof found);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    if (!told || (found[0] < 0 && found[1] != 0)) {
        return "(the check could not become the user: " + std::string(std::strerror(found[1])) + ")";
    }
    if (found[0] < 0 || static_cast<size_t>(found[0]) >= paths.size()) return "";
    return paths[static_cast<size_t>(found[0])].first + " (" + std::strerror(found[1]) + ")";
}

// Stops the run, before the installer starts, when the user cannot reach
// what its programs read: the bundle (the installer, tamsinkit, the
// plug-ins, Quillon through Brightwork's link, Quillon's Info.plist), its
// own folders and the sanitizers' files.
void CheckTheUserReaches(const std::string& app, const UserFolders& user, const Strings& files)
{
    const std::string link = app + "/Contents/Plugins/Brightwork.plugin/Contents/Resources/QuillonNSURL";
    std::error_code error;
    const fs::path quillon = fs::canonical(link, error);
    std::vector<std::pair<std::string, int>> paths = {{app + "/Contents/MacOS/tamsin-autopilot", X_OK},
                                                      {app + "/Contents/Frameworks/libtamsinkit.so", R_OK},
                                                      {app + "/Contents/Plugins", R_OK | X_OK},
                                                      {link, X_OK}};
    if (!error) paths.emplace_back((quillon.parent_path() / "Info.plist").string(), R_OK);
    for (const std::string& folder : {user.home, user.tmp, user.shots}) paths.emplace_back(folder, W_OK | X_OK);
    for (const std::string& file : files) paths.emplace_back(file, R_OK);
    const std::string unreachable = FirstUnreachable(paths);
    if (!unreachable.empty()) {
        std::printf("FAILED: set-up: the user %s (uid %u) cannot reach %s; nothing was started: show the bundles where "
                    "that user reaches them (scripts/run.sh binds the staged prefix read-only at the installed "
                    "place, vf-sandbox --bind-ro)\n",
                    kUserName, static_cast<unsigned>(kUser), unreachable.c_str());
        std::exit(2);
    }
}

// user-foreign-file: the first package's dpkg writes its log into a pipe
// that nobody reads yet, so it waits there; meanwhile every package of the
// unpacked components (`packages` of them) is given to root. Then the pipe
// is read (and kept open until stop()), the first package installs, and the
// helper must refuse the others as files that are not the user's.
class ForeignFiles {
public:
    explicit ForeignFiles(std::string root) : m_log(std::move(root) + "/var/log/dpkg.log") {}

    void start(size_t packages)
    {
        fs::create_directories(fs::path(m_log).parent_path());
        if (::mkfifo(m_log.c_str(), 0644) != 0) Die("cannot make the pipe " + m_log);
        m_thread = std::thread([this, packages] { run(packages); });
    }
    // The packages given to root (empty when the moment never came).
    Strings stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_given;
    }

private:
    void run(size_t packages)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        Strings found;
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            found.clear();
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator("/tmp/Download", ec); !ec && it != fs::end(it);
                 it.increment(ec)) {
                if (it->path().extension() == ".pkg" && it->is_regular_file()) found.push_back(it->path().string());
            }
            if (found.size() >= packages && !RunningBelow({"dpkg"}).empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (found.size() >= packages) {
            for (const std::string& path : found) {
                if (::lchown(path.c_str(), 0, 0) == 0) m_given.push_back(path);
            }
        }
        // Read the log from now on; holding a writer too, no later dpkg waits.
        const int fd = ::open(m_log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        char chunk[4096];
        while (fd >= 0 && !m_stop) {
            if (::read(fd, chunk, sizeof chunk) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd >= 0) ::close(fd);
    }
    std::string m_log;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    Strings m_given;
};

// "the user nobody, uid 65534" for each user id.
std::string UserNames(const std::set<uid_t>& uids)
{
    std::string text;
    for (const uid_t uid : uids) {
        const passwd* entry = ::getpwuid(uid);
        text += (text.empty() ? "" : "; ") + std::string("the user ") +
                (entry != nullptr ? std::string(entry->pw_name) : std::string("?")) + ", uid " + std::to_string(uid);
    }
    return text;
}

// The back end that installed, as the run shows it: pkexec when the helper
// ran as root for the user, else what the configuration item named.
std::string InstalledThrough(const std::string& variant, const RanAs& ranAs)
{
    const auto helper = ranAs.uids.find("vf-install-helper");
    if (helper != ranAs.uids.end()) {
        return "pkexec (it started the root helper vf-install-helper for PKEXEC_UID " +
               (ranAs.helperCallers.empty() ? std::string("?") : *ranAs.helperCallers.begin()) + ")";
    }
    if (UserRoad(variant)) return "nothing (the root helper never ran)";
    return variant == "refusal" ? "test (scripted: the right refused)" : "sandbox (dpkg --root, run by Tamsin)";
}

// The autopilot's steps for a variant; `held` is the file the service writes
// once it holds an archive part-way: the variants that install wait for it
// before they take the picture of the download (empty: none is held, the
// picture shows the installation at once).
std::string Script(const std::string& variant, const std::string& held)
{
    std::string steps = R"([
  {"label": "welcome", "waitPlugin": "Start.plugin", "timeout": 60},
  {"label": "welcome picture", "grab": "1-welcome"},
  {"label": "agreement", "click": "mainWelcomeEulaAgree"},
  {"click": "button2"},
  {"label": "connection type", "waitPlugin": "ConnectionType.plugin"},
  {"grab": "2-connection-type"},
  {"click": "button2"},
  {"label": "printer", "waitPlugin": "OLV_10_6.plugin"},
  {"grab": "3-printer"},
  {"click": "button2"},
  {"label": "software list", "waitPlugin": "Fetchwell.plugin"},
  {"label": "software listed", "waitEnabled": "button2", "timeout": 60},
  {"grab": "4-select-software"},
  {"click": "button2"},
)";
    if (variant == "again") {
        // What Fetchwell offers over the first installation.
        const std::string grab = R"({"grab": "4-select-software"},)";
        steps.insert(steps.find(grab) + grab.size(), R"(
  {"label": "the offered software", "table": "Tablelist"},)");
    }
    if (NoRight(variant)) {
        steps += R"(
  {"label": "back on the list after the refusal", "waitPlugin": "Fetchwell.plugin"},
  {"grab": "5-refused"},
  {"label": "Next answers again", "waitEnabled": "button2", "timeout": 30},
  {"label": "Back answers again", "click": "button3", "timeout": 30},
  {"label": "back on the printer", "waitPlugin": "OLV_10_6.plugin"},
  {"label": "quit", "click": "button1"},
  {"waitExit": true}
])";
    } else if (variant == "cancel") {
        steps += R"(
  {"label": "installation", "waitPlugin": "Brightwork.plugin"},
  {"label": "downloading", "waitEnabled": "CanceldownloadButton"},
  {"grab": "5-downloading"},
  {"label": "cancel the downloads", "click": "CanceldownloadButton"},
  {"grab": "6-cancelled"},
  {"label": "quit", "click": "button1"},
  {"answerAlert": "OK"},
  {"waitExit": true}
])";
    } else {
        steps += R"(
  {"label": "installation", "waitPlugin": "Brightwork.plugin"},)";
        if (held.empty()) {
            steps += R"(
  {"grab": "5-installing"},)";
        } else {
            steps += R"(
  {"label": "downloading", "waitFile": ")" +
                     held + R"(", "timeout": 60},
  {"grab": "5-downloading"},)";
        }
        steps += R"(
  {"label": "installed", "waitEnabled": "button2", "timeout": 180},
  {"grab": "6-installed"},
  {"click": "button2"},
  {"label": "finish", "waitPlugin": "Finish.plugin"},
  {"grab": "7-finish"},
  {"click": "button2"},
  {"label": "the end", "waitExit": true}
])";
    }
    return steps;
}

// Starts `argv` with standard output and error to `log`; its pid, or -1.
// With `ownSession` it has no controlling terminal (pkexec then never asks
// for a password on one); `folder` is its working folder (else ours).
pid_t Spawn(const Strings& argv, const Strings& environment, const std::string& log, bool ownSession = false,
            const std::string& folder = "")
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : environment) replaced |= mine.substr(0, mine.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : -1;
}

// Our children (own, or orphans we adopted as subreaper) but for `keep`.
std::vector<pid_t> Children(const std::set<pid_t>& keep)
{
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const pid_t pid : VFTest::ProcessIds()) {
        if (VFTest::ParentOf(pid) == self && keep.count(pid) == 0) out.push_back(pid);
    }
    return out;
}

// The program's command line, or its name once it has ended (a zombie keeps
// no command line).
std::string CommandLine(pid_t pid)
{
    std::string text = VFTest::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (!text.empty()) return text;
    const std::string stat = VFTest::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    return open != std::string::npos && close > open ? stat.substr(open + 1, close - open - 1) : "?";
}

// How an installation ended: the autopilot, and what it left running.
struct Ending {
    int status = 0;                                // the autopilot's wait status
    bool installerKilled = false;                  // it was killed after 300 s
    double installerSeconds = 0;                   // from its start to its end
    std::chrono::steady_clock::time_point lastEnd; // when the last process ended
    std::optional<int> quillonStatus;              // Quillon's exit status when it ran
    Strings awaited, killed;                       // the others, "COMMAND(exit status N)"; those killed after 90 s

    // The autopilot's exit status, -1 when it was killed.
    int autopilotStatus() const { return installerKilled || !WIFEXITED(status) ? -1 : WEXITSTATUS(status); }
};

// Awaits the autopilot `installer` started at `started` (killed after
// 300 s), then, as their subreaper, what it left running below this process
// but `keep` (the peers), killing by process id what still runs 90 s after
// the installer ended. `look` runs on every turn and before each end is
// told; `say` hears the ends, one line each.
Ending AwaitInstallation(
    pid_t installer, std::chrono::steady_clock::time_point started, const std::set<pid_t>& keep,
    const std::function<void()>& look = [] {},
    const std::function<void(const std::string&)>& say = [](const std::string&) {})
{
    Ending ending;
    bool ended = false;
    ending.lastEnd = started;
    std::chrono::steady_clock::time_point deadline = started + std::chrono::seconds(300);
    for (;;) {
        look();
        const auto now = std::chrono::steady_clock::now();
        if (!ended) {
            if (::waitpid(installer, &ending.status, WNOHANG) == installer) {
                ended = true;
            } else if (now > deadline) {
                ::kill(installer, SIGKILL);
                ::waitpid(installer, &ending.status, 0);
                ended = ending.installerKilled = true;
            }
            if (ended) {
                ending.lastEnd = std::chrono::steady_clock::now();
                ending.installerSeconds = std::chrono::duration<double>(ending.lastEnd - started).count();
                deadline = ending.lastEnd + std::chrono::seconds(90);
                look();
                say(ending.installerKilled
                        ? "Tamsin: killed after 300 s"
                        : "Tamsin: ended, tamsin-autopilot exit status " +
                              std::to_string(WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : -1));
            }
        }
        std::set<pid_t> others = keep;
        if (!ended) others.insert(installer);
        const std::vector<pid_t> left = Children(others);
        for (pid_t pid : left) {
            const std::string command = CommandLine(pid);
            int childStatus = 0;
            if (::waitpid(pid, &childStatus, WNOHANG) == pid) {
                const int code = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
                ending.awaited.push_back(command + "(exit status " + std::to_string(code) + ")");
                ending.lastEnd = std::chrono::steady_clock::now();
                if (command.find("QuillonNSURL") != std::string::npos || command.find("quillon") != std::string::npos) {
                    ending.quillonStatus = code;
                    look();
                    say("Quillon: ended, exit status " + std::to_string(code));
                }
            } else if (ended && now > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &childStatus, 0);
                ending.killed.push_back(command);
                say("killed after 90 s: " + command);
            }
        }
        if (ended && left.empty()) return ending;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // often enough to keep the steps in order
    }
}

// "again": the first of two installations over one system root, with the
// whole variant's script; what it started (Quillon) is awaited too, `keep`
// (the peers) left running. Its autopilot's exit status, -1 when killed.
int RunFirstInstallation(const Options& o, const std::string& work, const Strings& environment,
                         const std::set<pid_t>& keep)
{
    VFTest::WriteFile(work + "/first-script.json", Script("whole", ""));
    const auto started = std::chrono::steady_clock::now();
    const pid_t installer = Spawn({o.app + "/Contents/MacOS/tamsin-autopilot", "--script", work + "/first-script.json",
                                   "--shots", o.shots + "/first-installation"},
                                  environment, work + "/first-installer.log");
    if (installer < 0) return -1;
    return AwaitInstallation(installer, started, keep).autopilotStatus();
}

constexpr size_t kTailLines = 40;

// The last `count` lines of `text` (all of it when it has fewer).
std::string LastLines(const std::string& text, size_t count)
{
    size_t from = text.size();
    if (from > 0 && text.back() == '\n') --from;
    for (size_t lines = 0; from > 0; --from) {
        if (text[from - 1] == '\n' && ++lines == count) break;
    }
    return text.substr(from);
}

std::string PlistText(const std::string& path)
{
    return fs::exists(path) ? VFTest::ReadText(path) : "(none)\n";
}

std::optional<Value> ReadPlist(const std::string& path)
{
    Value value;
    int error = 0;
    if (vf::plist::Read(path, value, error) != vf::plist::ReadStatus::Ok) return std::nullopt;
    return value;
}

// dpkg-query over the package database under the system root `root`;
// standard error joins the output with `mergeErrors`, else it is dropped.
VFTest::RunResult DpkgQuery(const std::string& root, const Strings& arguments, bool mergeErrors = false)
{
    Strings command = {"dpkg-query", "--admindir=" + root + "/var/lib/dpkg"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return VFTest::Run(command, {.mergeErrors = mergeErrors});
}

// The name of the Debian package in the file `path`, "" when it holds none.
std::string DebianPackageOf(const std::string& path)
{
    const VFTest::RunResult field = VFTest::Run({"dpkg-deb", "--field", path, "Package"});
    if (field.status != 0) return "";
    const std::string name = field.out.substr(0, field.out.find('\n'));
    return name.find_first_of(" \t\r") == std::string::npos ? name : "";
}

// ---------------------------------------------------------------- checks

int g_failures = 0;

// "  12.3 s  <text>": one line of the installation's progress, at once.
void Say(std::chrono::steady_clock::time_point since, const std::string& text)
{
    if (text.empty()) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    std::printf("%6.1f s  %s\n", seconds, text.c_str());
    std::fflush(stdout);
}

// The number of entries of the array in `path` (the components the user
// chose), 0 when it holds none.
int ArraySize(const std::string& path)
{
    const std::optional<Value> value = ReadPlist(path);
    return value && value->isArray() ? static_cast<int>(value->items().size()) : 0;
}

void Check(bool ok, const std::string& what)
{
    std::printf("check %s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++g_failures;
}

// The user's road: Tamsin and Quillon as the user, only the helper (and the
// dpkg it ran) as root, and no helper at all without the right.
void CheckWhoRanWhat(const std::string& variant, const RanAs& ranAs)
{
    const auto uids = [&ranAs](const char* program) {
        const auto seen = ranAs.uids.find(program);
        return seen != ranAs.uids.end() ? seen->second : std::set<uid_t>{};
    };
    Check(uids("tamsin-autopilot") == std::set<uid_t>{kUser}, "Tamsin ran as nobody (uid 65534)");
    if (NoRight(variant)) {
        Check(uids("vf-install-helper").empty() && uids("dpkg").empty(), "the root helper never ran");
        return;
    }
    Check(uids("vf-install-helper") == std::set<uid_t>{0} &&
              ranAs.helperCallers == std::set<std::string>{std::to_string(kUser)},
          "the helper ran as root (uid 0), started by pkexec for uid 65534");
    const std::set<uid_t> dpkg = uids("dpkg");
    Check(dpkg.empty() || dpkg == std::set<uid_t>{0}, "dpkg ran as root only");
    if (variant != "user-foreign-file") {
        Check(uids("quillon") == std::set<uid_t>{kUser}, "Quillon ran as nobody (uid 65534)");
    }
}

std::string Header(const VFTestbed::WebRecord& record, const std::string& name, int& count)
{
    count = 0;
    std::string value;
    for (const auto& [n, v] : record.headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            ++count;
            value = v;
        }
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--app") {
            o.app = next();
        } else if (a == "--components") {
            o.components = next();
        } else if (a == "--shots") {
            o.shots = next();
        } else if (a == "--platform") {
            o.platform = next();
        } else if (a == "--variant") {
            o.variant = next();
        } else if (a == "--check") {
            o.check = true;
        } else {
            Die("usage: installation_demo --app TAMSIN_APP --components SCRIPT [--shots DIR] "
                "[--platform offscreen|xcb] [--variant whole|copy-first|failing-package|refusal|cancel|again|user|"
                "user-not-authorized|user-no-agent|user-failing-package|user-foreign-file] [--check]");
        }
    }
    const std::set<std::string> variants = {
        "whole",
        "copy-first",
        "failing-package",
        "refusal",
        "cancel",
        "again",
        "user",
        "user-not-authorized",
        "user-no-agent",
        "user-failing-package",
        "user-foreign-file",
    };
    if (o.app.empty() || o.components.empty() || variants.count(o.variant) == 0) Die("bad arguments (see --help)");
    if (!VfTestbed::InOwnNetworkNamespace()) Die("run me inside the sandbox runner (testbed/demo/run-installation.sh)");
    if (UserRoad(o.variant) && !fs::exists("/run/dbus/system_bus_socket")) {
        Die("the user's road needs the sandbox runner's system bus and polkit (vf-sandbox --polkit RULES "
            "--polkit-action POLICY --bind HELPER PATH)");
    }
    o.app = fs::canonical(o.app).string();
    std::printf("Velmora printer software: one whole installation (variant \"%s\"); setting up the system root,\n"
                "the maker's components, the simulated service and printer\n",
                o.variant.c_str());
    std::fflush(stdout);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::error_code ignored;
    fs::remove_all(kWork, ignored);
    fs::create_directories(kWork);
    ::chmod(kWork, UserRoad(o.variant) ? 0755 : 0700); // the user reads the configuration
    const std::string work = kWork;
    const bool shotsKept = !o.shots.empty();
    if (!shotsKept) o.shots = work + "/shots";
    fs::create_directories(o.shots);
    const std::string root = work + "/root";
    fs::create_directories(root + "/System/Library/CoreServices");
    int error = 0;
    Value version = Value::Dictionary();
    version.set("ProductName", Value::String("Mac OS X"));
    version.set("ProductVersion", Value::String("10.6.8"));
    if (!vf::plist::WriteXmlFile(root + "/System/Library/CoreServices/SystemVersion.plist", version, 0644, error)) {
        Die("cannot write the system version");
    }

    // The user of the user's road, who must reach what its programs read
    // before anything starts.
    const UserFolders user = UserRoad(o.variant) ? PrepareUser(work) : UserFolders{};
    Strings userEnvironment;
    if (UserRoad(o.variant)) {
        const auto [sanitizerOptions, sanitizerFiles] = SanitizerOptionsFor(user);
        CheckTheUserReaches(o.app, user, sanitizerFiles);
        userEnvironment = UserEnvironment(user, sanitizerOptions);
    }

    // The maker's components, catalogue and answers. Where the installation
    // goes through, the service holds the archive that ends last part-way
    // until the picture of the download is taken (so it shows partly filled
    // bars), and the order in which the downloads end stays as it was.
    const bool installs = !NoRight(o.variant) && o.variant != "cancel";
    const std::string hold = work + "/hold";
    const std::string held = hold + "/held", release = hold + "/release";
    fs::create_directories(hold);
    ::chmod(hold.c_str(), 0755); // the installer may run as another user
    Strings make = {"/usr/bin/python3", o.components, "service", work + "/service", "--customer-id", "marker"};
    std::string last = "pellucid";
    if (o.variant == "copy-first") {
        make.insert(make.end(), {"--order", "pellucid,driver,scanner,scrivane"});
        last = "scrivane";
    }
    if (o.variant == "failing-package" || o.variant == "user-failing-package") {
        make.insert(make.end(), {"--broken", "driver"});
    }
    if (o.variant == "cancel") {
        make.insert(make.end(), {"--delay-start", "60", "--delay-step", "1"});
    } else {
        // The downloads end 1.5 s apart: each component is unpacked and
        // scanned before the next arrives, also on a loaded machine (the
        // last one unpacked decides Quillon's argument).
        make.insert(make.end(), {"--delay-step", "1.5"});
    }
    if (installs) make.insert(make.end(), {"--hold", last, "--held", held, "--release", release});
    const VFTest::RunResult made = VFTest::Run(make, {.mergeErrors = true});
    if (made.status != 0) Die("components: " + made.out);

    // The maker's service and the printer's page (127.0.0.1:80), the
    // printer's SNMP agent (127.0.0.1:161).
    VFTestbed::WebPeerOptions peerOptions;
    peerOptions.table = VFTest::ReadText(work + "/service/table.json");
    peerOptions.printerPort = 80;
    VFTestbed::WebPeer peers(peerOptions);
    std::string why;
    if (!peers.start(&why)) Die("web peers: " + why);
    VfTestbed::SnmpdOptions agentOptions;
    agentOptions.port = 161;
    agentOptions.ownNamespace = true;
    VfTestbed::SnmpdFixture agent(agentOptions);
    if (!agent.start(&why)) Die("snmpd: " + why);

    // The configuration item.
    const std::string opened = UserRoad(o.variant) ? user.opened : work + "/opened.txt";
    Value item = Value::Dictionary();
    item.set("ServiceBaseAddress", Value::String(peers.serviceBase()));
    std::string caFile = peers.caFile();
    if (UserRoad(o.variant)) { // the peers' folder is root's own
        caFile = work + "/service-ca.pem";
        fs::copy_file(peers.caFile(), caFile, fs::copy_options::overwrite_existing);
        ::chmod(caFile.c_str(), 0644);
    }
    item.set("ServiceCAFile", Value::String(caFile));
    item.set("SystemRoot", Value::String(root));
    if (!UserRoad(o.variant)) { // the user's road leaves it at "auto"
        item.set("PackageInstaller", Value::String(o.variant == "refusal" ? "test" : "sandbox"));
    }
    item.set("URLOpener", Value::String("record:" + opened));
    if (!vf::plist::WriteXmlFile(work + "/suite.plist", item, UserRoad(o.variant) ? 0644 : 0600, error)) {
        Die("cannot write the configuration");
    }

    // The installer's trace on, inside this sandbox only.
    const std::string info = o.app + "/Contents/Info.plist";
    std::optional<Value> infoPlist = ReadPlist(info);
    if (!infoPlist) Die("cannot read " + info);
    infoPlist->set("Debug", Value::String("debug_on"));
    if (!vf::plist::WriteXmlFile(work + "/Info.plist", *infoPlist, 0644, error) ||
        ::mount((work + "/Info.plist").c_str(), info.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        Die("cannot turn the installer's trace on: " + std::string(std::strerror(errno)));
    }
    const char* sandboxHome = std::getenv("HOME");
    const std::string userHome = UserRoad(o.variant) ? user.home : sandboxHome != nullptr ? sandboxHome : "";
    const std::string shotsTaken = UserRoad(o.variant) ? user.shots : o.shots; // where the autopilot grabs
    const std::string traceLog = userHome + "/Library/Logs/Velmora ZEAMain.log";

    // The installation, followed as it runs.
    VFTest::WriteFile(work + "/script.json", Script(o.variant, held));
    Strings environment = {"VELMORA_CONFIG=" + work + "/suite.plist", "QT_QPA_PLATFORM=" + o.platform, "LANG=C.UTF-8",
                           "LANGUAGE="};
    if (o.variant == "refusal") environment.push_back("VF_INSTALL_TEST_AUTHORIZE=refuse");
    Strings command = {o.app + "/Contents/MacOS/tamsin-autopilot", "--script", work + "/script.json", "--shots",
                       shotsTaken};
    if (UserRoad(o.variant)) {
        environment.insert(environment.end(), userEnvironment.begin(), userEnvironment.end());
        command.insert(command.begin(), {"setpriv", "--reuid=" + std::to_string(kUser),
                                         "--regid=" + std::to_string(kUser), "--clear-groups"});
    }
    const std::string log = work + "/installer.log";
    VfDemo::LineFollower console(log), trace(traceLog), dpkgLog(root + "/var/log/dpkg.log");
    size_t recordsRead = 0;
    // "again": a first, whole installation (nothing held); the one followed
    // below is the second.
    int firstRun = 0;
    std::string firstPackages, firstDpkgLog;
    if (o.variant == "again") {
        std::printf("The first installation (its steps are not shown)\n");
        std::fflush(stdout);
        VFTest::WriteFile(release, "");
        firstRun = RunFirstInstallation(o, work, environment, {peers.pid(), agent.pid()});
        firstPackages = DpkgQuery(root, {"-W"}).out;
        firstDpkgLog = VFTest::ReadText(root + "/var/log/dpkg.log");
        fs::remove(held, ignored);
        fs::remove(release, ignored);
        trace.newLines();
        dpkgLog.newLines();
        recordsRead = peers.records().size();
    }
    ForeignFiles foreign(root);
    if (o.variant == "user-foreign-file") foreign.start(6); // the driver's two, the scanner's three, Scrivane
    Sampler sampler;
    sampler.start();
    std::printf("Its steps as they happen (seconds since the installer started):\n");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    // The user's programs start in its home: the run's own working folder
    // may be one the user cannot enter.
    const pid_t installer = Spawn(command, environment, log, UserRoad(o.variant), UserRoad(o.variant) ? user.home : "");
    if (installer < 0) Die("cannot start tamsin-autopilot");

    VfDemo::RunReader reader;
    reader.selectedComponents = [] { return ArraySize("/tmp/SelectedInput.plist"); };
    bool heldSaid = false, released = false, cancelSaid = false;
    const std::string downloadingShot = shotsTaken + "/5-downloading.png";
    // What came since the last look, in the order one thing leads to the
    // next: a step, the requests it makes, what the installer says, what dpkg did.
    auto follow = [&] {
        for (const std::string& line : trace.newLines()) Say(started, reader.trace(line));
        const std::vector<VFTestbed::WebRecord> records = peers.records();
        for (; recordsRead < records.size(); ++recordsRead) {
            const VFTestbed::WebRecord& r = records[recordsRead];
            Say(started, reader.record(r.server, r.method, r.target, r.status));
        }
        for (const std::string& line : console.newLines()) Say(started, reader.console(line));
        for (const std::string& line : dpkgLog.newLines()) Say(started, reader.dpkgLog(line));
        if (!heldSaid && fs::exists(held)) {
            heldSaid = true;
            Say(started, "Brightwork: the service holds one archive part-way, for the picture of the download");
        }
        if (!released && heldSaid && fs::exists(downloadingShot)) {
            released = true;
            VFTest::WriteFile(release, "");
            Say(started, "Brightwork: picture of the download taken, the held archive goes on");
        }
        if (!cancelSaid && fs::exists("/tmp/WebInstallError.plist")) {
            cancelSaid = true;
            Say(started, "Brightwork: the user cancelled the downloads (/tmp/WebInstallError.plist)");
        }
    };

    // The installer, then Quillon and anything else it left (awaited as
    // their subreaper), at most 90 s after the installer ended.
    const Ending ending = AwaitInstallation(installer, started, {peers.pid(), agent.pid()}, follow,
                                            [&started](const std::string& text) { Say(started, text); });
    VfDemo::Facts& facts = reader.facts;
    if (!released) VFTest::WriteFile(release, ""); // never leave the service holding
    agent.stop();
    const std::vector<VFTestbed::WebRecord> records = peers.records();
    peers.stop();
    follow();
    const RanAs ranAs = sampler.stop();
    const Strings givenToRoot = foreign.stop();
    if (UserRoad(o.variant)) {
        // The user's pictures join the others.
        std::error_code copyError;
        fs::copy(user.shots, o.shots, fs::copy_options::overwrite_existing | fs::copy_options::recursive, copyError);
    }

    // ---------------------------------------------------------------- the details
    Heading("The installer");
    std::printf("tamsin-autopilot: %s\n", WIFEXITED(ending.status)
                                              ? ("exit status " + std::to_string(WEXITSTATUS(ending.status))).c_str()
                                              : "killed");
    for (const std::string& line : ending.awaited) std::printf("awaited: %s\n", line.c_str());
    for (const std::string& line : ending.killed) std::printf("killed after 90 s: %s\n", line.c_str());
    std::printf("its console: %s\n", log.c_str());
    const std::string consoleText = VFTest::ReadText(log);
    for (size_t from = 0; from < consoleText.size();) {
        const size_t end = std::min(consoleText.find('\n', from), consoleText.size());
        const std::string line = consoleText.substr(from, end - from);
        if (line.find("autopilot:") != std::string::npos || line.find(" quillon[") != std::string::npos) {
            std::printf("  %s\n", line.c_str());
        }
        from = end + 1;
    }

    Heading("Who ran what");
    const std::string backend = InstalledThrough(o.variant, ranAs);
    const std::pair<const char*, const char*> programs[] = {{"tamsin-autopilot", "Tamsin (tamsin-autopilot)"},
                                                            {"quillon", "Quillon"},
                                                            {"vf-install-helper", "the root helper"},
                                                            {"dpkg", "dpkg"}};
    for (const auto& [program, label] : programs) {
        const auto seen = ranAs.uids.find(program);
        if (seen != ranAs.uids.end()) std::printf("%s ran as %s\n", label, UserNames(seen->second).c_str());
    }
    std::printf("the back end that installed: %s\n", backend.c_str());

    Heading("Packages installed under the system root (dpkg-query --admindir=" + root + "/var/lib/dpkg -W)");
    const VFTest::RunResult packages = DpkgQuery(root, {"-W"}, true);
    Text(packages.out.empty() ? "(none)\n" : packages.out);

    Heading("/tmp/ZEAUserSettings.plist");
    Text(PlistText("/tmp/ZEAUserSettings.plist"));
    Heading("/tmp/ZEAOLVInfo.plist");
    Text(PlistText("/tmp/ZEAOLVInfo.plist"));
    Heading("/tmp/result.xml");
    if (fs::exists("/tmp/result.xml")) {
        const VFTest::RunResult formatted =
            VFTest::Run({"xmllint", "--format", "/tmp/result.xml"}, {.mergeErrors = true});
        Text(formatted.out);
    } else {
        Text("(none)\n");
    }

    Heading("Requests the peers received");
    for (const VFTestbed::WebRecord& r : records) {
        std::printf("%s: %s %s (%s)\n", r.server.c_str(), r.method.c_str(), r.target.c_str(),
                    r.status < 0 ? "no answer" : ("answered " + std::to_string(r.status)).c_str());
        for (const auto& [name, value] : r.headers) std::printf("    %s: %s\n", name.c_str(), value.c_str());
        if (r.bodySize > 0) std::printf("    (body: %lld bytes)\n", static_cast<long long>(r.bodySize));
    }

    Heading("Opened for the user (" + opened + ")");
    Text(fs::exists(opened) ? VFTest::ReadText(opened) : "(nothing)\n");

    const std::string desktop = userHome + "/Desktop/VelmoraPrinter";
    Heading("The desktop folder " + desktop);
    if (fs::exists(desktop)) {
        Strings items;
        for (const auto& entry : fs::recursive_directory_iterator(desktop)) {
            items.push_back(fs::relative(entry.path(), desktop).string() + (entry.is_directory() ? "/" : ""));
        }
        std::sort(items.begin(), items.end());
        for (const std::string& item : items) std::printf("%s\n", item.c_str());
    } else {
        Text("(none)\n");
    }
    if (fs::exists("/tmp/WebInstallError.plist")) {
        Heading("/tmp/WebInstallError.plist");
        Text(VFTest::ReadText("/tmp/WebInstallError.plist"));
    }

    Heading("Pictures of each step (" + o.shots + ")");
    Strings pictures;
    for (const auto& entry : fs::directory_iterator(o.shots)) {
        if (entry.path().extension() == ".png") pictures.push_back(entry.path().string());
    }
    std::sort(pictures.begin(), pictures.end());
    for (const std::string& p : pictures) std::printf("%s\n", p.c_str());
    if (!shotsKept) {
        Text("(the paths above under /tmp lie in the sandbox's private /tmp and are gone after the run;\n"
             " bash scripts/run.sh keeps the pictures in build/release/artifacts/installation)\n");
    }

    // ---------------------------------------------------------------- the facts
    facts.autopilotStatus = ending.autopilotStatus();
    facts.killed = ending.killed;
    facts.quillonRan = ending.quillonStatus.has_value();
    facts.quillonStatus = ending.quillonStatus.value_or(0);
    const std::optional<Value> cancelled = ReadPlist("/tmp/WebInstallError.plist");
    facts.cancelled = cancelled && cancelled->isArray() && cancelled->items().size() == 1 &&
                      cancelled->items()[0] == Value::String("CANCEL");
    std::istringstream states(DpkgQuery(root, {"-W", "-f", "${Package} ${db:Status-Abbrev} ${Version}\n"}).out);
    for (std::string text; std::getline(states, text);) {
        std::istringstream line(text);
        std::string name, state, ver;
        line >> name >> state >> ver;
        if (state == "ii") facts.installed[name] = ver;
    }
    // The Debian package each file the installer began holds: the verdict
    // checks it against dpkg's state above, not the console's word.
    for (VfDemo::PackageRun& p : facts.packages) p.package = DebianPackageOf(vf::install::UnescapedFromLine(p.path));
    facts.report = fs::exists("/tmp/result.xml");
    facts.pictures = static_cast<int>(pictures.size());
    facts.picturesFolder = o.shots;
    facts.seconds = std::chrono::duration<double>(ending.lastEnd - started).count();
    const std::map<std::string, std::string>& versions = facts.installed;

    if (o.check) {
        // ------------------------------------------------------------ checks
        Heading("Checks");
        Check(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0, "the autopilot ran its script to the end");
        Check(ending.killed.empty(), "no process was left running");
        const std::string traceText = VFTest::ReadText(traceLog);
        Strings serviceTargets;
        for (const VFTestbed::WebRecord& r : records) {
            if (r.server != "service") continue;
            serviceTargets.push_back(r.method + " " + r.target);
            if (r.method == "GET") {
                int agents = 0, accepts = 0, encodings = 0;
                const std::string userAgent = Header(r, "User-Agent", agents);
                const std::string accept = Header(r, "Accept", accepts);
                Header(r, "Accept-Encoding", encodings);
                Check(agents == 1 && userAgent == kUserAgent && accepts == 1 && accept == kAccept && encodings == 0,
                      "the designed headers on " + r.target);
            }
        }
        const std::optional<Value> settings = ReadPlist("/tmp/ZEAUserSettings.plist");
        const std::optional<Value> handOver = ReadPlist("/tmp/ZEAOLVInfo.plist");
        const std::string downloadList = "GET /TS/GetDownloadList.aspx?CODE=TJ4520W";
        const std::string customerId = "GET /TS/GetCustomerID.aspx?CustomerID=";
        int downloads = 0;
        for (const std::string& t : serviceTargets) downloads += t.rfind("GET /files/", 0) == 0;
        Check(fs::exists(o.shots + (installs                ? "/6-installed.png"
                                    : o.variant == "cancel" ? "/6-cancelled.png"
                                                            : "/5-refused.png")),
              "the pictures of the steps were taken");
        if (UserRoad(o.variant)) CheckWhoRanWhat(o.variant, ranAs);

        if (o.variant == "again") {
            Check(firstRun == 0, "the first installation ran to its end");
            Check(!firstPackages.empty() && packages.out == firstPackages &&
                      VFTest::ReadText(root + "/var/log/dpkg.log") == firstDpkgLog,
                  "the second installation installed nothing new");
            // Fetchwell's table, as the autopilot printed it.
            Strings rows;
            const std::string mark = "autopilot: table Tablelist: ";
            for (size_t at = consoleText.find(mark); at != std::string::npos; at = consoleText.find(mark, at + 1)) {
                const size_t end = consoleText.find('\n', at);
                rows.push_back(consoleText.substr(at + mark.size(), end - at - mark.size()));
            }
            Check(rows.size() == 4, "Fetchwell offered the four components");
            for (const auto& [name, state] :
                 std::vector<std::pair<std::string, std::string>>{{"Printer Driver", "[ ]|Already Installed"},
                                                                  {"Scanner Driver", "[ ]|Already Installed"},
                                                                  {"Scrivane", "[ ]|Already Installed"},
                                                                  {"Pellucid", "[x]|Not Installed"}}) {
                const std::string tick = state.substr(0, 3), status = state.substr(4);
                const bool shown = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
                    return row.rfind(tick + " | " + name + " | ", 0) == 0 && row.size() >= status.size() &&
                           row.compare(row.size() - status.size(), status.size(), status) == 0;
                });
                Check(shown, name + ": " + status + (tick == "[x]" ? ", ticked" : ", unticked"));
            }
            const Value* list = handOver ? handOver->find("SoftwareList") : nullptr;
            Check(list != nullptr && *list == Value::Array({Value::String("Pellucid")}),
                  "SoftwareList names Pellucid alone");
            Check(fs::exists(desktop + "/Pellucid/Pelluce.app/Contents/Info.plist"), "Pelluce.app is on the desktop");
            Check(ending.awaited.size() == 1 && ending.awaited[0].find("QuillonNSURL") != std::string::npos,
                  "one Quillon ran and ended");
        } else if (!installs) {
            Check(!serviceTargets.empty() && serviceTargets[0] == downloadList,
                  "the download list was asked for first");
            Check(downloads == (o.variant == "cancel" ? 4 : 0),
                  o.variant == "cancel" ? "the four downloads began" : "nothing was downloaded");
            Check(packages.out.empty(), "nothing was installed");
            Check(!handOver, "no hand-over file was written");
            Check(!fs::exists("/tmp/result.xml"), "Quillon did not run");
            if (o.variant == "cancel") Check(facts.cancelled, "\"/tmp/WebInstallError.plist\" holds [\"CANCEL\"]");
            if (o.variant == "user-not-authorized" || o.variant == "user-no-agent") {
                const std::string why =
                    o.variant == "user-not-authorized"
                        ? "Brightwork: no right to install: polkit does not allow this user to install "
                          "the printer software (\"Error executing command as another user: Not "
                          "authorized\"); nothing was installed: ask an administrator"
                        : "Brightwork: no right to install: no polkit authentication agent runs to ask "
                          "for an administrator's password (\"Error creating textual authentication "
                          "agent";
                Check(consoleText.find("\n" + why) != std::string::npos, "the console says why: " + why);
                Check(traceText.find("***ERROR*** " + why) != std::string::npos, "the trace says why");
            }
        } else if (o.variant == "user-foreign-file") {
            Check(fs::exists(downloadingShot), "a picture was taken while an archive was held part-way");
            // The first package installs; every other was given to root while it
            // did, and the helper refuses each as not the user's.
            Check(givenToRoot.size() >= 6, "the unpacked packages were given to root mid-installation (" +
                                               std::to_string(givenToRoot.size()) + ")");
            Check(versions.size() == 1, "exactly one package installed (\"ii\")");
            size_t refusals = 0;
            const std::regex refused("\nBrightwork: /tmp/Download/[^\n]*\\.pkg was not installed: the installation "
                                     "helper refused /tmp/Download/[^\n]*: not the user's file\n");
            for (auto it = std::sregex_iterator(consoleText.begin(), consoleText.end(), refused);
                 it != std::sregex_iterator(); ++it) {
                ++refusals;
            }
            Check(refusals == 4,
                  "the helper refused the four other packages as not the user's (" + std::to_string(refusals) + ")");
        } else {
            Check(fs::exists(downloadingShot), "a picture was taken while an archive was held part-way");
            // The customer id and the components are asked for at once: they
            // may arrive in any order.
            Check(serviceTargets.size() == 7 && serviceTargets[0] == downloadList &&
                      std::count(serviceTargets.begin(), serviceTargets.end(), customerId) == 1 && downloads == 4 &&
                      serviceTargets[6] == "POST /TS/UploadResultZEA.aspx",
                  "the list, then the customer id and four components, then the upload");
            const Value* list = handOver ? handOver->find("SoftwareList") : nullptr;
            Check(list != nullptr && *list == Value::Array({Value::String("Print Driver"), Value::String("Scan Driver"),
                                                            Value::String("Scrivane"), Value::String("Pellucid")}),
                  "SoftwareList names the four components in row order");
            const Value* olv = handOver ? handOver->find("OLVInfo") : nullptr;
            Check(olv != nullptr && olv->findString("MDL") != nullptr &&
                      *olv->findString("MDL") == VFTestbed::Identity().modelName && olv->findString("IP") != nullptr &&
                      *olv->findString("IP") == VFTestbed::Identity().ipv4Address,
                  "OLVInfo is the printer's identity with its address");
            Check(settings && settings->findString("CustomerID") != nullptr &&
                      *settings->findString("CustomerID") == "VC-000042",
                  "the customer id from the service is in the settings");
            Strings expected = {"velmora-icdm", "velmora-printer-driver", "velmora-quorrel", "velmora-scrivane",
                                "velmora-uninstaller"};
            if (o.variant == "failing-package" || o.variant == "user-failing-package") {
                expected.erase(expected.begin() + 1);
                Check(consoleText.find("Printer Driver.pkg ended with 1 (dpkg ended with status 1: the package was not "
                                       "installed)\n") != std::string::npos,
                      "the console says that dpkg refused the driver's package");
            }
            Strings present;
            for (const auto& [name, ver] : versions) present.push_back(name);
            Check(present == expected, "every package installed (\"ii\")");
            const std::string report = facts.report ? VFTest::ReadText("/tmp/result.xml") : "";
            std::map<std::string, std::string> reported;
            const std::regex software("<Software name=\"([^\"]*)\" version=\"([^\"]*)\"");
            for (auto it = std::sregex_iterator(report.begin(), report.end(), software); it != std::sregex_iterator();
                 ++it) {
                reported[(*it)[1]] = (*it)[2];
            }
            const std::vector<std::pair<std::string, std::string>> fromPackages = {{"Scrivane", "velmora-scrivane"},
                                                                                   {"Quorrel", "velmora-quorrel"},
                                                                                   {"ICDM", "velmora-icdm"},
                                                                                   {"Veyra", "velmora-icdm"}};
            for (const auto& [row, package] : fromPackages) {
                const auto version = versions.find(package);
                Check(reported.count(row) == 1 && version != versions.end() && reported[row] == version->second,
                      "Quillon reports " + row + " " + reported[row] + " as " + package + " " +
                          (version != versions.end() ? version->second : "(none)"));
            }
            if (o.variant == "copy-first") {
                // A flat run finds the driver in its folder, named by the model
                // prefix, with the version its Version.plist gives.
                const std::string& model = VFTestbed::Identity().modelName;
                const std::string prefix = model.substr(0, model.find(" Series"));
                const std::string row = prefix + " PrinterDriver";
                const std::optional<Value> driver =
                    ReadPlist(root + "/Library/Printers/Velmora/" + prefix + "/Version.plist");
                const std::string* installed = driver ? driver->findString("CFBundleShortVersionString") : nullptr;
                Check(reported.count(row) == 1 && installed != nullptr && reported[row] == *installed,
                      "Quillon reports " + row + " " + reported[row] + " as the installed Version.plist " +
                          (installed != nullptr ? *installed : "(none)"));
            }
            if (o.variant == "failing-package" || o.variant == "user-failing-package") {
                // What failed is not reported as installed.
                Check(settings && settings->findString("Print Driver") == nullptr,
                      "the failed driver's version left the settings");
                Check(reported.count("Printer Driver") == 0, "Quillon does not report the failed driver");
            }
            bool uploaded = false;
            for (const VFTestbed::WebRecord& r : records) {
                if (r.method == "POST" && r.target == "/TS/UploadResultZEA.aspx" && !report.empty() &&
                    r.body.find(report) != std::string::npos) {
                    uploaded = true;
                }
            }
            Check(uploaded, "the report was uploaded");
            const bool nonFlat = o.variant != "copy-first"; // the copied component arrived last
            Check(traceText.find(nonFlat ? "Non Flat installer is YES" : "Non Flat installer is NO") !=
                      std::string::npos,
                  std::string("Quillon was started with -ZEANonFlatInstaller:") + (nonFlat ? "YES" : "NO"));
            Check(fs::exists(desktop + "/Pellucid/Pelluce.app/Contents/Info.plist"), "Pelluce.app is on the desktop");
            const std::string openedText = fs::exists(opened) ? VFTest::ReadText(opened) : "";
            Check(openedText == (nonFlat ? "folder " + desktop + "\n" : ""), "the desktop folder was opened when YES");
            // Brightwork starts the tool through its link "QuillonNSURL".
            Check(ending.awaited.size() == 1 && ending.awaited[0].find("QuillonNSURL") != std::string::npos,
                  "one Quillon ran and ended");
        }
        std::printf("%d check(s) failed\n", g_failures);
    }

    // A run that did not end as its variant should: the end of the
    // installer's console and of its trace, which say why (the sandbox's
    // /tmp, and they with it, are gone after the run).
    const std::string verdict = VfDemo::Verdict(facts);
    const int status = o.check && g_failures > 0 ? 3 : verdict.rfind("OK: ", 0) == 0 ? 0 : 1;
    if (status != ExpectedStatus(o.variant)) {
        for (const auto& [what, path] : {std::pair<std::string, std::string>{"the installer's console", log},
                                         std::pair<std::string, std::string>{"the installer's trace", traceLog}}) {
            Heading("The last " + std::to_string(kTailLines) + " lines of " + what + " (" + path + ")");
            Text(fs::exists(path) ? LastLines(VFTest::ReadText(path), kTailLines) : "(none)\n");
        }
    }

    // ---------------------------------------------------------------- the summary
    Heading("Summary");
    std::printf("(the paths under %s lie in the sandbox runner's private /tmp and are gone after the run)\n", kWork);
    std::printf("Tamsin: %.1f s (tamsin-autopilot %s)", ending.installerSeconds,
                facts.autopilotStatus < 0 ? "killed"
                                          : ("exit status " + std::to_string(facts.autopilotStatus)).c_str());
    if (facts.quillonRan) {
        std::printf("; Quillon ended %.1f s after it (exit status %d; it waits up to ten 1 s polls for the upload)",
                    facts.seconds - ending.installerSeconds, facts.quillonStatus);
    }
    std::printf("; %.1f s in all\n", facts.seconds);
    const auto tamsinRanAs = ranAs.uids.find("tamsin-autopilot");
    std::printf("Tamsin ran as %s; installed through: %s\n",
                tamsinRanAs != ranAs.uids.end() ? UserNames(tamsinRanAs->second).c_str() : "(not seen)",
                InstalledThrough(o.variant, ranAs).c_str());
    std::printf("Packages installed under %s: %zu\n", root.c_str(), facts.installed.size());
    for (const VfDemo::PackageRun& p : facts.packages) {
        std::printf(
            "  %s: %s\n", p.file.c_str(),
            !p.ended            ? "its installation did not end"
            : p.status != 0     ? ("not installed, status " + std::to_string(p.status)).c_str()
            : p.package.empty() ? "no Debian package could be read from it"
            : facts.installed.count(p.package) != 0
                ? ("installed (" + p.package + ")").c_str()
                : ("the installer ended with 0, but dpkg does not hold " + p.package + " as installed").c_str());
    }
    std::printf("Report: %s; upload: %s\n", facts.report ? "/tmp/result.xml written" : "none",
                !facts.upload       ? "none"
                : *facts.upload < 0 ? "no answer"
                                    : ("HTTP " + std::to_string(*facts.upload)).c_str());
    std::printf("Pictures: %d in %s\n", facts.pictures, facts.picturesFolder.c_str());
    const std::vector<std::string> explained = VfDemo::Explanations(facts);
    if (!explained.empty()) {
        std::printf("Quillon's log texts above that read like errors are expected on a first run:\n");
        for (const std::string& line : explained) std::printf("  %s\n", line.c_str());
    }
    std::printf("%s\n", verdict.c_str());
    return status;
}
