// Reading IEEE 1284 device ids ("MFG:Velmora;MDL:TJ-4520W;MODE:PCL,SCN;"): the values of
// their keys, the capability list, and which classes of devices (printer, scanner, fax) a
// device belongs to.
#pragma once

#include <cstdint>

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// Device-id keys.
extern const char* const SECTION_MANUFACTURER; // "MFG": vendor name
extern const char* const SECTION_MODEL;        // "MDL": model name
extern const char* const SECTION_MODE;         // "MODE": comma-separated capability list
extern const char* const KEY_SCANNER;          // "SCN"
extern const char* const KEY_FAX_1;            // "FAX"
extern const char* const KEY_FAX_2;            // "FAX2"
extern const char* const KEY_FAX_3;            // "FAX3"

// The device classes a search reports: a set of these bits (31 asks for every class). A
// 32-bit number of its own, apart from the other numbers of the discovery's settings.
enum SWhatDiscover : uint32_t {
    WhatNothing = 0x00,
    WhatPrinter = 0x01, // any printer: the device id is not looked at
    WhatScanner = 0x02,
    WhatFax1 = 0x04,
    WhatFax2 = 0x08,
    WhatFax3 = 0x10,
    WhatAll = 0x1F
};

// The maker's scanning models that do not announce "SCN" (series names, "Velmora" left out):
// those that scan over the network and over USB, over the network only, and over USB only.
// Each list ends with a null pointer.
extern const char* const NW_USB_SCANNERS_EXCEPTIONS[];
extern const char* const NW_SCANNERS_EXCEPTIONS[];
extern const char* const USB_SCANNERS_EXCEPTIONS[];

class SDeviceIdParser {
public:
    // The value of `key`, trimmed (SDiscoveryUtils::RefineString); empty when the key is
    // absent. A key counts only where a key can stand (at the start of the id or after a
    // ';', blanks allowed) and only when no letter or digit follows it: "MODE" is not found
    // in "MODEL:". The one character after the key (normally ':') is skipped; the value runs
    // to the next ';' (to the end of the id when there is none). When that ';' stands right
    // after the key ("MDL;X:1;") the value is the rest of the id after it.
    static TVFString<char> GetValueFromString(const TVFString<char>& deviceId, const char* key);
    static TVFString<char> GetVendorName(const TVFString<char>& deviceId);
    static TVFString<char> GetModelName(const TVFString<char>& deviceId);

    // `name` is one item of the comma-separated `list`, compared without regard to case.
    // Items are not trimmed: in "PCL, FAX" the second item is " FAX".
    static bool CheckCapabilityInList(const TVFString<char>& list, const char* name);
    // `name` is in the id's "MODE" list.
    static bool CheckMode(const TVFString<char>& deviceId, const char* name);

    // "MODE" holds "SCN", or the model (without leading "Velmora" words) is one of the
    // maker's scanning series: the network list when `network`, else the USB list, and
    // always the list of both.
    static bool IsScanner(const TVFString<char>& deviceId, bool network);
    static bool IsFax(const TVFString<char>& deviceId);
    static bool IsFax1(const TVFString<char>& deviceId);
    static bool IsFax2(const TVFString<char>& deviceId);
    static bool IsFax3(const TVFString<char>& deviceId);
    // The device belongs to at least one of the classes in `what`; 0x01 (any printer) holds
    // for every id, the empty one included.
    static bool IsWhatDiscover(const TVFString<char>& deviceId, SWhatDiscover what, bool network);
};

} // namespace DiscoverySDK
} // namespace VelmoraFramework
