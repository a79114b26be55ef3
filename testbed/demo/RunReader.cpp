/*
 * Turns the raw output of one installation run into short progress messages, a set of facts and a
 * final verdict. LineFollower hands out the complete lines a growing file has gained, and the
 * RunReader methods each take one line or one HTTP exchange and return the text to show, or an
 * empty string when there is nothing to say. On the way console, trace and record note what they
 * learn in facts; console lines must come in the order they were written, because later ones refer
 * to the package begun before them. Verdict and Explanations then only read a Facts, whose
 * remaining fields, such as installed, report and killed, must be filled before they are asked.
 */
#include "testbed/demo/RunReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <set>

namespace VfDemo {

namespace {

// These texts are matched byte for byte against the program's output, so their odd spelling must
// stay as it is.
constexpr std::string_view kInstalling = "installCompoentAtPath ----------->1:[";
constexpr std::string_view kRightLost = "installCompoentAtPath ----------->2 FAILED";
constexpr std::string_view kInstalled = "installCompoentAtPath ----------->3 ";
constexpr std::string_view kInstallEnded = "Brightwork: the installation of ";
constexpr std::string_view kRefused = "Brightwork: no right to install: ";
constexpr std::string_view kNotInstalled = " was not installed: ";
constexpr std::string_view kHelperRefusedWhy = "the installation helper refused ";
constexpr std::string_view kDownloadOf = "Brightwork: the download of ";
constexpr std::string_view kAutopilot = "autopilot: ";
// Also the beginning of several prefixes above, so console tests those first or lets an unmatched
// line fall through to them.
constexpr std::string_view kBrightwork = "Brightwork: ";
// The installation layer's own answers besides dpkg's exit status
// (vf::install::kCannotStart, kRefused).
constexpr int kCannotStart = -1;
// Both codes are negative, which keeps them apart from a process's exit status of 0 to 255.
constexpr int kHelperRefused = -2;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr cuts at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    // The result is a view into the caller's characters and is valid only as long as they are.
    return text;
}

std::string BaseName(std::string_view path)
{
    // "/a/b.deb" gives "b.deb"; a path without a slash comes back whole, and one that ends in a
    // slash gives an empty name.
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A whole decimal number (with an optional sign), or nothing.
std::optional<int> Number(std::string_view text)
{
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Checked after the sign is taken off, so a lone "-" is no number. Nine digits at most keep
    // the value at or below 999999999, which fits an int without overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The text of a step of the installer, from its plug-in's name.
std::string StepText(std::string_view plugin)
{
    if (plugin == "Start") return "Start: welcome and licence";
    if (plugin == "ConnectionType") return "Connection type";
    if (plugin == "OLV_10_6" || plugin == "OLV_10_7") return "Printer: connection set-up (" + std::string(plugin) + ")";
    if (plugin == "ZEAPrinterPicker") return "Printer: chosen without a connection (ZEAPrinterPicker)";
    if (plugin == "Fetchwell") return "Fetchwell: the software list";
    if (plugin == "Brightwork") return "Brightwork: download and installation";
    if (plugin == "Finish") return "Finish";
    // An unknown plug-in is still shown, under its own name.
    return "Step: " + std::string(plugin);
}

// Why a package was not installed, from the installer's answer.
std::string Why(int status)
{
    // The refusal is told apart first, because -2 is not a status the installer itself ended with.
    if (status == kHelperRefused) return "the root helper refused the file";
    return "the installer ended with status " + std::to_string(status);
}

std::string Plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Quillon's log line, "<date> <time> quillon[<pid>] <text>", by its
// structure: its text, or nothing.
std::optional<std::string_view> QuillonText(std::string_view line)
{
    // Walks the line from left to right with `at` as the start of the part not yet read. "<date>
    // <time> quillon[42] ready" passes the two fields, then the tag, then the number 42, and
    // yields "ready". The result is a view into the line.
    size_t at = 0;
    for (int field = 0; field < 2; ++field) { // the date and the time
        const size_t space = line.find(' ', at);
        // A space right at the start of the field means the field is empty, which is refused like
        // a missing one.
        if (space == std::string_view::npos || space == at) return std::nullopt;
        for (const char c : line.substr(at, space - at)) {
            if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != '.') return std::nullopt;
        }
        at = space + 1;
    }
    // `at` is at most the line's length here, so substr gives an empty view at the end of the line
    // and does not throw.
    constexpr std::string_view tag = "quillon[";
    if (line.substr(at, tag.size()) != tag) return std::nullopt;
    at += tag.size();
    const size_t close = line.find("] ", at);
    // What stands between the brackets must be a number, or the line is not taken for a log line.
    if (close == std::string_view::npos || !Number(line.substr(at, close - at))) return std::nullopt;
    return line.substr(close + 2);
}

// Whether `line` holds `path` at `at`, followed by `after`.
bool NamesAt(std::string_view line, size_t at, std::string_view path, std::string_view after)
{
    // The first test must come before the subtraction: the sizes are unsigned, and an `at` beyond
    // the end would wrap round to a huge length.
    if (at > line.size() || line.size() - at < path.size() + after.size()) return false;
    return line.substr(at, path.size()) == path && line.substr(at + path.size(), after.size()) == after;
}

// The package a line names at `at` (followed by `after`): the last one begun
// with that path, or none.
PackageRun* Named(std::vector<PackageRun>& packages, std::string_view line, size_t at, std::string_view after)
{
    // Searched from the newest back, so a package installed twice under one path is found in its
    // latest run. The pointer returned goes into the vector and holds only until a package is
    // added.
    for (auto it = packages.rbegin(); it != packages.rend(); ++it) {
        if (NamesAt(line, at, it->path, after)) return &*it;
    }
    return nullptr;
}

} // namespace

// m_offset counts the bytes already read and m_partial keeps the last line while it has no newline
// yet. If the file holds "ab\ncd", the call returns "ab" and keeps "cd"; once "e\n" is appended,
// the next call returns "cde".
std::vector<std::string> LineFollower::newLines()
{
    std::vector<std::string> lines;
    // Only a regular file is read: opening a pipe planted in its place would
    // wait for, or release, its writer.
    struct stat before {};
    // A file that does not exist yet is no error: the result is empty and the next call tries
    // again.
    if (::stat(m_path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return lines;
    // Should the path turn into a pipe after the check above, O_NONBLOCK lets the open return at
    // once, and pread then fails on it.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return lines;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        if (info.st_size < m_offset) { // replaced by a shorter file: read it anew
            m_offset = 0;
            // The kept piece belongs to the old content and would otherwise be glued to the first
            // line of the new one.
            m_partial.clear();
        }
        char buffer[65536];
        for (;;) {
            // pread takes its position from m_offset, so a newly opened file needs no seek. The
            // end of the file and an error both stop the loop; what was read until then is kept,
            // and the next call goes on from there.
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, m_offset);
            if (n <= 0) break;
            m_offset += n;
            m_partial.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    size_t from = 0;
    for (size_t end; (end = m_partial.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = m_partial.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // `from` is now just after the last newline, so the complete lines go and the unfinished one
    // stays for the next call.
    m_partial.erase(0, from);
    return lines;
}

// Tests the prefixes from the particular to the general, since the refusal, download and
// installation lines all begin with "Brightwork: " too. A line in a known form that cannot be
// fully read is shown as it is or dropped, without changing the facts.
std::string RunReader::console(std::string_view line)
{
    // Brightwork's lines name a package by its path, escaped to one line:
    // the path is taken whole from the line that begins its installation,
    // and the lines after it are read by that path, never by the first
    // match of a phrase (a folder may be named "x ended with 0 (y").
    if (StartsWith(line, kInstalling)) {
        // "installCompoentAtPath ----------->1:[<path>]"
        if (line.size() < kInstalling.size() + 1 || line.back() != ']') return "";
        PackageRun package;
        package.path = std::string(line.substr(kInstalling.size(), line.size() - kInstalling.size() - 1));
        package.file = BaseName(package.path);
        // The newest package stands at the back, and the next two kinds of line, which carry no
        // path, rely on that.
        facts.packages.push_back(package);
        return "Brightwork: installing " + package.file;
    }
    if (StartsWith(line, kRightLost)) {
        // The installer never ran on the package; the line that follows says
        // why (the right lost, or the file refused).
        if (!facts.packages.empty() && !facts.packages.back().ended) {
            // The status is provisional: if the line that follows says the helper refused the
            // file, the "was not installed" branch below replaces it with kHelperRefused.
            facts.packages.back().ended = true;
            facts.packages.back().status = kCannotStart;
        }
        return "";
    }
    if (StartsWith(line, kInstalled)) {
        // Only the end is noted here; the status is left alone, and a line that names one can
        // still set it afterwards.
        if (!facts.packages.empty()) facts.packages.back().ended = true;
        return "";
    }
    if (StartsWith(line, kInstallEnded)) {
        // "Brightwork: the installation of <path> ended with <status>[ (<why>)]"
        constexpr std::string_view with = " ended with ";
        // Tries the packages from the newest back and moves on when the rest does not read as a
        // status, because one path can be the beginning of another. With the path "/a/x.deb", the
        // rest "1 (broken)" is cut to "1" and gives status 1.
        for (auto it = facts.packages.rbegin(); it != facts.packages.rend(); ++it) {
            if (!NamesAt(line, kInstallEnded.size(), it->path, with)) continue;
            std::string_view rest = line.substr(kInstallEnded.size() + it->path.size() + with.size());
            if (const size_t open = rest.find(" ("); open != std::string_view::npos) {
                // With the packages "/a/x" and "/a/x ended with 0 (y", the line "/a/x ended with 0
                // (y ended with 1" also fits the shorter path, leaving "0 (y ended with 1". The
                // missing ")" at the end shows that this is the wrong package.
                if (rest.back() != ')') continue;
                rest = rest.substr(0, open);
            }
            const std::optional<int> status = Number(rest);
            if (!status) continue;
            it->ended = true;
            it->status = *status;
            return "Brightwork: " + it->file + " failed: " + Why(*status);
        }
        // No known package fits, so the line is passed on unchanged and no package is marked.
        return std::string(line);
    }
    if (StartsWith(line, kRefused)) {
        facts.refused = std::string(Trimmed(line.substr(kRefused.size())));
        return "Brightwork: no right to install: " + *facts.refused;
    }
    if (StartsWith(line, kBrightwork)) {
        // "Brightwork: <path> was not installed: <why>"
        PackageRun* package = Named(facts.packages, line, kBrightwork.size(), kNotInstalled);
        // For a known package the reason is looked for just after its whole path, so the same
        // phrase inside the path cannot cut it short. For an unknown one the first occurrence has
        // to do.
        const size_t at = package != nullptr ? kBrightwork.size() + package->path.size() : line.find(kNotInstalled);
        if (at != std::string_view::npos) {
            const std::string file =
                package != nullptr ? package->file : BaseName(line.substr(kBrightwork.size(), at - kBrightwork.size()));
            const std::string why(Trimmed(line.substr(at + kNotInstalled.size())));
            // A file the helper refused concerns that package alone; any other reason means the
            // right to install was lost, which is noted for the whole run.
            const bool fileRefused = StartsWith(why, kHelperRefusedWhy);
            if (package != nullptr) {
                package->ended = true;
                package->status = fileRefused ? kHelperRefused : kCannotStart;
            }
            if (fileRefused) return "Brightwork: " + file + " not installed: " + why;
            // A refusal already noted is kept, so the first cause reaches the verdict and not its
            // later effects.
            if (!facts.refused) facts.refused = "the right to install was lost at " + file + " (" + why + ")";
            return "Brightwork: " + *facts.refused;
        }
    }
    if (StartsWith(line, kDownloadOf)) {
        // "Brightwork: the download of <address> failed (<code>)"
        const std::string_view rest = line.substr(kDownloadOf.size());
        // The last occurrence is taken, since the address before it may hold the same words.
        const size_t failed = rest.rfind(" failed (");
        // " failed (" has 9 characters, and the closing bracket makes 10. In "a/b.zip failed
        // (22)", of 19 characters, failed is 7, so 2 characters are read from position 16: "22".
        // The test for the closing bracket also keeps the length from going below zero.
        const std::optional<int> code = failed == std::string_view::npos || rest.back() != ')'
                                            ? std::nullopt
                                            : Number(rest.substr(failed + 9, rest.size() - failed - 10));
        if (!code) return std::string(line);
        const std::string archive = BaseName(rest.substr(0, failed));
        facts.failedDownloads.emplace_back(archive, *code);
        return "Brightwork: the download of " + archive + " failed (error " + std::to_string(*code) + ")";
    }
    if (StartsWith(line, kAutopilot)) {
        // A later such line replaces the earlier one. Verdict quotes it when the autopilot's
        // status is not 0.
        facts.autopilotFailure = std::string(line.substr(kAutopilot.size()));
        return std::string(line);
    }
    if (const std::optional<std::string_view> text = QuillonText(line)) {
        facts.quillonLog.emplace_back(*text);
        // All of Quillon's lines are kept for Explanations, but only the first one is announced.
        if (!m_quillonSaid) {
            m_quillonSaid = true;
            return "Quillon: started, queries the printer";
        }
        return "";
    }
    // Must stay behind the particular forms above; here the remaining Brightwork lines are shown
    // word for word.
    if (StartsWith(line, kBrightwork)) return std::string(line);
    return "";
}

// Recognises the installer's steps by phrases anywhere in the line, and notes one fact, nonFlat.
// The first phrase found decides.
std::string RunReader::trace(std::string_view line)
{
    if (const size_t at = line.find("Plugin Name:["); at != std::string_view::npos) {
        // 13 is the length of "Plugin Name:[". From "Plugin Name:[Start.plugin]" the name is
        // "Start.plugin", which loses its 7-character ending and gives the text for "Start".
        const size_t start = at + 13;
        const size_t end = line.find(']', start);
        if (end == std::string_view::npos) return "";
        std::string_view name = line.substr(start, end - start);
        if (name.size() > 7 && name.substr(name.size() - 7) == ".plugin") name.remove_suffix(7);
        if (name.empty() || name[0] == '#') return ""; // a placeholder: the step it resolves to follows
        return StepText(name);
    }
    // These steps are announced by a loading message, which is mapped to the plug-in name StepText
    // knows.
    const std::pair<std::string_view, std::string_view> loading[] = {
        {"Loading OLV 10.6 plugin", "OLV_10_6"},
        {"Loading OLV 10.7 plugin", "OLV_10_7"},
        {"Loading Printer Picker plugin", "ZEAPrinterPicker"}};
    for (const auto& [text, plugin] : loading) {
        if (line.find(text) != std::string_view::npos) return StepText(plugin);
    }
    for (const bool yes : {true, false}) {
        if (line.find(yes ? "Non Flat installer is YES" : "Non Flat installer is NO") != std::string_view::npos) {
            facts.nonFlat = yes;
            return std::string("Brightwork: hands over to Quillon (-ZEANonFlatInstaller:") + (yes ? "YES" : "NO") + ")";
        }
    }
    if (const size_t at = line.find("***ERROR***"); at != std::string_view::npos) {
        // Brightwork's own lines come through its console as well.
        if (StartsWith(Trimmed(line.substr(at + 11)), "Brightwork: ")) return "";
        // The marker itself is kept in the text shown; whatever stood before it is dropped.
        return "installer trace: " + std::string(Trimmed(line.substr(at)));
    }
    return "";
}

// Gives progress text only and leaves the facts alone: Verdict judges by the installed packages it
// is given, not by this log.
std::string RunReader::dpkgLog(std::string_view line)
{
    // "<date> <time> status installed <package>:<arch> <version>"
    const size_t at = line.find(" status installed ");
    if (at == std::string_view::npos) return "";
    // 18 is the length of " status installed " with both its spaces, which also keep
    // "half-installed" from matching. "tool:amd64 1.2" after it becomes "dpkg: tool 1.2
    // installed".
    const std::string_view rest = Trimmed(line.substr(at + 18));
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return "";
    // The architecture is cut off at the colon; a name without one stays whole.
    std::string_view package = rest.substr(0, space);
    package = package.substr(0, package.find(':'));
    return "dpkg: " + std::string(package) + " " + std::string(Trimmed(rest.substr(space + 1))) + " installed";
}

std::string RunReader::record(const std::string& server, const std::string& method, const std::string& target,
                              int status)
{
    // A negative status stands for a request that got no answer.
    const std::string answer = status < 0 ? "no answer" : "HTTP " + std::to_string(status);
    // The query is cut off, so that the paths below match whatever parameters are sent.
    const std::string path = target.substr(0, target.find('?'));
    if (server == "printer") {
        return path == "/tlx/tlx.xml" ? "Quillon: read the printer's page " + path + " (" + answer + ")" : "";
    }
    if (server != "service") return "";
    if (method == "POST" && path == "/TS/UploadResultZEA.aspx") {
        // Stored whatever the answer was, even a negative one, so Verdict can tell a failed upload
        // from one that was not tried. The last upload counts.
        facts.upload = status;
        if (status >= 200 && status < 300) return "Quillon: report uploaded, HTTP " + std::to_string(status);
        return "Quillon: the report upload got " + answer;
    }
    if (path == "/TS/GetDownloadList.aspx") return "Fetchwell: the service's software list (" + answer + ")";
    if (path == "/TS/GetCustomerID.aspx") return "Brightwork: the customer id from the service (" + answer + ")";
    // Many files may be fetched, but the download is announced once.
    if (path.rfind("/files/", 0) == 0 && !m_downloadsSaid) {
        m_downloadsSaid = true;
        // The callback may be unset; without it, or when it gives 0, the message carries no
        // number.
        const int chosen = selectedComponents ? selectedComponents() : 0;
        return chosen > 0 ? "Brightwork: downloading " + Plural(static_cast<size_t>(chosen), "component", "components")
                          : "Brightwork: downloading";
    }
    return "";
}

// Gathers all the failures it finds before it answers, so one line names them together; "OK" needs
// an empty list. It changes nothing in the facts.
std::string Verdict(const Facts& f)
{
    std::vector<std::string> failures;
    if (f.refused) failures.push_back("installation refused: " + *f.refused);
    if (f.cancelled) failures.push_back("installation cancelled: the user cancelled the downloads");
    for (const auto& [archive, code] : f.failedDownloads) {
        failures.push_back(archive + ": the download failed (error " + std::to_string(code) + ")");
    }
    // What the installer said of each package is checked against dpkg's
    // own state under the root: the console alone never makes one installed.
    std::set<std::string> installedNow;
    for (const PackageRun& p : f.packages) {
        // Tested first, because a status means nothing until the installation has ended.
        if (!p.ended) {
            failures.push_back(p.file + ": not installed (its installation did not end)");
        } else if (p.status == kCannotStart) {
            // When the whole run was refused, that is already in the list and is not repeated for
            // each package.
            if (!f.refused) failures.push_back(p.file + ": not installed (the right to install was lost)");
        } else if (p.status != 0) {
            failures.push_back(p.file + ": not installed (" + Why(p.status) + ")");
        } else if (p.package.empty()) {
            failures.push_back(p.file + ": not installed (no Debian package could be read from it)");
        } else if (f.installed.count(p.package) == 0) {
            // The installer reported success, but dpkg's state decides.
            failures.push_back(p.file + ": not installed (dpkg does not hold " + p.package +
                               " as installed under the system root)");
        } else {
            // A set, so a package installed twice in one run counts once.
            installedNow.insert(p.package);
        }
    }
    // The most telling reason is used: the autopilot's own words if there are any, then a negative
    // status as a kill, then the plain exit status.
    if (f.autopilotStatus != 0) {
        failures.push_back("installer: " +
                           (!f.autopilotFailure.empty() ? "the autopilot stopped at " + f.autopilotFailure
                            : f.autopilotStatus < 0
                                ? std::string("tamsin-autopilot did not end and was killed")
                                : "tamsin-autopilot ended with status " + std::to_string(f.autopilotStatus)));
    }
    for (const std::string& program : f.killed) {
        failures.push_back(program + ": still running at the deadline, killed");
    }
    // Without a refusal or a cancel, the report is part of the installation.
    if (!f.refused && !f.cancelled) {
        // Each step needs the one before it, so only the first missing one is named: Quillon's
        // run, its report, the upload, an answer, and an answer from 200 to 299.
        if (!f.quillonRan) {
            failures.push_back("report: Quillon did not run");
        } else if (!f.report) {
            failures.push_back("report: Quillon wrote no /tmp/result.xml (exit status " +
                               std::to_string(f.quillonStatus) + ")");
        } else if (!f.upload) {
            failures.push_back("report upload: the service received no report");
        } else if (*f.upload < 0) {
            failures.push_back("report upload: the service sent no answer");
        } else if (*f.upload < 200 || *f.upload >= 300) {
            failures.push_back("report upload: the service answered HTTP " + std::to_string(*f.upload));
        }
        // A report was written and yet Quillon ended badly. Without a report the status already
        // stands in the message above, so it is not given twice.
        if (f.quillonRan && f.quillonStatus != 0 && f.report) {
            failures.push_back("Quillon: ended with status " + std::to_string(f.quillonStatus));
        }
    }
    // Catches the run that began no installation and found an empty system root, which would
    // otherwise pass as a success.
    if (failures.empty() && f.installed.empty()) failures.push_back("packages: none is installed");
    if (!failures.empty()) {
        std::string line = "FAILED: ";
        // The separator goes before each entry but the first: "FAILED: a; b".
        for (size_t i = 0; i < failures.size(); ++i) line += (i > 0 ? "; " : "") + failures[i];
        return line;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", f.seconds);
    // A run that began no installation installed nothing: it says so.
    const std::string installed = f.packages.empty()
                                      ? "nothing new to install (" + Plural(f.installed.size(), "package", "packages") +
                                            " already in the system root)"
                                      : Plural(installedNow.size(), "package", "packages") + " installed";
    // upload surely holds a value here: with no failures there was neither a refusal nor a cancel,
    // so the report checks ran, and they let only an answer from 200 to 299 through.
    return "OK: " + installed + ", report uploaded (HTTP " + std::to_string(*f.upload) + "), " +
           Plural(static_cast<size_t>(f.pictures), "picture", "pictures") + " in " + f.picturesFolder + ", " + seconds +
           " s";
}

// Explains messages in Quillon's log that look like faults but belong to a first run. The result
// follows the order of the table, not that of the log.
std::vector<std::string> Explanations(const Facts& f)
{
    const std::pair<const char*, const char*> known[] = {
        {"GetPropListFromURL CFURLCreateDataAndPropertiesFromResource found a problem [2]",
         "Quillon's SNMP settings file (Library/Preferences/com.<vendor>.SNMPConfig.plist in the home folder) "
         "does not exist before its first run (2: no such file); this run makes it"},
        {"Cannot get the value", "that settings file holds no value yet"},
        {"SNMPStorage: cannot find key 'SNMP'",
         "no SNMP version is stored yet: Quillon uses SNMP v1 with the toolkit's default community and saves "
         "these settings for the next run"},
    };
    std::vector<std::string> out;
    for (const auto& [text, meaning] : known) {
        for (const std::string& logged : f.quillonLog) {
            // A part of the logged line is enough for a match, so these texts must stay as Quillon
            // writes them.
            if (logged.find(text) != std::string::npos) {
                out.push_back("\"" + std::string(text) + "\": " + meaning);
                // One explanation per known message is enough, however often it was logged.
                break;
            }
        }
    }
    return out;
}

} // namespace VfDemo
