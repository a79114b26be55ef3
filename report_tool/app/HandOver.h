// The files the installer hands to the report tool under /tmp, and their
// readers. The installer host and its plug-ins write them; the report tool
// only reads them.
//
// "/tmp/ZEAUserSettings.plist": one dictionary of strings (an XML property
// list, mode 0600), rewritten whole by every writer (read, change, write)
// through the atomic writer; a missing file means no settings. Keys:
//   AgreementCheck        "0" or "1"
//   AppVersion            the installer's version
//   Debug                 "debug_on" or "debug_off"
//   SALE_MODEL            the printer's sale model
//   CustomerID            the customer identifier from the maker's service
//   ZEAWithoutConnection  "yes"
//   and, merged from plug-in answers, each offered component's version under
//   its type text ("Print Driver", "Scan Driver", "Pellucid", ...).
// The report tool reads AppVersion, CustomerID, SALE_MODEL, "Print Driver",
// "Scan Driver" and "Pellucid".
//
// "/tmp/ZEAOLVInfo.plist": one dictionary (an XML property list, mode 0600,
// written once through the atomic writer):
//   OLVInfo       a dictionary of strings copied unchanged from the printer's
//                 identity: MDL, MFG, SerialNo, CODE, SALE_MODEL,
//                 ConnectionType ("USB", "Net", ...) and IP (the printer's
//                 address text)
//   SoftwareList  an array of the chosen components' type texts ("Print
//                 Driver", "Scan Driver", "Orvanta", "PC fax Utility",
//                 "Pellucid", "Scrivane"), in row order
//
// Both are read through the hand-over reader of platform/files: a file that is
// not a regular file of ours (or root's), or that others may write, counts as
// missing. Then through the property-list value tree, XML or binary. A file
// that does not parse, or whose root is not a dictionary, did not load. A
// value of another type than the one given above counts as missing; entries
// of SoftwareList that are not strings are skipped; a key or text longer than
// kMaxFieldBytes is dropped. Each of these is logged in one line naming the
// file (or the key) and why.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PList.h"

namespace Quillon::HandOver {

inline constexpr const char* kSettingsPath = "/tmp/ZEAUserSettings.plist";
inline constexpr const char* kOLVInfoPath = "/tmp/ZEAOLVInfo.plist";

// Settings keys.
inline constexpr const char* kAgreementCheck = "AgreementCheck";
inline constexpr const char* kAppVersion = "AppVersion";
inline constexpr const char* kDebug = "Debug";
inline constexpr const char* kSaleModel = "SALE_MODEL";
inline constexpr const char* kCustomerID = "CustomerID";
inline constexpr const char* kWithoutConnection = "ZEAWithoutConnection";
inline constexpr const char* kPrintDriver = "Print Driver";
inline constexpr const char* kScanDriver = "Scan Driver";
inline constexpr const char* kPellucid = "Pellucid";

// OLV file keys.
inline constexpr const char* kOLVInfo = "OLVInfo";
inline constexpr const char* kSoftwareList = "SoftwareList";
inline constexpr const char* kModel = "MDL";
inline constexpr const char* kMaker = "MFG";
inline constexpr const char* kSerialNo = "SerialNo";
inline constexpr const char* kCode = "CODE";
inline constexpr const char* kConnectionType = "ConnectionType";
inline constexpr const char* kIP = "IP";

// Text keys to texts; only string values are kept.
using Strings = std::map<std::string, std::string>;

// The longest text taken from outside (a hand-over value, a field of the
// printer's page); a longer one is dropped with a log line.
inline constexpr size_t kMaxFieldBytes = size_t(64) << 10;

// True when `text` is short enough; else logs "<what> longer than 65536
// bytes: dropped".
bool WithinFieldLimit(const std::string& what, const std::string& text);

// The settings: empty when the value is not a dictionary.
std::optional<Strings> SettingsFromValue(const vf::plist::Value& root);

// What the OLV file holds.
struct OLVHandOver {
    std::optional<Strings> info;           // OLVInfo; empty when missing or not a dictionary
    std::vector<std::string> softwareList; // SoftwareList's strings, in order
    bool hasSoftwareList = false;          // SoftwareList is an array
};

// The OLV file's content: empty when the value is not a dictionary.
std::optional<OLVHandOver> OLVFromValue(const vf::plist::Value& root);

// The files read from `path`: empty when the file is missing or not used,
// not a property list or not a dictionary. `found` (when given) tells whether
// a file that may be used was there, whatever it held.
std::optional<Strings> ReadSettings(const std::string& path = kSettingsPath, bool* found = nullptr);
std::optional<OLVHandOver> ReadOLV(const std::string& path = kOLVInfoPath, bool* found = nullptr);

// The string under `key`, if there is one.
const std::string* Find(const std::optional<Strings>& strings, const std::string& key);

} // namespace Quillon::HandOver
