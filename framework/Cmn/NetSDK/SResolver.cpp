/*
 * Resolves host and service names to endpoints, and endpoints back to names. Forward calls first
 * try to read the text as numbers and answer without the system; otherwise lookup builds the
 * getaddrinfo hints and query filters and merges the answer into a map sorted by endpoint. The
 * list methods copy that map out, and the single forms take its first entry. Family and protocol,
 * fixed at construction, limit the forward calls only; the static reverse calls use getnameinfo
 * directly. Errors from both system calls pass through TranslateError.
 */
#include "framework/Cmn/NetSDK/SResolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>

#include <utility>

#include "framework/Cmn/Common/VFStringRoutines.h"
#include "framework/Cmn/NetSDK/SAutoHandle.h"
#include "framework/Cmn/NetSDK/SNetLog.h"

namespace VelmoraFramework {
namespace NetSDK {

namespace {

Inner::SAddrInfoFunctions g_addrInfo = {&::getaddrinfo, &::freeaddrinfo};

// The handle type below takes its release function as a template argument, which must be a
// compile-time constant. This wrapper fetches the replaceable pointer at run time instead.
void ReleaseAddrInfo(addrinfo* list)
{
    g_addrInfo.freeAddrInfo(list);
}

typedef SAutoHandle<SAutoHandleHelperTraits<addrinfo*, &ReleaseAddrInfo, nullptr>> AddrInfoHandle;
// Keyed by endpoint so that repeated answers for one endpoint meet in one entry, whose value is
// the protocol it serves.
typedef std::map<SEndpoint, SNet::Protocol> EndpointMap;

// A service text is numeric when it reads as a decimal from 1 to 65535.
bool ReadNumericService(TVFString<char> const& service, unsigned short& port)
{
    const unsigned int value = VFStringRoutines::StrToUInt32(service.c_str(), 0, 10);
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

// The ...Single forms: the first entry of a list lookup that gave `res`.
template <typename Entry>
int FirstEntry(int res, std::vector<Entry> const& list, Entry& out)
{
    // The output is written only on success, so a failed single lookup leaves the caller's entry
    // as it was.
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    if (list.empty()) {
        return SNetRes::FAILURE;
    }
    out = list.front();
    return SNetRes::SUCCESS;
}

} // namespace

namespace Inner {
SAddrInfoFunctions SetAddrInfoFunctions(SAddrInfoFunctions const& functions)
{
    return std::exchange(g_addrInfo, functions);
}
} // namespace Inner

SResolver::SResolver(SNet::Family family) : m_family(family), m_useFamily(true), m_protocol(SNet::AnyProtocol) {}

// The family given here is a mere placeholder: with m_useFamily false, the methods do not let it
// limit the result.
SResolver::SResolver(SNet::Protocol protocol) : m_family(SNet::IPv4), m_useFamily(false), m_protocol(protocol) {}

SResolver::SResolver(SNet::Family family, SNet::Protocol protocol)
    : m_family(family), m_useFamily(true), m_protocol(protocol)
{}

int SResolver::TranslateError(int eaiCode)
{
    switch (eaiCode) {
    case EAI_ADDRFAMILY:
    case EAI_NODATA:
    case EAI_NONAME:
    case EAI_SERVICE: return SNetRes::ADDRESS_NOT_FOUND;
    case EAI_FAMILY:
    case EAI_SOCKTYPE: return SNetRes::NOT_SUPPORTED;
    case EAI_BADFLAGS: return SNetRes::INVALID_ARGUMENT;
    // Temporary failures such as EAI_AGAIN also end here, so a caller cannot tell from FAILURE
    // that a retry might help.
    default: return SNetRes::FAILURE;
    }
}

bool SResolver::readNumericHost(TVFString<char> const& host, SIPAddress& address) const
{
    if (m_useFamily) {
        return SIPAddress::FromString(host, m_family, address);
    }
    return SIPAddress::FromString(host, address);
}

int SResolver::lookup(char const* host, char const* service, bool numericHost, addrinfo** list) const
{
    // Empty text counts as absent and is passed on as null, because getaddrinfo treats the two
    // differently.
    const bool noHost = host == nullptr || *host == 0;
    const bool noService = service == nullptr || *service == 0;
    if (noHost && noService) {
        VF_NET_LOG_ERROR("[ERROR] NET ResolveInternal: either host_name or service_name must be specified");
        return SNetRes::INVALID_ARGUMENT;
    }

    addrinfo hints = {};
    if (!noHost && numericHost) {
        // The caller has already read the host as an address, so no name lookup is wanted for it.
        hints.ai_flags = AI_NUMERICHOST;
    }
    hints.ai_family = m_useFamily ? (m_family == SNet::IPv4 ? AF_INET : AF_INET6) : AF_UNSPEC;
    // With AnyProtocol both hints stay 0, and the system may then list one address several times,
    // once per socket type. query merges those repeats.
    if (m_protocol == SNet::TCP) {
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
    } else if (m_protocol == SNet::UDP) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    }

