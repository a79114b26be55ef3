#pragma once

#include <netinet/in.h>

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace NetSDK {

// Shared enumerations of the network layer and its own address text routines.
class SNet {
public:
    // Wherever a family chooses a socket family or an address length, any value
    // other than IPv4 is taken as IPv6.
    enum Family : int { IPv4 = 0, IPv6 = 1 };
    enum Protocol : int { AnyProtocol = 0, TCP = 1, UDP = 2 };

    // Dotted-decimal text with its terminator; `out` holds at least 16 bytes.
    // Returns 15, the longest text of the family (not the length written).
    static int inet_ntop4(in_addr const& address, char* out);
    // Compressed IPv6 text with its terminator; `out` holds at least 46 bytes.
    // Returns 45, the longest text of the family (not the length written).
    static int inet_ntop6(in6_addr const& address, char* out);

    // IPv4 text to network-order bytes. Strict: exactly four decimal parts of at
    // most 255. Lenient: one to four parts in decimal, octal ("0" prefix) or
    // hexadecimal ("0x" prefix), the last part filling the remaining bytes.
    // A part whose value exceeds 32 bits is refused. White space ends the text.
    // On refusal `out` is untouched.
    static bool inet_pton4(bool strict, char const* text, in_addr& out);
    static bool inet_pton4(bool strict, wchar_t const* text, in_addr& out);

    // IPv6 text (with an optional embedded strict IPv4 tail) to 16 bytes.
    // On refusal `out` is untouched.
    static bool inet_pton6(char const* text, in6_addr& out);
    static bool inet_pton6(wchar_t const* text, in6_addr& out);

private:
    SNet() = delete;
};

// Appends "%" and the scope: the interface name for a link-local address whose
// scope names a known interface, else the scope id in decimal. On an allocation
// failure `text` keeps its old content.
void AppendScopeId(in6_addr const& address, TVFString<char>& text, unsigned int scopeId);

// The scope id named by the `length` characters at `text`: for a link-local
// address an interface name (shorter than IF_NAMESIZE) that the system knows,
// else an unsigned decimal number; anything else gives 0.
unsigned int ExtractScopeId(in6_addr const& address, char const* text, unsigned long length);

} // namespace NetSDK
} // namespace VelmoraFramework
