/*
 * Makes, checks and empties the download folder, and reports its problems without repeating them.
 * A reset removes the folder and then takes the same path as making it, so both end in the
 * ownership check. The last problem said is a global under a lock, cleared by a successful reset.
 */
#include "plugins/brightwork/core/Download.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/paths/Paths.h"

namespace brightwork {

namespace {

std::mutex g_saidLock;
std::string g_said; // the last problem of the folder said

} // namespace

bool DownloadFolderIsOurs(std::string* why)
{
    if (vf::paths::IsOwnFolder(kDownloadFolder, false, why)) return true;
    // Building the text below may change errno, so it is kept and put back for the caller. With
    // ENOENT there is no folder to remove, so the advice to start again is left off.
    const int error = errno;
    if (why != nullptr && error != ENOENT) *why += ", then start the installation again";
    errno = error;
    return false;
}

bool EnsureDownloadFolder(std::string& error)
{
    if (::mkdir(kDownloadFolder, 0700) != 0 && errno != EEXIST) {
        error = std::string(kDownloadFolder) + ": " + std::strerror(errno);
        return false;
    }
    return DownloadFolderIsOurs(&error);
}

void SayDownloadFolderProblem(const std::string& problem)
{
    std::lock_guard<std::mutex> lock(g_saidLock);
    if (problem == g_said) return;
    g_said = problem;
    const std::string line = "Brightwork: " + problem + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

namespace {

bool HasScheme(std::string_view address, std::string_view scheme)
{
    // The size test comes first so that the index is in range. The colon must follow directly, so
    // "https:" doesn't count as "http".
    return address.size() > scheme.size() && address[scheme.size()] == ':' &&
           ::strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
}

} // namespace

bool ComponentAddressAllowed(std::string_view address, std::string_view serviceBase)
{
    return !HasScheme(address, "http") || HasScheme(serviceBase, "http");
}

bool ResetDownloadFolder(std::string& error)
{
    std::error_code ec;
    std::filesystem::remove_all(kDownloadFolder, ec);
    if (ec) {
        // Another user's folder in the sticky /tmp cannot be removed: say
        // whose it is rather than what the removal met.
        struct stat st {};
        // When the check fails it has already put its own reason in error; the removal's message
        // is used only otherwise.
        if (::lstat(kDownloadFolder, &st) != 0 || DownloadFolderIsOurs(&error)) {
            error = std::string(kDownloadFolder) + ": " + ec.message();
        }
        return false;
    }
    if (!EnsureDownloadFolder(error)) return false;
    std::lock_guard<std::mutex> lock(g_saidLock);
    g_said.clear();
    return true;
}

} // namespace brightwork
