// IP addresses and endpoints: construction, predicates, conversions, ordering,
// text forms and the socket-address layout of endpoints.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "testbed/support/NetSDKTestTools.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

using NetSDKTest::Addr;

// Copies into a std::string while the temporary from toString still lives, so that EXPECT_EQ
// compares characters and not pointers.
std::string Str(SIPAddress const& a, bool withScope = true)
{
    return a.toString(withScope).c_str();
}

} // namespace

// Integers are taken in host order and in_addr in network order: 0xC0A80114 splits into C0, A8,
// 01, 14, which is 192.168.1.20. The IPv6 halves come low first, so 0x20010db800000000 supplies
// the leading groups 2001:db8 and 1 the last group.
TEST(NetSDKAddress, Constructors)
{
    const SIPAddress any4(SNet::IPv4);
    EXPECT_EQ(SNet::IPv4, any4.family());
    EXPECT_EQ(4u, any4.rawLength());
    EXPECT_EQ(AF_INET, any4.af());
    EXPECT_EQ("0.0.0.0", Str(any4));

    const SIPAddress any6(static_cast<SNet::Family>(7)); // any other value is IPv6
    EXPECT_EQ(SNet::IPv6, any6.family());
    EXPECT_EQ(16u, any6.rawLength());
    EXPECT_EQ(AF_INET6, any6.af());
    EXPECT_EQ("::", Str(any6));

    EXPECT_EQ("192.168.1.20", Str(SIPAddress(0xC0A80114u)));
    in_addr v4;
    v4.s_addr = htonl(0x0A000001u);
    EXPECT_EQ("10.0.0.1", Str(SIPAddress(v4)));

    // low first, high second
    const SIPAddress halves(0x0000000000000001ull, 0x20010db800000000ull, 3);
    EXPECT_EQ("2001:db8::1%3", Str(halves));
    unsigned long long low = 0;
    unsigned long long high = 0;
    ASSERT_TRUE(halves.getIPv6(low, high));
    EXPECT_EQ(1ull, low);
    EXPECT_EQ(0x20010db800000000ull, high);
    EXPECT_FALSE(SIPAddress(v4).getIPv6(low, high));

    // A scope belongs to IPv6 only: setting one on an IPv4 address is refused and the scope stays
    // 0.
    SIPAddress ip4 = SIPAddress(v4);
    EXPECT_FALSE(ip4.setScopeId(5));
    EXPECT_EQ(0u, ip4.scopeId());
    SIPAddress ip6 = halves;
    EXPECT_TRUE(ip6.setScopeId(9));
    EXPECT_EQ(9u, ip6.scopeId());
}

enum Pred {
    UNSPEC = 1 << 0,
    BCAST = 1 << 1,
    LOOP = 1 << 2,
    LINK = 1 << 3,
    SITE = 1 << 4,
    MCAST = 1 << 5,
    UNICAST = 1 << 6,
    COMPAT = 1 << 7,
    MAPPED = 1 << 8,
};

TEST(NetSDKAddress, PredicatesTable)
{
    // Every IPv4 row expects both COMPAT and MAPPED. Among the IPv6 rows, :: and ::1 start with 96
    // zero bits just like ::2, yet are not COMPAT, being the unspecified and the loopback address.
    const struct {
        const char* text;
        int preds;
    } cases[] = {
        {"0.0.0.0", UNSPEC | COMPAT | MAPPED},
        {"255.255.255.255", BCAST | COMPAT | MAPPED},
        {"127.0.0.1", LOOP | UNICAST | COMPAT | MAPPED},
        {"127.255.0.9", LOOP | UNICAST | COMPAT | MAPPED},
        {"169.254.3.4", LINK | UNICAST | COMPAT | MAPPED},
        {"10.1.2.3", SITE | UNICAST | COMPAT | MAPPED},
        {"172.16.0.1", SITE | UNICAST | COMPAT | MAPPED},
        {"172.31.255.255", SITE | UNICAST | COMPAT | MAPPED},
        {"172.32.0.1", UNICAST | COMPAT | MAPPED},
        {"192.168.0.1", SITE | UNICAST | COMPAT | MAPPED},
        {"224.0.0.1", MCAST | COMPAT | MAPPED},
        {"239.255.255.250", MCAST | COMPAT | MAPPED},
        {"240.0.0.1", UNICAST | COMPAT | MAPPED},
        {"8.8.8.8", UNICAST | COMPAT | MAPPED},
        {"::", UNSPEC},
        {"::1", LOOP | UNICAST},
        {"::2", UNICAST | COMPAT},
        {"::10.0.0.1", UNICAST | COMPAT},
        {"::ffff:10.1.2.3", UNICAST | MAPPED},
        {"fe80::1", LINK | UNICAST},
        {"febf::1", LINK | UNICAST},
        {"fec0::1", SITE | UNICAST},
        {"ff02::1", MCAST},
        {"2001:db8::1", UNICAST},
    };
    for (const auto& c : cases) {
        const SIPAddress a = Addr(c.text);
        int got = 0;
        got |= a.isUnspecified() ? UNSPEC : 0;
        got |= a.isBroadcast() ? BCAST : 0;
        got |= a.isLoopback() ? LOOP : 0;
        got |= a.isLinkLocal() ? LINK : 0;
        got |= a.isSiteLocal() ? SITE : 0;
        got |= a.isMulticast() ? MCAST : 0;
        got |= a.isUnicast() ? UNICAST : 0;
        got |= a.isIPv4Compatible() ? COMPAT : 0;
        got |= a.isIPv4Mapped() ? MAPPED : 0;
        EXPECT_EQ(c.preds, got) << c.text;
    }
}

