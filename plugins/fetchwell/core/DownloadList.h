// The download list as Fetchwell reads it: its rows, the four rules that keep
// the rows offered for this system, the `model` answer, the size text and the
// query addresses of the maker's download-list service.
//
// A row is the dictionary of one DRIVER or APPLICATION element (PrinterXML):
// TYPE, VERSION, SIZE, LOCATION, OSINFO... map to dictionaries with their text
// under "text"; OSINFO also carries the attributes "type" and "CDOperSystem".
// A value of the wrong shape (an array where one element is expected, a
// string where a dictionary is) reads as missing.
//
// Nothing throws; no Qt; no file is read or written here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"
#include "plugins/fetchwell/core/ChildElements.h"

namespace fetchwell {

using Rows = std::vector<vf::plist::Value>;

struct DownloadList {
    std::optional<std::string> saleModel; // DATA/SALE_MODEL text
    Rows rows;                            // DRIVERS/DRIVER rows, then APPLICATIONS/APPLICATION rows
};
// The list of a parsed document (root dictionary); a single DRIVER or
// APPLICATION is a one-row list.
DownloadList ReadDownloadList(const vf::plist::Value& root);

// The running system's version for the OS lists: the first two "."-parts of
// `productVersion` joined by "."; nothing with fewer than two parts.
std::optional<std::string> ShortOSVersion(std::string_view productVersion);
// ShortOSVersion of the system facts' OS version.
std::optional<std::string> RunningOSVersion();

// What the rules report while they run (each may be empty).
struct FilterHooks {
    std::function<void(const Rows& kept)> macRowKept; // after each row the Mac rule keeps
    std::function<void()> sameType;                   // for each pair of rows of one type
    std::function<void(const Rows& rows)> beforeDuplicates;
    std::function<void(const Rows& rows)> afterDuplicates;
};

// The rows offered for this system, by four rules in order:
//  1. Mac rule: keep rows whose OSINFO "type" is "mac" in any case and whose
//     TYPE is one of the six component types.
//  2. Duplicates: over every pair (i before j) of one TYPE, marked or not,
//     the older row is marked (the earlier one when neither is newer); when
//     the newer row's OS list lacks the running OS and the older one's has it,
//     the newer is marked instead (never without a running OS version).
//     Apart from that, a "Pellucid" row marks every "Orvanta" row after it.
//     Marked rows go together at the end.
//  3. Old systems: rows whose OS list names 8.6 to 9.2, 10.1 or 10.2 go.
//  4. Excluded systems: rows whose OSINFO text is "NA" or whose
//     "CDOperSystem" is "300" or "913" go.
// OS lists are the OSINFO text split at "," and compared item by item exactly.
Rows FilterRows(const Rows& rows, const std::optional<std::string>& runningOS, const FilterHooks& hooks = {});

// Fetchwell's `model` answer. Without a parsed list: an empty dictionary.
// Otherwise SALE_MODEL (the list's, else `settingsSaleModel`, else OLVInfo's
// SALE_MODEL, else OLVInfo's CODE, else no entry), then for each row with
// TYPE and VERSION texts, TYPE -> VERSION (a later row of a type wins).
vf::plist::Value ModelAnswer(bool parsed, const std::optional<std::string>& listSaleModel, const Rows& rows,
                             const std::optional<std::string>& settingsSaleModel, const vf::plist::Value* olvInfo);

// The SIZE text read as a 64-bit count of bytes, shown as "%1.2f MB" (MiB,
// always with "." whatever the locale).
std::string SizeText(std::string_view sizeText);

// A query value escaped as UTF-8: A-Z a-z 0-9 - . _ ~ stay, every other byte
// becomes "%XX" (upper-case hex).
std::string EscapeQueryValue(std::string_view value);

// The most of a download-list answer that is taken: a longer answer counts as
// a failed query.
inline constexpr int64_t kDownloadListLimit = int64_t(16) << 20;

// The first query: `base` (one trailing "/" dropped) + "/TS/GetDownloadList.aspx?"
// + "CODE=" and OLVInfo's CODE when it has one, else "serial=" and its SerialNo
// (empty when missing).
std::string DownloadListAddress(std::string_view base, const vf::plist::Value* olvInfo);
// The retry: the same path followed by "&MDL=" and OLVInfo's MDL.
std::string RetryAddress(std::string_view base, const vf::plist::Value* olvInfo);

// A string entry of a dictionary (nothing for another type or a non-dictionary).
std::optional<std::string> StringEntry(const vf::plist::Value* dictionary, std::string_view key);

// A value written as Foundation describes collections (for console and trace
// lines): dictionaries as "{ key = value; }", arrays as "( a, b )", strings
// quoted when they hold anything but letters, digits and "_$./:-".
std::string Describe(const vf::plist::Value& value);

} // namespace fetchwell
