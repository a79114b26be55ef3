// Broadcast discovery and link-bound sessions on a LAN of simulated printers. The program runs
// as root under `unshare -n`: its own namespace is the client's, each printer a namespace of
// its own with snmpd on port 161 (TestLan). Nothing leaves these namespaces. Without them
// the tests fail: they never skip.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDiscovery.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"
#include "testbed/snmp/TestLan.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

const char kPrinterMib[] = "1.3.6.1.2.1.43";

SIPAddress Address(const char* text)
{
    SIPAddress address;
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(text), address)) << text;
    return address;
}

// The UDP sockets of this namespace, as `ss -uanH` lists them.
std::string Sockets()
{
    return VFTest::Run({"/usr/bin/ss", "-uanH"}).out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Records every host with its response; stops after `stopAfter` hosts (0: never).
class RecordingFunctor : public SSNMPDiscovery::SFunctor {
public:
    struct Call {
        SSNMPHost host;
        SSNMPPDU response;
    };
    explicit RecordingFunctor(size_t stopAfter = 0) : m_stopAfter(stopAfter) {}
    bool operator()(const SSNMPHost& host, const SSNMPPDU& response) override
    {
        calls.push_back(Call{host, response});
        return m_stopAfter != 0 && calls.size() >= m_stopAfter;
    }
    // How often each answering address (IPv4) or link-local address (IPv6) was reported.
    std::map<std::string, int> byAddress() const
    {
        std::map<std::string, int> counts;
        for (const Call& call : calls) {
            const SEndpoint& who =
                call.host.linkLocal.address().isUnspecified() ? call.host.remote : call.host.linkLocal;
            ++counts[Str(who.address().toString(false))];
        }
        return counts;
    }
    std::vector<Call> calls;

private:
    size_t m_stopAfter;
};

// Runs the reactor until no request is outstanding (the broadcast's time-out ends it).
void RunUntilIdle(SSNMPReactor& reactor, unsigned budgetMs = 5000)
{
    const SElapser watch;
    while (reactor.run(100) && watch.elapsed() < budgetMs) {
    }
}

// A session bound to a link-local address with port 0 sends from that address: the
// library's own socket is replaced by one bound there, scope included.
TEST(LinkBoundSession, BindsToTheLinkLocalAddressWithItsScope)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    ASSERT_TRUE(lan.addLink("vfs0", "vfs1", {"fe80::10/64"})) << lan.error();
    SIPAddress local = Address("fe80::10%vfs0");
    ASSERT_NE(0u, local.scopeId());

    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(300, 0), SEndpoint(Address("ff02::1"), 0), local, false))
        << LogText();
    const SEndpoint bound = session.getLocalEndpoint();
    EXPECT_EQ(local, bound.address());
    EXPECT_NE(0, bound.port());
    const std::string listed = "[fe80::10]%vfs0:" + std::to_string(bound.port());
    EXPECT_NE(std::string::npos, Sockets().find(listed)) << Sockets();
}

// Three printers on a bridge 10.77.0.1/24 without a default route.
class BridgeLan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lan = new VfTestbed::TestLan;
        ASSERT_TRUE(s_lan->ready()) << s_lan->error();
        ASSERT_TRUE(s_lan->addBridge("br0", {"10.77.0.1/24"})) << s_lan->error();
        for (int i = 1; i <= 3; ++i) {
            VfTestbed::LanPrinterOptions printer;
            printer.ipv4 = "10.77.0.1" + std::to_string(i) + "/24";
            printer.snmpd.sysName = "printer" + std::to_string(i);
            ASSERT_GE(s_lan->addPrinter(printer, "br0"), 0) << s_lan->error();
        }
        s_bridgeLinkLocal = s_lan->linkLocal("br0");
        ASSERT_FALSE(s_bridgeLinkLocal.empty());
    }
    static void TearDownTestSuite()
    {
        delete s_lan; // stops the agents, removes the namespaces and links
        s_lan = nullptr;
    }
    void SetUp() override
    {
        if (s_lan == nullptr || s_lan->printerCount() != 3) FAIL() << "the LAN was not built";
    }

    static VfTestbed::TestLan* s_lan;
    static std::string s_bridgeLinkLocal;
};