TEST(NetSDKAddress, IPv4Conversions)
{
    unsigned value = 0;
    EXPECT_TRUE(Addr("::ffff:10.1.2.3").toIPv4(value));
    EXPECT_EQ(0x0A010203u, value);
    EXPECT_TRUE(Addr("::10.1.2.4").toIPv4(value));
    EXPECT_EQ(0x0A010204u, value);
    EXPECT_TRUE(Addr("10.1.2.5").toIPv4(value));
    EXPECT_EQ(0x0A010205u, value);
    // A marker value: still 77 after two refusals, it shows that a failed conversion writes
    // nothing. ::1 is refused because it is the loopback address and not the compatible form of
    // 0.0.0.1.
    value = 77;
    EXPECT_FALSE(Addr("fe80::1").toIPv4(value));
    EXPECT_FALSE(Addr("::1").toIPv4(value));
    EXPECT_EQ(77u, value);

    // Starts as IPv6 so that the change of family shows.
    SIPAddress out(SNet::IPv6);
    EXPECT_TRUE(Addr("::ffff:10.1.2.3").toIPv4(out));
    EXPECT_EQ("10.1.2.3", Str(out));
    EXPECT_EQ(SNet::IPv4, out.family());

    EXPECT_TRUE(Addr("10.0.0.1").toIPv4Compatible(out));
    EXPECT_EQ("::10.0.0.1", Str(out));
    // An address already in the target form passes through with its scope, here 4. The comparison
    // notices a lost scope, because == includes it.
    EXPECT_TRUE(Addr("::10.0.0.2", 4).toIPv4Compatible(out));
    EXPECT_EQ(Addr("::10.0.0.2", 4), out);
    // A mapped address is not rewritten as a compatible one, although both carry an IPv4 address.
    EXPECT_FALSE(Addr("::ffff:10.0.0.3").toIPv4Compatible(out));
    EXPECT_EQ(Addr("::10.0.0.2", 4), out) << "untouched on failure";

    EXPECT_TRUE(Addr("10.0.0.1").toIPv4Mapped(out));
    EXPECT_EQ("::ffff:10.0.0.1", Str(out));
    EXPECT_TRUE(Addr("::ffff:1.2.3.4").toIPv4Mapped(out));
    EXPECT_EQ("::ffff:1.2.3.4", Str(out));
    EXPECT_FALSE(Addr("2001:db8::1").toIPv4Mapped(out));
    EXPECT_EQ("::ffff:1.2.3.4", Str(out));
}

