#pragma once

#include "framework/Cmn/NetSDK/SIPAddress.h"

namespace VelmoraFramework {
namespace NetSDK {

// The address after `address` (IPv4 over 32 bits, IPv6 over 128 bits with the
// scope kept); the top address wraps to the bottom one.
SIPAddress GetNextIPAddress(SIPAddress const& address);
// The address before `address`; the bottom address wraps to the top one.
SIPAddress GetPrevIPAddress(SIPAddress const& address);

// An inclusive range of addresses with forward and reverse iterators. Iteration
// does not depend on isValid(): callers check it first. Because end() and
// rend() wrap around, the full range of a family has begin() == end().
class SIPAddressRange {
public:
    class const_iterator {
    public:
        const_iterator() : m_current(SNet::IPv4), m_reverse(false) {}
        const_iterator(SIPAddress const& address, bool reverse) : m_current(address), m_reverse(reverse) {}

        const_iterator& operator++()
        {
            m_current = m_reverse ? GetPrevIPAddress(m_current) : GetNextIPAddress(m_current);
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        SIPAddress operator*() const { return m_current; }
        SIPAddress const* operator->() const { return &m_current; }

        // Only the current addresses are compared; the direction takes no part.
        bool operator==(const_iterator const& other) const { return m_current == other.m_current; }
        bool operator!=(const_iterator const& other) const { return m_current != other.m_current; }
        bool operator<(const_iterator const& other) const { return m_current < other.m_current; }
        bool operator<=(const_iterator const& other) const { return m_current <= other.m_current; }
        bool operator>(const_iterator const& other) const { return m_current > other.m_current; }
        bool operator>=(const_iterator const& other) const { return m_current >= other.m_current; }

    private:
        SIPAddress m_current;
        bool m_reverse;
    };

    SIPAddressRange();
    SIPAddressRange(SIPAddress const& first, SIPAddress const& last);

    SIPAddress const& first() const { return m_first; }
    SIPAddress const& last() const { return m_last; }
    // Same family, first not above last, same scope id.
    bool isValid() const { return m_valid; }

    const_iterator begin() const { return const_iterator(m_first, false); }
    const_iterator end() const { return const_iterator(GetNextIPAddress(m_last), false); }
    const_iterator rbegin() const { return const_iterator(m_last, true); }
    const_iterator rend() const { return const_iterator(GetPrevIPAddress(m_first), true); }

private:
    SIPAddress m_first;
    SIPAddress m_last;
    bool m_valid;
};

} // namespace NetSDK
} // namespace VelmoraFramework