VfTestbed::TestLan* BridgeLan::s_lan = nullptr;
std::string BridgeLan::s_bridgeLinkLocal;

TEST_F(BridgeLan, EachPrinterReachesTheFunctorOncePerFamily)
{
    VFTest::LogCapture log("VF_SNMP_SDK2");
    SSNMPDiscovery discovery;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces)) << LogText();
    SSNMPReactor reactor;
    discovery.addToReactor(reactor);
    EXPECT_EQ(4u, reactor.getNumSessions());
    const std::string sockets = Sockets();
    EXPECT_NE(std::string::npos, sockets.find("0.0.0.0:")) << sockets;
    EXPECT_NE(std::string::npos, sockets.find("10.77.0.1:")) << sockets;
    EXPECT_NE(std::string::npos, sockets.find("[" + s_bridgeLinkLocal + "]%br0:")) << sockets;

    RecordingFunctor functor;
    // Without a default route the wildcard IPv4 session cannot send: logged, the rest go on.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    bool wildcardFailed = false;
    for (const std::string& m : log.messagesAt(log4cplus::TRACE_LOG_LEVEL)) {
        if (m.rfind("SSNMPDiscovery::sendAsync: error sending PDU to 255.255.255.255 on 0.0.0.0:", 0) == 0) {
            wildcardFailed = true;
        }
    }
    EXPECT_TRUE(wildcardFailed);
    RunUntilIdle(reactor);

    std::map<std::string, int> expected;
    for (size_t i = 0; i < 3; ++i) {
        expected[s_lan->printer(i).ipv4] = 1;
        expected[s_lan->printerLinkLocal(i)] = 1;
    }
    EXPECT_EQ(expected, functor.byAddress());
    for (const RecordingFunctor::Call& call : functor.calls) {
        EXPECT_EQ(161, call.host.remote.port());
        ASSERT_EQ(1u, call.response.getVarBindList().size());
        EXPECT_EQ("1.3.6.1.2.1.43.5.1.1.1.1", Str(call.response.begin()->first.toString()));
        EXPECT_EQ(call.host.remote.family(), call.host.local.family());
    }
}

TEST_F(BridgeLan, FunctorThatStopsEndsTheRequest)
{
    VFTest::LogCapture log("VF_SNMP_SDK2");
    SSNMPDiscovery discovery;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
    SSNMPReactor reactor;
    discovery.addToReactor(reactor);
    RecordingFunctor functor(1);
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    RunUntilIdle(reactor);
    EXPECT_EQ(1u, functor.calls.size());
    size_t stops = 0;
    for (const std::string& m : log.messagesAt(log4cplus::TRACE_LOG_LEVEL)) {
        if (m == "SSNMPDiscovery::SDiscoveryCallback: stopping discovery") ++stops;
    }
    EXPECT_EQ(1u, stops);

    // A second request of the same discovery starts afresh.
    RecordingFunctor again;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), again));
    RunUntilIdle(reactor);
    EXPECT_EQ(6u, again.calls.size());
}

