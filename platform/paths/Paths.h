// Paths: the one place that turns the suite's designed locations into Linux
// locations.
//
//  * The user's home folder is $HOME when it is an absolute path, otherwise
//    the password database's entry for the real user id.
//  * Designed paths under the user's home ("Library/Preferences/...",
//    "Library/Logs/...", "Desktop/...") are relative paths resolved under the
//    home folder. CreateDirectories() makes missing folders with mode 0700.
//  * Fixed hand-over files under /tmp keep their literal names.
//  * Locations of the designed desktop system ("/System/Library/...",
//    "/Library/...", "/Applications/...") resolve under a system root that
//    defaults to "/" and can be changed (tests point it at a temporary
//    folder).
//
// No path is built from unchecked input: every relative component must be a
// non-empty name other than "." and "..", and a single file name must not
// contain "/" either. Functions that can refuse return false and leave
// their output unchanged. Nothing throws.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace vf::paths {

// True when `name` is usable as one path component: not empty, not "." or
// "..", no "/" and no zero byte.
bool IsSafeName(std::string_view name);

// True when `relative` is a relative path of safe components separated by
// single "/" characters (no leading or trailing "/").
bool IsSafeRelativePath(std::string_view relative);

// The user's home folder without a trailing "/" (except for "/" itself);
// false when neither $HOME nor the password database gives one.
bool HomeDirectory(std::string& out);

// `relative` (for example "Library/Preferences/com.x.plist") under the home
// folder. Creates nothing.
bool UserPath(std::string_view relative, std::string& out);

// "/tmp/" followed by `name`, a safe single name.
bool TmpPath(std::string_view name, std::string& out);

// Whether `path` is a folder (not a link) owned by the effective user that no
// other user may write to (with `privateOnly`: nor enter or read). Checked on
// an open descriptor, so what was checked is what the path named. When not:
// false with errno set and, when `why` is given, one line saying what is
// there, whose it is and what to do, for example
//   "/tmp/Download belongs to nobody (uid 65534): ask that user or an
//    administrator to remove it"
bool IsOwnFolder(const std::string& path, bool privateOnly, std::string* why = nullptr);

// The user's temporary folder: $TMPDIR when it is an absolute path of plain
// names (no link, no "." or "..") whose every folder is owned by root or the
// user and open to no other writer (sticky folders such as /tmp excepted:
// there nobody else may rename or remove what is not theirs), the last one
// the user's own (IsOwnFolder); else "/tmp/velmora-<uid>", created 0700 when
// missing and refused when it is a link, not a folder, owned by another user
// or open to others. A TMPDIR that is set but not used is said once per
// process on standard error ("<program>: TMPDIR <value> is not used: ...").
// No trailing "/". False with errno set (and `out` unchanged) when neither
// can be used; `why` then gives IsOwnFolder's line for the fallback (or why
// it could not be made).
bool UserTemporaryDirectory(std::string& out, std::string* why = nullptr);

// The system root ("/" unless changed; programs set it from the configuration
// item).
std::string SystemRoot();
// Changes the system root; an empty root means "/". Returns false (and
// changes nothing) when `root` is not absolute.
bool SetSystemRoot(std::string_view root);

// A designed absolute location under "/System/Library", "/Library" or
// "/Applications" (the folder itself or something under it, with safe
// components) resolved under the system root.
bool SystemPath(std::string_view designed, std::string& out);

// Creates every missing folder of the absolute path `dir` with `mode`
// (existing folders are left as they are). False with errno set when a
// folder cannot be made or a component exists and is not a folder.
bool CreateDirectories(const std::string& dir, mode_t mode = 0700);

// The folder part of `path` ("/" for a file directly under the root, "."
// for a name without "/").
std::string ParentDirectory(const std::string& path);

} // namespace vf::paths
