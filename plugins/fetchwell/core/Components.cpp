/*
 * Works out whether each component is missing, current or outdated. ParseVersion() turns version
 * texts from the download list and from property lists on disk into lists of integers, and
 * StatusOf() compares the two. Installed versions are looked up per component through
 * vf::paths::SystemPath(). A lookup that fails gives an empty version, which counts as not
 * installed, so no error is reported separately.
 */
#include "plugins/fetchwell/core/Components.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/paths/Paths.h"
#include "plugins/fetchwell/core/ChildElements.h"

namespace fetchwell {

namespace {

constexpr const char* kDriverFolder = "/Library/Printers/Velmora";
constexpr const char* kTwainFolder = "/Library/Image Capture/TWAIN Data Sources";

bool IsBlankForNumbers(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips leading blanks, takes one optional sign and stops at the first non-digit: "12b3" gives 12
// and "abc" gives 0. Values out of range are clamped to the type's limits.
template <typename T>
T ReadInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlankForNumbers(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, which holds the minimum too.
    T value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const T digit = static_cast<T>(text[i] - '0');
        // Tests before multiplying, so nothing overflows. With int32_t and value -214748364, digit
        // 8 has the limit -214748364 and passes, giving -2147483648; digit 9 has the limit
        // -214748363 and saturates. From then on the flag alone decides the result.
        if (value < (std::numeric_limits<T>::min() + digit) / 10) {
            saturated = true;
            continue;
        }
        value = static_cast<T>(value * 10 - digit);
    }
    if (saturated) return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    if (negative) return value;
    // The minimum has no positive counterpart, so "2147483648" read as int32_t becomes 2147483647
    // instead of being negated.
    return value == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : static_cast<T>(-value);
}

// CFBundleShortVersionString of the property list at the designed `location`.
Version VersionInPlist(const std::string& location)
{
    std::string path;
    if (!vf::paths::SystemPath(location, path)) return {};
    vf::plist::Value root;
    int error = 0;
    if (vf::plist::Read(path, root, error) != vf::plist::ReadStatus::Ok) return {};
    const std::string* text = root.findString("CFBundleShortVersionString");
    return text != nullptr ? ParseVersion(*text) : Version();
}

bool FileExists(const std::string& location)
{
    std::string path;
    struct stat st;
    return vf::paths::SystemPath(location, path) && ::stat(path.c_str(), &st) == 0;
}

// Searches the driver folder for names containing the model's first word, "VLM-5400" for "VLM-5400
// Series". An empty word would match every name, hence the early return.
Version InstalledPrintDriver(std::string_view model)
{
    const std::string_view word = model.substr(0, model.find(' '));
    if (word.empty()) return {};
    std::string folder;
    if (!vf::paths::SystemPath(kDriverFolder, folder)) return {};
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the last matching name decide, whatever the
    // file system returns.
    std::sort(names.begin(), names.end());
    Version version;
    for (const std::string& name : names) {
        if (name.find(word) == std::string::npos || !vf::paths::IsSafeName(name)) continue;
        version = VersionInPlist(std::string(kDriverFolder) + "/" + name + "/Version.plist");
    }
    return version;
}

// Drops the model's white space to form the bundle name: "VLM-5400 Series" gives
// "VelmoraVLM-5400Series.ds". The shared bundle is read when that name is refused or has no
// Info.plist.
Version InstalledScanDriver(std::string_view model)
{
    std::string name = "Velmora";
    for (char c : model) {
        if (!std::isspace(static_cast<unsigned char>(c))) name.push_back(c);
    }
    name += ".ds";
    const std::string fallback = std::string(kTwainFolder) + "/VelmoraScanvale.ds/Contents/Info.plist";
    if (!vf::paths::IsSafeName(name)) return VersionInPlist(fallback);
    const std::string own = std::string(kTwainFolder) + "/" + name + "/Contents/Info.plist";
    return VersionInPlist(FileExists(own) ? own : fallback);
}

} // namespace

// The rows must stand in the numeric order of ComponentType, starting at 0, because InfoFor() uses
// the type as an index.
const std::array<ComponentInfo, 6>& ComponentTable()
{
    static const std::array<ComponentInfo, 6> table = {{
        {ComponentType::PrintDriver, "Print Driver", "Driver_32", "PrinterComponent", "PrinterDes"},
        {ComponentType::ScanDriver, "Scan Driver", "Scanner_Driver_32", "ScannerComponent", "ScannerDes"},
        {ComponentType::Orvanta, "Orvanta", "ORV_32", "ORVComponent", "ORVDes"},
        {ComponentType::PCFaxUtility, "PC fax Utility", "PCFax_32", "PCFAXComponent", "PCFAXDes"},
        {ComponentType::Pellucid, "Pellucid", "PLC_32", "PelluceComponent", "PellucidDes"},
        {ComponentType::Scrivane, "Scrivane", "SCV_32", "SCVComponent", "SCVDes"},
    }};
    return table;
}

// The match is exact, case included; an unknown text gives nullopt.
std::optional<ComponentType> ComponentTypeForText(std::string_view typeText)
{
    for (const ComponentInfo& info : ComponentTable()) {
        if (typeText == info.typeText) return info.type;
    }
    return std::nullopt;
}

const ComponentInfo& InfoFor(ComponentType type)
{
    return ComponentTable()[static_cast<size_t>(type)];
}

const std::array<ComponentType, 6>& CaptureOrder()
{
    static const std::array<ComponentType, 6> order = {ComponentType::Orvanta,      ComponentType::Scrivane,
                                                       ComponentType::PCFaxUtility, ComponentType::ScanDriver,
                                                       ComponentType::Pellucid,     ComponentType::PrintDriver};
    return order;
}

const char* StatusKey(InstallStatus status)
{
    switch (status) {
    case InstallStatus::NotInstalled: return "Not Installed";
    case InstallStatus::AlreadyInstalled: return "Already Installed";
    case InstallStatus::UpdateNeeded: return "Update needed";
    }
    return "";
}

int32_t IntValue(std::string_view text)
{
    return ReadInteger<int32_t>(text);
}
int64_t LongLongValue(std::string_view text)
{
    return ReadInteger<int64_t>(text);
}

// Cuts the text at the first colon, drops every capital V and reads the parts between dots as
// numbers: "V1.02:30" gives {1, 2}. An empty part reads as 0, so "3." gives {3, 0}, but a text
// with nothing left gives an empty version.
Version ParseVersion(std::string_view text)
{
    std::string plain;
    for (char c : text.substr(0, text.find(':'))) {
        if (c != 'V') plain.push_back(c);
    }
    Version parts;
    if (plain.empty()) return parts;
    std::string_view rest(plain);
    while (true) {
        const size_t dot = rest.find('.');
        parts.push_back(IntValue(rest.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

Version OfferedVersion(ComponentType type, std::string_view text)
{
    Version version = ParseVersion(text);
    // Without the added zero, an offered "V3.10" would rank below an installed "3.10.0", since the
    // shorter list is the lower one.
    if (type == ComponentType::PrintDriver && version.size() == 2) version.push_back(0);
    return version;
}

// Compares part by part as numbers, so {1, 10} is above {1, 9}. When the common parts agree, the
// longer version is higher: {1, 0} is above {1}.
int CompareVersions(const Version& a, const Version& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// An empty version and one of zeros only both count as not installed.
bool IsInstalled(const Version& installed)
{
    return std::any_of(installed.begin(), installed.end(), [](int32_t part) { return part != 0; });
}

Version InstalledVersion(ComponentType type, std::string_view model)
{
    switch (type) {
    case ComponentType::PrintDriver: return InstalledPrintDriver(model);
    case ComponentType::ScanDriver: return InstalledScanDriver(model);
    case ComponentType::Orvanta:
        return VersionInPlist("/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist");
    case ComponentType::PCFaxUtility: return VersionInPlist("/Applications/Velmora/Ledgerine.app/Contents/Info.plist");
    case ComponentType::Pellucid:
        return VersionInPlist("/Library/Printers/Velmora/Utilities/PL/Pelluce.app/Contents/Info.plist");
    case ComponentType::Scrivane:
        return VersionInPlist("/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist");
    }
    return {};
}

InstalledVersions ReadInstalledVersions(std::string_view model)
{
    InstalledVersions out;
    for (ComponentType type : CaptureOrder()) out.of(type) = InstalledVersion(type, model);
    return out;
}

// The first row with the component's TYPE decides and later ones are ignored; without such a row
// there is no status. A row lacking a VERSION offers an empty version, which never exceeds an
// installed one.
std::optional<InstallStatus> StatusOf(ComponentType type, const std::vector<vf::plist::Value>& rows,
                                      const Version& installed)
{
    const std::string_view typeText = InfoFor(type).typeText;
    for (const vf::plist::Value& row : rows) {
        if (ChildText(row, "TYPE") != std::optional<std::string>(typeText)) continue;
        if (!IsInstalled(installed)) return InstallStatus::NotInstalled;
        const Version offered = OfferedVersion(type, ChildText(row, "VERSION").value_or(std::string()));
        return CompareVersions(offered, installed) > 0 ? InstallStatus::UpdateNeeded : InstallStatus::AlreadyInstalled;
    }
    return std::nullopt;
}

} // namespace fetchwell
