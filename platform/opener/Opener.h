// Opening things for the user: a URL in the user's browser, a folder in the
// user's file manager. The configuration item's URLOpener decides how:
// "system" runs xdg-open with the address as its only argument (an argument
// vector, never a shell; the opener is not awaited), "record:<file>" appends
// one line "<kind> <address>\n" (kind "url" or "folder") to that file through
// the atomic writer, for tests and the demo.
#pragma once

#include <string>

namespace vf::opener {

bool OpenURL(const std::string& url, std::string* error = nullptr);
bool OpenFolder(const std::string& path, std::string* error = nullptr);

}  // namespace vf::opener
