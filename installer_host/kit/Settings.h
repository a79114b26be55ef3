// The installer's shared files.
//
//  * The settings file "/tmp/ZEAUserSettings.plist": one dictionary of
//    strings handed from the installer to the device-report tool. Every
//    writer reads it, changes it and writes it back whole and atomically
//    (mode 0600); a missing file counts as no settings, and writers then
//    write nothing. It is read by the hand-over rules (platform/files): a
//    file that is not a regular file of ours (or root's), or that others may
//    write, counts as missing; a write that fails (another user's file in
//    the way) leaves the old file and says so. Both in one console line
//    naming the file and its owner.
//  * The user-options file "CommonInstaller/CIUserOptions.plist" in the
//    user's temporary folder: copied from the host's resources at start,
//    removed when the installer ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"

namespace tamsin {

inline constexpr const char* kUserSettingsFile = "ZEAUserSettings.plist"; // under /tmp
inline constexpr const char* kUserOptionsFolder = "CommonInstaller";
inline constexpr const char* kUserOptionsFile = "CIUserOptions.plist";

// "/tmp/<name>": the path of a file handed between the installer's parts
// ("" when no such path can be made).
std::string tmpFilePath(const char* name);

// The property list (any root) of the hand-over file at `path`, read by the
// hand-over rules: a file that is not a regular file of ours (or root's), or
// that others may write, counts as missing, with one console line naming it
// and its owner. None when missing or not a property list.
std::optional<vf::plist::Value> readHandOverPlist(const std::string& path);

// "/tmp/ZEAUserSettings.plist".
std::string userSettingsPath();
// The settings' dictionary; none when the file is missing or holds no
// dictionary.
std::optional<vf::plist::Value> loadUserSettingsFile();
// Writes `settings` whole, atomically, 0600.
bool writeUserSettingsFile(const vf::plist::Value& settings);
// Sets one string in the settings when the file exists (read, change, write).
bool updateUserSettings(std::string_view key, std::string_view value);
// Removes these keys from the settings when the file exists (read, change,
// write; nothing is written when none of them is there). False when the
// file is missing or cannot be written.
bool removeUserSettings(const std::vector<std::string>& keys);

// "<user temporary folder>/CommonInstaller/CIUserOptions.plist" ("" when the
// user has no usable temporary folder).
std::string userOptionsPath();
// Sets one string in the user-options file when it exists.
bool updateUserOptions(std::string_view key, std::string_view value);

} // namespace tamsin
