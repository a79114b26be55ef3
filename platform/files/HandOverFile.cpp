#include "platform/files/HandOverFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/files/AtomicFile.h"

namespace vf::files {

namespace {

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return "a link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The checks on what is at the path (lstat) or behind the descriptor (fstat).
// Fills `result` from that one look and returns false when the file is not
// to be used.
bool Acceptable(const std::string& path, const struct stat& st, HandOverResult& result)
{
    result.ownerKnown = true;
    result.owner = st.st_uid;
    const uid_t reader = ::geteuid();
    if (!S_ISREG(st.st_mode)) {
        result.status = HandOverStatus::NotRegular;
        result.why = NotUsedText(path, std::string("not a regular file (") + KindOf(st.st_mode) + ")", st.st_uid);
        return false;
    }
    if (st.st_uid != reader && st.st_uid != 0) {
        result.status = HandOverStatus::NotOurs;
        result.why = NotUsedText(path, "not ours", st.st_uid);
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        result.status = HandOverStatus::Writable;
        result.why = NotUsedText(path, "writable by group or others (mode " + ModeText(st.st_mode) + ")", st.st_uid);
        return false;
    }
    // A second name of a file is no hand-over: someone made it for a file
    // they may not have written (a root-only file, for a root reader).
    if (st.st_nlink > 1) {
        result.status = HandOverStatus::Linked;
        result.why = NotUsedText(path, "it has " + std::to_string(st.st_nlink) + " links", st.st_uid);
        return false;
    }
    return true;
}

void Unreadable(const std::string& path, int error, HandOverResult& result)
{
    result.status = HandOverStatus::Unreadable;
    result.error = error;
    const std::string reason = std::string("cannot be read (") + std::strerror(error) + ")";
    result.why =
        result.ownerKnown ? NotUsedText(path, reason, result.owner) : path + " not used: " + reason + ", owner unknown";
}

std::function<void()>& BeforeOpenHook()
{
    static std::function<void()> hook;
    return hook;
}

// What the path names now (lstat), judged as a whole: for a file that could
// not be opened after the first look said it was fine, so that the line
// names the kind and owner of one and the same file.
void JudgeAgain(const std::string& path, int openError, HandOverResult& result)
{
    result = HandOverResult();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            result.error = ENOENT; // gone since: missing
        } else {
            Unreadable(path, openError, result);
        }
        return;
    }
    if (Acceptable(path, st, result)) {
        Unreadable(path, openError, result); // the same kind of file, with its owner
    }
}

// Examines and opens the file; -1 (with `result` filled) when it is not used
// or missing. What the result says of the file comes from one look at it:
// the descriptor's once it is open.
int OpenChecked(const std::string& path, HandOverResult& result)
{
    result = HandOverResult();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = HandOverStatus::Missing;
            result.error = ENOENT;
        } else {
            Unreadable(path, error, result);
        }
        return -1;
    }
    if (!Acceptable(path, st, result)) {
        return -1;
    }
    if (BeforeOpenHook()) BeforeOpenHook()();
    // O_NONBLOCK: should a FIFO have been swapped in since, the open does not
    // wait for a writer; the descriptor's checks refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        JudgeAgain(path, errno, result);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        result = HandOverResult();
        Unreadable(path, errno, result);
        ::close(fd);
        return -1;
    }
    if (!Acceptable(path, opened, result)) {
        ::close(fd);
        return -1;
    }
    result.status = HandOverStatus::Ok;
    return fd;
}

} // namespace

std::string OwnerText(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

std::string NotUsedText(const std::string& path, std::string_view reason, uid_t owner)
{
    return path + " not used: " + std::string(reason) + ", owner " + OwnerText(owner);
}

std::string WriteFailureText(const std::string& path, int error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        return "cannot replace " + path + ": " + std::strerror(error) + ", owner " + OwnerText(st.st_uid);
    }
    return "cannot write " + path + ": " + std::strerror(error);
}

void SetHandOverOpenHookForTesting(std::function<void()> hook)
{
    BeforeOpenHook() = std::move(hook);
}

HandOverResult CheckHandOverFile(const std::string& path)
{
    HandOverResult result;
    const int fd = OpenChecked(path, result);
    if (fd >= 0) {
        ::close(fd);
    }
    return result;
}

HandOverResult ReadHandOverFile(const std::string& path, std::string& out, size_t limit)
{
    HandOverResult result;
    const int fd = OpenChecked(path, result);
    if (fd < 0) {
        return result;
    }
    struct stat st {};
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    int error = 0;
    const bool read = ReadOpenFile(fd, size, out, error, limit);
    ::close(fd);
    if (read) {
        return result;
    }
    if (error == EFBIG) {
        result.status = HandOverStatus::TooLarge;
        result.error = EFBIG;
        result.why = NotUsedText(path, "larger than " + std::to_string(limit) + " bytes", result.owner);
    } else {
        Unreadable(path, error, result);
    }
    return result;
}

} // namespace vf::files
