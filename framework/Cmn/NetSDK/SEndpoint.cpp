/*
 * Builds socket addresses from a port, an IP address or a raw sockaddr, and reads them back for
 * printing and comparing. All of it works on the union m_storage, where the stored family field
 * decides which layout is read. Comparisons go through address() and port() instead of the raw
 * bytes, so fields outside those two have no effect.
 */
#include "framework/Cmn/NetSDK/SEndpoint.h"

#include <arpa/inet.h>
#include <cstring>
#include <utility>

#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace NetSDK {

SEndpoint::SEndpoint()
{
    // Clearing the whole union, not just the IPv4 part, keeps the bytes past the first 16 zero;
    // the zero address is the any-address.
    std::memset(&m_storage, 0, sizeof(m_storage));
    m_storage.v4.sin_family = AF_INET;
}

SEndpoint::SEndpoint(unsigned short port, SNet::Family family)
{
    std::memset(&m_storage, 0, sizeof(m_storage));
    if (family == SNet::IPv4) {
        m_storage.v4.sin_family = AF_INET;
        m_storage.v4.sin_port = htons(port);
    } else {
        m_storage.v6.sin6_family = AF_INET6;
        m_storage.v6.sin6_port = htons(port);
    }
}

SEndpoint::SEndpoint(SIPAddress const& address, unsigned short port)
{
    std::memset(&m_storage, 0, sizeof(m_storage));
    if (address.family() == SNet::IPv4) {
        m_storage.v4.sin_family = AF_INET;
        m_storage.v4.sin_port = htons(port);
        // The address bytes are copied as they stand; only the port goes through htons.
        std::memcpy(&m_storage.v4.sin_addr, address.raw(), 4);
    } else {
        m_storage.v6.sin6_family = AF_INET6;
        m_storage.v6.sin6_port = htons(port);
        m_storage.v6.sin6_flowinfo = 0;
        std::memcpy(&m_storage.v6.sin6_addr, address.raw(), 16);
        m_storage.v6.sin6_scope_id = address.scopeId();
    }
}

SEndpoint::SEndpoint(sockaddr_in const& address)
{
    std::memset(&m_storage, 0, sizeof(m_storage));
    std::memcpy(&m_storage.v4, &address, sizeof(sockaddr_in));
}

SEndpoint::SEndpoint(sockaddr_in6 const& address)
{
    // No clearing is needed first: sockaddr_in6 is the largest member, so the copy covers the
    // union.
    std::memcpy(&m_storage.v6, &address, sizeof(sockaddr_in6));
}

bool SEndpoint::FromRaw(sockaddr const* address, unsigned int length, SEndpoint& out)
{
    if (address == nullptr) {
        return false;
    }
    // Length and family must agree, so 16 bytes marked AF_INET6 are refused. The length is tested
    // first, so the family is not read from a buffer too short to hold it.
    if (length == sizeof(sockaddr_in) && address->sa_family == AF_INET) {
        std::memset(&out.m_storage, 0, sizeof(out.m_storage));
        std::memcpy(&out.m_storage.v4, address, sizeof(sockaddr_in));
        return true;
    }
    if (length == sizeof(sockaddr_in6) && address->sa_family == AF_INET6) {
        std::memcpy(&out.m_storage.v6, address, sizeof(sockaddr_in6));
        return true;
    }
    return false;
}

unsigned short SEndpoint::port() const
{
    // The port sits at the same offset in both layouts.
    return ntohs(m_storage.v4.sin_port);
}

SIPAddress SEndpoint::address() const
{
    if (family() == SNet::IPv6) {
        return SIPAddress(m_storage.v6.sin6_addr, m_storage.v6.sin6_scope_id);
    }
    return SIPAddress(m_storage.v4.sin_addr);
}

void SEndpoint::swap(SEndpoint& other)
{
    std::swap(m_storage, other.m_storage);
}

TVFString<char> SEndpoint::toString() const
{
    TVFString<char> text;
    const bool v6 = family() == SNet::IPv6;
    if (v6) {
        // The brackets keep the colons of the address apart from the one before the port, as in
        // "[::1]:80".
        text.append("[");
    }
    text.append(address().toString(true));
    if (v6) {
        text.append("]");
    }
    const unsigned short p = port();
    if (p != 0) {
        // The longest suffix, ":65535", takes 7 bytes with its terminator.
        char suffix[16];
        VFStringRoutines::Snprintf(suffix, sizeof(suffix), ":%d", static_cast<int>(p));
        text.append(suffix);
    }
    return text;
}

bool SEndpoint::operator<(SEndpoint const& other) const
{
    const SIPAddress a = address();
    const SIPAddress b = other.address();
    if (a < b) {
        return true;
    }
    if (b < a) {
        return false;
    }
    return port() < other.port();
}

bool SEndpoint::operator==(SEndpoint const& other) const
{
    return address() == other.address() && port() == other.port();
}

} // namespace NetSDK
} // namespace VelmoraFramework