TEST(NetSDKAddress, PrefixBroadcastLoopbackAndRaw)
{
    SIPAddress host = Addr("fe80::1234:5678", 7);
    // The upper 64 bits come from the argument, the lower 64 and the scope stay: 2001:db8:1:2
    // replaces the fe80 prefix, ::1234:5678 and scope 7 are kept, and the argument's ::99 is
    // ignored.
    EXPECT_TRUE(host.stickIPv6Address(Addr("2001:db8:1:2::99")));
    EXPECT_EQ("2001:db8:1:2::1234:5678", Str(host, false));
    EXPECT_EQ(7u, host.scopeId());
    // Both sides must be IPv6; in either mix the target keeps its value.
    EXPECT_FALSE(host.stickIPv6Address(Addr("10.0.0.1")));
    SIPAddress v4 = Addr("10.0.0.1");
    EXPECT_FALSE(v4.stickIPv6Address(host));
    EXPECT_EQ("10.0.0.1", Str(v4));

    SIPAddress out = Addr("1.1.1.1");
    // The result is the address with every bit set that the mask leaves clear: 20 under a mask
    // part of 0 becomes 255, while 192.168.1 under 255 stays.
    EXPECT_TRUE(SIPAddress::Broadcast(Addr("192.168.1.20"), Addr("255.255.255.0"), out));
    EXPECT_EQ("192.168.1.255", Str(out));
    EXPECT_TRUE(SIPAddress::Broadcast(Addr("10.77.1.1"), Addr("255.255.0.0"), out));
    EXPECT_EQ("10.77.255.255", Str(out));
    EXPECT_FALSE(SIPAddress::Broadcast(Addr("192.168.1.20"), Addr("ffff::"), out));
    EXPECT_FALSE(SIPAddress::Broadcast(Addr("::1"), Addr("255.255.255.0"), out));
    EXPECT_EQ("10.77.255.255", Str(out));
    EXPECT_EQ("255.255.255.255", Str(SIPAddress::Broadcast()));
    EXPECT_EQ("127.0.0.1", Str(SIPAddress::Loopback(SNet::IPv4)));
    EXPECT_EQ("::1", Str(SIPAddress::Loopback(SNet::IPv6)));

    const unsigned char bytes[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    SIPAddress raw = Addr("1.2.3.4");
    EXPECT_TRUE(SIPAddress::FromRaw(bytes, 4, raw));
    EXPECT_EQ("254.128.0.0", Str(raw));
    EXPECT_TRUE(SIPAddress::FromRaw(bytes, 16, raw));
    EXPECT_EQ("fe80::9", Str(raw));
    EXPECT_EQ(0u, raw.scopeId());
    EXPECT_FALSE(SIPAddress::FromRaw(bytes, 8, raw));
    EXPECT_TRUE(SIPAddress::FromRaw(bytes, 16, 12, raw));
    EXPECT_EQ(12u, raw.scopeId());
    EXPECT_FALSE(SIPAddress::FromRaw(bytes, 4, 12, raw));
    EXPECT_EQ("fe80::9%12", Str(raw));

    SIPAddress a = Addr("10.0.0.1");
    // The index of a real interface could print as its name, as index 1 prints as lo in
    // TextWithScope. An index without an interface keeps the number in the expected text.
    SIPAddress b = Addr("fe80::1", 999993); // no interface has that index
    a.swap(b);
    EXPECT_EQ("fe80::1%999993", Str(a));
    EXPECT_EQ("10.0.0.1", Str(b));
}

TEST(NetSDKAddress, OrderingByLengthThenBytesThenScope)
{
    // Sorted ascending; every IPv4 address sorts before every IPv6 one.
    const std::vector<SIPAddress> sorted = {
        Addr("0.0.0.0"),
        Addr("10.0.0.1"),
        Addr("10.0.0.2"),
        Addr("255.255.255.255"),
        Addr("::"),
        Addr("::1"),
        Addr("::ffff:0.0.0.0"),
        Addr("fe80::1"),
        Addr("fe80::1", 1),
        Addr("fe80::1", 0x80000000u),
        Addr("ff02::1"),
    };
    // Runs all 11 x 11 ordered pairs, each address against itself included. The positions in the
    // list give the expected answers, so the six operators have to agree on one order.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            const SIPAddress& a = sorted[i];
            const SIPAddress& b = sorted[j];
            SCOPED_TRACE(Str(a) + " vs " + Str(b));
            EXPECT_EQ(i < j, a < b);
            EXPECT_EQ(i > j, a > b);
            EXPECT_EQ(i <= j, a <= b);
            EXPECT_EQ(i >= j, a >= b);
            EXPECT_EQ(i == j, a == b);
            EXPECT_EQ(i != j, a != b);
        }
    }
}

