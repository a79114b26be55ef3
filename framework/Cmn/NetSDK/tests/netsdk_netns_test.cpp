// Local interfaces and broadcast, inside the network namespaces that
// netsdk_netns.sh creates (see there for the layout). Nothing here runs
// outside them.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/Cmn/NetSDK/SNetInterface.h"
#include "framework/Cmn/NetSDK/SSocket.h"
#include "testbed/support/NetSDKTestTools.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

typedef TVFString<char> Str;

using NetSDKTest::Addr;
using NetSDKTest::Describe;

SIPAddress Mask(bool v6, unsigned prefix)
{
    unsigned char bytes[16] = {};
    for (unsigned i = 0; i < prefix; ++i) {
        bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    }
    SIPAddress m;
    // The length picks the family: 4 bytes make an IPv4 mask, 16 an IPv6 one.
    SIPAddress::FromRaw(bytes, v6 ? 16 : 4, m);
    return m;
}

// The address records of the interfaces that are up, as `ip -j addr` reports
// them, in the order the layer promises: IPv4 first, then IPv6.
std::vector<SNetInterface> ExpectedFromIp(bool wantV4, bool wantV6)
{
    const VFTest::RunResult json = VFTest::Run({"ip", "-j", "addr", "show"});
    EXPECT_EQ(0, json.status);
    // Flattens the JSON to one line per address, so that sscanf can read it here without a JSON
    // parser. "UP" is the administrative flag, not the carrier state, which is why an interface
    // without carrier still counts.
    const char* script = "import json, sys\n"
                         "for link in json.load(sys.stdin):\n"
                         "    up = 1 if \"UP\" in link.get(\"flags\", []) else 0\n"
                         "    for a in link.get(\"addr_info\", []):\n"
                         "        print(a[\"family\"], a[\"local\"], a[\"prefixlen\"], link[\"ifindex\"], up)\n";
    const VFTest::RunResult rows =
        VFTest::Run({"/usr/bin/python3", "-c", script}, {.input = json.out, .environment = {}});
    EXPECT_EQ(0, rows.status);
    // The tool groups addresses by link with both families mixed, so they are collected apart and
    // joined IPv4 first at the end. Within a family the order of the tool is kept.
    std::vector<SNetInterface> v4;
    std::vector<SNetInterface> v6;
    std::istringstream lines(rows.out);
    std::string line;
    while (std::getline(lines, line)) {
        char family[16];
        char local[64];
        unsigned prefix = 0;
        unsigned index = 0;
        int up = 0;
        // The widths 15 and 63 leave room for the terminating null in the buffers. Lines that do
        // not give all five fields are dropped together with interfaces that are down.
        if (std::sscanf(line.c_str(), "%15s %63s %u %u %d", family, local, &prefix, &index, &up) != 5 || !up) {
            continue;
        }
        SNetInterface r;
        const bool isV6 = std::string(family) == "inet6";
        r.address = Addr(local);
        r.netmask = Mask(isV6, prefix);
        // Only IPv6 records get an index; IPv4 records keep the default one, which the spelled-out
        // list below shows as 0.
        if (isV6) {
            r.index = index;
            // Only link-local addresses are ambiguous between links and need a scope. A global
            // address such as 2001:db8:77::1 keeps scope 0 although its record has an index.
            if (r.address.isLinkLocal()) {
                r.address.setScopeId(index);
            }
            v6.push_back(r);
        } else {
            v4.push_back(r);
        }
    }
    std::vector<SNetInterface> out;
    if (wantV4) {
        out.insert(out.end(), v4.begin(), v4.end());
    }
    if (wantV6) {
        out.insert(out.end(), v6.begin(), v6.end());
    }
    return out;
}

// A socket created in the peer namespace: a helper thread enters it (a
// network namespace belongs to a thread) and the socket stays there.
int PeerSocket(int family)
{
    // Without the variable the result is -1, the same value as for a namespace that cannot be
    // opened or entered.
    const char* peer = std::getenv("NETSDK_PEER_NS");
    if (peer == nullptr) {
        return -1;
    }
    const std::string path = std::string("/run/netns/") + peer;
    int fd = -1;
    std::thread helper([&]() {
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns == -1) {
            return;
        }
        // Changes the namespace of the helper thread only; the test thread stays where it was. If
        // this fails, fd keeps its -1.
        if (::setns(ns, CLONE_NEWNET) == 0) {
            fd = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
        }
        ::close(ns);
    });
    // fd is captured by reference, so it may be read only after the join.
    helper.join();
    return fd;
}

