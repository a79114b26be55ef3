// The six component types Fetchwell offers, how their versions compare, where
// the installed version of each is found, and the install status of a type.
//
// Versions: every "V" removed, the text cut before its first ":", split at
// "." and each part read like a C integer (leading blanks, a sign, digits up
// to another character, saturating at 32 bits); an empty text has no parts.
// Two versions compare part by part over their common length; when those are
// equal, the one with more parts is newer (2.0 > 1.10, 1.3 > 1.2.1, 1.2.1 >
// 1.2). An offered "Print Driver" version of exactly two parts is read with a
// third part 0, so V3.10 matches an installed 3.10.00.
//
// Installed versions come from CFBundleShortVersionString of property lists
// under the system root (vf::paths::SystemPath); a missing file or key, or a
// version whose parts are all zero, means not installed.
//
// Nothing throws; no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"

namespace fetchwell {

enum class ComponentType { PrintDriver, ScanDriver, Orvanta, PCFaxUtility, Pellucid, Scrivane };

struct ComponentInfo {
    ComponentType type;
    const char* typeText; // the row's TYPE text
    const char* icon;     // PNG resource name
    const char* nameKey;  // localisation keys of the pane's table
    const char* descriptionKey;
};

// The six types in the table's order.
const std::array<ComponentInfo, 6>& ComponentTable();
// The type whose TYPE text is exactly `typeText`.
std::optional<ComponentType> ComponentTypeForText(std::string_view typeText);
const ComponentInfo& InfoFor(ComponentType type);

// The order in which installed versions and statuses are gathered.
const std::array<ComponentType, 6>& CaptureOrder();

enum class InstallStatus { NotInstalled, AlreadyInstalled, UpdateNeeded };
// The localisation key (also the English text) of a status.
const char* StatusKey(InstallStatus status);

// `text` read like NSString's intValue / longLongValue.
int32_t IntValue(std::string_view text);
int64_t LongLongValue(std::string_view text);

using Version = std::vector<int32_t>;

// A version text as parts (rules above).
Version ParseVersion(std::string_view text);
// An offered version of a row of `type` (a two-part "Print Driver" gets a 0).
Version OfferedVersion(ComponentType type, std::string_view text);
// <0: a older than b; 0: the same; >0: a newer.
int CompareVersions(const Version& a, const Version& b);
// Some part is not zero.
bool IsInstalled(const Version& installed);

// The version installed for `type` ("" parts when not installed). `model` is
// the printer model (OLVInfo's MDL), used by the two drivers.
Version InstalledVersion(ComponentType type, std::string_view model);

// One installed version per type, in table order.
struct InstalledVersions {
    std::array<Version, 6> versions;
    const Version& of(ComponentType type) const { return versions[static_cast<size_t>(type)]; }
    Version& of(ComponentType type) { return versions[static_cast<size_t>(type)]; }
};
InstalledVersions ReadInstalledVersions(std::string_view model);

// The status of `type` among the offered `rows`: taken from the first row
// whose TYPE text is the type's; nothing when no row has it.
std::optional<InstallStatus> StatusOf(ComponentType type, const std::vector<vf::plist::Value>& rows,
                                      const Version& installed);

} // namespace fetchwell
