// A broadcast session, only inside a private network namespace (the program runs under
// `unshare -n`): a veth pair 10.9.0.1/24 - 10.9.0.2/24 and snmpd on the wildcard address
// (and a default route through the pair) answer a GET sent to 255.255.255.255 with the
// broadcast flag. (snmpd cannot answer a subnet broadcast: it replies from the address the
// request was sent to.)
#include <gtest/gtest.h>

#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Runs ip(8) with the arguments; a failing step fails the test with ip's own message.
void Ip(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/sbin/ip");
    const VFTest::RunResult result =
        VFTest::Run(args, {.input = {}, .mergeErrors = true, .inheritEnvironment = true, .environment = {}});
    EXPECT_EQ(0, result.status) << result.out;
}

// True when this process has a network namespace of its own: only lo, nothing else.
bool InPrivateNamespace()
{
    const std::string links = RunTool({"/usr/sbin/ip", "-o", "link", "show"});
    return links.find("lo:") != std::string::npos && links.find('\n') == std::string::npos;
}

TEST(BroadcastSession, AnswerToASubnetBroadcast)
{
    ASSERT_TRUE(InPrivateNamespace()) << "needs a private network namespace: run as root under unshare -n";
    Ip({"link", "set", "lo", "up"});
    Ip({"link", "add", "vf0", "type", "veth", "peer", "name", "vf1"});
    Ip({"addr", "add", "10.9.0.1/24", "brd", "10.9.0.255", "dev", "vf0"});
    Ip({"addr", "add", "10.9.0.2/24", "brd", "10.9.0.255", "dev", "vf1"});
    Ip({"link", "set", "vf0", "up"});
    Ip({"link", "set", "vf1", "up"});
    Ip({"route", "add", "default", "dev", "vf0"});

    VfTestbed::SnmpdOptions options;
    options.port = 16161;
    options.agentAddress = "udp:0.0.0.0:16161";
    options.extraConfig = "rocommunity bcast default\n";
    options.sysName = "bcastprinter";
    VfTestbed::SnmpdFixture agent(options);
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;

    const SSNMPv2cSessionSettings settings = V2c(300, 0, "bcast");
    SIPAddress broadcast;
    ASSERT_TRUE(SIPAddress::FromString(TVFString<char>("255.255.255.255"), broadcast));
    SIPAddress local;
    ASSERT_TRUE(SIPAddress::FromString(TVFString<char>("10.9.0.1"), local));

    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(settings, SEndpoint(broadcast, 16161), local, true)) << LogText();
    EXPECT_TRUE(session.isBroadcast());
    EXPECT_EQ(local, session.getLocalEndpoint().address());
    SSNMPReactor reactor;
    reactor.addSession(session);
    RecordingCallback callback;
    callback.keepOpen = true;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
    for (int i = 0; i < 20 && reactor.run(100); ++i) {
    }
    // The broadcast reaches the agent on one or both ends of the pair: every answer, then
    // one time-out.
    ASSERT_GE(callback.calls.size(), 2u) << LogText() << agent.logText();
    for (size_t i = 0; i + 1 < callback.calls.size(); ++i) {
        EXPECT_EQ(SSNMPRes::SUCCESS, callback.calls[i].result);
        EXPECT_EQ("bcastprinter", Str(callback.calls[i].pdu.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
        ASSERT_TRUE(callback.calls[i].hasFrom);
        EXPECT_EQ(16161, callback.calls[i].from.port());
        EXPECT_EQ(0, Str(callback.calls[i].from.address().toString(true)).rfind("10.9.0.", 0));
    }
    EXPECT_EQ(SSNMPRes::TIMEOUT, callback.calls.back().result);
    reactor.removeSession(session);

    // Without the broadcast flag the system refuses to send to the broadcast address.
    SSNMPSession plain;
    ASSERT_EQ(SSNMPRes::SUCCESS, plain.open(settings, SEndpoint(broadcast, 16161), local, false));
    SSNMPPDU response;
    EXPECT_NE(SSNMPRes::SUCCESS, plain.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
}

} // namespace
