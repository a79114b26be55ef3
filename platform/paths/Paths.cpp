/*
 * Builds and checks the paths the rest of the program uses: below the home folder, in /tmp, below
 * a movable system root, and the user's temporary folder. Names are checked as text first and
 * joined only when they cannot climb out of their base. The temporary folder is also checked on
 * disk, through descriptors that do not follow a final link, for its kind, owner and mode. The
 * system root is the one setting shared between threads, and a mutex guards it. Functions with an
 * out parameter fill it only on success.
 */
#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/HandOverFile.h"

namespace vf::paths {

namespace {

// Held in a function, like the root below, so that it is built at first use and also works for
// callers that run during static initialisation.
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

// Keeps a lone "/", so a path that was not empty never becomes empty.
std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Adds a slash only where the base lacks one: "/" and "Library" give "/Library", "/img" and
// "Library" give "/img/Library". It checks nothing; callers pass names already checked.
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

// Checks each part between slashes as a name. An empty part fails, which refuses a leading,
// doubled or trailing slash: "a/" leaves "" after the slash. ".." fails at any depth.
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
    // A relative or empty HOME is passed over in favour of the password database, since its
    // meaning would change with the working directory.
    if (home != nullptr && home[0] == '/') {
        out = StripTrailingSlashes(home);
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means that the entry did not fit. The buffer doubles until it holds 1 MiB (1u << 20)
    // or more; after that the call is not repeated and found stays null.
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

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

std::string ModeText(mode_t mode)
{
    // Four octal digits and the NUL fit; the mask drops the file type but keeps the sticky bit, so
    // /tmp shows as "1777".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is at `path` (as `st` describes it) and whose it is, when it is not
// the folder it should be: another user's anything, or a non-folder of
// ours.
std::string ForeignText(const std::string& path, const struct stat& st, uid_t uid)
{
    if (st.st_uid != uid) {
        const std::string what =
            S_ISDIR(st.st_mode) ? " belongs to " : std::string(" is ") + KindOf(st.st_mode) + " of ";
        return path + what + vf::files::OwnerText(st.st_uid) + ": ask that user or an administrator to remove it";
    }
    return path + " is " + KindOf(st.st_mode) + ", not a folder: remove it";
}

// fstat of what `dir`/`name` (or `path` alone, dir = AT_FDCWD) names, the
// last component not followed; the descriptor (O_PATH) or -1 with errno.
int OpenLook(int dir, const char* name, struct stat& st)
{
    // O_PATH needs no read permission on the object itself, and together with O_NOFOLLOW it opens
    // a link as such, so fstat describes the link and not its target.
    const int fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Whether the folder `st` describes may stand on the path to the user's
// temporary folder: owned by root or `uid`, and writable by nobody else
// unless sticky. When not, `why` says which and whose.
bool SafeOnTheWay(const std::string& path, const struct stat& st, uid_t uid, std::string& why)
{
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != uid)) {
        why = S_ISDIR(st.st_mode) ? path + " belongs to " + vf::files::OwnerText(st.st_uid)
                                  : path + " is " + KindOf(st.st_mode) + " of " + vf::files::OwnerText(st.st_uid);
        return false;
    }
    // Whoever can write to a folder can rename what is in it, unless the sticky bit limits that to
    // the owners. So 1777 passes, while 0775 is refused even when root owns it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        why = path + " is writable by others (mode " + ModeText(st.st_mode) + ", owner " +
              vf::files::OwnerText(st.st_uid) + ")";
        return false;
    }
    return true;
}

// Whether $TMPDIR's value `path` may be the user's temporary folder (see
// UserTemporaryDirectory); when not, `why` says why. Walked from "/" one
// name at a time on descriptors, so no link is followed on the way.
bool TmpdirUsable(const std::string& path, uid_t uid, std::string& why)
{
    std::vector<std::string> names;
    for (size_t start = 1; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        // Doubled slashes are skipped here, but "." and ".." are kept as names and refused below.
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (const std::string& name : names) {
        if (!IsSafeName(name)) {
            why = "not an absolute path of plain names";
            return false;
        }
    }
    struct stat st {};
    std::string walked = "/";
    int dir = OpenLook(AT_FDCWD, "/", st);
    // For "/home/u/tmp" the rounds check "/", "/home" and "/home/u"; the third one stops before
    // "tmp". At the top of each round dir, st and walked describe the same folder, and each next
    // name is opened relative to dir.
    for (size_t i = 0; dir >= 0; ++i) {
        if (!SafeOnTheWay(walked, st, uid, why)) {
            ::close(dir);
            return false;
        }
        if (i + 1 >= names.size()) break; // the last one is checked below
        walked = Join(walked, names[i]);
        const int next = OpenLook(dir, names[i].c_str(), st);
        // close may change errno, which the message after the loop still needs when the next
        // folder could not be opened.
        const int saved = errno;
        ::close(dir);
        dir = next;
        errno = saved;
    }
    if (dir < 0) {
        why = walked + ": " + std::strerror(errno);
        return false;
    }
    ::close(dir);
    // The last folder has to be the user's own, not root's, but others may read it.
    return IsOwnFolder(path, false, &why);
}

void SayTmpdirNotUsed(const std::string& value, const std::string& why, const std::string* instead)
{
    static std::atomic<bool> said{false};
    // Only the first call in the process prints, whichever thread makes it.
    if (said.exchange(true)) return;
    std::string line = std::string(program_invocation_short_name) + ": TMPDIR " + value + " is not used: " + why;
    if (instead != nullptr) line += "; the temporary folder is " + *instead;
    line += "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

// On failure errno is set as well as the text: EPERM for a folder of another user or one too open,
// ENOTDIR for anything that is not a folder, or the error of the look itself. A link to a folder
// counts as no folder.
bool IsOwnFolder(const std::string& path, bool privateOnly, std::string* why)
{
    const uid_t uid = ::geteuid();
    struct stat st {};
    const int fd = OpenLook(AT_FDCWD, path.c_str(), st);
    if (fd < 0) {
        const int saved = errno;
        if (why != nullptr) *why = path + ": " + std::strerror(saved);
        errno = saved;
        return false;
    }
    ::close(fd);
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        if (why != nullptr) *why = ForeignText(path, st, uid);
        errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
        return false;
    }
    // Mode 0755 passes the looser test (0755 & 022 is 0) but not the private one (0755 & 077 is
    // 055).
    const mode_t others = privateOnly ? mode_t(077) : mode_t(S_IWGRP | S_IWOTH);
    if ((st.st_mode & others) != 0) {
        if (why != nullptr) {
            *why = path + " is open to others (mode " + ModeText(st.st_mode) +
                   "): remove it or make it private (chmod 700 " + path + ")";
        }
        errno = EPERM;
        return false;
    }
    return true;
}

// Takes TMPDIR when it passes the checks, otherwise a folder in /tmp named after the user's
// number. A refused TMPDIR is reported on standard error but is no failure as long as the fallback
// works; an empty one counts as unset.
bool UserTemporaryDirectory(std::string& out, std::string* why)
{
    const uid_t uid = geteuid();
    const char* tmpdir = std::getenv("TMPDIR");
    std::string refused; // why a TMPDIR that is set is not used
    if (tmpdir != nullptr && tmpdir[0] != '\0') {
        const std::string path = StripTrailingSlashes(tmpdir);
        if (path.front() != '/') {
            refused = "not an absolute path";
        } else if (TmpdirUsable(path, uid, refused)) {
            out = path;
            return true;
        }
    }
    const std::string fallback = "/tmp/velmora-" + std::to_string(uid);
    std::string problem;
    // Whether made now or found, it must be ours alone: in the sticky /tmp
    // nobody else can then rename or replace it.
    const bool made = ::mkdir(fallback.c_str(), 0700) == 0 || errno == EEXIST;
    if (!made) problem = "cannot make " + fallback + ": " + std::strerror(errno);
    const bool ok = made && IsOwnFolder(fallback, true, &problem);
    // Kept before the message is written, as that may change errno.
    const int saved = errno;
    if (!refused.empty()) SayTmpdirNotUsed(tmpdir, refused, ok ? &fallback : nullptr);
    if (!ok) {
        if (why != nullptr) *why = problem;
        errno = saved;
        return false;
    }
    out = fallback;
    return true;
}

std::string SystemRoot()
{
    std::lock_guard<std::mutex> lock(RootMutex());
    // Returns a copy made under the lock, so a later SetSystemRoot cannot change the text in a
    // caller's hands.
    return RootStorage();
}

bool SetSystemRoot(std::string_view root)
{
    if (!root.empty() && root.front() != '/') return false;
    std::lock_guard<std::mutex> lock(RootMutex());
    // An empty root goes back to "/", and "/img/" is stored as "/img".
    RootStorage() = root.empty() ? std::string("/") : StripTrailingSlashes(std::string(root));
    return true;
}

// Maps a path as designed to its place below the root: with root "/img", "/Library/Printers"
// becomes "/img/Library/Printers". This is text work only; nothing is looked up on disk.
bool SystemPath(std::string_view designed, std::string& out)
{
    static constexpr std::string_view kPrefixes[] = {"/System/Library", "/Library", "/Applications"};
    for (std::string_view prefix : kPrefixes) {
        if (designed.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = designed.substr(prefix.size());
        if (!rest.empty()) {
            // The prefix has to end at a slash, which refuses "/LibraryX". "/Library" alone is
            // accepted, "/Library/" is not.
            if (rest.front() != '/' || !IsSafeRelativePath(rest.substr(1))) return false;
        }
        out = Join(SystemRoot(), designed.substr(1));
        return true;
    }
    return false;
}

// Makes each missing folder from the top down, for "/a/b" first "/a" and then "/a/b". Folders
// already there keep their mode, and a link to a folder is accepted because stat follows it.
// Folders made before a failure stay.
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

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the
// result is never empty.
std::string ParentDirectory(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace vf::paths
