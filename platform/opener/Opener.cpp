#include "platform/opener/Opener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/config/Config.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

namespace vf::opener {

namespace {

std::mutex g_lock; // the seams, and records made by this process
std::string g_program;
std::string g_opener;

bool Fail(std::string* error, const std::string& text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Adds one line to the record file. The folder is locked meanwhile, so that
// other processes recording to the same file neither interleave nor lose a
// line between their read and their write.
bool Record(const std::string& file, const std::string& line, std::string* error)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const int dir = open(vf::paths::ParentDirectory(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return Fail(error, "cannot record to " + file + ": " + std::strerror(errno));
    }
    while (flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A link planted at the record is replaced like any file the suite
    // writes, never read through.
    std::string bytes;
    int why = 0;
    struct stat st;
    const bool link = lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    bool ok = link || vf::files::ReadFile(file, bytes, why) || why == ENOENT;
    if (ok) {
        if (link || why == ENOENT) {
            bytes.clear();
        }
        bytes += line;
        ok = vf::files::WriteFileAtomically(file, bytes, 0600, why);
    }
    close(dir); // and the lock with it
    return ok || Fail(error, "cannot record to " + file + ": " + std::strerror(why));
}

bool Open(const char* kind, const std::string& address, std::string* error)
{
    if (address.empty()) {
        return Fail(error, std::string("no ") + kind + " to open");
    }
    if (address.find('\0') != std::string::npos) {
        return Fail(error, std::string("the ") + kind + " holds a NUL character");
    }
    std::string opener, program;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        opener = g_opener;
        program = g_program.empty() ? "xdg-open" : g_program;
    }
    if (opener.empty()) {
        opener = vf::config::Current().urlOpener;
    }
    if (opener.rfind("record:", 0) == 0) {
        if (address.find_first_of("\r\n") != std::string::npos) {
            return Fail(error, std::string("the ") + kind + " holds a line break");
        }
        return Record(opener.substr(7), std::string(kind) + " " + address + "\n", error);
    }
    if (opener != "system") {
        return Fail(error, "unknown URLOpener \"" + opener + "\"");
    }
    if (address[0] == '-') {
        return Fail(error, std::string("the ") + kind + " starts with \"-\"");
    }
    int why = 0;
    vf::process::Options options;
    if (!vf::process::StartDetached({program, address}, options, why)) {
        return Fail(error, "cannot start " + program + ": " + std::strerror(why));
    }
    return true; // the opener is not awaited
}

} // namespace

bool OpenURL(const std::string& url, std::string* error)
{
    return Open("url", url, error);
}

bool OpenFolder(const std::string& path, std::string* error)
{
    return Open("folder", path, error);
}

void SetSystemProgramForTesting(const std::string& program)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_program = program;
}

void SetOpenerForTesting(const std::string& opener)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_opener = opener;
}

} // namespace vf::opener