// Shared setup for tests between the test's own namespace and its peer. Each exchange runs in one
// process and one thread: the peer socket was merely created elsewhere, and all later calls on it
// still act in the peer's network.
class NetSDKNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only inside the wrapper's namespace: it has nsa0 and a peer.
        ASSERT_NE(0u, if_nametoindex("nsa0")) << "run through netsdk_netns.sh";
        // A failed ASSERT in SetUp keeps the test body from running, so no test starts without a
        // peer.
        ASSERT_NE(nullptr, std::getenv("NETSDK_PEER_NS"));
    }

    // Binds a peer socket to the any-address of the family; returns its port.
    unsigned short bindPeer(SDatagramSocket& peer, SNet::Family family)
    {
        const int fd = PeerSocket(family == SNet::IPv4 ? AF_INET : AF_INET6);
        EXPECT_NE(-1, fd);
        // The object is given a ready descriptor because a socket it opened itself would belong to
        // the namespace of this thread.
        peer.attach(fd);
        // Port 0 lets the system choose a free port, which is then read back through
        // getLocalEndpoint.
        EXPECT_EQ(SNetRes::SUCCESS, peer.bind(SEndpoint(0, family), false));
        SEndpoint local;
        EXPECT_EQ(SNetRes::SUCCESS, peer.getLocalEndpoint(local));
        return local.port();
    }
};

} // namespace

TEST_F(NetSDKNamespace, LocalInterfacesMatchIp)
{
    std::vector<SNetInterface> all;
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(all));
    EXPECT_EQ(Describe(ExpectedFromIp(true, true)), Describe(all));

    // The stale records must be gone after the call.
    std::vector<SNetInterface> v4(3);
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(SNet::IPv4, v4));
    EXPECT_EQ(Describe(ExpectedFromIp(true, false)), Describe(v4));
    std::vector<SNetInterface> v6(3);
    // The value 5 is expected to give the IPv6 records.
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(static_cast<SNet::Family>(5), v6));
    EXPECT_EQ(Describe(ExpectedFromIp(false, true)), Describe(v6));

    // The layout, spelled out. nsa1 is down and contributes nothing; nsa2 is
    // up without a carrier, and being up is all that counts.
    const std::string nsa0 = std::to_string(if_nametoindex("nsa0"));
    // Interface indexes depend on how the namespace was set up, so they are looked up and not
    // written into the expected list.
    const std::string nsa2 = std::to_string(if_nametoindex("nsa2"));
    const std::vector<std::string> expected = {
        "127.0.0.1%0 mask 255.0.0.0 index 0",
        "10.77.0.1%0 mask 255.255.255.0 index 0",
        "10.77.1.1%0 mask 255.255.0.0 index 0",
        "10.79.0.1%0 mask 255.255.255.0 index 0",
        "::1%0 mask ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff index 1",
        "2001:db8:77::1%0 mask ffff:ffff:ffff:ffff:: index " + nsa0,
        "fe80::a1%" + nsa0 + " mask ffff:ffff:ffff:ffff:: index " + nsa0,
        "fe80::a2%" + nsa2 + " mask ffff:ffff:ffff:ffff:: index " + nsa2,
    };
    EXPECT_EQ(expected, Describe(all));
    // Stops the test before all[6] could be read past the end.
    ASSERT_EQ(8u, all.size());
    // Position 6 follows the four IPv4 records, ::1 and the global address. With true, toString
    // writes the scope as the interface name.
    EXPECT_EQ("fe80::a1%nsa0", std::string(all[6].address.toString(true).c_str()));
}

TEST_F(NetSDKNamespace, LinkLocalScopeByInterfaceName)
{
    const unsigned nsa0 = if_nametoindex("nsa0");
    SIPAddress a;
    ASSERT_TRUE(SIPAddress::FromString(Str("[fe80::b1%nsa0]"), a));
    EXPECT_EQ(nsa0, a.scopeId());
    EXPECT_EQ("[fe80::b1%nsa0]:161", std::string(SEndpoint(a, 161).toString().c_str()));
    // The name resolves although nsa1 is down: looking up an index does not need the interface to
    // be up.
    ASSERT_TRUE(SIPAddress::FromString(Str("fe80::b1%nsa1"), a));
    EXPECT_EQ(if_nametoindex("nsa1"), a.scopeId());
    // The text is still accepted as an address; only the scope is dropped.
    ASSERT_TRUE(SIPAddress::FromString(Str("2001:db8:77::2%nsa0"), a));
    EXPECT_EQ(0u, a.scopeId()) << "interface names only for link-local addresses";
}

