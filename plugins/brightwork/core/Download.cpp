#include "plugins/brightwork/core/Download.h"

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
