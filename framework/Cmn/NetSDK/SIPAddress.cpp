/*
 * Keeps an IPv4 or IPv6 address as bytes in network order, and converts, classifies, compares,
 * parses and prints it. m_family decides how m_bytes is read: IPv4 uses the first four bytes and
 * keeps a scope id of 0, IPv6 uses sixteen. Conversions that can fail return false and leave their
 * outputs untouched, which lets callers try one form after another.
 */
#include "framework/Cmn/NetSDK/SIPAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <utility>

namespace VelmoraFramework {
namespace NetSDK {

SIPAddress::SIPAddress() : m_family(SNet::IPv4), m_bytes{}, m_scopeId(0) {}

// Any value other than IPv4 is stored as IPv6, so the rest of the code has only two cases to
// handle.
SIPAddress::SIPAddress(SNet::Family family)
    : m_family(family == SNet::IPv4 ? SNet::IPv4 : SNet::IPv6), m_bytes{}, m_scopeId(0)
{}

SIPAddress::SIPAddress(in_addr const& address) : m_family(SNet::IPv4), m_bytes{}, m_scopeId(0)
{
    std::memcpy(m_bytes, &address, 4);
}

SIPAddress::SIPAddress(unsigned int hostOrder) : m_family(SNet::IPv4), m_bytes{}, m_scopeId(0)
{
    // 0x7F000001 is stored as 7F 00 00 01 whatever the byte order of the host.
    const unsigned int net = htonl(hostOrder);
    std::memcpy(m_bytes, &net, 4);
}

SIPAddress::SIPAddress(in6_addr const& address, unsigned int scopeId)
    : m_family(SNet::IPv6), m_bytes{}, m_scopeId(scopeId)
{
    std::memcpy(m_bytes, &address, 16);
}

SIPAddress::SIPAddress(unsigned long long low, unsigned long long high, unsigned int scopeId)
    : m_family(SNet::IPv6), m_bytes{}, m_scopeId(scopeId)
{
    // Fills both halves from their least significant byte backwards: `high` ends up in bytes 0 to
    // 7 and `low` in 8 to 15. With low 1 and high 0 only byte 15 is set, giving ::1.
    for (int i = 0; i < 8; ++i) {
        m_bytes[7 - i] = static_cast<unsigned char>(high >> (8 * i));
        m_bytes[15 - i] = static_cast<unsigned char>(low >> (8 * i));
    }
}

bool SIPAddress::setScopeId(unsigned int scopeId)
{
    // An IPv4 scope id must stay 0, because equality and ordering compare it for both families.
    if (m_family == SNet::IPv4) {
        return false;
    }
    m_scopeId = scopeId;
    return true;
}

bool SIPAddress::getIPv6(unsigned long long& low, unsigned long long& high) const
{
    if (m_family == SNet::IPv4) {
        return false;
    }
    unsigned long long h = 0;
    unsigned long long l = 0;
    // The reverse of the two-integer constructor: each round shifts the earlier bytes up and adds
    // the next one at the bottom.
    for (int i = 0; i < 8; ++i) {
        h = (h << 8) | m_bytes[i];
        l = (l << 8) | m_bytes[8 + i];
    }
    low = l;
    high = h;
    return true;
}

bool SIPAddress::toIPv4(unsigned int& hostOrder) const
{
    const unsigned char* b = m_bytes;
    if (m_family == SNet::IPv6) {
        if (!isIPv4Mapped() && !isIPv4Compatible()) {
            return false;
        }
        b = m_bytes + 12;
    }
    // The bytes are widened to unsigned before shifting, since a first byte of 128 or more moved
    // up by 24 would not fit in an int.
    hostOrder = (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
                (static_cast<unsigned int>(b[2]) << 8) | b[3];
    return true;
}

bool SIPAddress::toIPv4(SIPAddress& out) const
{
    unsigned int value;
    if (!toIPv4(value)) {
        return false;
    }
    out = SIPAddress(value);
    return true;
}

bool SIPAddress::toIPv4Compatible(SIPAddress& out) const
{
    if (m_family == SNet::IPv4) {
        SIPAddress result(SNet::IPv6);
        std::memcpy(result.m_bytes + 12, m_bytes, 4);
        out = result;
        return true;
    }
    if (!isIPv4Compatible()) {
        return false;
    }
    out = *this;
    return true;
}

bool SIPAddress::toIPv4Mapped(SIPAddress& out) const
{
    if (m_family == SNet::IPv4) {
        // The compatible form with the two marker bytes set.
        toIPv4Compatible(out);
        out.m_bytes[10] = 0xFF;
        out.m_bytes[11] = 0xFF;
        return true;
    }
    if (!isIPv4Mapped()) {
        return false;
    }
    out = *this;
    return true;
}

bool SIPAddress::stickIPv6Address(SIPAddress const& other)
{
    if (m_family == SNet::IPv4 || other.m_family == SNet::IPv4) {
        return false;
    }
    // Takes over the upper 64 bits only; the lower half and this object's scope id stay. fe80::5
    // given 2001:db8::9 becomes 2001:db8::5.
    std::memcpy(m_bytes, other.m_bytes, 8);
    return true;
}

void SIPAddress::swap(SIPAddress& other)
{
    std::swap(*this, other);
}

namespace {
bool AllZero(const unsigned char* b, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}
} // namespace

bool SIPAddress::isUnspecified() const
{
    return AllZero(m_bytes, rawLength());
}

bool SIPAddress::isBroadcast() const
{
    return m_family == SNet::IPv4 && m_bytes[0] == 0xFF && m_bytes[1] == 0xFF && m_bytes[2] == 0xFF &&
           m_bytes[3] == 0xFF;
}

bool SIPAddress::isLoopback() const
{
    if (m_family == SNet::IPv4) {
        return m_bytes[0] == 127;
    }
    return AllZero(m_bytes, 15) && m_bytes[15] == 1;
}

bool SIPAddress::isLinkLocal() const
{
    if (m_family == SNet::IPv4) {
        return m_bytes[0] == 169 && m_bytes[1] == 254;
    }
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    return m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0x80;
}

bool SIPAddress::isSiteLocal() const
{
    if (m_family == SNet::IPv4) {
        return m_bytes[0] == 10 || (m_bytes[0] == 172 && (m_bytes[1] & 0xF0) == 16) ||
               (m_bytes[0] == 192 && m_bytes[1] == 168);
    }
    return m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0xC0;
}

bool SIPAddress::isMulticast() const
{
    if (m_family == SNet::IPv4) {
        // First bytes 224 to 239.
        return (m_bytes[0] & 0xF0) == 0xE0;
    }
    return m_bytes[0] == 0xFF;
}

bool SIPAddress::isUnicast() const
{
    // Defined by exclusion, so loopback and link-local addresses count as unicast too.
    return !isUnspecified() && !isBroadcast() && !isMulticast();
}

bool SIPAddress::isIPv4Compatible() const
{
    if (m_family == SNet::IPv4) {
        return true;
    }
    if (!AllZero(m_bytes, 12)) {
        return false;
    }
    // :: and ::1 are not IPv4-compatible.
    return !(m_bytes[12] == 0 && m_bytes[13] == 0 && m_bytes[14] == 0 && (m_bytes[15] == 0 || m_bytes[15] == 1));
}

bool SIPAddress::isIPv4Mapped() const
{
    if (m_family == SNet::IPv4) {
        return true;
    }
    return AllZero(m_bytes, 10) && m_bytes[10] == 0xFF && m_bytes[11] == 0xFF;
}

bool SIPAddress::operator<(SIPAddress const& other) const
{
    const unsigned int len = rawLength();
    const unsigned int otherLen = other.rawLength();
    // Addresses of different length are ordered by length alone, so the memcmp below compares like
    // with like.
    if (len != otherLen) {
        return len < otherLen;
    }
    const int cmp = std::memcmp(m_bytes, other.m_bytes, len);
    if (cmp != 0) {
        return cmp < 0;
    }
    return m_scopeId < other.m_scopeId;
}

bool SIPAddress::operator==(SIPAddress const& other) const
{
    const unsigned int len = rawLength();
    return len == other.rawLength() && m_scopeId == other.m_scopeId && std::memcmp(m_bytes, other.m_bytes, len) == 0;
}

bool SIPAddress::Broadcast(SIPAddress const& address, SIPAddress const& mask, SIPAddress& out)
{
    if (address.m_family != SNet::IPv4 || mask.m_family != SNet::IPv4) {
        return false;
    }
    SIPAddress result(SNet::IPv4);
    for (int i = 0; i < 4; ++i) {
        result.m_bytes[i] = static_cast<unsigned char>(address.m_bytes[i] | ~mask.m_bytes[i]);
    }
    out = result;
    return true;
}

SIPAddress SIPAddress::Broadcast()
{
    return SIPAddress(0xFFFFFFFFu);
}

SIPAddress SIPAddress::Loopback(SNet::Family family)
{
    if (family == SNet::IPv4) {
        return SIPAddress(0x7F000001u);
    }
    // The low half comes first in this constructor, so this is ::1 and not 0:0:0:1::.
    return SIPAddress(1ull, 0ull, 0);
}

bool SIPAddress::FromRaw(void const* data, unsigned int length, SIPAddress& out)
{
    if (data == nullptr) {
        return false;
    }
    if (length == 4) {
        SIPAddress result(SNet::IPv4);
        std::memcpy(result.m_bytes, data, 4);
        out = result;
        return true;
    }
    // Any length other than 4 ends up here, and the overload accepts just 16; the scope id is then
    // 0.
    return FromRaw(data, length, 0, out);
}

bool SIPAddress::FromRaw(void const* data, unsigned int length, unsigned int scopeId, SIPAddress& out)
{
    if (data == nullptr || length != 16) {
        return false;
    }
    SIPAddress result(SNet::IPv6);
    std::memcpy(result.m_bytes, data, 16);
    result.m_scopeId = scopeId;
    out = result;
    return true;
}

// Text forms.

TVFString<char> SIPAddress::toString(bool withScope) const
{
    if (m_family == SNet::IPv4) {
        in_addr v4;
        std::memcpy(&v4, m_bytes, 4);
        char text[16];
        SNet::inet_ntop4(v4, text);
        return TVFString<char>(text);
    }
    in6_addr v6;
    std::memcpy(&v6, m_bytes, 16);
    return ToString(v6, m_scopeId, withScope);
}

TVFString<char> SIPAddress::ToString(in6_addr const& address, unsigned int scopeId, bool withScope)
{
    char text[46];
    SNet::inet_ntop6(address, text);
    TVFString<char> result(text);
    // Scope id 0 stands for no scope, so nothing is appended for it even when asked.
    if (withScope && scopeId != 0) {
        AppendScopeId(address, result, scopeId);
    }
    return result;
}

bool SIPAddress::FromString(TVFString<char> const& text, in6_addr& address, unsigned int& scopeId)
{
    const char* s = text.c_str();
    const char* percent = std::strchr(s, '%');
    // Without a percent sign the whole text goes to the parser and the scope id is 0.
    if (percent == nullptr) {
        in6_addr parsed;
        if (!SNet::inet_pton6(s, parsed)) {
            return false;
        }
        address = parsed;
        scopeId = 0;
        return true;
    }

    // "[fe80::1%3]" is accepted: skipping the bracket leaves the 7 characters "fe80::1" before the
    // percent sign.
    const char* begin = s;
    if (*begin == '[') {
        ++begin;
    }
    const size_t addrLen = static_cast<size_t>(percent - begin);
    TVFString<char> addrText;
    if (!addrText.allocBuffer(addrLen + 1)) {
        return false;
    }
    std::memcpy(addrText.data(), begin, addrLen);
    addrText.data()[addrLen] = 0;
    in6_addr parsed;
    if (!SNet::inet_pton6(addrText.c_str(), parsed)) {
        return false;
    }

    const char* scope = percent + 1;
    size_t scopeLen = std::strlen(scope);
    // Drops the closing bracket from the length, so "3]" is read as "3".
    if (scopeLen > 0 && scope[scopeLen - 1] == ']') {
        --scopeLen;
    }
    // Outputs are written only from here on, once the address has parsed.
    scopeId = ExtractScopeId(parsed, scope, scopeLen);
    address = parsed;
    return true;
}

bool SIPAddress::FromString(TVFString<char> const& text, SNet::Family family, SIPAddress& out)
{
    if (family == SNet::IPv4) {
        in_addr v4;
        if (!SNet::inet_pton4(true, text.c_str(), v4)) {
            return false;
        }
        out = SIPAddress(v4);
        return true;
    }
    in6_addr v6;
    unsigned int scopeId = 0;
    if (!FromString(text, v6, scopeId)) {
        return false;
    }
    out = SIPAddress(v6, scopeId);
    return true;
}

bool SIPAddress::FromString(TVFString<char> const& text, SIPAddress& out)
{
    // IPv4 is tried first; a failed attempt leaves `out` alone, so the IPv6 attempt starts from
    // the caller's value.
    return FromString(text, SNet::IPv4, out) || FromString(text, SNet::IPv6, out);
}

} // namespace NetSDK
} // namespace VelmoraFramework
