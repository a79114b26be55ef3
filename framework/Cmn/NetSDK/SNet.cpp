/*
 * Converts IPv4 and IPv6 addresses between text and network-order bytes, and IPv6 scope ids
 * between number and interface name. The narrow and wide overloads share one template parser per
 * family, which builds its result in local storage and writes the output as its last step. The
 * IPv6 parser calls the strict IPv4 parser for a dotted tail, and the IPv6 formatter calls the
 * IPv4 one likewise. Neither IPv6 routine handles a "%scope" suffix; callers split it off and use
 * the two scope functions, which need the parsed address to know whether a name is allowed.
 */
#include "framework/Cmn/NetSDK/SNet.h"

#include <net/if.h>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace NetSDK {

namespace {

// Character classes over both character widths, those of the current locale.
// Every narrow character goes to the C library as unsigned char; a wide one
// above 255 belongs to no class.
template <typename C>
bool InByteRange(C ch)
{
    if constexpr (sizeof(C) == 1) {
        return true;
    } else {
        return static_cast<unsigned long>(ch) <= 0xFF;
    }
}

template <typename C>
bool IsDigit(C ch)
{
    return InByteRange(ch) && std::isdigit(static_cast<unsigned char>(ch)) != 0;
}

template <typename C>
bool IsHexDigit(C ch)
{
    return InByteRange(ch) && std::isxdigit(static_cast<unsigned char>(ch)) != 0;
}

template <typename C>
bool IsLower(C ch)
{
    return InByteRange(ch) && std::islower(static_cast<unsigned char>(ch)) != 0;
}

template <typename C>
bool IsSpace(C ch)
{
    return InByteRange(ch) && std::isspace(static_cast<unsigned char>(ch)) != 0;
}

template <typename C>
unsigned HexValue(C ch)
{
    // The caller must have checked the character with IsHexDigit, since other characters would
    // give a meaningless value.
    if (IsDigit(ch)) {
        return static_cast<unsigned>(ch - '0');
    }
    return static_cast<unsigned>(ch - (IsLower(ch) ? 'a' : 'A') + 10);
}

// Reads up to four parts separated by dots, each with its own radix, then packs them by how many
// there were. The first character must be a digit, so leading white space is refused although
// trailing white space ends the text.
template <typename C>
bool ParseIPv4(bool strict, C const* text, in_addr& out)
{
    if (text == nullptr || !IsDigit(*text)) {
        return false;
    }

    std::uint32_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    C const* p = text;
    for (;;) {
        unsigned radix = 10;
        if (*p == '0') {
            if (p[1] == 'x' || p[1] == 'X') {
                radix = 16;
                p += 2;
            } else if (IsDigit(p[1]) && p[1] != '9') {
                // Skipping the leading 0 leaves p on the first octal digit, so lenient "010" reads
                // as 8. A lone "0" never gets here and stays decimal, which strict mode needs.
                radix = 8;
                p += 1;
            }
        }
        if (strict && radix != 10) {
            return false;
        }

        // Accumulate without wrapping: a part beyond 32 bits is refused.
        std::uint64_t value = 0;
        for (;; ++p) {
            C const ch = *p;
            unsigned digit;
            if (radix == 16 && IsHexDigit(ch)) {
                digit = HexValue(ch);
            } else if (IsDigit(ch) && (radix != 8 || ch < '8')) {
                digit = static_cast<unsigned>(ch - '0');
            } else {
                break;
            }
            // The previous value fits in 32 bits, so multiplying by at most 16 and adding a digit
            // cannot overflow the 64-bit variable before the check below.
            value = value * radix + digit;
            if (value > 0xFFFFFFFFull) {
                return false;
            }
        }

        if (*p == '.') {
            if (count == 3) {
                return false; // a fifth part
            }
            parts[count++] = static_cast<std::uint32_t>(value);
            ++p;
            if (!IsDigit(*p)) {
                return false;
            }
            continue;
        }
        if (*p != 0 && !IsSpace(*p)) {
            return false;
        }
        parts[count++] = static_cast<std::uint32_t>(value);
        break;
    }

    if (strict && count != 4) {
        return false;
    }
    std::uint32_t result = 0;
    switch (count) {
    case 1: result = parts[0]; break;
    case 2:
        // The last part fills the three remaining bytes: "1.2" gives 0x01000002, that is 1.0.0.2.
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) {
            return false;
        }
        result = (parts[0] << 24) | parts[1];
        break;
    case 3:
        // Here the last part covers two bytes, so "1.2.258" becomes 1.2.1.2.
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) {
            return false;
        }
        result = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int i = 0; i < 4; ++i) {
            if (parts[i] > 0xFF) {
                return false;
            }
            result = (result << 8) | parts[i];
        }
        break;
    }
    out.s_addr = htonl(result);
    return true;
}