// With a fixed local port, a bind that an earlier wildcard on that port covers fails: after
// 0.0.0.0:P the IPv4 interface address and [::]:P; after [::]:P every other address. Those
// sessions are logged and left out.
TEST_F(BridgeLan, FixedLocalPortKeepsTheSessionsThatCanBind)
{
    const unsigned short port = 30161; // inside this namespace only
    struct Case {
        SSNMPDiscovery::Protocol protocol;
        unsigned sessions;
        std::vector<std::string> listed;
        std::vector<std::string> refused;
    } cases[] = {
        {SSNMPDiscovery::ProtocolAll,
         2,
         {"0.0.0.0:30161", "[" + s_bridgeLinkLocal + "]%br0:30161"},
         {"[ERROR] SSNMPDiscovery::addSessions error: can't open session to 255.255.255.255 on interface 10.77.0.1: "
          "IO_ERROR",
          "[ERROR] SSNMPDiscovery::addSessions error: can't open session to ff02::1 on interface ::"}},
        {SSNMPDiscovery::ProtocolIPv6,
         1,
         {"*:30161"},
         {"[ERROR] SSNMPDiscovery::addSessions error: can't open session to ff02::1 on interface " + s_bridgeLinkLocal +
          "%br0: IO_ERROR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.protocol));
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPDiscovery discovery;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(c.protocol));
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalPort(port));
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
        SSNMPReactor reactor;
        discovery.addToReactor(reactor);
        EXPECT_EQ(c.sessions, reactor.getNumSessions());
        const std::string sockets = Sockets();
        EXPECT_EQ(c.sessions, static_cast<unsigned>(Count(sockets, ":30161 ")));
        for (const std::string& socket : c.listed) EXPECT_NE(std::string::npos, sockets.find(socket + " ")) << sockets;
        for (const std::string& message : c.refused) EXPECT_TRUE(log.has(message)) << message;
    }
}

// Two printers, each on a direct link of its own: the link-local session of each link finds
// its printer; the wildcard [::] session alone reaches one link only.
TEST(DirectLinks, IPv6DiscoveryFindsAPrinterOnEachLink)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    for (int i = 0; i < 2; ++i) {
        VfTestbed::LanPrinterOptions printer;
        printer.snmpd.sysName = "direct" + std::to_string(i);
        ASSERT_GE(lan.addPrinter(printer, ""), 0) << lan.error();
        ASSERT_FALSE(lan.linkLocal(lan.printer(i).clientLink).empty());
    }
    SSNMPDiscovery discovery;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::ProtocolIPv6));
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
    SSNMPReactor reactor;
    discovery.addToReactor(reactor);
    EXPECT_EQ(3u, reactor.getNumSessions());
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    RunUntilIdle(reactor);
    const std::map<std::string, int> expected = {{lan.printerLinkLocal(0), 1}, {lan.printerLinkLocal(1), 1}};
    EXPECT_EQ(expected, functor.byAddress());
}

// A printer that has only a link-local address is reported under the global prefix of the
// receiving link, with its own link-local endpoint beside it and the client's link-local
// address as the local one.
TEST(DirectLinks, LinkLocalPrinterGetsTheLinksGlobalPrefix)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    VfTestbed::LanPrinterOptions printer;
    printer.linkLocal = "fe80::1234:5678:9abc:def0";
    ASSERT_GE(lan.addPrinter(printer, "", {"2001:db8:1:2::10/64"}), 0) << lan.error();
    const std::string link = lan.printer(0).clientLink;
    const std::string clientLinkLocal = lan.linkLocal(link);
    ASSERT_FALSE(clientLinkLocal.empty());

    SSNMPDiscovery discovery;
    const SIPAddress local = Address((clientLinkLocal + "%" + link).c_str());
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalAddress(local));
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromLocalAddress));
    SSNMPReactor reactor;
    discovery.addToReactor(reactor);
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    RunUntilIdle(reactor);
    ASSERT_EQ(1u, functor.calls.size());
    const SSNMPHost& host = functor.calls[0].host;
    EXPECT_EQ("[2001:db8:1:2:1234:5678:9abc:def0]:161", Str(host.remote.toString()));
    EXPECT_EQ(0u, host.remote.address().scopeId());
    EXPECT_EQ(SEndpoint(Address(("fe80::1234:5678:9abc:def0%" + link).c_str()), 161), host.linkLocal);
    EXPECT_EQ(local, host.local);
}

