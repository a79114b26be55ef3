// Local interface records from crafted interface lists: which entries become
// records, in which order, and with which index. The real lists are checked
// against `ip -j addr` inside the test's own network namespaces.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SNetInterface.h"
#include "framework/Cmn/NetSDK/SNetRes.h"
#include "testbed/support/NetSDKTestTools.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// One socket address of a crafted entry. Family 0 stores IPv4 bytes (if any)
// under an empty family byte.
struct Sock {
    // Selects how store() fills the address: AF_INET, AF_INET6 and AF_PACKET each get their own
    // sockaddr type, and 0 leaves the family byte zero.
    int family;
    // Presentation text for inet_pton. It must not be null for AF_INET and AF_INET6; AF_PACKET
    // ignores it, and family 0 accepts null.
    const char* text;
    // Written to sin6_scope_id for AF_INET6 only; the other families ignore it.
    unsigned scope;
};

// One interface list node before conversion. noAddr and noMask win over the matching Sock and give
// a null pointer, which is a different case from a Sock with family 0: that one yields a real but
// zeroed address.
struct Entry {
    const char* name;
    unsigned flags;
    Sock addr;
    Sock mask;
    bool noAddr;
    bool noMask;
};

// Builds a linked ifaddrs list that owns its nodes and addresses. The nodes point into the two
// deques of this object, so the list must outlive every read through the fakes, and a copy would
// still point into the original.
class CraftedList {
public:
    explicit CraftedList(std::vector<Entry> const& entries)
    {
        ifaddrs* prev = nullptr;
        for (const Entry& e : entries) {
            m_nodes.emplace_back();
            ifaddrs& node = m_nodes.back();
            // Zeroing leaves ifa_next null, so the last node ends the list without extra work.
            std::memset(&node, 0, sizeof(node));
            // The name is not copied; the tests pass string literals or null, which outlive the
            // list.
            node.ifa_name = const_cast<char*>(e.name);
            node.ifa_flags = e.flags;
            node.ifa_addr = e.noAddr ? nullptr : store(e.addr);
            node.ifa_netmask = e.noMask ? nullptr : store(e.mask);
            if (prev != nullptr) {
                prev->ifa_next = &node;
            }
            prev = &node;
        }
    }
    // An empty list is a null head, the form in which the fake passes it on with a success result.
    ifaddrs* head() { return m_nodes.empty() ? nullptr : &m_nodes.front(); }

private:
    // Turns a Sock into a socket address held in m_storage. sockaddr_storage is large and aligned
    // enough for all the address types used here, so one element type serves every family.
    sockaddr* store(Sock const& s)
    {
        m_storage.emplace_back();
        sockaddr_storage& st = m_storage.back();
        std::memset(&st, 0, sizeof(st));
        if (s.family == AF_INET) {
            sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&st);
            v4->sin_family = AF_INET;
            // Checks the conversion so that a mistyped address in a test table fails here and does
            // not quietly become 0.0.0.0.
            EXPECT_EQ(1, inet_pton(AF_INET, s.text, &v4->sin_addr)) << s.text;
        } else if (s.family == AF_INET6) {
            sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&st);
            v6->sin6_family = AF_INET6;
            v6->sin6_scope_id = s.scope;
            EXPECT_EQ(1, inet_pton(AF_INET6, s.text, &v6->sin6_addr)) << s.text;
        } else if (s.family == AF_PACKET) {
            reinterpret_cast<sockaddr_ll*>(&st)->sll_family = AF_PACKET;
        } else if (s.text != nullptr) {
            // IPv4 bytes without the family byte.
            EXPECT_EQ(1, inet_pton(AF_INET, s.text, &reinterpret_cast<sockaddr_in*>(&st)->sin_addr)) << s.text;
        }
        return reinterpret_cast<sockaddr*>(&st);
    }

    // Deques, because emplace_back never moves existing elements: ifa_next, ifa_addr and
    // ifa_netmask hold raw pointers that a growing vector would invalidate.
    std::deque<ifaddrs> m_nodes;
    std::deque<sockaddr_storage> m_storage;
};

// The fakes are plain function pointers without a context argument, so their state lives in
// globals. This one is not owned; a test sets it before the first read.
CraftedList* g_list = nullptr;
// What the fake read returns: 0 delivers g_list, any other value delivers a null list.
int g_result = 0;
int g_frees = 0;

// Stands in for getifaddrs. It allocates nothing, so its counterpart only checks and counts.
int FakeGetIfAddrs(ifaddrs** list)
{
    *list = g_result == 0 ? g_list->head() : nullptr;
    return g_result;
}

void FakeFreeIfAddrs(ifaddrs* list)
{
    // freeifaddrs needs the head of the list, so a caller that advanced its only pointer while
    // walking would fail here.
    EXPECT_EQ(g_list->head(), list);
    ++g_frees;
}

using NetSDKTest::Describe;

// Swaps the layer's interface list functions for the fakes during each test and puts the earlier
// pair back afterwards, so other tests in the same process read the real list.
class NetSDKInterfaceList : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_result = 0;
        g_frees = 0;
        m_saved = NetSDK::Inner::SetIfAddrsFunctions({&FakeGetIfAddrs, &FakeFreeIfAddrs});
    }
    void TearDown() override
    {
        NetSDK::Inner::SetIfAddrsFunctions(m_saved);
        // The list is a local of the test body and is already destroyed when TearDown runs.
        g_list = nullptr;
    }
    NetSDK::Inner::SIfAddrsFunctions m_saved = {};
};

