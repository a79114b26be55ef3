// What the whole installation says while it runs, and what it came to: the
// installation demo follows the files the run leaves (the installer's console,
// its trace, dpkg's log under the system root, the peers' request records),
// prints one line per step as it happens, and builds its verdict from the
// facts those lines and the run's end give. The facts come from files any back
// end leaves (a refusal or a failed package reads the same whichever one
// installs), so the reading holds when the installer runs as another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VfDemo {

// Follows a file that grows (or is replaced by a longer copy, as the atomic
// writer leaves a log it appends to) and hands out its complete new lines.
class LineFollower {
public:
    explicit LineFollower(std::string path) : m_path(std::move(path)) {}

    // The lines completed since the last call (none while the file is missing).
    std::vector<std::string> newLines();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    off_t m_offset = 0;
    std::string m_partial;
};

// One package file the installer began to install ("Printer Driver.pkg").
// The installer's console shows paths escaped to one line
// (vf::install::EscapedForLine; vf::install::UnescapedFromLine undoes it).
struct PackageRun {
    std::string file; // its file name, as the console shows it
    bool ended = false;
    int status = 0;   // the installer's exit status once ended
    std::string path; // its whole path, as the console shows it
    // The Debian package the file holds ("" when none could be read), set
    // once the run has ended: the package dpkg must hold as installed.
    std::string package;
};

// What the run came to.
struct Facts {
    // Read from the run's files as it goes.
    std::vector<PackageRun> packages;                         // in the order their installation began
    std::optional<std::string> refused;                       // the back end's reason
    std::vector<std::pair<std::string, int>> failedDownloads; // archive, error code
    std::string autopilotFailure;                             // "step 5 (label): reason"
    std::vector<std::string> quillonLog;                      // the texts of Quillon's log lines
    std::optional<bool> nonFlat;                              // the argument Quillon was started with
    std::optional<int> upload;                                // the upload's answer (-1: none came)
    // Set once the run has ended.
    int autopilotStatus = -1; // its exit status; -1 when it was killed
    bool cancelled = false;   // "/tmp/WebInstallError.plist" holds ["CANCEL"]
    bool quillonRan = false;
    int quillonStatus = 0;
    std::vector<std::string> killed;              // programs still running at the deadline
    std::map<std::string, std::string> installed; // Debian package -> version, state "ii" under the root
    bool report = false;                          // "/tmp/result.xml" was written
    int pictures = 0;
    std::string picturesFolder;
    double seconds = 0; // from the installer's start to the end of the last program it started
};

// Reads the run's lines as they come: notes their facts and returns the
// progress line each one makes ("" for none).
class RunReader {
public:
    std::string console(std::string_view line);
    std::string trace(std::string_view line);
    std::string dpkgLog(std::string_view line);
    // A request the peers recorded, with the status of their answer (-1: none).
    std::string record(const std::string& server, const std::string& method, const std::string& target, int status);

    // How many components the user chose (asked when the downloads begin; 0: unknown).
    std::function<int()> selectedComponents;
    Facts facts;

private:
    bool m_quillonSaid = false;
    bool m_downloadsSaid = false;
};

// "OK: <n> packages installed, report uploaded (HTTP <status>), <m> pictures
// in <path>, <t> s" (<n> the packages this run installed), "OK: nothing new
// to install (<n> packages already in the system root), report uploaded ..."
// when it began none, or "FAILED: <what>: <why>[; <what>: <why>]...". It is
// never OK while a package the run began to install is not installed ("ii")
// under the system root, whatever the console said of it.
std::string Verdict(const Facts& facts);

// For each log text of a successful run that reads like an error, what it means
// (only the texts the run printed), as "\"<text>\": <meaning>".
std::vector<std::string> Explanations(const Facts& facts);

} // namespace VfDemo
