// Measuring an unpacked tree for the unpacking's tests: what it takes on
// disk, however deep it is (names past PATH_MAX included).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace unpacktest {

struct TreeUse {
    int64_t bytes = 0;   // the blocks of the folder and everything below it, each inode once
    int64_t entries = 0; // the names below it
    int64_t deepest = 0; // levels of folders below it
};

namespace detail {

inline void Walk(int folder, int depth, std::set<std::pair<dev_t, ino_t>>& seen, TreeUse& use)
{
    const int copy = ::dup(folder);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return;
    }
    use.deepest = std::max<int64_t>(use.deepest, depth);
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++use.entries;
        if (seen.insert({st.st_dev, st.st_ino}).second) use.bytes += static_cast<int64_t>(st.st_blocks) * 512;
        if (S_ISDIR(st.st_mode)) {
            const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                Walk(below, depth + 1, seen, use);
                ::close(below);
            }
        }
    }
    ::closedir(dir);
}

} // namespace detail

// What the folder and the tree below it take (nothing when it is missing).
inline TreeUse Measure(const std::string& folder)
{
    TreeUse use;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return use;
    }
    use.bytes = static_cast<int64_t>(st.st_blocks) * 512;
    std::set<std::pair<dev_t, ino_t>> seen;
    detail::Walk(fd, 0, seen, use);
    ::close(fd);
    return use;
}

} // namespace unpacktest
