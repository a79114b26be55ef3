// The download folder "/tmp/Download": the archives and their unpacked
// folders. It is made 0700 and every use checks that it is still a folder of
// this user's, not a link (others may write to /tmp). And which component
// addresses may be downloaded at all.
#pragma once

#include <string>
#include <string_view>

namespace brightwork {

inline constexpr const char* kDownloadFolder = "/tmp/Download";

// Removes the folder and what it holds (a link there is removed, never
// followed) and makes it anew, 0700. False with the reason.
bool ResetDownloadFolder(std::string& error);
// Makes the folder (0700) when it is missing; true when it is then a folder
// owned by this user, not a link.
bool EnsureDownloadFolder(std::string& error);
// Whether the folder is a folder of this user's that nobody else may write
// to; when not, `why` (when given) gets one line saying whose it is and
// what to do, for example
//   "/tmp/Download belongs to nobody (uid 65534): ask that user or an
//    administrator to remove it, then start the installation again"
// Both functions above give that line as their reason when the folder is
// not ours.
bool DownloadFolderIsOurs(std::string* why = nullptr);
// Writes "Brightwork: <problem>" on standard error unless it was the last
// problem of the folder said there: every row's download meets the same
// folder, and the user is told once. A reset that succeeds forgets it.
void SayDownloadFolderProblem(const std::string& problem);

// Whether a component may be downloaded from `address`: its packages are
// installed as root, so a plain http address is taken only when the
// service's own address (`serviceBase`) is plain http too. Schemes compare
// in any case; addresses of other schemes are left to the HTTP layer, which
// refuses them.
bool ComponentAddressAllowed(std::string_view address, std::string_view serviceBase);

} // namespace brightwork