    const int code = g_addrInfo.getAddrInfo(noHost ? nullptr : host, noService ? nullptr : service, &hints, list);
    if (code != 0) {
        VF_NET_LOG_ERROR("[ERROR] NET ResolveInternal: getaddrinfo error: %d", code);
        return TranslateError(code);
    }
    return SNetRes::SUCCESS;
}

// Runs one lookup and folds its entries into the map. In service mode the addresses are dropped
// and only port and family tell entries apart.
template <typename Map>
int SResolver::query(char const* host, char const* service, bool numericHost, bool serviceMode, Map& out) const
{
    AddrInfoHandle list;
    addrinfo* answer = nullptr;
    const int res = lookup(host, service, numericHost, &answer);
    // The handle takes the list before the result is tested, so no return below has to free it by
    // hand. After a refused argument the pointer is still null.
    list = answer;
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    for (addrinfo const* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen == 0) {
            continue;
        }
        SNet::Protocol protocol;
        switch (entry->ai_protocol) {
        case IPPROTO_TCP: protocol = SNet::TCP; break;
        case IPPROTO_UDP: protocol = SNet::UDP; break;
        case 0: protocol = SNet::AnyProtocol; break;
        // This continue belongs to the for loop, so an entry of another protocol is skipped
        // altogether.
        default: continue;
        }
        // An entry that names no protocol passes this filter and is recorded below under the
        // protocol asked for.
        if (m_protocol != SNet::AnyProtocol && protocol != SNet::AnyProtocol && protocol != m_protocol) {
            continue;
        }
        SEndpoint endpoint;
        if (!SEndpoint::FromRaw(entry->ai_addr, entry->ai_addrlen, endpoint)) {
            continue;
        }
        if (serviceMode) {
            // Without a host the system fills in addresses of its own choice, which say nothing
            // about the service. Rebuilding the endpoint from port and family gives one key per
            // pair.
            endpoint = SEndpoint(endpoint.port(), endpoint.family());
        }
        typename Map::iterator found = out.find(endpoint);
        if (found == out.end()) {
            out.insert(std::make_pair(endpoint, protocol != SNet::AnyProtocol ? protocol : m_protocol));
        } else if (m_protocol == SNet::AnyProtocol) {
            // If an endpoint comes first as TCP and then as UDP, its entry becomes AnyProtocol. It
            // stays so, because any later protocol either differs from AnyProtocol or equals it.
            if (protocol == SNet::AnyProtocol || protocol != found->second) {
                found->second = SNet::AnyProtocol;
            }
        }
    }
    // The lookup may succeed and still yield nothing, when each entry was filtered out above.
    return out.empty() ? SNetRes::ADDRESS_NOT_FOUND : SNetRes::SUCCESS;
}

// Shared by the host lookups with and without a service; a null service means port 0. It appends
// to the list, so callers clear it first.
int SResolver::resolveEndpoints(TVFString<char> const& host, TVFString<char> const* service,
                                std::vector<SHostEntry>& out) const
{
    SIPAddress address;
    const bool numericHost = readNumericHost(host, address);
    unsigned short port = 0;
    // Both parts must be numeric to skip the system call. An address with a named service still
    // needs the lookup for its port.
    if (numericHost && (service == nullptr || ReadNumericService(*service, port))) {
        out.push_back(SHostEntry{SEndpoint(address, port), m_protocol});
        return SNetRes::SUCCESS;
    }

    EndpointMap endpoints;
    const int res = query(host.c_str(), service != nullptr ? service->c_str() : nullptr, numericHost, false, endpoints);
    // The map gives the endpoints in sorted order, so the single forms return the lowest one, not
    // the one the system listed first. After a failure the map is empty and nothing is added.
    for (EndpointMap::const_iterator it = endpoints.begin(); it != endpoints.end(); ++it) {
        out.push_back(SHostEntry{it->first, it->second});
    }
    return res;
}

int SResolver::resolve(TVFString<char> const& host, TVFString<char> const& service, std::vector<SHostEntry>& out) const
{
    // Clearing comes before the argument check, so a refused call also leaves an empty list.
    out.clear();
    if (host.empty() || service.empty()) {
        return SNetRes::INVALID_ARGUMENT;
    }
    return resolveEndpoints(host, &service, out);
}

int SResolver::resolveSingle(TVFString<char> const& host, TVFString<char> const& service, SHostEntry& out) const
{
    std::vector<SHostEntry> list;
    // FirstEntry receives the list by reference, so it sees the filled list whatever order the
    // arguments are evaluated in.
    return FirstEntry(resolve(host, service, list), list, out);
}

int SResolver::resolveHost(TVFString<char> const& host, std::vector<SHostEntry>& out) const
{
    out.clear();
    if (host.empty()) {
        return SNetRes::INVALID_ARGUMENT;
    }
    return resolveEndpoints(host, nullptr, out);
}

int SResolver::resolveHostSingle(TVFString<char> const& host, SHostEntry& out) const
{
    std::vector<SHostEntry> list;
    return FirstEntry(resolveHost(host, list), list, out);
}

int SResolver::resolveService(TVFString<char> const& service, std::vector<SServiceEntry>& out) const
{
    out.clear();
    if (service.empty()) {
        return SNetRes::INVALID_ARGUMENT;
    }
    unsigned short port = 0;
    if (ReadNumericService(service, port)) {
        SServiceEntry entry;
        entry.port = port;
        entry.protocol = m_protocol;
        // Without a family limit both this test and the next one hold, so service "80" gives two
        // entries, IPv4 first.
        if (!m_useFamily || m_family == SNet::IPv4) {
            entry.family = SNet::IPv4;
            out.push_back(entry);
        }
        if (!m_useFamily || m_family != SNet::IPv4) {
            entry.family = SNet::IPv6;
            out.push_back(entry);
        }
        return SNetRes::SUCCESS;
    }

    EndpointMap endpoints;
    const int res = query(nullptr, service.c_str(), false, true, endpoints);
    for (EndpointMap::const_iterator it = endpoints.begin(); it != endpoints.end(); ++it) {
        SServiceEntry entry;
        entry.port = it->first.port();
        entry.family = it->first.family();
        entry.protocol = it->second;
        out.push_back(entry);
    }
    return res;
}

int SResolver::resolveServiceSingle(TVFString<char> const& service, SServiceEntry& out) const
{
    std::vector<SServiceEntry> list;
    return FirstEntry(resolveService(service, list), list, out);
}

int SResolver::Resolve(SEndpoint const& endpoint, bool fullName, TVFString<char>* host, TVFString<char>* service)
{
    if (host == nullptr && service == nullptr) {
        return SNetRes::INVALID_ARGUMENT;
    }
    char hostText[1025];
    char serviceText[32];
    hostText[0] = 0;
    serviceText[0] = 0;
    int flags = 0;
    // A part the caller does not want is requested in numeric form, which spares a name lookup
    // whose text would be dropped.
    if (host == nullptr) {
        flags |= NI_NUMERICHOST;
    }
    if (!fullName) {
        // Asks for the short host name, without its domain, for local hosts.
        flags |= NI_NOFQDN;
    }
    if (service == nullptr) {
        flags |= NI_NUMERICSERV;
    }
    // NI_NAMEREQD is not set, so a host without a name comes back as its numeric text with
    // SUCCESS.
    const int code = ::getnameinfo(endpoint.raw(), endpoint.rawLength(), hostText, sizeof(hostText), serviceText,
                                   sizeof(serviceText), flags);
    if (code != 0) {
        VF_NET_LOG_ERROR("[ERROR] NET SResolver::Resolve: getnameinfo error: %d", code);
        return TranslateError(code);
    }
    if (host != nullptr) {
        host->assign(hostText);
    }
    if (service != nullptr) {
        service->assign(serviceText);
    }
    return SNetRes::SUCCESS;
}

int SResolver::Resolve(SIPAddress const& address, bool fullName, TVFString<char>& host)
{
    // Port 0 is only a filler, since no service text is requested.
    return Resolve(SEndpoint(address, 0), fullName, &host, nullptr);
}

int SResolver::GetHostName(TVFString<char>& name)
{
    char text[1024];
    if (::gethostname(text, sizeof(text)) != 0) {
        return SNetRes::FAILURE;
    }
    // gethostname need not terminate a name that it had to cut short.
    text[sizeof(text) - 1] = 0;
    if (text[0] == 0) {
        name.clear();
    } else {
        name.assign(text);
    }
    return SNetRes::SUCCESS;
}

bool SIPAddress::FromStringWithResolve(TVFString<char> const& text, SIPAddress& out)
{
    if (FromString(text, out)) {
        return true;
    }
    // The argument's enum type selects the protocol constructor, so hosts of both families are
    // looked up.
    SResolver resolver(SNet::AnyProtocol);
    SHostEntry entry;
    if (resolver.resolveHostSingle(text, entry) != SNetRes::SUCCESS) {
        return false;
    }
    out = entry.endpoint.address();
    return true;
}

} // namespace NetSDK
} // namespace VelmoraFramework
