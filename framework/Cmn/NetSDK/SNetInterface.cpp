/*
 * Turns the system's linked list of interface addresses into SNetInterface records. Both public
 * lookups go through ReadInterfaces and differ only in the families they ask for. The list is read
 * and freed through one replaceable pair of function pointers, which is plain process-wide state
 * with no locking.
 */
#include "framework/Cmn/NetSDK/SNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <utility>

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

    // IPv6 records wait here so that they can follow the IPv4 ones even when the system mixes the
    // families.
    std::vector<SNetInterface> v6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The system may list an interface without an address, so the pointers are tested before
        // sa_family is read.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        const bool isIPv4 = family == AF_INET;
        if (isIPv4 ? !wantIPv4 : (family != AF_INET6 || !wantIPv6)) {
            continue;
        }
        const unsigned int length = isIPv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        SEndpoint address;
        SEndpoint netmask;
        if (SEndpoint::FromRaw(entry->ifa_addr, length, address) &&
            SEndpoint::FromRaw(entry->ifa_netmask, length, netmask)) {
            SNetInterface record;
            record.address = address.address();
            record.netmask = netmask.address();
            record.index = isIPv4 ? 0 : ::if_nametoindex(entry->ifa_name);
            (isIPv4 ? out : v6).push_back(record);
        }
    }
    // The records hold copies, so nothing refers to the list once it is freed.
    g_ifAddrs.freeIfAddrs(list);
    out.insert(out.end(), v6.begin(), v6.end());
    return SNetRes::SUCCESS;
}

} // namespace

namespace Inner {
SIfAddrsFunctions SetIfAddrsFunctions(SIfAddrsFunctions const& functions)
{
    return std::exchange(g_ifAddrs, functions);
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
