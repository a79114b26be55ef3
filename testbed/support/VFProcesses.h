// What /proc says about the processes a test or the demo started: their ids,
// parents, names and ancestry. A process that has ended reads as parent 0
// and an empty name, so a walk up its ancestors simply stops.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VFTest {

// The ids of the processes /proc shows.
inline std::vector<pid_t> ProcessIds()
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) {
            out.push_back(static_cast<pid_t>(std::stol(id)));
        }
    }
    return out;
}

// The fields of `pid`'s stat line after its name ("pid (name) state parent
// ...", the name may hold blanks and brackets): the state first, field 3 of
// proc(5); none once it has ended.
inline std::vector<std::string> StatFields(pid_t pid)
{
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos || close + 2 > stat.size()) return fields;
    std::istringstream rest(stat.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The parent of `pid`; 0 once it has ended.
inline pid_t ParentOf(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(std::stol(fields[1])) : 0;
}

// Whether `pid` still runs: there, and not a zombie awaiting its parent.
inline bool Running(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return !fields.empty() && fields[0] != "Z";
}

// When `pid` started (field 22, in clock ticks since boot), "" once it has
// ended: with its number, which process it is.
inline std::string StartTimeOf(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() > 19 ? fields[19] : "";
}

// The children of `pid`.
inline std::vector<pid_t> ChildrenOf(pid_t pid)
{
    const std::string id = std::to_string(pid);
    std::istringstream list(ReadText("/proc/" + id + "/task/" + id + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
}

// The processes whose command line or environment holds `marker`.
inline std::vector<pid_t> ProcessesMarked(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const pid_t pid : ProcessIds()) {
        for (const char* part : {"/cmdline", "/environ"}) {
            if (ReadText("/proc/" + std::to_string(pid) + part).find(marker) != std::string::npos) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The kernel's name of `pid` (at most 15 characters), "" once it has ended.
inline std::string NameOf(pid_t pid)
{
    std::string comm = ReadText("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Whether `ancestor` is among the ancestors of `pid` (looked at up to 64
// generations, so a parent id reused meanwhile cannot loop it).
inline bool IsBelow(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        pid = ParentOf(pid);
        if (pid == ancestor) return true;
    }
    return false;
}

} // namespace VFTest
