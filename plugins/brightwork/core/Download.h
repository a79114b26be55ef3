// The download folder "/tmp/Download": the archives and their unpacked
// folders. It is made 0700 and every use checks that it is still a folder of
// this user's, not a link (others may write to /tmp).
#pragma once

#include <string>

namespace brightwork {

inline constexpr const char* kDownloadFolder = "/tmp/Download";

// Removes the folder and what it holds (a link there is removed, never
// followed) and makes it anew, 0700. False with the reason.
bool ResetDownloadFolder(std::string& error);
// Makes the folder (0700) when it is missing; true when it is then a folder
// owned by this user, not a link.
bool EnsureDownloadFolder(std::string& error);
bool DownloadFolderIsOurs();

} // namespace brightwork
