// Package installation: the system's installer (dpkg) run with the right to
// install, for the installer's packages.
//
// authorize() obtains the right once; install(path) then installs one package
// file and answers dpkg's exit status. Installations run one at a time in the
// process (a second dpkg on one database would only exit 2 on its lock); dpkg
// runs with a fixed PATH that holds the sbin folders (it needs ldconfig), its
// standard input from /dev/null, and never with --force-script-chrootless.
//
// Every installation is bounded. dpkg runs as the first process of a PID
// namespace of its own (when the process may make one: as root), so that
// when it ends, or is killed, the kernel ends everything it started with it,
// maintainer scripts and whatever they left in the background included; and
// it is killed when the thread that started it goes (also by SIGKILL). What
// it prints goes to standard error as it comes; only its last kOutputTail
// bytes are kept. A package still installing after PackageTimeLimit() is
// stopped so and answered kTimedOut; the pkexec back end waits for the
// helper's answer no longer than AnswerWait() of that limit.
//
// Back ends (the configuration item's PackageInstaller):
//   direct   dpkg as this process, which is root: `dpkg --install PKG`, with
//            --root, --log and --force-not-root under a system root other
//            than "/".
//   sandbox  the same under a system root other than "/" (the demo and the
//            tests): dpkg's database under the root (var/lib/dpkg/{info,
//            updates,triggers} and an empty status) is created first.
//   pkexec   one root helper (vf-install-helper) started once through
//            /usr/bin/pkexec by authorize() (polkit action
//            com.velmora.install-helper), with --root under a system root
//            other than "/"; it installs only regular files owned by the user
//            in the user's "/tmp/Download", from a root-owned copy. pkexec
//            needs the system bus, polkitd, and an authentication agent
//            unless a polkit rule grants the action outright. Its endings are
//            told apart in authorize()'s reason: the authentication dismissed
//            (126), not authorized, no agent, no polkit (127).
//   test     scripted (SetTestScriptForTesting, or the environment variables
//            VF_INSTALL_TEST_AUTHORIZE, VF_INSTALL_TEST_STATUS and
//            VF_INSTALL_TEST_RECORD for a program the test starts).
//
// The environment variable VF_INSTALL_TIME_LIMIT (whole seconds, 1 up to
// kPackageTimeLimit) shortens the time limit of every back end that runs
// dpkg, for tests; the pkexec back end passes it on to the helper as
// --time-limit. It can only shorten the limit: other values are ignored.
//   auto     for root: sandbox under a system root other than "/", else
//            direct; for anyone else pkexec (root's right through polkit).
//
// Nothing throws; every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vf::install {

// install() answers these besides dpkg's exit status (0 to 255):
inline constexpr int kCannotStart = -1; // not authorised, or the installer cannot run (the right is gone)
inline constexpr int kRefused = -2;     // the file was refused (not the user's regular file, or its path breaks a line)
inline constexpr int kTimedOut = -4;    // dpkg ran past the time limit and was stopped with all it started

// How long one package may take to install: dpkg, with its maintainer
// scripts, is stopped past it.
inline constexpr std::chrono::seconds kPackageTimeLimit{600};
// How much of dpkg's output an installation keeps (the rest goes by as it
// comes).
inline constexpr size_t kOutputTail = 65536;

// The PATH every dpkg runs with.
inline constexpr const char* kInstallerPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kDpkg = "/usr/bin/dpkg";

class Installer {
public:
    virtual ~Installer();
    // "direct", "sandbox", "pkexec" or "test".
    virtual std::string name() const = 0;
    // Obtains the right to install. The first call decides; later calls
    // answer its result. False with a one-line reason when refused or failed.
    virtual bool authorize(std::string* error = nullptr) = 0;
    // Installs the package file at `path` (an absolute path): dpkg's exit
    // status, kRefused, kTimedOut or kCannotStart. Waits for the end of the
    // installation, at most the time limit (and a margin for the helper);
    // one at a time in the process. Unless it answers 0, `why` receives one
    // line saying what happened and what to do.
    virtual int install(const std::string& path, std::string* why = nullptr) = 0;
    // dpkg's argument vector for installing `path` (as install() runs it, or
    // as the root helper runs it on its copy).
    virtual std::vector<std::string> command(const std::string& path) const = 0;
};

// The back end that `backend` ("auto", "direct", "sandbox", "pkexec", "test")
// resolves to for the Paths layer's system root.
std::string ResolveBackend(const std::string& backend);

// The installer for `backend` (empty: the configuration item's
// PackageInstaller) and the Paths layer's system root. Null with a reason for
// an unknown back end, or "sandbox" under the system root "/".
std::unique_ptr<Installer> Create(const std::string& backend = "", std::string* error = nullptr);

