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
// that root, PackageInstaller "sandbox", URLOpener "record:<file>"), turns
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
// package is no package), "refusal" (the right to install is refused) and
// "cancel" (the user cancels the downloads). --check then checks what the
// variant must leave, before the summary; a failed check ends with status 3.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/PList.h"
#include "testbed/demo/RunReader.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/snmp/SnmpdFixture.h"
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

// The autopilot's steps for a variant; `held` is the file the service writes
// once it holds an archive part-way: the variants that install wait for it
// before they take the picture of the download.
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
    if (variant == "refusal") {
        steps += R"(
  {"label": "back on the list after the refusal", "waitPlugin": "Fetchwell.plugin"},
  {"grab": "5-refused"},
  {"label": "quit", "click": "button1"},
  {"answerAlert": "OK"},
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
  {"label": "installation", "waitPlugin": "Brightwork.plugin"},
  {"label": "downloading", "waitFile": ")" + held + R"(", "timeout": 60},
  {"grab": "5-downloading"},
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
pid_t Spawn(const Strings& argv, const Strings& environment, const std::string& log)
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
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Our children (own, or orphans we adopted as subreaper) but for `keep`.
std::vector<pid_t> Children(const std::set<pid_t>& keep)
{
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (parent == self && keep.count(pid) == 0) out.push_back(pid);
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
                "[--platform offscreen|xcb] [--variant whole|copy-first|failing-package|refusal|cancel] [--check]");
        }
    }
    const std::set<std::string> variants = {"whole", "copy-first", "failing-package", "refusal", "cancel"};
    if (o.app.empty() || o.components.empty() || variants.count(o.variant) == 0) Die("bad arguments (see --help)");
    if (!VfTestbed::InOwnNetworkNamespace()) Die("run me inside the sandbox runner (testbed/demo/run-installation.sh)");
    o.app = fs::canonical(o.app).string();
    std::printf("Velmora printer software: one whole installation (variant \"%s\"); setting up the system root,\n"
                "the maker's components, the simulated service and printer\n",
                o.variant.c_str());
    std::fflush(stdout);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::error_code ignored;
    fs::remove_all(kWork, ignored);
    fs::create_directories(kWork);
    ::chmod(kWork, 0700);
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

    // The maker's components, catalogue and answers. Where the installation
    // goes through, the service holds the archive that ends last part-way
    // until the picture of the download is taken (so it shows partly filled
    // bars), and the order in which the downloads end stays as it was.
    const bool installs = o.variant != "refusal" && o.variant != "cancel";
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
    if (o.variant == "failing-package") make.insert(make.end(), {"--broken", "driver"});
    if (o.variant == "cancel") make.insert(make.end(), {"--delay-start", "60", "--delay-step", "1"});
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
    const std::string opened = work + "/opened.txt";
    Value item = Value::Dictionary();
    item.set("ServiceBaseAddress", Value::String(peers.serviceBase()));
    item.set("ServiceCAFile", Value::String(peers.caFile()));
    item.set("SystemRoot", Value::String(root));
    item.set("PackageInstaller", Value::String(o.variant == "refusal" ? "test" : "sandbox"));
    item.set("URLOpener", Value::String("record:" + opened));
    if (!vf::plist::WriteXmlFile(work + "/suite.plist", item, 0600, error)) Die("cannot write the configuration");

    // The installer's trace on, inside this sandbox only.
    const std::string info = o.app + "/Contents/Info.plist";
    std::optional<Value> infoPlist = ReadPlist(info);
    if (!infoPlist) Die("cannot read " + info);
    infoPlist->set("Debug", Value::String("debug_on"));
    if (!vf::plist::WriteXmlFile(work + "/Info.plist", *infoPlist, 0644, error) ||
        ::mount((work + "/Info.plist").c_str(), info.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        Die("cannot turn the installer's trace on: " + std::string(std::strerror(errno)));
    }
    const char* home = std::getenv("HOME");
    const std::string userHome = home != nullptr ? home : "";
    const std::string traceLog = userHome + "/Library/Logs/Velmora ZEAMain.log";

    // The installation, followed as it runs.
    VFTest::WriteFile(work + "/script.json", Script(o.variant, held));
    Strings environment = {"VELMORA_CONFIG=" + work + "/suite.plist", "QT_QPA_PLATFORM=" + o.platform, "LANG=C.UTF-8",
                           "LANGUAGE="};
    if (o.variant == "refusal") environment.push_back("VF_INSTALL_TEST_AUTHORIZE=refuse");
    const std::string log = work + "/installer.log";
    std::printf("Its steps as they happen (seconds since the installer started):\n");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    const pid_t installer =
        Spawn({o.app + "/Contents/MacOS/tamsin-autopilot", "--script", work + "/script.json", "--shots", o.shots},
              environment, log);
    if (installer < 0) Die("cannot start tamsin-autopilot");

    VfDemo::RunReader reader;
    reader.selectedComponents = [] { return ArraySize("/tmp/SelectedInput.plist"); };
    VfDemo::LineFollower console(log), trace(traceLog), dpkgLog(root + "/var/log/dpkg.log");
    size_t recordsRead = 0;
    bool heldSaid = false, released = false, cancelSaid = false;
    const std::string downloadingShot = o.shots + "/5-downloading.png";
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
    const std::set<pid_t> peersAndAgent = {peers.pid(), agent.pid()};
    std::vector<std::string> awaited, killed;
    int status = 0;
    bool ended = false, installerKilled = false;
    double installerSeconds = 0;
    auto lastEnd = started;
    std::chrono::steady_clock::time_point deadline = started + std::chrono::seconds(300);
    VfDemo::Facts& facts = reader.facts;
    for (;;) {
        follow();
        const auto now = std::chrono::steady_clock::now();
        if (!ended) {
            if (::waitpid(installer, &status, WNOHANG) == installer) {
                ended = true;
            } else if (now > deadline) {
                ::kill(installer, SIGKILL);
                ::waitpid(installer, &status, 0);
                ended = installerKilled = true;
            }
            if (ended) {
                lastEnd = std::chrono::steady_clock::now();
                installerSeconds = std::chrono::duration<double>(lastEnd - started).count();
                deadline = lastEnd + std::chrono::seconds(90);
                follow();
                Say(started, installerKilled ? "Tamsin: killed after 300 s"
                                             : "Tamsin: ended, tamsin-autopilot exit status " +
                                                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
            }
        }
        std::set<pid_t> keep = peersAndAgent;
        if (!ended) keep.insert(installer);
        const std::vector<pid_t> left = Children(keep);
        for (pid_t pid : left) {
            const std::string command = CommandLine(pid);
            int childStatus = 0;
            if (::waitpid(pid, &childStatus, WNOHANG) == pid) {
                const int code = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
                awaited.push_back(command + "(exit status " + std::to_string(code) + ")");
                lastEnd = std::chrono::steady_clock::now();
                if (command.find("QuillonNSURL") != std::string::npos || command.find("quillon") != std::string::npos) {
                    facts.quillonRan = true;
                    facts.quillonStatus = code;
                    follow();
                    Say(started, "Quillon: ended, exit status " + std::to_string(code));
                }
            } else if (ended && now > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &childStatus, 0);
                killed.push_back(command);
                Say(started, "killed after 90 s: " + command);
            }
        }
        if (ended && left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // often enough to keep the steps in order
    }
    if (!released) VFTest::WriteFile(release, ""); // never leave the service holding
    agent.stop();
    const std::vector<VFTestbed::WebRecord> records = peers.records();
    peers.stop();
    follow();

    // ---------------------------------------------------------------- the details
    Heading("The installer");
    std::printf("tamsin-autopilot: %s\n",
                WIFEXITED(status) ? ("exit status " + std::to_string(WEXITSTATUS(status))).c_str() : "killed");
    for (const std::string& line : awaited) std::printf("awaited: %s\n", line.c_str());
    for (const std::string& line : killed) std::printf("killed after 90 s: %s\n", line.c_str());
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

    Heading("Packages installed under the system root (dpkg-query --admindir=" + root + "/var/lib/dpkg -W)");
    const VFTest::RunResult packages =
        VFTest::Run({"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W"}, {.mergeErrors = true});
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
    facts.autopilotStatus = installerKilled || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
    facts.killed = killed;
    const std::optional<Value> cancelled = ReadPlist("/tmp/WebInstallError.plist");
    facts.cancelled = cancelled && cancelled->isArray() && cancelled->items().size() == 1 &&
                      cancelled->items()[0] == Value::String("CANCEL");
    const VFTest::RunResult states = VFTest::Run({"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f",
                                                  "${Package} ${db:Status-Abbrev} ${Version}\n"});
    for (size_t from = 0; from < states.out.size();) {
        const size_t end = std::min(states.out.find('\n', from), states.out.size());
        std::istringstream line(states.out.substr(from, end - from));
        std::string name, state, ver;
        line >> name >> state >> ver;
        if (state == "ii") facts.installed[name] = ver;
        from = end + 1;
    }
    facts.report = fs::exists("/tmp/result.xml");
    facts.pictures = static_cast<int>(pictures.size());
    facts.picturesFolder = o.shots;
    facts.seconds = std::chrono::duration<double>(lastEnd - started).count();
    const std::map<std::string, std::string>& versions = facts.installed;

    if (o.check) {
        // ------------------------------------------------------------ checks
        Heading("Checks");
        Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the autopilot ran its script to the end");
        Check(killed.empty(), "no process was left running");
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
        Check(fs::exists(o.shots + (installs ? "/6-installed.png" : o.variant == "cancel" ? "/6-cancelled.png"
                                                                                         : "/5-refused.png")),
              "the pictures of the steps were taken");

        if (!installs) {
            Check(!serviceTargets.empty() && serviceTargets[0] == downloadList,
                  "the download list was asked for first");
            Check(downloads == (o.variant == "cancel" ? 4 : 0),
                  o.variant == "cancel" ? "the four downloads began" : "nothing was downloaded");
            Check(packages.out.empty(), "nothing was installed");
            Check(!handOver, "no hand-over file was written");
            Check(!fs::exists("/tmp/result.xml"), "Quillon did not run");
            if (o.variant == "cancel") Check(facts.cancelled, "\"/tmp/WebInstallError.plist\" holds [\"CANCEL\"]");
        } else {
            Check(fs::exists(downloadingShot), "a picture was taken while an archive was held part-way");
            // The customer id and the components are asked for at once: they
            // may arrive in any order.
            Check(serviceTargets.size() == 7 && serviceTargets[0] == downloadList &&
                      std::count(serviceTargets.begin(), serviceTargets.end(), customerId) == 1 && downloads == 4 &&
                      serviceTargets[6] == "POST /TS/UploadResultZEA.aspx",
                  "the list, then the customer id and four components, then the upload");
            const Value* list = handOver ? handOver->find("SoftwareList") : nullptr;
            Check(list != nullptr &&
                      *list == Value::Array({Value::String("Print Driver"), Value::String("Scan Driver"),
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
            if (o.variant == "failing-package") expected.erase(expected.begin() + 1);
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
                // A flat run finds the driver in its folder, named by the model prefix.
                const std::string& model = VFTestbed::Identity().modelName;
                const std::string row = model.substr(0, model.find(" Series")) + " PrinterDriver";
                const auto driver = versions.find("velmora-printer-driver");
                Check(reported.count(row) == 1 && driver != versions.end() && reported[row] == driver->second,
                      "Quillon reports " + row + " " + reported[row] + " as velmora-printer-driver " +
                          (driver != versions.end() ? driver->second : "(none)"));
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
            Check(awaited.size() == 1 && awaited[0].find("QuillonNSURL") != std::string::npos,
                  "one Quillon ran and ended");
        }
        std::printf("%d check(s) failed\n", g_failures);
    }

    // ---------------------------------------------------------------- the summary
    Heading("Summary");
    std::printf("Tamsin: %.1f s (tamsin-autopilot %s)", installerSeconds,
                facts.autopilotStatus < 0 ? "killed" : ("exit status " + std::to_string(facts.autopilotStatus)).c_str());
    if (facts.quillonRan) {
        std::printf("; Quillon ended %.1f s after it (exit status %d; it waits up to ten 1 s polls for the upload)",
                    facts.seconds - installerSeconds, facts.quillonStatus);
    }
    std::printf("; %.1f s in all\n", facts.seconds);
    std::printf("Packages installed under %s: %zu\n", root.c_str(), facts.installed.size());
    for (const VfDemo::PackageRun& p : facts.packages) {
        std::printf("  %s: %s\n", p.file.c_str(),
                    !p.ended ? "its installation did not end"
                    : p.status == 0 ? "installed"
                                    : ("not installed, status " + std::to_string(p.status)).c_str());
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
    const std::string verdict = VfDemo::Verdict(facts);
    std::printf("%s\n", verdict.c_str());
    if (o.check && g_failures > 0) return 3;
    return verdict.rfind("OK: ", 0) == 0 ? 0 : 1;
}
