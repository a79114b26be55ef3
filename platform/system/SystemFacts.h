// System facts: what the suite asks of the running system.
#pragma once

#include <string>

namespace vf::system {

// The operating system's version text: "ProductVersion" of
// <system root>/System/Library/CoreServices/SystemVersion.plist when that file
// has one, else VERSION_ID of /etc/os-release (quotes removed), else "".
std::string OSVersion();

// Test seam: the file read instead of /etc/os-release; empty restores it.
void SetOsReleasePathForTesting(const std::string& path);

} // namespace vf::system