TEST_F(NetSDKNamespace, BroadcastReachesThePeer)
{
    SDatagramSocket peer;
    const unsigned short port = bindPeer(peer, SNet::IPv4);

    // The subnet broadcast address comes from the interface list.
    std::vector<SNetInterface> v4;
    ASSERT_EQ(SNetRes::SUCCESS, SNetInterface::GetLocalInterfaces(SNet::IPv4, v4));
    SIPAddress subnet;
    bool found = false;
    for (const SNetInterface& r : v4) {
        if (r.address == Addr("10.77.0.1")) {
            found = SIPAddress::Broadcast(r.address, r.netmask, subnet);
        }
    }
    ASSERT_TRUE(found);
    ASSERT_EQ("10.77.0.255", std::string(subnet.toString().c_str()));

    SDatagramSocket sender;
    // Fixes the source address, which the peer's checks below compare against.
    ASSERT_EQ(SNetRes::SUCCESS, sender.bind(SEndpoint(Addr("10.77.0.1"), 0), false));
    unsigned sent = 0;
    {
        // Limited to this block, so that only the refused send is captured and the logger gets its
        // settings back before the rest of the test.
        VFTest::LogCapture log("VF_NET_SDK");
        // The kernel refuses a broadcast destination with EACCES until SO_BROADCAST is set on the
        // socket.
        EXPECT_EQ(SNetRes::FAILURE, sender.sendTo("x", 1, 1000, SEndpoint(SIPAddress::Broadcast(), port), sent))
            << "broadcast needs the option";
        EXPECT_TRUE(log.has("[ERROR] NET SDatagramSocket::sendTo: sendto error: " + std::to_string(EACCES),
                            "SDatagramSocket.cpp", log4cplus::TRACE_LOG_LEVEL));
    }
    ASSERT_EQ(SNetRes::SUCCESS, sender.setBroadcast(true));

    const SIPAddress targets[] = {SIPAddress::Broadcast(), subnet};
    for (const SIPAddress& target : targets) {
        SCOPED_TRACE(target.toString().c_str());
        ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("discover", 8, 1000, SEndpoint(target, port), sent));
        EXPECT_EQ(8u, sent);
        char buf[32] = {};
        unsigned received = 0;
        SEndpoint from;
        ASSERT_EQ(SNetRes::SUCCESS, peer.receiveFrom(buf, sizeof(buf), 3000, received, &from));
        EXPECT_EQ(std::string("discover"), std::string(buf, received));
        EXPECT_EQ(Addr("10.77.0.1"), from.address());

        // The peer answers to the source it saw.
        ASSERT_EQ(SNetRes::SUCCESS, peer.sendTo("here", 4, 1000, from, sent));
        ASSERT_EQ(SNetRes::SUCCESS, sender.receiveFrom(buf, sizeof(buf), 3000, received, &from));
        EXPECT_EQ(std::string("here"), std::string(buf, received));
        // The reply is ordinary unicast, so its source is the peer's own address and not the
        // broadcast address that was targeted.
        EXPECT_EQ(SEndpoint(Addr("10.77.0.2"), port), from);
    }

    // A socket on the wildcard address reaches the peer too (default route).
    SDatagramSocket wildcard;
    ASSERT_EQ(SNetRes::SUCCESS, wildcard.bind(SEndpoint(0, SNet::IPv4), true));
    ASSERT_EQ(SNetRes::SUCCESS, wildcard.setBroadcast(true));
    ASSERT_EQ(SNetRes::SUCCESS, wildcard.sendTo("again", 5, 1000, SEndpoint(SIPAddress::Broadcast(), port), sent));
    char buf[32];
    unsigned received = 0;
    // No sender is requested here, so the last argument is null. Only the first received bytes of
    // buf are used afterwards, as the buffer is not initialised.
    ASSERT_EQ(SNetRes::SUCCESS, peer.receiveFrom(buf, sizeof(buf), 3000, received, nullptr));
    EXPECT_EQ(std::string("again"), std::string(buf, received));
}

TEST_F(NetSDKNamespace, LinkLocalExchangeCarriesTheScope)
{
    SDatagramSocket peer;
    const unsigned short port = bindPeer(peer, SNet::IPv6);
    SIPAddress target;
    // The scope names the outgoing link; fe80::b1 alone would not say which interface leads to the
    // peer.
    ASSERT_TRUE(SIPAddress::FromString(Str("fe80::b1%nsa0"), target));

    SDatagramSocket sender;
    // Opened but not bound: the system assigns the source port on the first send and picks the
    // link-local source address for that link.
    ASSERT_EQ(SNetRes::SUCCESS, sender.open(SNet::IPv6));
    unsigned sent = 0;
    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("hello6", 6, 1000, SEndpoint(target, port), sent));
    char buf[32] = {};
    unsigned received = 0;
    SEndpoint from;
    ASSERT_EQ(SNetRes::SUCCESS, peer.receiveFrom(buf, sizeof(buf), 3000, received, &from));
    EXPECT_EQ(std::string("hello6"), std::string(buf, received));
    // With false the scope is left out of the text, so the plain address can be compared.
    EXPECT_EQ(std::string("fe80::a1"), from.address().toString(false).c_str());
    // The scope is an interface index in the peer's namespace, which this test does not know, so
    // it only checks that there is one.
    EXPECT_NE(0u, from.address().scopeId()) << "a link-local source carries its scope";

    // Answering with the endpoint exactly as received works only because it kept the scope;
    // without it the peer would have no link for the reply.
    ASSERT_EQ(SNetRes::SUCCESS, peer.sendTo("back", 4, 1000, from, sent));
    ASSERT_EQ(SNetRes::SUCCESS, sender.receiveFrom(buf, sizeof(buf), 3000, received, &from));
    EXPECT_EQ(std::string("back"), std::string(buf, received));
    EXPECT_EQ(SEndpoint(target, port), from);
}
