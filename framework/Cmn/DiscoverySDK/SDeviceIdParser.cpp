/*
 * Reads single values out of a device id and decides from them which device classes the device
 * belongs to. The class checks build on one lookup: GetValueFromString cuts out and trims a value,
 * CheckCapabilityInList searches the capability list in it, and IsWhatDiscover combines the
 * answers for a set of class bits. Scanners have a second path, in which the model name is
 * stripped of vendor words and compared with fixed series lists. Keys are matched in their exact
 * letter case, capabilities and models in any case. The functions keep no state, so they can be
 * called in any order.
 */
#include "framework/Cmn/DiscoverySDK/SDeviceIdParser.h"

#include <string>

#include "framework/Cmn/Common/VFStringRoutines.h"
#include "framework/Cmn/DiscoverySDK/SDiscoveryUtils.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// Constants at namespace scope are private to their source file by default; the extern
// declarations in the included header are what make these visible to other files.
const char* const SECTION_MANUFACTURER = "MFG";
const char* const SECTION_MODEL = "MDL";
const char* const SECTION_MODE = "MODE";
const char* const KEY_SCANNER = "SCN";
const char* const KEY_FAX_1 = "FAX";
const char* const KEY_FAX_2 = "FAX2";
const char* const KEY_FAX_3 = "FAX3";

// Entries are compared as whole names, so "TKW-1100" without "Series" does not match. The closing
// null pointer must stay last, because FindModelInList has no other way to find the end.
const char* const NW_USB_SCANNERS_EXCEPTIONS[] = {"TKW-1100 Series", "TKW-1150 Series", "TKW-1200 Series",
                                                  "TKW-1250 Series", "TKW-1300 Series", "TKW-1350 Series",
                                                  "TKW-1400 Series", "TKW-1450 Series", "TKW-1500 Series",
                                                  "TKW-1550 Series", "TKW-2100 Series", "TKW-2150 Series",
                                                  "TKW-2200 Series", "TKW-2250 Series", "TKW-2300 Series",
                                                  "TKW-2350 Series", "TKW-2400 Series", "TKW-2450 Series",
                                                  "TKW-3100 Series", "TKW-3200 Series", "TKW-3300 Series",
                                                  "TKW-3400 Series", "TKW-4100 Series", "TKW-4200 Series",
                                                  "TKW-5100 Series", "TKW-5200 Series", nullptr};

const char* const NW_SCANNERS_EXCEPTIONS[] = {"TKW-6100 Series", "TKW-6200 Series", nullptr};

const char* const USB_SCANNERS_EXCEPTIONS[] = {"TKW-100 Series", "TKW-110 Series", "TKW-120 Series", "TKW-130 Series",
                                               "TKW-140 Series", "TKW-150 Series", "TKW-160 Series", "TKW-170 Series",
                                               "TKW-180 Series", "TKW-190 Series", "TKW-200 Series", "TKW-210 Series",
                                               "TKW-220 Series", "TKW-230 Series", "TKW-240 Series", "TKW-250 Series",
                                               "TKW-260 Series", "TKW-270 Series", nullptr};

