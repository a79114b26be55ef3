#include "plugins/brightwork/core/Download.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace brightwork {

bool DownloadFolderIsOurs()
{
    struct stat st {};
    return ::lstat(kDownloadFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

bool EnsureDownloadFolder(std::string& error)
{
    if (::mkdir(kDownloadFolder, 0700) != 0 && errno != EEXIST) {
        error = std::string(kDownloadFolder) + ": " + std::strerror(errno);
        return false;
    }
    if (!DownloadFolderIsOurs()) {
        error = std::string(kDownloadFolder) + " is not a private folder of this user's";
        return false;
    }
    return true;
}

namespace {

bool HasScheme(std::string_view address, std::string_view scheme)
{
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
        error = std::string(kDownloadFolder) + ": " + ec.message();
        return false;
    }
    return EnsureDownloadFolder(error);
}

} // namespace brightwork
