#include "framework/Cmn/NetSDK/SIPAddressRange.h"

namespace VelmoraFramework {
namespace NetSDK {

SIPAddress GetNextIPAddress(SIPAddress const& address)
{
    if (address.family() == SNet::IPv4) {
        unsigned int value = 0;
        address.toIPv4(value);
        return SIPAddress(value + 1u);
    }
    unsigned long long low = 0;
    unsigned long long high = 0;
    address.getIPv6(low, high);
    ++low;
    if (low == 0) {
        ++high;
    }
    return SIPAddress(low, high, address.scopeId());
}

SIPAddress GetPrevIPAddress(SIPAddress const& address)
{
    if (address.family() == SNet::IPv4) {
        unsigned int value = 0;
        address.toIPv4(value);
        return SIPAddress(value - 1u);
    }
    unsigned long long low = 0;
    unsigned long long high = 0;
    address.getIPv6(low, high);
    if (low == 0) {
        --high;
    }
    --low;
    return SIPAddress(low, high, address.scopeId());
}

SIPAddressRange::SIPAddressRange() : m_first(SNet::IPv4), m_last(SNet::IPv4), m_valid(false) {}

SIPAddressRange::SIPAddressRange(SIPAddress const& first, SIPAddress const& last)
    : m_first(first), m_last(last),
      m_valid(first.family() == last.family() && !(last < first) && first.scopeId() == last.scopeId())
{
}

} // namespace NetSDK
} // namespace VelmoraFramework