namespace {

const char kVendorWord[] = "Velmora";
// The terminating zero is not counted, which gives 7.
const size_t kVendorWordLength = sizeof kVendorWord - 1;

// Plain ASCII ranges keep the answer independent of the locale and work for negative char values
// too.
bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only blanks stand between `pos` and the start of the id or the ';' before it.
bool StartsAnEntry(const std::string& id, size_t pos)
{
    // Walks backwards from the key. In "MFG:V; MDL:X" the key MDL is at 7: the blank at 6 is
    // passed over and the ';' at 5 accepts it.
    while (pos > 0) {
        const char c = id[pos - 1];
        if (c == ';') {
            return true;
        }
        if (c != ' ' && c != '\t') {
            return false;
        }
        --pos;
    }
    return true;
}

// True when `model` equals one entry of the null-terminated `list` without regard to case;
// an empty model matches only an empty entry.
bool FindModelInList(const TVFString<char>& model, const char* const* list)
{
    for (; *list != nullptr; ++list) {
        const char* entry = *list;
        if (model.empty()) {
            if (entry[0] == '\0') {
                return true;
            }
        } else if (entry[0] != '\0' && VFStringRoutines::CompareCaseInsensitive(model.c_str(), entry) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TVFString<char> SDeviceIdParser::GetValueFromString(const TVFString<char>& deviceId, const char* key)
{
    // An empty key would be found at every position, so it is turned away first.
    if (key == nullptr || key[0] == '\0') {
        return TVFString<char>();
    }
    const std::string id(deviceId.c_str());
    const std::string name(key);
    size_t keyPos = std::string::npos;
    // A rejected match only moves the search on by one character. For MODE in "MODEL:X;MODE:SCN;"
    // the match at 0 fails because 'L' follows; the one at 8 passes, the value starts at 13 and
    // the ';' at 16 ends it, giving "SCN".
    for (size_t pos = id.find(name); pos != std::string::npos; pos = id.find(name, pos + 1)) {
        const size_t after = pos + name.size();
        if (StartsAnEntry(id, pos) && (after == id.size() || !IsLetterOrDigit(id[after]))) {
            keyPos = pos;
            break;
        }
    }
    if (keyPos == std::string::npos) {
        return TVFString<char>();
    }
    // The character after the key (normally ':') is skipped whatever it is.
    const size_t valueStart = keyPos + name.size() + 1;
    // When the id ends right after the key, the start lies one past the end and substr would
    // throw. A start equal to the size is allowed and gives an empty value.
    if (valueStart > id.size()) {
        return TVFString<char>();
    }
    const size_t semicolon = id.find(';', keyPos);
    std::string value;
    if (semicolon == std::string::npos || semicolon < valueStart) {
        value = id.substr(valueStart);
    } else {
        value = id.substr(valueStart, semicolon - valueStart);
    }
    TVFString<char> result(value.c_str());
    SDiscoveryUtils::RefineString(result);
    return result;
}

TVFString<char> SDeviceIdParser::GetVendorName(const TVFString<char>& deviceId)
{
    return GetValueFromString(deviceId, SECTION_MANUFACTURER);
}

TVFString<char> SDeviceIdParser::GetModelName(const TVFString<char>& deviceId)
{
    return GetValueFromString(deviceId, SECTION_MODEL);
}

bool SDeviceIdParser::CheckCapabilityInList(const TVFString<char>& list, const char* name)
{
    if (list.empty() || name == nullptr || name[0] == '\0') {
        return false;
    }
    const std::string items(list.c_str());
    const size_t nameLength = std::string(name).size();
    size_t from = 0;
    for (;;) {
        const size_t comma = items.find(',', from);
        if (comma == std::string::npos) {
            // The last item runs to the terminating zero, so a comparison without a length is
            // exact. After a trailing comma this item is empty and matches no name.
            return VFStringRoutines::CompareCaseInsensitive(items.c_str() + from, name) == 0;
        }
        // The lengths must agree first, since the comparison covers only nameLength characters:
        // without this, "FAX" would match the item "FAX2".
        if (comma - from == nameLength &&
            VFStringRoutines::CompareCaseInsensitive(items.c_str() + from, name, nameLength) == 0) {
            return true;
        }
        from = comma + 1;
    }
}

bool SDeviceIdParser::CheckMode(const TVFString<char>& deviceId, const char* name)
{
    return CheckCapabilityInList(GetValueFromString(deviceId, SECTION_MODE), name);
}

bool SDeviceIdParser::IsScanner(const TVFString<char>& deviceId, bool network)
{
    if (CheckMode(deviceId, KEY_SCANNER)) {
        return true;
    }
    TVFString<char> model = GetModelName(deviceId);
    // Repeated vendor words are removed one per pass: "Velmora TKW-1100 Series" loses 7
    // characters, then the leading blank, and becomes "TKW-1100 Series". Each pass shortens the
    // text, so the loop ends.
    while (!model.empty() &&
           VFStringRoutines::CompareCaseInsensitive(model.c_str(), kVendorWord, kVendorWordLength) == 0) {
        // The copy keeps the old text alive while `model` is assigned a part of it.
        const std::string rest(model.c_str());
        model = rest.size() > kVendorWordLength ? rest.substr(kVendorWordLength).c_str() : "";
        SDiscoveryUtils::RefineString(model);
    }
    if (FindModelInList(model, NW_USB_SCANNERS_EXCEPTIONS)) {
        return true;
    }
    return FindModelInList(model, network ? NW_SCANNERS_EXCEPTIONS : USB_SCANNERS_EXCEPTIONS);
}

bool SDeviceIdParser::IsFax(const TVFString<char>& deviceId)
{
    // The list is read once and shared by the three checks, whereas the single-line checks below
    // each parse the id again.
    const TVFString<char> mode = GetValueFromString(deviceId, SECTION_MODE);
    return CheckCapabilityInList(mode, KEY_FAX_1) || CheckCapabilityInList(mode, KEY_FAX_2) ||
           CheckCapabilityInList(mode, KEY_FAX_3);
}

bool SDeviceIdParser::IsFax1(const TVFString<char>& deviceId)
{
    return CheckMode(deviceId, KEY_FAX_1);
}

bool SDeviceIdParser::IsFax2(const TVFString<char>& deviceId)
{
    return CheckMode(deviceId, KEY_FAX_2);
}

bool SDeviceIdParser::IsFax3(const TVFString<char>& deviceId)
{
    return CheckMode(deviceId, KEY_FAX_3);
}

bool SDeviceIdParser::IsWhatDiscover(const TVFString<char>& deviceId, SWhatDiscover what, bool network)
{
    // The printer bit decides at once, before the id is parsed. The other bits are alternatives:
    // 0x06 accepts a scanner or a device with the first fax, and WhatNothing accepts no device.
    if (what & WhatPrinter) {
        return true;
    }
    if ((what & WhatScanner) && IsScanner(deviceId, network)) {
        return true;
    }
    if ((what & WhatFax1) && IsFax1(deviceId)) {
        return true;
    }
    if ((what & WhatFax2) && IsFax2(deviceId)) {
        return true;
    }
    return (what & WhatFax3) && IsFax3(deviceId);
}

} // namespace DiscoverySDK
} // namespace VelmoraFramework
