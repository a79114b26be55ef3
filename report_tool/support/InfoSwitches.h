// Switches the tool reads from its bundle's Info.plist.
#pragma once

#include <string>

#include "platform/plist/PList.h"

namespace Quillon::InfoSwitches {

// The vendor word: the second component of "CFBundleIdentifier" split at "."
// ("com.Velmora.Quillon" gives "Velmora"); empty when there is none.
std::string VendorWord();

// Whether "Debug" is the text "debug_on".
bool DebugOn();

// The boolean value of "DEBUG" (false when missing).
bool DEBUGOn();

// A value read as a boolean: a boolean as it is, a number when non-zero, a
// text when it starts, after blanks, an optional sign and zeros, with Y, y,
// T, t or a digit 1-9; anything else is false.
bool BoolValue(const vf::plist::Value& value);

} // namespace Quillon::InfoSwitches
