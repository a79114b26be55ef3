// The host's tests of the running OS version.
#pragma once

#include <optional>
#include <string_view>

namespace tamsin {

// The integer value of the second "."-separated part of `version` (leading
// blanks, a sign and the leading digits, as a number reader takes them; 0
// without digits); none when the text has fewer than two parts.
std::optional<long> SecondVersionPart(std::string_view version);

// True when the running OS's version has a second part greater than 6
// ("10.7" and later; "10.6.8" and "10" answer false).
bool RunningGreaterThanSnowLeopard();

} // namespace tamsin