// FromString(text, out): strict IPv4 first, then IPv6 with an optional scope.
TEST(NetSDKAddress, FromStringTable)
{
    // 4294967306 is 2^32 + 10 and would pass as 10 if a part wrapped at 32 bits. The %lo rows
    // expect scope 1, the index of the loopback interface on Linux. An unknown scope does not
    // spoil the address, but a bad address part does, whatever scope follows it.
    const struct {
        const char* text;
        const char* expected; // toString(false), nullptr when refused
        unsigned scope;
    } cases[] = {
        {"192.168.1.1", "192.168.1.1", 0},
        {"1.2.3.4 and more", "1.2.3.4", 0},
        {"09.1.1.1", "9.1.1.1", 0},
        {"010.1.1.1", nullptr, 0}, // octal-looking part: refused by both rules
        {"127.1", nullptr, 0},     // lenient forms are not accepted here
        {"4294967306.0.0.1", nullptr, 0},
        {"::1", "::1", 0},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4", 0},
        {"[fe80::1%lo]", "fe80::1", 1},
        {"fe80::1%lo", "fe80::1", 1},
        {"[fe80::1%lo", "fe80::1", 1}, // the brackets need not match
        {"fe80::1%lo]", "fe80::1", 1},
        {"fe80::1%7", "fe80::1", 7},
        {"[fe80::1%7]", "fe80::1", 7},
        {"fe80::1%", "fe80::1", 0},
        {"fe80::1%nosuch0", "fe80::1", 0},                     // unknown interface: scope 0, still accepted
        {"[fe80::1%0000000000000000000000007]", "fe80::1", 7}, // too long for a name: a number
        {"2001:db8::1%eth9", "2001:db8::1", 0},                // unknown scope: 0, still accepted
        {"2001:db8::1%lo", "2001:db8::1", 0},                  // names only for link-local addresses
        {"2001:db8::1%42", "2001:db8::1", 42},
        {"00001::%3", "1::", 3},
        {"[fe80::1]", nullptr, 0}, // brackets need a scope
        {"[::1]", nullptr, 0},
        {"fe80::1%%2", "fe80::1", 0},
        {"fe80::zz%2", nullptr, 0},
        {"%2", nullptr, 0},
        {"", nullptr, 0},
        {"printer", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SIPAddress out = SIPAddress::Loopback(SNet::IPv4);
        const bool ok = SIPAddress::FromString(TVFString<char>(c.text), out);
        // ASSERT and not EXPECT: if a text with a null `expected` were accepted, the comparison
        // below would read through a null pointer.
        ASSERT_EQ(c.expected != nullptr, ok);
        if (ok) {
            // The text is taken without its scope, which is checked as a number below, so it does
            // not matter whether an index prints as a name.
            EXPECT_EQ(c.expected, Str(out, false));
            EXPECT_EQ(c.scope, out.scopeId());
        } else {
            EXPECT_EQ(SIPAddress::Loopback(SNet::IPv4), out) << "untouched on failure";
        }
    }
}

// Naming a family narrows the parse: valid text of the other family fails instead of being
// converted, and the short form 127.1 stays refused.
TEST(NetSDKAddress, FromStringByFamilyAndRawIPv6)
{
    SIPAddress out = SIPAddress::Loopback(SNet::IPv6);
    EXPECT_FALSE(SIPAddress::FromString(TVFString<char>("1.2.3.4"), SNet::IPv6, out));
    EXPECT_FALSE(SIPAddress::FromString(TVFString<char>("::1"), SNet::IPv4, out));
    EXPECT_FALSE(SIPAddress::FromString(TVFString<char>("127.1"), SNet::IPv4, out));
    EXPECT_EQ(SIPAddress::Loopback(SNet::IPv6), out);
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>("1.2.3.4"), SNet::IPv4, out));
    EXPECT_EQ("1.2.3.4", Str(out));
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>("[fe80::5%9]"), SNet::IPv6, out));
    EXPECT_EQ("fe80::5%9", Str(out));

    in6_addr raw;
    // Starts non-zero so that the check for 0 shows that text without a scope resets it and does
    // not just leave it alone.
    unsigned scope = 123;
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>("fe80::2"), raw, scope));
    EXPECT_EQ(0u, scope);
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>("[fe80::2%lo]"), raw, scope));
    EXPECT_EQ(1u, scope);
    EXPECT_EQ("fe80::2%lo", std::string(SIPAddress::ToString(raw, scope, true).c_str()));
    EXPECT_EQ("fe80::2", std::string(SIPAddress::ToString(raw, scope, false).c_str()));
}

// The scope is printed after a % when it is asked for and not 0. Index 1 on a link-local address
// appears as the interface name lo, while 4 on 2001:db8::1 stays a number.
TEST(NetSDKAddress, TextWithScope)
{
    EXPECT_EQ("fe80::1%lo", Str(Addr("fe80::1", 1)));
    EXPECT_EQ("fe80::1", Str(Addr("fe80::1", 1), false));
    EXPECT_EQ("2001:db8::1%4", Str(Addr("2001:db8::1", 4)));
    EXPECT_EQ("fe80::1", Str(Addr("fe80::1")));
    // Round trip through the text form keeps the scope.
    const SIPAddress scoped = Addr("fe80::abcd", 1);
    // The name lo has to be read back as index 1, or the two addresses would differ in scope.
    EXPECT_EQ(scoped, Addr(Str(scoped).c_str()));
}

