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

// The parent of `pid` by its stat line ("pid (name) state parent ...", the
// name may hold blanks and brackets); 0 once it has ended.
inline pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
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
