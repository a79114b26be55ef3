#pragma once

#include <netinet/in.h>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/NetSDK/SNet.h"

namespace VelmoraFramework {
namespace NetSDK {

// An IPv4 or IPv6 address in network byte order, with an IPv6 scope id.
// A plain value: copied bit for bit, nothing to free.
class SIPAddress {
public:
    // The IPv4 unspecified address.
    SIPAddress();
    // The unspecified address of the family (any value but IPv4 means IPv6).
    explicit SIPAddress(SNet::Family family);
    explicit SIPAddress(in_addr const& address);
    // IPv4 from a host-order value.
    explicit SIPAddress(unsigned int hostOrder);
    SIPAddress(in6_addr const& address, unsigned int scopeId);
    // IPv6 from two host-order halves: `high` gives bytes 0-7, `low` bytes 8-15.
    SIPAddress(unsigned long long low, unsigned long long high, unsigned int scopeId);

    SNet::Family family() const { return m_family; }
    unsigned int scopeId() const { return m_scopeId; }
    // False (and no change) on an IPv4 address.
    bool setScopeId(unsigned int scopeId);

    const unsigned char* raw() const { return m_bytes; }
    unsigned int rawLength() const { return m_family == SNet::IPv4 ? 4u : 16u; }
    int af() const { return m_family == SNet::IPv4 ? AF_INET : AF_INET6; }

    // IPv6 only: the two host-order halves.
    bool getIPv6(unsigned long long& low, unsigned long long& high) const;
    // Host-order IPv4 value: any IPv4 address, or an IPv4-mapped or
    // IPv4-compatible IPv6 address (its last 4 bytes).
    bool toIPv4(unsigned int& hostOrder) const;
    bool toIPv4(SIPAddress& out) const;
    bool toIPv4Compatible(SIPAddress& out) const;
    bool toIPv4Mapped(SIPAddress& out) const;
    // Both IPv6: takes bytes 0-7 (the network prefix) from `other`.
    bool stickIPv6Address(SIPAddress const& other);
    void swap(SIPAddress& other);

    bool isUnspecified() const;
    bool isBroadcast() const;
    bool isLoopback() const;
    bool isLinkLocal() const;
    bool isSiteLocal() const;
    bool isMulticast() const;
    bool isUnicast() const;
    bool isIPv4Compatible() const;
    bool isIPv4Mapped() const;

    // Orders by length (IPv4 first), then bytes, then scope id.
    bool operator<(SIPAddress const& other) const;
    bool operator==(SIPAddress const& other) const;
    bool operator!=(SIPAddress const& other) const { return !(*this == other); }
    bool operator>=(SIPAddress const& other) const { return !(*this < other); }
    bool operator>(SIPAddress const& other) const { return other < *this; }
    bool operator<=(SIPAddress const& other) const { return !(other < *this); }

    // Dotted-decimal or compressed IPv6 text; with `withScope` and a non-zero
    // scope the "%" suffix follows.
    TVFString<char> toString(bool withScope = true) const;
    static TVFString<char> ToString(in6_addr const& address, unsigned int scopeId, bool withScope);

    // IPv6 text with an optional "%scope", optionally in square brackets.
    static bool FromString(TVFString<char> const& text, in6_addr& address, unsigned int& scopeId);
    // IPv4 (strict dotted quad) or IPv6 with scope, by family.
    static bool FromString(TVFString<char> const& text, SNet::Family family, SIPAddress& out);
    // Strict IPv4 first, then IPv6 with scope.
    static bool FromString(TVFString<char> const& text, SIPAddress& out);
    // FromString, else the lowest address the resolver gives for the host name.
    static bool FromStringWithResolve(TVFString<char> const& text, SIPAddress& out);

    // out = address OR NOT mask; both must be IPv4.
    static bool Broadcast(SIPAddress const& address, SIPAddress const& mask, SIPAddress& out);
    static SIPAddress Broadcast();
    static SIPAddress Loopback(SNet::Family family);
    static bool FromRaw(void const* data, unsigned int length, SIPAddress& out);
    static bool FromRaw(void const* data, unsigned int length, unsigned int scopeId, SIPAddress& out);

private:
    SNet::Family m_family;
    unsigned char m_bytes[16];
    unsigned int m_scopeId;
};

} // namespace NetSDK
} // namespace VelmoraFramework
