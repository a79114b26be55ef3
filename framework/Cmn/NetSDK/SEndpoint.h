#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNet.h"

namespace VelmoraFramework {
namespace NetSDK {

// An address with a port, held as a ready-made socket address: a sockaddr_in6
// for IPv6, or a sockaddr_in in the first 16 bytes for IPv4 (the remaining
// bytes zero). A plain value.
class SEndpoint {
public:
    // The IPv4 any-address with port 0.
    SEndpoint();
    // The any-address of the family with that port.
    SEndpoint(unsigned short port, SNet::Family family);
    SEndpoint(SIPAddress const& address, unsigned short port);
    explicit SEndpoint(sockaddr_in const& address);
    explicit SEndpoint(sockaddr_in6 const& address);

    // Length 16 with AF_INET or 28 with AF_INET6; anything else is refused and
    // `out` is untouched.
    static bool FromRaw(sockaddr const* address, unsigned int length, SEndpoint& out);

    // IPv6 exactly when the stored family is AF_INET6.
    SNet::Family family() const { return m_storage.v6.sin6_family == AF_INET6 ? SNet::IPv6 : SNet::IPv4; }
    int af() const { return m_storage.v6.sin6_family; }
    sockaddr const* raw() const { return &m_storage.sa; }
    // 28 for IPv6, 16 for IPv4: what bind, connect and sendto are given.
    unsigned int rawLength() const
    {
        return family() == SNet::IPv6 ? static_cast<unsigned int>(sizeof(sockaddr_in6))
                                      : static_cast<unsigned int>(sizeof(sockaddr_in));
    }
    // Host order.
    unsigned short port() const;
    SIPAddress address() const;
    void swap(SEndpoint& other);

    // "a.b.c.d[:port]" or "[v6%scope][:port]"; port 0 adds nothing.
    TVFString<char> toString() const;

    // Address first, then port; IPv6 flow information takes no part.
    bool operator<(SEndpoint const& other) const;
    bool operator==(SEndpoint const& other) const;
    bool operator!=(SEndpoint const& other) const { return !(*this == other); }
    bool operator>=(SEndpoint const& other) const { return !(*this < other); }
    bool operator>(SEndpoint const& other) const { return other < *this; }
    bool operator<=(SEndpoint const& other) const { return !(other < *this); }

private:
    union Storage {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } m_storage;
};

static_assert(sizeof(sockaddr_in6) == 28, "socket address layout");
static_assert(sizeof(sockaddr_in) == 16, "socket address layout");

} // namespace NetSDK
} // namespace VelmoraFramework
