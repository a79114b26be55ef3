#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vf::paths {

namespace {

std::mutex& RootMutex()
{
    static std::mutex m;
    return m;
}

std::string& RootStorage()
{
    static std::string root = "/";
    return root;
}

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Join(const std::string& base, std::string_view rel)
{
    std::string out = base;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
}

} // namespace

bool IsSafeName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

bool IsSafeRelativePath(std::string_view relative)
{
    if (relative.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t slash = relative.find('/', start);
        std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!IsSafeName(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool HomeDirectory(std::string& out)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        out = StripTrailingSlashes(home);
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return false;
    out = StripTrailingSlashes(found->pw_dir);
    return true;
}

bool UserPath(std::string_view relative, std::string& out)
{
    if (!IsSafeRelativePath(relative)) return false;
    std::string home;
    if (!HomeDirectory(home)) return false;
    out = Join(home, relative);
    return true;
}

bool TmpPath(std::string_view name, std::string& out)
{
    if (!IsSafeName(name)) return false;
    out = Join("/tmp", name);
    return true;
}

namespace {

// A folder (not a link) owned by `uid` that nobody else can write to (and, when
// `privateOnly`, that nobody else can enter or read either). Checked on an
// open descriptor, so what was checked is what the path named.
bool IsOwnFolder(const std::string& path, uid_t uid, bool privateOnly)
{
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) errno = ENOTDIR; // a link
        return false;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        errno = saved;
        return false;
    }
    const mode_t others = privateOnly ? mode_t(077) : mode_t(S_IWGRP | S_IWOTH);
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & others) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

} // namespace

bool UserTemporaryDirectory(std::string& out)
{
    const uid_t uid = geteuid();
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') {
        std::string path = StripTrailingSlashes(tmpdir);
        if (IsOwnFolder(path, uid, false)) {
            out = path;
            return true;
        }
    }
    const std::string fallback = "/tmp/velmora-" + std::to_string(uid);
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Whether made now or found, it must be ours alone: in the sticky /tmp
    // nobody else can then rename or replace it.
    if (!IsOwnFolder(fallback, uid, true)) return false;
    out = fallback;
    return true;
}

std::string SystemRoot()
{
    std::lock_guard<std::mutex> lock(RootMutex());
    return RootStorage();
}

bool SetSystemRoot(std::string_view root)
{
    if (!root.empty() && root.front() != '/') return false;
    std::lock_guard<std::mutex> lock(RootMutex());
    RootStorage() = root.empty() ? std::string("/") : StripTrailingSlashes(std::string(root));
    return true;
}

bool SystemPath(std::string_view designed, std::string& out)
{
    static constexpr std::string_view kPrefixes[] = {"/System/Library", "/Library", "/Applications"};
    for (std::string_view prefix : kPrefixes) {
        if (designed.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = designed.substr(prefix.size());
        if (!rest.empty()) {
            if (rest.front() != '/' || !IsSafeRelativePath(rest.substr(1))) return false;
        }
        out = Join(SystemRoot(), designed.substr(1));
        return true;
    }
    return false;
}

bool CreateDirectories(const std::string& dir, mode_t mode)
{
    if (dir.empty() || dir.front() != '/') {
        errno = EINVAL;
        return false;
    }
    size_t pos = 1;
    while (pos <= dir.size()) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos) slash = dir.size();
        std::string prefix = dir.substr(0, slash);
        if (slash > pos) {
            struct stat st {};
            if (stat(prefix.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    errno = ENOTDIR;
                    return false;
                }
            } else if (errno != ENOENT || (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)) {
                return false;
            }
        }
        pos = slash + 1;
    }
    return true;
}

std::string ParentDirectory(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace vf::paths
