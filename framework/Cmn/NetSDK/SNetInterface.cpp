#include "framework/Cmn/NetSDK/SNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>

#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace NetSDK {

namespace {

Inner::SIfAddrsFunctions g_ifAddrs = {&::getifaddrs, &::freeifaddrs};

int ReadInterfaces(bool wantIPv4, bool wantIPv6, std::vector<SNetInterface>& out)
{
    out.clear();
    ifaddrs* list = nullptr;
    if (g_ifAddrs.getIfAddrs(&list) != 0) {
        return SNetRes::FAILURE;
    }

    std::vector<SNetInterface> v6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET && wantIPv4) {
            SEndpoint address;
            SEndpoint netmask;
            if (SEndpoint::FromRaw(entry->ifa_addr, sizeof(sockaddr_in), address) &&
                SEndpoint::FromRaw(entry->ifa_netmask, sizeof(sockaddr_in), netmask)) {
                SNetInterface record;
                record.address = address.address();
                record.netmask = netmask.address();
                record.index = 0;
                out.push_back(record);
            }
        } else if (family == AF_INET6 && wantIPv6) {
            SEndpoint address;
            SEndpoint netmask;
            if (SEndpoint::FromRaw(entry->ifa_addr, sizeof(sockaddr_in6), address) &&
                SEndpoint::FromRaw(entry->ifa_netmask, sizeof(sockaddr_in6), netmask)) {
                SNetInterface record;
                record.address = address.address();
                record.netmask = netmask.address();
                record.index = ::if_nametoindex(entry->ifa_name);
                v6.push_back(record);
            }
        }
    }
    g_ifAddrs.freeIfAddrs(list);
    out.insert(out.end(), v6.begin(), v6.end());
    return SNetRes::SUCCESS;
}

} // namespace

namespace Inner {
SIfAddrsFunctions SetIfAddrsFunctions(SIfAddrsFunctions const& functions)
{
    const SIfAddrsFunctions previous = g_ifAddrs;
    g_ifAddrs = functions;
    return previous;
}
} // namespace Inner

int SNetInterface::GetLocalInterfaces(SNet::Family family, std::vector<SNetInterface>& out)
{
    const bool v4 = family == SNet::IPv4;
    return ReadInterfaces(v4, !v4, out);
}

int SNetInterface::GetLocalInterfaces(std::vector<SNetInterface>& out)
{
    return ReadInterfaces(true, true, out);
}

} // namespace NetSDK
} // namespace VelmoraFramework
