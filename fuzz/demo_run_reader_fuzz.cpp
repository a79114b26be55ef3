// The installation demo's reading of a run's files: the installer's console
// and trace, dpkg's log and the peers' records, as other programs write them.
// Each input line starts with a byte naming its source ('t' trace, 'd' dpkg's
// log, 'r' a record "SERVER METHOD TARGET STATUS", 's' a package's state in
// dpkg's database under the root "PACKAGE STATE [VERSION]", anything else the
// console). The Debian package a package file holds is taken here to be its
// file name as the console shows it.
//
// What must hold: the follower hands out the lines of what was written in two
// parts exactly as the whole splits; the verdict is one line that says "OK: "
// or "FAILED: "; and it is FAILED whenever dpkg's state lacks (as "ii") a
// package the console says the installer began to install (a line
// "installCompoentAtPath ----------->1:[<path>]"), whatever else it says.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "testbed/demo/RunReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The follower, over the input written in two steps.
    const std::string path = VFFuzz::TempFolder() + "/log";
    VFFuzz::WriteFile(path, data, 0);
    VfDemo::LineFollower follower(path);
    const size_t half = size / 2;
    VFFuzz::WriteFile(path, data, half);
    std::vector<std::string> lines = follower.newLines();
    VFFuzz::WriteFile(path, data, size);
    for (std::string& line : follower.newLines()) lines.push_back(std::move(line));
    std::vector<std::string> expected;
    size_t from = 0;
    for (size_t end; (end = input.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = input.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        expected.push_back(line);
    }
    VF_FUZZ_CHECK(lines == expected);

    // The package files the console says were begun, read here on their own.
    constexpr std::string_view begun = "installCompoentAtPath ----------->1:[";
    const auto fileName = [](std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); };
    std::vector<std::string> chosen;
    std::set<std::string> installed;
    VfDemo::RunReader reader;
    reader.selectedComponents = [] { return 4; };
    for (const std::string& line : lines) {
        const std::string_view rest = line.empty() ? std::string_view() : std::string_view(line).substr(1);
        std::string progress;
        switch (line.empty() ? 'c' : line[0]) {
        case 's': {
            std::istringstream words{std::string(rest)};
            std::string package, state, version;
            words >> package >> state >> version;
            if (!package.empty() && state == "ii") {
                installed.insert(package);
                reader.facts.installed[package] = version;
            }
            break;
        }
        case 't': progress = reader.trace(rest); break;
        case 'd': progress = reader.dpkgLog(rest); break;
        case 'r': {
            std::istringstream words{std::string(rest)};
            std::string server, method, target;
            int status = -1;
            words >> server >> method >> target >> status;
            progress = reader.record(server, method, target, status);
            break;
        }
        default:
            progress = reader.console(rest);
            if (rest.substr(0, begun.size()) == begun && rest.size() > begun.size() && rest.back() == ']') {
                chosen.push_back(fileName(rest.substr(begun.size(), rest.size() - begun.size() - 1)));
            }
            break;
        }
        VF_FUZZ_CHECK(progress.find('\n') == std::string::npos);
    }
    for (VfDemo::PackageRun& p : reader.facts.packages) p.package = fileName(p.path);
    reader.facts.autopilotStatus = 0;
    reader.facts.quillonRan = true;
    reader.facts.report = true;
    const std::string verdict = VfDemo::Verdict(reader.facts);
    VF_FUZZ_CHECK(verdict.rfind("OK: ", 0) == 0 || verdict.rfind("FAILED: ", 0) == 0);
    VF_FUZZ_CHECK(verdict.find('\n') == std::string::npos);
    for (const std::string& package : chosen) {
        if (installed.count(package) == 0) VF_FUZZ_CHECK(verdict.rfind("FAILED: ", 0) == 0);
    }
    (void)VfDemo::Explanations(reader.facts);
    return 0;
}