// raw() must be usable as a system socket address, so the lengths are those of the structures: 2
// family + 2 port + 4 flow + 16 address + 4 scope = 28 for IPv6, and 2 + 2 + 4 + 8 padding = 16
// for IPv4. The port is stored in network order, while port() returns it in host order.
TEST(NetSDKEndpoint, SocketAddressLayout)
{
    const SEndpoint v6(Addr("fe80::1", 5), 161);
    // ASSERT, because the fields read through the cast below reach up to byte 28.
    ASSERT_EQ(28u, v6.rawLength());
    EXPECT_EQ(SNet::IPv6, v6.family());
    EXPECT_EQ(AF_INET6, v6.af());
    const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(v6.raw());
    EXPECT_EQ(AF_INET6, s6->sin6_family);
    EXPECT_EQ(htons(161), s6->sin6_port);
    EXPECT_EQ(0u, s6->sin6_flowinfo);
    EXPECT_EQ(5u, s6->sin6_scope_id);
    EXPECT_EQ(0, std::memcmp(&s6->sin6_addr, Addr("fe80::1").raw(), 16));
    EXPECT_EQ(161, v6.port());
    EXPECT_EQ(Addr("fe80::1", 5), v6.address());

    const SEndpoint v4(Addr("192.168.1.20"), 8161);
    ASSERT_EQ(16u, v4.rawLength());
    EXPECT_EQ(SNet::IPv4, v4.family());
    const sockaddr_in* s4 = reinterpret_cast<const sockaddr_in*>(v4.raw());
    EXPECT_EQ(AF_INET, s4->sin_family);
    EXPECT_EQ(htons(8161), s4->sin_port);
    EXPECT_EQ(htonl(0xC0A80114u), s4->sin_addr.s_addr);
    const unsigned char zeros[8] = {};
    EXPECT_EQ(0, std::memcmp(s4->sin_zero, zeros, 8));

    // A port and a family without an address give the unspecified address, the usual choice for
    // binding to all interfaces.
    const SEndpoint any6(9, SNet::IPv6);
    EXPECT_EQ(SNet::IPv6, any6.family());
    EXPECT_TRUE(any6.address().isUnspecified());
    EXPECT_EQ(9, any6.port());
    const SEndpoint any4(9, SNet::IPv4);
    EXPECT_EQ(SNet::IPv4, any4.family());
    EXPECT_EQ("0.0.0.0:9", std::string(any4.toString().c_str()));
}

TEST(NetSDKEndpoint, FromRawTable)
{
    sockaddr_in6 six = {};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(7);
    inet_pton(AF_INET6, "2001:db8::7", &six.sin6_addr);
    six.sin6_scope_id = 3;
    sockaddr_in four = {};
    four.sin_family = AF_INET;
    four.sin_port = htons(8);
    four.sin_addr.s_addr = htonl(0x0A000008u);
    // Full-sized but of a foreign family, so that the length alone cannot get it refused.
    sockaddr_in6 odd = six;
    odd.sin6_family = AF_UNIX;

    // Family and length have to agree: 16 with AF_INET, 28 with AF_INET6. `four` with length 28
    // must be refused before anything is copied, as only 16 bytes stand behind that pointer; `six`
    // with 27 is one byte short.
    const struct {
        const void* addr;
        unsigned length;
        const char* expected;
    } cases[] = {
        {&four, 16, "10.0.0.8:8"}, {&six, 28, "[2001:db8::7%3]:7"},
        {&four, 28, nullptr},      {&six, 16, nullptr},
        {&six, 27, nullptr},       {&odd, 28, nullptr},
        {&odd, 16, nullptr},       {nullptr, 16, nullptr},
    };
    for (const auto& c : cases) {
        // Preset to [::1]:1, which no accepted row produces, so an unchanged value shows that the
        // refusal wrote nothing.
        SEndpoint out(SIPAddress::Loopback(SNet::IPv6), 1);
        const bool ok = SEndpoint::FromRaw(static_cast<const sockaddr*>(c.addr), c.length, out);
        ASSERT_EQ(c.expected != nullptr, ok) << c.length;
        if (ok) {
            EXPECT_EQ(c.expected, std::string(out.toString().c_str()));
            EXPECT_EQ(c.length, out.rawLength());
        } else {
            EXPECT_EQ(SEndpoint(SIPAddress::Loopback(SNet::IPv6), 1), out) << "untouched on failure";
        }
    }
    // An IPv4 copy over a former IPv6 endpoint clears the tail.
    SEndpoint reused(Addr("ffff::ffff", 0xFFFFFFFFu), 0xFFFF);
    ASSERT_TRUE(SEndpoint::FromRaw(reinterpret_cast<const sockaddr*>(&four), 16, reused));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reused.raw());
    // Bytes 16 to 27 lie past a sockaddr_in but inside the IPv6-sized storage. Before the copy,
    // bytes 22 to 27 were 0xFF, from the last address group and the scope, so a tail left
    // uncleared would show here.
    for (int i = 16; i < 28; ++i) {
        EXPECT_EQ(0, bytes[i]) << i;
    }
    EXPECT_EQ(SEndpoint(four), reused);
    // Building from a socket address and from address plus port must give the same value: `six`
    // holds htons(7), the other constructor takes a plain 7.
    EXPECT_EQ(SEndpoint(six), SEndpoint(Addr("2001:db8::7", 3), 7));
}

