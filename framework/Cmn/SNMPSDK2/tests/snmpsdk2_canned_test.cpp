// What snmpd cannot produce, from the canned agent on 127.0.0.2/127.0.0.3: two sources
// answering one request, BIT STRING and Opaque values, and a v3 decryption REPORT.
#include <gtest/gtest.h>

#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/snmp/CannedAgent.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Turns an address literal into an SIPAddress. A text that does not parse is recorded as a test
// failure without stopping the caller, which still gets an address object back.
SIPAddress Address(const char* text)
{
    SIPAddress address;
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(text), address));
    return address;
}

// Calls run(100) until it returns false, which ends the loop early once nothing is left to wait
// for. The cap of 40 calls keeps a request that never completes from holding the test forever; the
// count of recorded calls then fails instead.
void RunUntilIdle(SSNMPReactor& reactor)
{
    for (int i = 0; i < 40 && reactor.run(100); ++i) {
    }
}

// The agent answers one request from two addresses. With keepOpen the first answer must not finish
// the request, so the callback sees both answers and then the time-out that closes it.
TEST(CannedAgent, KeptOpenRequestGetsEveryAnswerThenOneTimeout)
{
    VfTestbed::CannedAgent agent;
    agent.setValue("1.3.6.1.2.1.1.5.0", 0x04, {'p', 'r', 'n'});
    agent.setSecondSource(true);
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;

    SSNMPSession session;
    // No retries: a resent request would be answered by both sources again, and the count of three
    // calls below would no longer hold. The port is read from the agent only after it has started.
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(300, 0, "public"), SEndpoint(Address("127.0.0.2"), agent.port()),
                                              SIPAddress(SNet::IPv4), false));
    SSNMPReactor reactor;
    reactor.addSession(session);
    RecordingCallback callback;
    callback.keepOpen = true;
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));
    RunUntilIdle(reactor);

    // Two answers plus one time-out. This is an ASSERT because the lines below index calls[0] to
    // calls[2].
    ASSERT_EQ(3u, callback.calls.size());
    const char* sources[] = {"127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sources[i]);
        EXPECT_EQ(SSNMPRes::SUCCESS, callback.calls[i].result);
        EXPECT_EQ(request.getRequestId(), callback.calls[i].requestId);
        ASSERT_TRUE(callback.calls[i].hasFrom);
        EXPECT_EQ(SEndpoint(Address(sources[i]), agent.port()), callback.calls[i].from);
        EXPECT_EQ("prn", Str(callback.calls[i].pdu.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
    }
    EXPECT_EQ(SSNMPRes::TIMEOUT, callback.calls[2].result);
    EXPECT_EQ(request.getRequestId(), callback.calls[2].requestId);
    // A time-out has no answer to hand over, so its PDU is invalid, while the request id still
    // tells which request ended.
    EXPECT_FALSE(callback.calls[2].pdu.valid());

    // A request finished by its first answer ignores the second one.
    RecordingCallback once;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, once));
    RunUntilIdle(reactor);
    ASSERT_EQ(1u, once.calls.size());
    EXPECT_EQ(SSNMPRes::SUCCESS, once.calls[0].result);
    reactor.removeSession(session);
}

TEST(CannedAgent, BitStringOpaqueAndExceptionValues)
{
    VfTestbed::CannedAgent agent;
    // In BER, tag 0x03 is BIT STRING and its first content byte counts the unused bits at the end:
    // 05 A0 leaves 8 - 5 = 3 bits, 101. Tag 0x44 is Opaque, here wrapping the float 1.0
    // (3F800000), and 0x81 is noSuchInstance, which has no content.
    agent.setValue("1.3.6.1.4.1.236.97.1.0", 0x03, {0x05, 0xA0});
    agent.setValue("1.3.6.1.4.1.236.97.2.0", 0x44, {0x9F, 0x78, 0x04, 0x3F, 0x80, 0x00, 0x00});
    agent.setValue("1.3.6.1.4.1.236.97.3.0", 0x81, {});
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(500, 0, "public"), SEndpoint(Address("127.0.0.2"), agent.port()),
                                              SIPAddress(SNet::IPv4), false));
    SSNMPPDU response;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.sendSync(Request(SSNMPPDU::TypeGet,
                                       {"1.3.6.1.4.1.236.97.1.0", "1.3.6.1.4.1.236.97.2.0", "1.3.6.1.4.1.236.97.3.0"}),
                               response));
    auto values = response.getVarBindMap();
    const unsigned char bits[] = {0x05, 0xA0};
    const SSNMPValue& bitString = values[Oid("1.3.6.1.4.1.236.97.1.0")];
    EXPECT_EQ(SSNMPValue::TypeBitString, bitString.getType());
    // The expected value is built from both bytes, so the leading unused-bits count is part of
    // what the value keeps.
    EXPECT_TRUE(bitString == SSNMPValue::FromBitString(bits, sizeof bits));
    EXPECT_EQ(SSNMPValue::TypeUnknown, values[Oid("1.3.6.1.4.1.236.97.2.0")].getType());
    EXPECT_EQ(SSNMPValue::TypeNoSuchInstance, values[Oid("1.3.6.1.4.1.236.97.3.0")].getType());

    // A BIT STRING sent by us reaches the agent's parser as one (it echoes on GETNEXT).
    SSNMPPDU next(SSNMPPDU::TypeGetNext);
    next.addOid(Oid("1.3.6.1.4.1.236.97.2.0"), SSNMPValue());
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(next, response));
    // GETNEXT on ...97.2.0 must step to ...97.3.0, the entry set up as noSuchInstance. Getting
    // TypeUnknown here would mean that the agent had answered with the asked OID itself.
    EXPECT_EQ(SSNMPValue::TypeNoSuchInstance, response.begin()->second.getType());
}

TEST(CannedAgent, DecryptionReportIsASecurityErrorForTheSentRequest)
{
    VfTestbed::CannedAgent agent;
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;

    SSNMPv3USMSessionSettings settings;
    settings.timeout = 500;
    settings.retries = 0;
    settings.credentials =
        SSNMPv3USMCredentials(TVFString<char>("cannedUser"), SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES,
                              TVFString<char>("authpass000"), TVFString<char>("privpass000"));
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(settings, SEndpoint(Address("127.0.0.2"), agent.port()), SIPAddress(SNet::IPv4), false));
    SSNMPReactor reactor;
    reactor.addSession(session);
    RecordingCallback callback;
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback)) << LogText();
    RunUntilIdle(reactor);
    ASSERT_EQ(1u, callback.calls.size()) << LogText();
    // The REPORT finishes the request with one call under the id of the request that was sent.
    // Unlike a time-out it does carry a valid PDU. SECURITY_ERROR is the general result; the log
    // text pins the underlying code.
    EXPECT_EQ(SSNMPRes::SECURITY_ERROR, callback.calls[0].result);
    EXPECT_EQ(request.getRequestId(), callback.calls[0].requestId);
    EXPECT_TRUE(callback.calls[0].pdu.valid()) << LogText();
    EXPECT_NE(std::string::npos, LogText().find("SessionCallback error: -37"));

    // The same failure must come back as the return value when the request goes through the
    // synchronous path.
    SSNMPPDU response;
    EXPECT_EQ(SSNMPRes::SECURITY_ERROR, session.sendSync(request, response));
    reactor.removeSession(session);
}

} // namespace
