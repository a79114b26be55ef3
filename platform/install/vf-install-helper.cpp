// vf-install-helper: the installer's root helper, started once through pkexec
// (polkit action com.velmora.install-helper, auth_admin_keep).
//
//   vf-install-helper [--root DIR] [--time-limit SECONDS]
//
// Once running as root it prints "READY". It then reads package paths, each
// ended by a zero byte, from standard input, and answers each with one line
// on standard output: dpkg's exit status ("0", "1", ...), or
// "refused: <path>: <why>" for a path it will not install, the path escaped
// so that it never breaks the line (a path holding a line break or another
// control character is always refused), or "timed out: <why>" when dpkg did
// not finish within the time limit. It ends (exit status 0) with its input.
//
// dpkg's output goes to standard error as it comes (the helper keeps only
// its last 64 KiB). Each package may take 10 minutes (--time-limit shortens
// that, for tests; nothing lengthens it): then dpkg is killed with
// everything it started, maintainer scripts and what they left in the
// background included. dpkg runs as the first process of a PID namespace of
// its own, which the kernel ends whole when dpkg ends or is killed, and dpkg
// is killed when the helper ends, even by SIGKILL: nothing it started
// outlives the helper.
//
// It installs only regular files owned by the calling user (PKEXEC_UID) inside
// that user's "/tmp/Download", which must be a folder of the user's, mode 0700,
// not a link; every component is opened without following links and checked
// with fstat on the opened descriptor, so nothing can be swapped in between
// the check and the use. dpkg then installs a root-owned copy of the file.
// --root DIR installs under DIR instead of the running system (tests and the
// demo): DIR must be a folder other than "/" reached through folders owned by
// root and writable by nobody else (a sticky folder such as /tmp may be on
// the way), none of them a link; otherwise the helper says why on standard
// error and ends with status 1 before "READY", installing nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/install/Install.h"

