/*
 * Moves an address one step up or down by doing the arithmetic on its host-order value, and checks
 * once, in the range constructor, whether two ends form a usable range.
 */
#include "framework/Cmn/NetSDK/SIPAddressRange.h"

namespace VelmoraFramework {
namespace NetSDK {

namespace {
// One step up or down, wrapping at the ends of the family's address space.
SIPAddress StepAddress(SIPAddress const& address, bool up)
{
    if (address.family() == SNet::IPv4) {
        unsigned int value = 0;
        address.toIPv4(value);
        return SIPAddress(up ? value + 1u : value - 1u);
    }
    unsigned long long low = 0;
    unsigned long long high = 0;
    address.getIPv6(low, high);
    if (up) {
        // A low half that reaches 0 has wrapped, so the carry goes into the high half.
        if (++low == 0) {
            ++high;
        }
    } else if (low-- == 0) {
        // The condition tests low before its decrement, so the borrow happens just when low was 0.
        --high;
    }
    return SIPAddress(low, high, address.scopeId());
}
} // namespace

SIPAddress GetNextIPAddress(SIPAddress const& address)
{
    return StepAddress(address, true);
}

SIPAddress GetPrevIPAddress(SIPAddress const& address)
{
    return StepAddress(address, false);
}

SIPAddressRange::SIPAddressRange() : m_first(SNet::IPv4), m_last(SNet::IPv4), m_valid(false) {}

SIPAddressRange::SIPAddressRange(SIPAddress const& first, SIPAddress const& last)
    : m_first(first), m_last(last),
      m_valid(first.family() == last.family() && !(last < first) && first.scopeId() == last.scopeId())
{}

} // namespace NetSDK
} // namespace VelmoraFramework