// Opening without any traffic: a link 192.168.1.5/24 beside loopback.
TEST(DiscoveryOpen, SessionsStatesAndProtocols)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    ASSERT_TRUE(lan.addLink("vfm0", "vfm1", {"192.168.1.5/24"})) << lan.error();

    SSNMPDiscovery discovery;
    RecordingFunctor functor;
    EXPECT_EQ(SSNMPRes::MISUSE, discovery.sendAsync(Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::Protocol(3)));
    EXPECT_EQ(SSNMPRes::UNKNOWN, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
    EXPECT_FALSE(discovery.isOpened());

    // Loopback gets no session of its own: the wildcard and 192.168.1.5.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::ProtocolIPv4));
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
    EXPECT_TRUE(discovery.isOpened());
    {
        SSNMPReactor reactor;
        discovery.addToReactor(reactor);
        EXPECT_EQ(2u, reactor.getNumSessions());
        const std::string sockets = Sockets();
        EXPECT_NE(std::string::npos, sockets.find("192.168.1.5:")) << sockets;

        // While open nothing changes.
        EXPECT_EQ(SSNMPRes::MISUSE, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAllInterfaces));
        EXPECT_EQ(SSNMPRes::MISUSE, discovery.setProtocol(SSNMPDiscovery::ProtocolIPv6));
        EXPECT_EQ(SSNMPRes::MISUSE, discovery.setLocalPort(1234));
        EXPECT_EQ(SSNMPRes::MISUSE, discovery.setLocalAddress(Address("192.168.1.5")));
        discovery.addToReactor(reactor);
        EXPECT_EQ(2u, reactor.getNumSessions());
        EXPECT_EQ(0u, Count(Sockets(), ":1234 "));
    }
    discovery.close();
    EXPECT_FALSE(discovery.isOpened());
    {
        SSNMPReactor reactor;
        discovery.addToReactor(reactor); // closed: adds nothing
        EXPECT_EQ(0u, reactor.getNumSessions());
    }

    // One wildcard session per family from FromAnyAddress.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::ProtocolAll));
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(500, 0), SSNMPDiscovery::FromAnyAddress));
    SSNMPReactor reactor;
    discovery.addToReactor(reactor);
    EXPECT_EQ(2u, reactor.getNumSessions());
}

// The agent modes other tests build on: port 161 on loopback inside the program's own
// namespace (as in the sandbox runner), and a printer that shows its real interface table.
TEST(LanAgents, OwnNamespaceAndRealInterfaceTable)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    VfTestbed::SnmpdOptions own;
    own.ownNamespace = true;
    own.port = 161;
    own.agentAddress = "udp:127.0.0.1:161";
    own.ipv6 = false;
    VfTestbed::SnmpdFixture local(own);
    std::string error;
    ASSERT_TRUE(local.start(&error)) << error;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(500, 0), Loopback(SNet::IPv4, 161), SIPAddress(SNet::IPv4), false));
    SSNMPPDU response;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    EXPECT_FALSE(response.begin()->second.isException());

    VfTestbed::LanPrinterOptions printer;
    printer.ipv4 = "10.78.0.11/24";
    printer.mac = "02:00:00:aa:bb:cc";
    printer.snmpd.realInterfaces = true;
    ASSERT_GE(lan.addPrinter(printer, "", {"10.78.0.1/24"}), 0) << lan.error();
    SSNMPSession toPrinter;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              toPrinter.open(V2c(500, 0), SEndpoint(Address("10.78.0.11"), 161), SIPAddress(SNet::IPv4), false));
    SSNMPRequestMultiplexor mux;
    SSNMPMACAddressHandler mac;
    mac.addRequest(mux);
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    for (int i = 0; i < 10 && !pdus.empty(); ++i) {
        ASSERT_EQ(SSNMPRes::SUCCESS, toPrinter.sendSync(pdus[0], response));
        mux.processResponse(response, pdus);
    }
    EXPECT_EQ("02 00 00 AA BB CC", Str(mac.getMACAddress()));
}

} // namespace