// dpkg's argument vector installing `package` under `root` ("/" or empty: the
// running system).
std::vector<std::string> DpkgCommand(const std::string& root, const std::string& package);

// Creates dpkg's database under `root` when it is missing: var/lib/dpkg with
// info, updates and triggers, an empty status file, and var/log. Existing
// files are left as they are. False with the errno.
bool PrepareDatabase(const std::string& root, int& error);

// The time limit of one package: kPackageTimeLimit, or VF_INSTALL_TIME_LIMIT
// when it holds a shorter one.
std::chrono::seconds PackageTimeLimit();

// `text` as a time limit: whole seconds, 1 up to kPackageTimeLimit, written
// plainly. False for anything else (a longer limit included).
bool ReadTimeLimit(std::string_view text, std::chrono::seconds& limit);

// How long the pkexec back end waits for the helper's answer to one package
// under the time limit `limit`: the limit and a margin (the limit itself,
// from 5 s up to 30 s) for the helper to stop dpkg and answer.
std::chrono::seconds AnswerWait(std::chrono::seconds limit);

// `duration` as a reader says it: "10 minutes", "90 s".
std::string DurationText(std::chrono::seconds duration);

struct DpkgRun {
    int status = kCannotStart; // dpkg's exit status, kCannotStart or kTimedOut
    std::string tail;          // the last kOutputTail bytes it printed
};

// Runs dpkg with `argv` (one at a time in the process) for at most `limit`
// (see the top of this file), its output (standard output and standard
// error) going to this process's standard error as it comes. The status is
// kCannotStart when dpkg cannot be started or did not exit normally.
DpkgRun RunDpkg(const std::vector<std::string>& argv, std::chrono::seconds limit);

// Why a package was not installed when dpkg was stopped at `limit`, with the
// last line of `tail` (what it printed last), in one line.
std::string TimedOutReason(std::chrono::seconds limit, std::string_view tail);

// The last line of `output` that holds more than blanks, escaped and cut to
// 200 bytes of the original ("..." marking a cut); "" when there is none.
std::string LastLine(std::string_view output);

// The root helper's path (where the build installs it).
std::string HelperPath();

// The root helper's protocol. A request is an absolute path ended by a zero
// byte, at most kHelperPathLimit bytes long; each is answered with one line:
// dpkg's exit status ("0" to "255"), "refused: <path>: <why>", the path
// escaped (EscapedForLine) and cut to kShownPathLimit bytes, "..." marking a
// cut, or "timed out: <why>" (TimedOutLine) when dpkg was stopped at the time
// limit. A path holding a control character is always refused (it is never
// sent: the answers could no longer be told apart).
inline constexpr size_t kHelperPathLimit = 4096;
inline constexpr size_t kShownPathLimit = 1024;
inline constexpr size_t kAnswerLimit = 16384; // the longest answer line, with its reason
inline constexpr int kNoAnswer = -3;          // ReadAnswer: a line outside the protocol

// True when `text` holds a byte below 0x20 or 0x7f (a line break, a tab, an
// escape...).
bool HoldsControlCharacter(std::string_view text);

// `text` fit for one line, written as C writes it in a string: a backslash
// doubled, a line feed, carriage return or tab as backslash and n, r or t,
// any other control character as backslash, x and two hex digits; every
// other byte unchanged.
std::string EscapedForLine(std::string_view text);

// What EscapedForLine wrote, back to its bytes (an escape it never writes is
// kept as it stands).
std::string UnescapedFromLine(std::string_view text);

// The answer refusing `path` (`cut`: only its start was kept) for `why`.
std::string RefusalLine(std::string_view path, bool cut, std::string_view why);

// The answer refusing a request before its file is looked at: a path cut
// for its length, holding a control character, outside "/tmp/Download/" or
// not a plain path of safe names there; "" when it may go on.
std::string EarlyRefusal(std::string_view path, bool cut);

// The answer for a package whose dpkg was stopped at the time limit `limit`
// after printing `tail` last: "timed out: " and TimedOutReason.
std::string TimedOutLine(std::chrono::seconds limit, std::string_view tail);

// One answer line read: dpkg's status (0 to 255); kRefused with the
// helper's "<path>: <why>" in `why`; kTimedOut with its reason in `why`; or
// kNoAnswer.
int ReadAnswer(std::string_view line, std::string& why);

// Test seams.
//  * The helper started by the pkexec back end (empty: HelperPath()), and the
//    program in front of it (empty: "/usr/bin/pkexec").
void SetHelperForTesting(const std::string& helper, const std::string& launcher);
//  * The test back end's script; null functions restore the environment's
//    script. `install` also sees every path installed.
struct TestScript {
    std::function<bool()> authorize;
    std::function<int(const std::string& path)> install;
};
void SetTestScriptForTesting(TestScript script);

} // namespace vf::install
