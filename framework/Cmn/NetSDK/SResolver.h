#pragma once

#include <vector>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNet.h"
#include "framework/Cmn/NetSDK/SNetRes.h"

struct addrinfo;

namespace VelmoraFramework {
namespace NetSDK {

struct SHostEntry {
    SEndpoint endpoint;
    SNet::Protocol protocol = SNet::AnyProtocol;
};

struct SServiceEntry {
    unsigned short port = 0; // host order
    SNet::Family family = SNet::IPv4;
    SNet::Protocol protocol = SNet::AnyProtocol;
};

// Host and service names to endpoints and back, over the system resolver.
// Numeric texts need no lookup. List results are de-duplicated and sorted by
// endpoint (every IPv4 endpoint before every IPv6 one, lower addresses first).
// Every result is an SNetRes code. Every list operation empties its output
// first; the ...Single forms give the first entry (FAILURE for an empty list)
// and leave their output untouched on any failure.
class SResolver {
public:
    explicit SResolver(SNet::Family family);
    explicit SResolver(SNet::Protocol protocol);
    SResolver(SNet::Family family, SNet::Protocol protocol);

    int resolve(TVFString<char> const& host, TVFString<char> const& service, std::vector<SHostEntry>& out) const;
    int resolveSingle(TVFString<char> const& host, TVFString<char> const& service, SHostEntry& out) const;
    // Port 0.
    int resolveHost(TVFString<char> const& host, std::vector<SHostEntry>& out) const;
    int resolveHostSingle(TVFString<char> const& host, SHostEntry& out) const;
    // The ports a service stands for, per family.
    int resolveService(TVFString<char> const& service, std::vector<SServiceEntry>& out) const;
    int resolveServiceSingle(TVFString<char> const& service, SServiceEntry& out) const;

    // Reverse lookup; at least one of `host` and `service` must be given.
    // Without `fullName` the local domain part of a name is left out.
    static int Resolve(SEndpoint const& endpoint, bool fullName, TVFString<char>* host, TVFString<char>* service);
    static int Resolve(SIPAddress const& address, bool fullName, TVFString<char>& host);
    static int GetHostName(TVFString<char>& name);

    // getaddrinfo's EAI code to an SNetRes code.
    static int TranslateError(int eaiCode);

private:
    bool readNumericHost(TVFString<char> const& host, SIPAddress& address) const;
    int lookup(char const* host, char const* service, bool numericHost, addrinfo** list) const;
    // lookup, then the answers merged into `out` (endpoint to protocol); in
    // service mode only the family and port of each answer count.
    // ADDRESS_NOT_FOUND when no answer is left.
    template <typename Map>
    int query(char const* host, char const* service, bool numericHost, bool serviceMode, Map& out) const;
    // resolve and resolveHost (no service: port 0) after their argument checks.
    int resolveEndpoints(TVFString<char> const& host, TVFString<char> const* service,
                         std::vector<SHostEntry>& out) const;

    SNet::Family m_family;
    bool m_useFamily;
    SNet::Protocol m_protocol;
};

namespace Inner {
// The system resolver calls the lookups go through. Tests replace them to feed
// crafted answer lists; SetAddrInfoFunctions returns the set it replaced.
struct SAddrInfoFunctions {
    int (*getAddrInfo)(char const* host, char const* service, addrinfo const* hints, addrinfo** list);
    void (*freeAddrInfo)(addrinfo* list);
};
SAddrInfoFunctions SetAddrInfoFunctions(SAddrInfoFunctions const& functions);
} // namespace Inner

} // namespace NetSDK
} // namespace VelmoraFramework
