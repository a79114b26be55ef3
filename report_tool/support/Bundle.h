// The tool's bundle: "Info.plist" and the folder "Resources" beside the
// executable (the folder of realpath(/proc/self/exe)); tests choose another
// folder with SetDirectory().
//
// Localised strings come from the property list
// "Resources/<language>.lproj/Localizable.strings" for the user's language
// (LC_ALL, LC_MESSAGES, then LANG, without codeset and modifier: "de_DE" is
// looked up as "de_DE.lproj", then "de.lproj").
#pragma once

#include <optional>
#include <string>

#include "platform/plist/PList.h"

namespace Quillon::Bundle {

// The bundle folder; empty restores the executable's folder.
void SetDirectory(const std::string& directory);
std::string Directory();
std::string ResourcePath();

// The Info.plist dictionary (an empty dictionary when the file is missing or
// unreadable). Read once per folder.
vf::plist::Value InfoDictionary();

// The Info.plist value under `key`; empty when there is none.
std::optional<vf::plist::Value> InfoValue(const std::string& key);

// The user's localised string for `key`: a string value in the language's
// Localizable.strings; empty when there is none.
std::optional<std::string> LocalizedString(const std::string& key);

// A one-line description of a value tree, as the tool's log shows
// dictionaries: {key = value; ...}, arrays as (a, b), texts quoted when they
// hold anything but letters, digits, '.', '_' and '-'.
std::string Describe(const vf::plist::Value& value);

} // namespace Quillon::Bundle
