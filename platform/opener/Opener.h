// Opening things for the user: a URL in the user's browser, a folder in the
// user's file manager. The configuration item's URLOpener decides how:
// "system" runs xdg-open with the address as its only argument (an argument
// vector, never a shell; the opener is not awaited), "record:<file>" appends
// one line "<kind> <address>\n" (kind "url" or "folder") to that file through
// the atomic writer, for tests and the demo.
//
// An empty address, one holding a NUL, one starting with "-" (xdg-open would
// take it for an option) and, when recording, one holding a line break (it
// would forge a second record) are refused. Records from several threads or
// processes are kept whole and none is lost (the folder of the record is
// locked while a line is added).
#pragma once

#include <string>

namespace vf::opener {

bool OpenURL(const std::string& url, std::string* error = nullptr);
bool OpenFolder(const std::string& path, std::string* error = nullptr);

// Test seams: the program run for "system" (empty: "xdg-open"), and a
// URLOpener value used instead of the configuration item's (empty: the item's).
void SetSystemProgramForTesting(const std::string& program);
void SetOpenerForTesting(const std::string& opener);

} // namespace vf::opener