// Writes each finished group to work through tp and remembers in colonp where "::" stood. The gap
// can be sized only after the whole text is read, so the groups behind it are moved to the end
// afterwards.
template <typename C>
bool ParseIPv6(C const* text, in6_addr& out)
{
    if (text == nullptr) {
        return false;
    }
    unsigned char work[16];
    std::memset(work, 0, sizeof(work));
    unsigned char* tp = work;
    unsigned char* const endp = work + sizeof(work);
    unsigned char* colonp = nullptr;

    C const* src = text;
    if (*src == ':') {
        // Only a double colon may open the text. src stays on the second colon, so the loop meets
        // a colon without digits and records the gap.
        if (*++src != ':') {
            return false;
        }
    }
    C const* groupStart = src;
    bool sawDigit = false;
    unsigned value = 0;
    C ch;
    while ((ch = *src++) != 0) {
        if (IsHexDigit(ch)) {
            value = (value << 4) | HexValue(ch);
            // The limit is on the value, not on the number of digits, so extra leading zeros pass.
            // Checking after each digit also keeps the next shift from overflowing.
            if (value > 0xFFFF) {
                return false;
            }
            sawDigit = true;
            continue;
        }
        if (ch == ':') {
            // Kept because the first part of a dotted tail has already been consumed as hex digits
            // when its dot appears; ParseIPv4 must reread it from here.
            groupStart = src;
            if (!sawDigit) {
                // A colon with no digits before it is the second one of "::". A second gap would
                // make the group positions ambiguous, so it is refused.
                if (colonp != nullptr) {
                    return false;
                }
                colonp = tp;
                continue;
            }
            // A single colon may not end the text. "1::" passes, because at its first colon the
            // next character is another colon, not the terminator.
            if (*src == 0) {
                return false;
            }
            if (tp + 2 > endp) {
                return false;
            }
            *tp++ = static_cast<unsigned char>((value >> 8) & 0xFF);
            *tp++ = static_cast<unsigned char>(value & 0xFF);
            sawDigit = false;
            value = 0;
            continue;
        }
        if (ch == '.' && tp + 4 <= endp) {
            in_addr v4;
            if (ParseIPv4(true, groupStart, v4)) {
                std::memcpy(tp, &v4, 4);
                tp += 4;
                // The tail's first digits were also gathered into value as hex; clearing the flag
                // stops them being stored again after the loop.
                sawDigit = false;
                break;
            }
        }
        return false;
    }
    if (sawDigit) {
        if (tp + 2 > endp) {
            return false;
        }
        *tp++ = static_cast<unsigned char>((value >> 8) & 0xFF);
        *tp++ = static_cast<unsigned char>(value & 0xFF);
    }
    if (colonp != nullptr) {
        // With all 16 bytes filled there is nothing left for "::" to stand for.
        if (tp == endp) {
            return false;
        }
        // For "1::2", colonp is at byte 2 and tp at byte 4, so two bytes move to 14 and 15, and
        // bytes 2 to 13 are cleared. The ranges may overlap for longer tails, hence memmove.
        const long moved = tp - colonp;
        std::memmove(endp - moved, colonp, static_cast<size_t>(moved));
        std::memset(colonp, 0, static_cast<size_t>(endp - moved - colonp));
        tp = endp;
    }
    if (tp != endp) {
        return false;
    }
    std::memcpy(&out, work, sizeof(work));
    return true;
}

} // namespace

int SNet::inet_ntop4(in_addr const& address, char* out)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    VFStringRoutines::Sprintf(out, "%u.%u.%u.%u", static_cast<unsigned>(b[0]), static_cast<unsigned>(b[1]),
                              static_cast<unsigned>(b[2]), static_cast<unsigned>(b[3]));
    return 15;
}