namespace {

constexpr const char* kDownloadFolder = "/tmp/Download";

void Answer(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the package file `path` (a plain path in "/tmp/Download": see
// vf::install::EarlyRefusal) for the user `uid`; -1 with the reason.
int OpenPackage(const std::string& path, uid_t uid, std::string& why)
{
    const std::string relative = path.substr(std::string(kDownloadFolder).size() + 1);
    Fd folder(::open("/tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        why = std::string("/tmp: ") + std::strerror(errno);
        return -1;
    }
    Fd download(::openat(folder.get(), "Download", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (download.get() < 0 || ::fstat(download.get(), &st) != 0) {
        why = std::string(kDownloadFolder) + ": " + std::strerror(errno == ELOOP ? ENOTDIR : errno);
        return -1;
    }
    if (st.st_uid != uid || (st.st_mode & 07777) != 0700) {
        why = std::string(kDownloadFolder) + " is not the user's private folder";
        return -1;
    }
    folder.reset(::dup(download.get()));
    if (folder.get() < 0) {
        why = std::string(kDownloadFolder) + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t slash = relative.find('/', from);
        parts.push_back(relative.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 || ::fstat(next, &st) != 0 || st.st_uid != uid) {
            why = "the folder " + vf::install::EscapedForLine(parts[i]) + " on the way is not the user's";
            if (next >= 0) ::close(next);
            return -1;
        }
        folder.reset(next);
    }
    const int file = ::openat(folder.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        why = errno == ELOOP ? std::string("a link") : std::string(std::strerror(errno));
        return -1;
    }
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(file);
        return -1;
    }
    if (st.st_uid != uid) {
        why = "not the user's file";
        ::close(file);
        return -1;
    }
    return file;
}

// Copies the open file into a new root-owned folder; the copy's path, or "".
std::string RootCopy(int from, std::string& folder, std::string& why)
{
    char pattern[] = "/tmp/vf-install-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        why = std::string("cannot make a private folder: ") + std::strerror(errno);
        return "";
    }
    folder = pattern;
    const std::string copy = folder + "/package.deb";
    Fd to(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) {
        why = std::string("cannot copy the package: ") + std::strerror(errno);
        return "";
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            why = std::string("cannot read the package: ") + std::strerror(errno);
            return "";
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                why = std::string("cannot copy the package: ") + std::strerror(errno);
                return "";
            }
            done += w;
        }
    }
    if (::fsync(to.get()) != 0) {
        why = std::string("cannot copy the package: ") + std::strerror(errno);
        return "";
    }
    return copy;
}

void RemoveCopy(const std::string& folder)
{
    if (folder.empty()) return;
    ::unlink((folder + "/package.deb").c_str());
    ::rmdir(folder.c_str());
}

// The next zero-ended path from standard input; false at its end.
bool ReadPath(std::string& path, bool& tooLong)
{
    path.clear();
    tooLong = false;
    char c = 0;
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\0') return true;
        if (path.size() < vf::install::kHelperPathLimit) {
            path.push_back(c);
        } else {
            tooLong = true;
        }
    }
}

// Whether `root` may receive packages: an absolute path of a folder other
// than "/", every folder from "/" down to it owned by root, none a link, and
// none writable by others than root, except a sticky folder on the way (such
// as /tmp), where others cannot replace root's entries. False with the
// reason.
bool UsableRoot(const std::string& root, std::string& why)
{
    if (root.empty() || root[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    std::vector<std::string> parts;
    for (size_t from = 1; from <= root.size();) {
        size_t slash = root.find('/', from);
        if (slash == std::string::npos) slash = root.size();
        const std::string part = root.substr(from, slash - from);
        from = slash + 1;
        if (part == "..") {
            why = "it holds \"..\"";
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    if (parts.empty()) {
        why = "it is the running system's own root";
        return false;
    }
    const auto guarded = [&why](const struct stat& st, const std::string& name, bool last) {
        if (st.st_uid != 0) {
            why = name + " is not owned by root";
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
            why = name + " is writable by others than root";
            return false;
        }
        return true;
    };
    Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) {
        why = std::string("/: ") + std::strerror(errno);
        return false;
    }
    if (!guarded(st, "/", false)) return false;
    const struct stat top = st;
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        walked += "/" + parts[i];
        folder.reset(::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) {
            why = walked + ": " +
                  (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder, or a link")
                                                      : std::string(std::strerror(errno)));
            return false;
        }
        if (::fstat(folder.get(), &st) != 0) {
            why = walked + ": " + std::strerror(errno);
            return false;
        }
        if (!guarded(st, walked, i + 1 == parts.size())) return false;
    }
    if (st.st_dev == top.st_dev && st.st_ino == top.st_ino) {
        why = "it is the running system's own root";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    bool rootGiven = false;
    std::chrono::seconds limit = vf::install::kPackageTimeLimit;
    bool limitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc && !rootGiven) {
            root = argv[++i];
            rootGiven = true;
        } else if (a == "--time-limit" && i + 1 < argc && !limitGiven &&
                   vf::install::ReadTimeLimit(argv[i + 1], limit)) {
            ++i;
            limitGiven = true;
        } else {
            std::fprintf(stderr, "usage: vf-install-helper [--root DIR] [--time-limit SECONDS (1 to %lld)]\n",
                         static_cast<long long>(vf::install::kPackageTimeLimit.count()));
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "vf-install-helper: must run as root\n");
        return 1;
    }
    const char* callerText = std::getenv("PKEXEC_UID");
    char* end = nullptr;
    errno = 0;
    const unsigned long caller = callerText != nullptr ? std::strtoul(callerText, &end, 10) : 0;
    if (callerText == nullptr || *callerText < '0' || *callerText > '9' || end == nullptr || *end != '\0' ||
        errno != 0 || caller > 0xFFFFFFFEul) {
        std::fprintf(stderr, "vf-install-helper: PKEXEC_UID names no user\n");
        return 1;
    }
    std::string why;
    if (rootGiven && !UsableRoot(root, why)) {
        std::fprintf(stderr, "vf-install-helper: the system root %s is refused: %s; nothing is installed\n",
                     vf::install::EscapedForLine(root).c_str(), vf::install::EscapedForLine(why).c_str());
        return 1;
    }
    const uid_t uid = static_cast<uid_t>(caller);
    ::umask(022);
    // A caller that goes away mid-package must not end the helper (and so
    // dpkg) half-way: writes to it just fail.
    ::signal(SIGPIPE, SIG_IGN);
    Answer("READY");

    std::string path;
    bool tooLong = false;
    while (ReadPath(path, tooLong)) {
        // Every answer is one line: the path in it escaped and cut.
        const std::string early = vf::install::EarlyRefusal(path, tooLong);
        if (!early.empty()) {
            Answer(early);
            continue;
        }
        Fd package(OpenPackage(path, uid, why));
        if (package.get() < 0) {
            Answer(vf::install::RefusalLine(path, false, why));
            continue;
        }
        std::string folder;
        const std::string copy = RootCopy(package.get(), folder, why);
        if (copy.empty()) {
            RemoveCopy(folder);
            Answer(vf::install::RefusalLine(path, false, why));
            continue;
        }
        vf::install::DpkgRun run;
        int error = 0;
        if (root.empty() || vf::install::PrepareDatabase(root, error)) {
            run = vf::install::RunDpkg(vf::install::DpkgCommand(root, copy), limit);
        }
        RemoveCopy(folder);
        const int status = run.status;
        if (status == vf::install::kTimedOut) {
            Answer(vf::install::TimedOutLine(limit, run.tail));
        } else if (status < 0) {
            Answer(vf::install::RefusalLine(path, false, "dpkg could not run"));
        } else {
            Answer(std::to_string(status));
        }
    }
    return 0;
}
