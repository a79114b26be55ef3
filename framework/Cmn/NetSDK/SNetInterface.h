#pragma once

#include <vector>

#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNet.h"

struct ifaddrs;

namespace VelmoraFramework {
namespace NetSDK {

// One address carried by a local network interface.
struct SNetInterface {
    // The interface address; an IPv6 one carries the scope id the system gives.
    SIPAddress address;
    // Its netmask, same family.
    SIPAddress netmask;
    // IPv6 records: if_nametoindex of the interface name (0 when unknown).
    // Always 0 for IPv4 records.
    unsigned int index = 0;

    // The addresses of interfaces that are up, of one family (IPv4, or IPv6
    // for any other value). SUCCESS, or FAILURE when the system's list cannot
    // be read (the vector is then empty).
    static int GetLocalInterfaces(SNet::Family family, std::vector<SNetInterface>& out);
    // Both families: every IPv4 record first, then the IPv6 ones, each in the
    // system's order.
    static int GetLocalInterfaces(std::vector<SNetInterface>& out);
};

namespace Inner {
// The system calls the interface list is read through. Tests replace them to
// feed crafted lists; SetIfAddrsFunctions returns the set it replaced.
struct SIfAddrsFunctions {
    int (*getIfAddrs)(ifaddrs** list);
    void (*freeIfAddrs)(ifaddrs* list);
};
SIfAddrsFunctions SetIfAddrsFunctions(SIfAddrsFunctions const& functions);
} // namespace Inner

} // namespace NetSDK
} // namespace VelmoraFramework