int SNet::inet_ntop6(in6_addr const& address, char* out)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    unsigned words[8];
    for (int i = 0; i < 8; ++i) {
        words[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
    }

    // The longest run of zero groups; the first of equal runs wins.
    int bestBase = -1;
    int bestLen = 0;
    int curBase = -1;
    int curLen = 0;
    for (int i = 0; i < 8; ++i) {
        if (words[i] == 0) {
            if (curBase == -1) {
                curBase = i;
                curLen = 1;
            } else {
                ++curLen;
            }
        } else if (curBase != -1) {
            if (curLen > bestLen) {
                bestBase = curBase;
                bestLen = curLen;
            }
            curBase = -1;
        }
    }
    // The loop closes a run only at a non-zero group, so a run reaching the last group is closed
    // here.
    if (curBase != -1 && curLen > bestLen) {
        bestBase = curBase;
        bestLen = curLen;
    }
    // A single zero group is printed as "0" rather than shortened to "::".
    if (bestLen < 2) {
        bestBase = -1;
    }

    char* tp = out;
    for (int i = 0; i < 8; ++i) {
        if (bestBase != -1 && i >= bestBase && i < bestBase + bestLen) {
            // The run writes one colon, and the group after it adds its own separator, which
            // together make "::".
            if (i == bestBase) {
                *tp++ = ':';
            }
            continue;
        }
        if (i != 0) {
            *tp++ = ':';
        }
        // A dotted tail is used when the first six groups are zero, or the first five are zero and
        // the sixth is ffff. The run of "::1" is seven groups long, so it stays in hex form.
        if (i == 6 && bestBase == 0 && (bestLen == 6 || (bestLen == 5 && words[5] == 0xFFFF))) {
            in_addr tail;
            std::memcpy(&tail, b + 12, 4);
            inet_ntop4(tail, tp);
            // inet_ntop4 returns a fixed 15, so the real length has to be measured.
            tp += std::strlen(tp);
            break;
        }
        tp += VFStringRoutines::Sprintf(tp, "%x", words[i]);
    }
    // No group follows a run that ends the address, so the second colon of "::" is added here.
    if (bestBase != -1 && bestBase + bestLen == 8) {
        *tp++ = ':';
    }
    *tp = 0;
    return 45;
}

bool SNet::inet_pton4(bool strict, char const* text, in_addr& out)
{
    return ParseIPv4(strict, text, out);
}

bool SNet::inet_pton4(bool strict, wchar_t const* text, in_addr& out)
{
    return ParseIPv4(strict, text, out);
}

bool SNet::inet_pton6(char const* text, in6_addr& out)
{
    return ParseIPv6(text, out);
}

bool SNet::inet_pton6(wchar_t const* text, in6_addr& out)
{
    return ParseIPv6(text, out);
}

namespace {
bool IsLinkLocal(in6_addr const& address)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    // Only the top two bits of the second byte are tested, so the first group may run from fe80 to
    // febf.
    return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
}
} // namespace

void AppendScopeId(in6_addr const& address, TVFString<char>& text, unsigned int scopeId)
{
    char suffix[32];
    char name[IF_NAMESIZE];
    if (IsLinkLocal(address) && if_indextoname(scopeId, name) != nullptr) {
        name[IF_NAMESIZE - 1] = 0;
        VFStringRoutines::Snprintf(suffix, sizeof(suffix), "%%%ts", name);
    } else {
        VFStringRoutines::Snprintf(suffix, sizeof(suffix), "%%%u", scopeId);
    }
    text.append(suffix);
}

unsigned int ExtractScopeId(in6_addr const& address, char const* text, unsigned long length)
{
    if (text == nullptr || length == 0) {
        return 0;
    }
    // A text of IF_NAMESIZE bytes or more is no interface name.
    if (IsLinkLocal(address) && length < IF_NAMESIZE) {
        // The text is counted, not terminated, while if_nametoindex needs a C string. The length
        // check above leaves room for the terminator.
        char name[IF_NAMESIZE];
        std::memcpy(name, text, length);
        name[length] = 0;
        const unsigned index = if_nametoindex(name);
        // Index 0 means no such interface, so a suffix such as "2" falls through and is read as a
        // number.
        if (index != 0) {
            return index;
        }
    }
    return VFStringRoutines::StrToUInt32(text, length, 10);
}

} // namespace NetSDK
} // namespace VelmoraFramework
