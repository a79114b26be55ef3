// Package installation: the system's installer (dpkg) run with the right to
// install, for the installer's packages.
//
// authorize() obtains the right once; install(path) then installs one package
// file and answers dpkg's exit status. Installations run one at a time in the
// process (a second dpkg on one database would only exit 2 on its lock); dpkg
// runs with a fixed PATH that holds the sbin folders (it needs ldconfig), its
// standard input from /dev/null, and never with --force-script-chrootless.
//
// Back ends (the configuration item's PackageInstaller):
//   direct   dpkg as this process, which is root: `dpkg --install PKG`, with
//            --root, --log and --force-not-root under a system root other
//            than "/".
//   sandbox  the same under a system root other than "/" (the demo and the
//            tests): dpkg's database under the root (var/lib/dpkg/{info,
//            updates,triggers} and an empty status) is created first.
//   pkexec   one root helper (vf-install-helper) started once through pkexec
//            by authorize(); it installs only regular files owned by the user
//            in the user's "/tmp/Download", from a root-owned copy. pkexec
//            needs a system bus and a polkit agent: never in CI or headless.
//   test     scripted (SetTestScriptForTesting, or the environment variables
//            VF_INSTALL_TEST_AUTHORIZE, VF_INSTALL_TEST_STATUS and
//            VF_INSTALL_TEST_RECORD for a program the test starts).
//   auto     sandbox under a system root other than "/", else direct when
//            this process is root, else pkexec.
//
// Nothing throws; every operation may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vf::install {

// install() answers these besides dpkg's exit status (0 to 255):
inline constexpr int kCannotStart = -1; // not authorised, or the installer cannot run (the right is gone)
inline constexpr int kRefused = -2;     // the root helper refused the file (not the user's regular file)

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
    // status, kRefused, or kCannotStart. Waits for the end of the
    // installation; one at a time in the process.
    virtual int install(const std::string& path) = 0;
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

// Runs dpkg with `argv` (one at a time in the process), all its output going
// to this process's standard error: its exit status, or kCannotStart
// when it cannot be started or did not exit normally.
int RunDpkg(const std::vector<std::string>& argv);

// The root helper's path (where the build installs it).
std::string HelperPath();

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
