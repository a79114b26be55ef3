#include "platform/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

namespace vf::files {

namespace {

std::mutex& HookMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& Hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Twelve random characters for a temporary's name.
std::string RandomSuffix()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No random source: the pid and a counter still make a fresh name;
        // O_EXCL refuses anything already there.
        static unsigned counter = 0;
        unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL + ++counter;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    std::string s;
    for (unsigned char b : bytes) {
        s.push_back(alphabet[b % (sizeof alphabet - 1)]);
    }
    return s;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, int& error)
{
    error = 0;
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        error = base.empty() && path.empty() ? ENOENT : EISDIR;
        return false;
    }
    // ".<name>.<random>": hidden, in the same folder (so the rename stays on
    // one file system), and short enough for any name the target may have.
    const std::string prefix = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                               base.substr(0, NAME_MAX - 14) + ".";

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = prefix + RandomSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            break;
        }
    }
    if (fd < 0) {
        error = errno;
        return false;
    }

    bool ok = ::fchmod(fd, mode & 07777) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!ok) {
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(HookMutex());
            hook = Hook();
        }
        if (hook) {
            hook(temp);
        }
        // rename() replaces a link planted at `path` itself; it never writes
        // through it.
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable. The new file is in place already, so a
    // folder that cannot be synced (some file systems refuse) is no failure.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ReadOpenFile(int fd, off_t size, std::string& out, int& error, size_t limit)
{
    error = 0;
    if (size > 0 && static_cast<unsigned long long>(size) > limit) {
        error = EFBIG;
        return false;
    }
    std::string data;
    if (size > 0) {
        data.reserve(static_cast<size_t>(size));
    }
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (n == 0) {
            break;
        }
        if (static_cast<size_t>(n) > limit - data.size()) { // the file grew while we read it
            error = EFBIG;
            return false;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    out = std::move(data);
    return true;
}

bool ReadFile(const std::string& path, std::string& out, int& error, size_t limit)
{
    error = 0;
    // O_NONBLOCK: a FIFO planted at `path` must not block the open; it is
    // refused below like every other file that is not a regular one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    const bool read = ReadOpenFile(fd, st.st_size, out, error, limit);
    ::close(fd);
    return read;
}

void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace vf::files
