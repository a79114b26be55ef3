// Address texts: strict and lenient IPv4, IPv6 with an optional scope and
// brackets, in narrow and wide characters; the text forms of addresses and
// endpoints, and endpoints from raw socket addresses.
//
// Input: one control byte (bits 0-1: the reading of the rest; bits 2-7 take no
// part), then the text (narrow: up to the first zero byte; wide: one character
// per byte, or 32-bit units). Raw socket addresses and ports come from the same
// bytes.
//
// What a parser accepts must come back unchanged through its text form: the
// text of a parsed address parses to the same address (and scope), and the
// IPv6 text is exactly glibc's inet_ntop.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNet.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

bool SameBytes(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

void CheckIPv4Text(const in_addr& address)
{
    char text[16];
    VF_FUZZ_CHECK(SNet::inet_ntop4(address, text) == 15);
    char reference[INET_ADDRSTRLEN];
    VF_FUZZ_CHECK(inet_ntop(AF_INET, &address, reference, sizeof reference) != nullptr);
    VF_FUZZ_CHECK(std::strcmp(text, reference) == 0);
    in_addr again;
    VF_FUZZ_CHECK(SNet::inet_pton4(true, text, again) && again.s_addr == address.s_addr);
}

void CheckIPv6Text(const in6_addr& address)
{
    char text[46];
    VF_FUZZ_CHECK(SNet::inet_ntop6(address, text) == 45);
    char reference[INET6_ADDRSTRLEN];
    VF_FUZZ_CHECK(inet_ntop(AF_INET6, &address, reference, sizeof reference) != nullptr);
    VF_FUZZ_CHECK(std::strcmp(text, reference) == 0);
    in6_addr again;
    VF_FUZZ_CHECK(SNet::inet_pton6(text, again) && SameBytes(&again, &address, sizeof address));
}

// The text form parses back to the same address and scope.
void CheckAddressText(const SIPAddress& address)
{
    const TVFString<char> text = address.toString(true);
    SIPAddress again;
    VF_FUZZ_CHECK(SIPAddress::FromString(text, address.family(), again));
    VF_FUZZ_CHECK(again == address && again.scopeId() == address.scopeId());
    const TVFString<char> bare = address.toString(false);
    VF_FUZZ_CHECK(SIPAddress::FromString(bare, address.family(), again));
    VF_FUZZ_CHECK(SameBytes(again.raw(), address.raw(), address.rawLength()));
}

void CheckAddress(const SIPAddress& address)
{
    CheckAddressText(address);

    // The predicates and conversions of any address.
    unsigned v4 = 0;
    SIPAddress other;
    (void)address.isUnspecified();
    (void)address.isBroadcast();
    (void)address.isLoopback();
    (void)address.isLinkLocal();
    (void)address.isSiteLocal();
    (void)address.isMulticast();
    (void)address.isUnicast();
    (void)address.isIPv4Compatible();
    (void)address.isIPv4Mapped();
    if (address.toIPv4(v4)) {
        in_addr tail;
        tail.s_addr = htonl(v4);
        CheckIPv4Text(tail);
    }
    if (address.toIPv4Mapped(other)) CheckAddressText(other);
    if (address.toIPv4Compatible(other)) VF_FUZZ_CHECK(other.family() == SNet::IPv6);
}

void CheckEndpoint(const SEndpoint& endpoint)
{
    const TVFString<char> text = endpoint.toString();
    const std::string s = text.c_str();
    const SIPAddress address = endpoint.address();
    std::string expected = address.toString(true).c_str();
    if (endpoint.family() == SNet::IPv6) expected = "[" + expected + "]";
    if (endpoint.port() != 0) expected += ":" + std::to_string(endpoint.port());
    VF_FUZZ_CHECK(s == expected);
    SEndpoint copy;
    VF_FUZZ_CHECK(SEndpoint::FromRaw(endpoint.raw(), endpoint.rawLength(), copy) && copy == endpoint);
}

void Narrow(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    in_addr v4;
    if (SNet::inet_pton4(true, text.c_str(), v4)) CheckIPv4Text(v4);
    if (SNet::inet_pton4(false, text.c_str(), v4)) CheckIPv4Text(v4);
    in6_addr v6;
    if (SNet::inet_pton6(text.c_str(), v6)) CheckIPv6Text(v6);

    const TVFString<char> string(text.c_str());
    SIPAddress address;
    if (SIPAddress::FromString(string, address)) {
        CheckAddress(address);
        // Every port, from the bytes after the text.
        unsigned short port = 0;
        if (size >= text.size() + 3) std::memcpy(&port, data + text.size() + 1, sizeof port);
        CheckEndpoint(SEndpoint(address, port));
    }
    unsigned scope = 0;
    if (SIPAddress::FromString(string, v6, scope)) CheckAddress(SIPAddress(v6, scope));
}

void Wide(const std::vector<wchar_t>& text)
{
    in_addr v4;
    if (SNet::inet_pton4(true, text.data(), v4)) CheckIPv4Text(v4);
    if (SNet::inet_pton4(false, text.data(), v4)) CheckIPv4Text(v4);
    in6_addr v6;
    if (SNet::inet_pton6(text.data(), v6)) CheckIPv6Text(v6);
}

void Raw(const uint8_t* data, size_t size)
{
    // Socket addresses of every length and family, as a receive call gives them.
    SEndpoint endpoint;
    for (unsigned length : {16u, 28u, static_cast<unsigned>(size)}) {
        if (size < length || length == 0) continue;
        std::vector<uint8_t> copy(data, data + length); // aligned, exactly `length` bytes
        std::vector<sockaddr_storage> storage(1);
        std::memcpy(storage.data(), copy.data(), length < sizeof(sockaddr_storage) ? length : sizeof(sockaddr_storage));
        if (SEndpoint::FromRaw(reinterpret_cast<const sockaddr*>(storage.data()), length, endpoint)) {
            CheckEndpoint(endpoint);
            CheckAddress(endpoint.address());
        }
    }
    SIPAddress address;
    if (SIPAddress::FromRaw(data, static_cast<unsigned>(size), address)) CheckAddress(address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned control = data[0] & 3;
    ++data;
    --size;
    switch (control) {
    case 0: Narrow(data, size); break;
    case 1: {
        std::vector<wchar_t> text(data, data + size);
        text.push_back(0);
        Wide(text);
        break;
    }
    case 2: {
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, 0);
        std::memcpy(text.data(), data, size / sizeof(wchar_t) * sizeof(wchar_t));
        Wide(text);
        break;
    }
    default: Raw(data, size); break;
    }
    return 0;
}