const unsigned UP = IFF_UP;
// A zeroed address when used alone; combined with noAddr or noMask it is just a filler.
const Sock NONE = {0, nullptr, 0};

} // namespace

TEST_F(NetSDKInterfaceList, RecordsOrderAndIndex)
{
    // Only the list is faked; names are still resolved by the running system. The expected indexes
    // rely on "lo" being 1 and on "nosuchif0" being unknown, which gives 0.
    ASSERT_EQ(1u, if_nametoindex("lo"));
    ASSERT_EQ(0u, if_nametoindex("nosuchif0"));
    CraftedList list({
        {"lo", UP | IFF_LOOPBACK | IFF_RUNNING, {AF_PACKET, nullptr, 0}, NONE, false, true},
        // The system lists the families interleaved; IPv4 records still come first.
        {"lo", UP, {AF_INET6, "fe80::1", 7}, {AF_INET6, "ffff:ffff:ffff:ffff::", 0}, false, false},
        {"lo", UP | IFF_LOOPBACK, {AF_INET, "127.0.0.1", 0}, {AF_INET, "255.0.0.0", 0}, false, false},
        {"nosuchif0", UP, {AF_INET6, "2001:db8::1", 0}, {AF_INET6, "ffff:ffff:ffff:ffff::", 0}, false, false},
        {"nosuchif0", UP, {AF_INET, "10.0.0.1", 0}, {AF_INET, "255.255.255.0", 0}, false, false},
        // Being up is all that counts: no carrier, point-to-point, still listed.
        {"ppp0", UP | IFF_POINTOPOINT, {AF_INET, "192.0.2.1", 0}, {AF_INET, "255.255.255.255", 0}, false, false},
        // Skipped: down, no name, no address, no netmask, a netmask of the
        // wrong family, an address family of neither kind.
        {"down0", IFF_RUNNING | IFF_BROADCAST, {AF_INET, "10.9.9.9", 0}, {AF_INET, "255.0.0.0", 0}, false, false},
        {"down0", IFF_RUNNING, {AF_INET6, "2001:db8::9", 0}, {AF_INET6, "ffff::", 0}, false, false},
        {nullptr, UP, {AF_INET, "10.8.8.8", 0}, {AF_INET, "255.0.0.0", 0}, false, false},
        {"lo", UP, NONE, {AF_INET, "255.0.0.0", 0}, true, false},
        {"lo", UP, {AF_INET, "10.7.7.7", 0}, NONE, false, true},
        {"lo", UP, {AF_INET, "10.6.6.6", 0}, {AF_UNSPEC, "255.0.0.0", 0}, false, false},
        {"lo", UP, {AF_INET, "10.5.5.5", 0}, {AF_INET6, "ffff::", 0}, false, false},
        {"lo", UP, {AF_INET6, "2001:db8::5", 0}, {AF_INET, "255.0.0.0", 0}, false, false},
        {"lo", UP, {AF_PACKET, nullptr, 0}, {AF_PACKET, nullptr, 0}, false, false},
        {"lo", UP, {AF_INET6, "fe80::2", 1}, {AF_INET6, "ffff:ffff:ffff:ffff::", 0}, false, false},
    });
    g_list = &list;

    // IPv4 records carry index 0 even for "lo", whose real index is 1; the index is filled in for
    // IPv6 records only.
    const std::vector<std::string> v4 = {
        "127.0.0.1%0 mask 255.0.0.0 index 0",
        "10.0.0.1%0 mask 255.255.255.0 index 0",
        "192.0.2.1%0 mask 255.255.255.255 index 0",
    };
    const std::vector<std::string> v6 = {
        "fe80::1%7 mask ffff:ffff:ffff:ffff:: index 1", // the scope as given, the index by name
        "2001:db8::1%0 mask ffff:ffff:ffff:ffff:: index 0",
        "fe80::2%1 mask ffff:ffff:ffff:ffff:: index 1",
    };
    std::vector<std::string> both = v4;
    both.insert(both.end(), v6.begin(), v6.end());

    // Starts with two stale records, so the comparison also proves that the call replaces the
    // content and does not append.
    std::vector<SNetInterface> out(2);
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(out));
    EXPECT_EQ(both, Describe(out));
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(SNet::IPv4, out));
    EXPECT_EQ(v4, Describe(out));
    // A family value of 9 is expected to select the IPv6 records.
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(static_cast<SNet::Family>(9), out));
    EXPECT_EQ(v6, Describe(out));
    EXPECT_EQ(3, g_frees) << "the system's list is released after each read";
}

TEST_F(NetSDKInterfaceList, UnreadableListGivesFailureAndAnEmptyVector)
{
    CraftedList list({});
    g_list = &list;
    // The fake now reports failure and hands out a null list.
    g_result = -1;
    // Non-empty on purpose: otherwise the check could not tell a cleared vector from an untouched
    // one.
    std::vector<SNetInterface> out(2);
    EXPECT_EQ(SNetRes::FAILURE, SNetInterface::GetLocalInterfaces(out));
    EXPECT_TRUE(out.empty());
    out.resize(1);
    EXPECT_EQ(SNetRes::FAILURE, SNetInterface::GetLocalInterfaces(SNet::IPv6, out));
    EXPECT_TRUE(out.empty());
    // A failed read delivered no list, so there is nothing to release.
    EXPECT_EQ(0, g_frees);

    g_result = 0; // an empty list is no failure
    out.resize(1);
    EXPECT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(out));
    EXPECT_TRUE(out.empty());
}