// Port 0 is left out of the text. IPv6 addresses are bracketed even then, as in [::], and with a
// port the brackets keep its colon apart from those of the address; a scope goes inside them.
TEST(NetSDKEndpoint, TextForms)
{
    const struct {
        SEndpoint endpoint;
        const char* text;
    } cases[] = {
        {SEndpoint(Addr("192.168.1.20"), 161), "192.168.1.20:161"},
        {SEndpoint(Addr("10.0.0.1"), 0), "10.0.0.1"},
        {SEndpoint(Addr("::"), 0), "[::]"},
        {SEndpoint(Addr("fe80::1", 1), 161), "[fe80::1%lo]:161"},
        {SEndpoint(Addr("2001:db8::1", 4), 65535), "[2001:db8::1%4]:65535"},
        {SEndpoint(Addr("::ffff:1.2.3.4"), 80), "[::ffff:1.2.3.4]:80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, std::string(c.endpoint.toString().c_str()));
    }
}

TEST(NetSDKEndpoint, ComparisonIgnoresFlowInformation)
{
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(161);
    inet_pton(AF_INET6, "2001:db8::1", &a.sin6_addr);
    sockaddr_in6 b = a;
    b.sin6_flowinfo = htonl(0x12345);
    // Equal, and neither sorts below the other: == and < have to agree, or a sorted list could
    // keep two entries that == calls the same.
    EXPECT_TRUE(SEndpoint(a) == SEndpoint(b));
    EXPECT_FALSE(SEndpoint(a) < SEndpoint(b));
    EXPECT_FALSE(SEndpoint(b) < SEndpoint(a));

    const std::vector<SEndpoint> sorted = {
        SEndpoint(Addr("10.0.0.1"), 161),          SEndpoint(Addr("10.0.0.1"), 162), SEndpoint(Addr("10.0.0.2"), 1),
        SEndpoint(Addr("255.255.255.255"), 65535), SEndpoint(Addr("::"), 0),         SEndpoint(Addr("::1"), 1),
        SEndpoint(Addr("fe80::1", 1), 1),          SEndpoint(Addr("fe80::1", 2), 1),
    };
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(std::string(sorted[i].toString().c_str()) + " vs " + sorted[j].toString().c_str());
            EXPECT_EQ(i < j, sorted[i] < sorted[j]);
            EXPECT_EQ(i == j, sorted[i] == sorted[j]);
            EXPECT_EQ(i != j, sorted[i] != sorted[j]);
            EXPECT_EQ(i >= j, sorted[i] >= sorted[j]);
            EXPECT_EQ(i > j, sorted[i] > sorted[j]);
            EXPECT_EQ(i <= j, sorted[i] <= sorted[j]);
        }
    }

    SEndpoint x(Addr("10.0.0.1"), 1);
    SEndpoint y(Addr("2001:db8::1", 2), 2);
    // The two differ in family, so address, scope, port and length all have to change places
    // together.
    x.swap(y);
    EXPECT_EQ("[2001:db8::1%2]:2", std::string(x.toString().c_str()));
    EXPECT_EQ("10.0.0.1:1", std::string(y.toString().c_str()));
}
