#include "installer_host/TemporaryPluginFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/files/AtomicFile.h"

namespace tamsin {

namespace {

constexpr const char* kLockSuffix = ".lock";

std::string LockName(const std::string& folderName)
{
    return "." + folderName + kLockSuffix;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The descriptor still names the file at `path` (nobody removed or replaced
// it since it was opened).
bool SameFile(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

void RemoveFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    std::error_code ignored;
    if (S_ISDIR(st.st_mode)) {
        std::filesystem::remove_all(path, ignored); // links inside are removed, never followed
    }
}

} // namespace

TemporaryPluginFolder::~TemporaryPluginFolder()
{
    remove();
}

void TemporaryPluginFolder::removeAbandoned(const std::string& parent)
{
    std::vector<std::string> names;
    if (parent.empty() || !vf::files::ListFolder(parent, names)) {
        return;
    }
    const std::string prefix = kPluginFolderPrefix;
    std::set<std::string> folders; // folder names, found by themselves or by their lock
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) {
            folders.insert(name);
        } else if (name.rfind("." + prefix, 0) == 0 && EndsWith(name, kLockSuffix)) {
            folders.insert(name.substr(1, name.size() - 1 - std::string(kLockSuffix).size()));
        }
    }
    for (const std::string& folder : folders) {
        const std::string lockPath = parent + "/" + LockName(folder);
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT) {
                RemoveFolder(parent + "/" + folder); // a folder without a lock: nobody's
            }
            continue;
        }
        // A running host holds its lock; a lock removed or replaced since we
        // opened it belongs to nobody we may judge.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, lockPath)) {
            ::close(fd);
            continue;
        }
        RemoveFolder(parent + "/" + folder);
        ::unlink(lockPath.c_str());
        ::close(fd);
    }
}

bool TemporaryPluginFolder::create(const std::string& parent, long long time)
{
    remove();
    if (parent.empty()) {
        return false;
    }
    // The lock, locked before it gets its name.
    std::string temporary = parent + "/.tamsin-lock-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return false;
    }
    const std::string base = kPluginFolderPrefix + std::to_string(time);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + " " + std::to_string(attempt);
        const std::string lockPath = parent + "/" + LockName(name);
        if (::link(temporary.c_str(), lockPath.c_str()) != 0) {
            if (errno == EEXIST) {
                continue; // another run's name
            }
            break;
        }
        const std::string folder = parent + "/" + name;
        if (::mkdir(folder.c_str(), 0700) != 0) {
            const int saved = errno;
            ::unlink(lockPath.c_str());
            if (saved == EEXIST) {
                continue; // a folder left without its lock: the next name
            }
            break;
        }
        ::unlink(temporary.c_str());
        m_path = folder;
        m_lockPath = lockPath;
        m_lockFd = fd;
        return true;
    }
    ::unlink(temporary.c_str());
    ::close(fd);
    return false;
}

void TemporaryPluginFolder::remove()
{
    if (m_lockFd < 0) {
        return;
    }
    RemoveFolder(m_path);
    ::unlink(m_lockPath.c_str());
    ::close(m_lockFd);
    m_lockFd = -1;
    m_path.clear();
    m_lockPath.clear();
}

} // namespace tamsin
