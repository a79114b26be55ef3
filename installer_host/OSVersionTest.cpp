/*
 * Reads the second dot-separated number out of a version text and tests whether the running OS's
 * one is above 6.
 */
#include "installer_host/OSVersionTest.h"

#include <cctype>
#include <climits>

#include "platform/system/SystemFacts.h"

namespace tamsin {

std::optional<long> SecondVersionPart(std::string_view version)
{
    const size_t dot = version.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view part = version.substr(dot + 1);
    part = part.substr(0, part.find('.'));
    size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < part.size() && (part[i] == '-' || part[i] == '+')) {
        negative = part[i] == '-';
        ++i;
    }
    long value = 0;
    while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) {
        const int digit = part[i] - '0';
        // The limit is tested before multiplying, so a long run of digits sticks at LONG_MAX
        // instead of overflowing; for "10.15" the value goes to 1, then 1 * 10 + 5 = 15.
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        ++i;
    }
    return negative ? -value : value;
}

bool RunningGreaterThanSnowLeopard()
{
    const std::optional<long> minor = SecondVersionPart(vf::system::OSVersion());
    return minor && *minor > 6;
}

} // namespace tamsin
