// Sessions against net-snmp's snmpd on loopback: v1, v2c and v3 over udp and udp6,
// synchronous and through the reactor, every value type, and the library's own texts.
#include <gtest/gtest.h>

#include <memory>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// One snmpd process serves a whole suite, and its pointer is static so that each test reaches the
// same agent. DefaultPortTest inherits the suite hooks, so the agent is started again for that
// suite after this one has released its own.
class AgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VfTestbed::SnmpdOptions options;
        // Users for the failure cases: net-snmp caches a user's keys per process, so every
        // key set gets its own user name.
        options.extraConfig = "createUser badauth MD5 authpass123 DES privpass123\n"
                              "createUser badpriv SHA authpass456 AES privpass456\n"
                              "rouser badauth priv\nrouser badpriv priv\n";
        // The pointer is stored before start() is tried. If the start fails, the assertion leaves
        // this function, TearDownTestSuite still has the fixture to delete, and SetUp sees that it
        // isn't running.
        s_agent = new VfTestbed::SnmpdFixture(options);
        std::string error;
        ASSERT_TRUE(s_agent->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_agent; // stops the agent by its pid
        s_agent = nullptr;
    }
    void SetUp() override
    {
        // A missing agent skips the test instead of failing it; the failure itself is already
        // reported once by SetUpTestSuite.
        if (s_agent == nullptr || !s_agent->running()) GTEST_SKIP() << "agent not running";
    }
    static unsigned short port() { return s_agent->port(); }
    // Address text for the command-line tools. It is built on demand because the port is known
    // only once the agent has been started.
    static std::string target4() { return "127.0.0.1:" + std::to_string(port()); }

    static VfTestbed::SnmpdFixture* s_agent;
};

VfTestbed::SnmpdFixture* AgentTest::s_agent = nullptr;

// A time-out for requests the agent answers: long enough for a loaded machine.
const unsigned kAnswerMs = 2000;

// Gathers the credentials of one case. The pass phrases are passed on even where the level doesn't
// use them, so an AuthNoPriv case gives PrivDES with an empty phrase. With one retry, an
// unanswered request takes two tries of 2000 ms.
SSNMPv3USMSessionSettings V3(const char* user, SSNMPv3USM::SecurityLevel level, SSNMPv3USM::SecurityAuthProtocol auth,
                             const char* authPass, SSNMPv3USM::SecurityPrivProtocol priv, const char* privPass)
{
    SSNMPv3USMSessionSettings settings;
    settings.timeout = kAnswerMs;
    settings.retries = 1;
    settings.credentials.userName = user;
    settings.credentials.securityLevel = level;
    settings.credentials.authProtocol = auth;
    settings.credentials.authPassphrase = authPass;
    settings.credentials.privProtocol = priv;
    settings.credentials.privPassphrase = privPass;
    return settings;
}

TEST_F(AgentTest, CommunityGetAndGetNextOverUdpAndUdp6)
{
    struct Case {
        bool v1;
        SNet::Family family;
    } cases[] = {{true, SNet::IPv4}, {false, SNet::IPv4}, {true, SNet::IPv6}, {false, SNet::IPv6}};
    // Each round opens a fresh session, so the four pairings of version and address family share
    // no socket or settings.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.v1 ? "v1 " : "v2c ") + (c.family == SNet::IPv4 ? "udp" : "udp6"));
        SSNMPSession session;
        SSNMPRes::E opened;
        if (c.v1) {
            SSNMPv1SessionSettings settings;
            settings.community = "tundra";
            settings.timeout = kAnswerMs;
            opened = session.open(settings, Loopback(c.family, port()), SIPAddress(c.family), false);
        } else {
            opened = session.open(V2c(kAnswerMs, 1), Loopback(c.family, port()), SIPAddress(c.family), false);
        }
        ASSERT_EQ(SSNMPRes::SUCCESS, opened);

        SSNMPPDU response;
        // The result of sendSync and the error status inside the response are separate: the first
        // says that an answer came back, the second what the agent thought of the request. Both
        // are checked.
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
        EXPECT_EQ(SSNMPPDU::TypeResponse, response.getType());
        EXPECT_EQ(SSNMPPDU::noError, response.getErrorStatus());
        EXPECT_EQ(VFTestbed::Identity().modelName, Str(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));

        {
            // The endpoint starts as IPv4 with port 0, which can't equal the agent's address, so
            // the comparison passes only if getRemoteEndpoint has filled it in.
            SEndpoint from(0, SNet::IPv4);
            ASSERT_TRUE(response.getRemoteEndpoint(from));
            EXPECT_EQ(Loopback(c.family, port()), from);
        }

        // The OID names a subtree and not an instance, so GetNext must step to the first instance
        // below it: 1.3.6.1.2.1.43 leads to 1.3.6.1.2.1.43.5.1.1.1.1, with value 1. The response
        // object of the Get is reused and must lose its old binding, hence the size check.
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGetNext, {"1.3.6.1.2.1.43"}), response));
        auto bindings = response.getVarBindList().toVector();
        ASSERT_EQ(1u, bindings.size());
        EXPECT_EQ("1.3.6.1.2.1.43.5.1.1.1.1", Str(bindings[0].first.toString()));
        EXPECT_EQ(1, bindings[0].second.toInt32());

        // A non-zero port shows that the session reports the port its socket is really bound to,
        // since the test never chose one.
        SEndpoint local = session.getLocalEndpoint();
        EXPECT_EQ(c.family, local.family());
        EXPECT_NE(0, local.port());
    }
}

// Reads the same object with four users, from full authentication and encryption down to neither.
// The families alternate, so IPv4 and IPv6 each see one encrypted and one unencrypted case.
TEST_F(AgentTest, V3SecurityLevelsAndAlgorithms)
{
    using namespace SSNMPv3USM;
    struct Case {
        const char* name;
        SSNMPv3USMSessionSettings settings;
        SNet::Family family;
    } cases[] = {
        {"MD5/DES", V3("md5des", AuthPriv, AuthMD5, "authpass123", PrivDES, "privpass123"), SNet::IPv4},
        {"SHA/AES", V3("shaaes", AuthPriv, AuthSHA1, "authpass456", PrivAES, "privpass456"), SNet::IPv6},
        {"auth only", V3("shaonly", AuthNoPriv, AuthSHA1, "authpass789", PrivDES, ""), SNet::IPv4},
        {"no auth", V3("noauth", NoAuthNoPriv, AuthMD5, "", PrivDES, ""), SNet::IPv6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(c.settings, Loopback(c.family, port()), SIPAddress(c.family), false));
        SSNMPPDU response;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.6.0"}), response));
        EXPECT_EQ(VFTestbed::Identity().location, Str(response.getValue(Oid("1.3.6.1.2.1.1.6.0")).toString()));
    }
}

// Separates failures that the session reports as a security error from one that ends only when
// time runs out. The expected code of a case also selects its time-out.
TEST_F(AgentTest, V3CredentialFailures)
{
    using namespace SSNMPv3USM;
    // Each case has its own user name: net-snmp keeps the first keys of a user for the
    // life of the process.
    struct Case {
        const char* name;
        SSNMPv3USMSessionSettings settings;
        SSNMPRes::E expected;
    } cases[] = {
        {"unknown user", V3("nosuchuser", AuthPriv, AuthMD5, "authpass123", PrivDES, "privpass123"),
         SSNMPRes::SECURITY_ERROR},
        {"wrong auth pass phrase", V3("badauth", AuthPriv, AuthMD5, "wrongpass123", PrivDES, "privpass123"),
         SSNMPRes::SECURITY_ERROR},
        {"wrong priv pass phrase", V3("badpriv", AuthPriv, AuthSHA1, "authpass456", PrivAES, "wrongpriv456"),
         SSNMPRes::TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSNMPSession session;
        SSNMPv3USMSessionSettings settings = c.settings;
        // The time-out case has to wait for its full period, so it gets 300 ms, and zero retries
        // keep that to a single try. The other cases expect an answer from the agent and keep the
        // long 2000 ms limit.
        settings.timeout = c.expected == SSNMPRes::TIMEOUT ? 300 : kAnswerMs;
        settings.retries = 0;
        // Opening succeeds even with wrong credentials; the failure appears only when a request is
        // sent.
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(settings, Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
        SSNMPPDU response;
        EXPECT_EQ(c.expected, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
        // A failed request must not leave something that looks like an answer in the caller's PDU.
        EXPECT_FALSE(response.valid());
    }

    // Through the reactor, the agent's unknown-user REPORT reaches the callback.
    SSNMPSession session;
    SSNMPv3USMSessionSettings settings = V3("nosuchuser2", AuthNoPriv, AuthSHA1, "authpass789", PrivDES, "");
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(settings, Loopback(SNet::IPv6, port()), SIPAddress(SNet::IPv6), false));
    SSNMPReactor reactor;
    reactor.addSession(session);
    RecordingCallback callback;
    // Kept in a local so that its request id can be compared with the id handed to the callback.
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));
    // run returns true while a request is outstanding. Twenty rounds of 150 ms bound the wait at
    // about 3 s, so a REPORT that is ignored fails the call count below, because two tries of 2000
    // ms would still be running.
    for (int i = 0; i < 20 && reactor.run(150); ++i) {
    }
    ASSERT_EQ(1u, callback.calls.size());
    EXPECT_EQ(SSNMPRes::SECURITY_ERROR, callback.calls[0].result);
    EXPECT_EQ(request.getRequestId(), callback.calls[0].requestId);
    reactor.removeSession(session);
}

// Every value type the agent serves, read through the iterator and the PDU, with the
// iterator's display text checked against `snmpget -Oqv` and the OID text against `-On`.
TEST_F(AgentTest, ValueTypesAndTheirTexts)
{
    struct Case {
        const char* oid;
        SSNMPValue expected;
        const char* display; // toDisplayString of the value
    };
    // The sample holds bytes that aren't printable text, to show that they pass through unchanged.
    // It has no zero byte, which matters because Str goes through c_str and would cut the text
    // there.
    const unsigned char binary[] = {0x80, 0x0A, 0x4D, 0x46, 0x47, 0x3A, 0x58, 0x3B};
    // Must outlive the table below, which keeps a bare pointer into this string.
    const std::string sysName = VFTestbed::Identity().modelName;
    // The display column is the value's own text, without the MIB-style formatting of the tools. A
    // Counter64 is shown as high and low halves: 4294967298 is 1 * 2^32 + 2, hence "1:2". The
    // address is given in host order, so 0xC0A80114 reads as 192.168.1.20.
    const Case cases[] = {
        {"1.3.6.1.4.1.236.98.1.0", SSNMPValue::FromCounter64(4294967298ull), "1:2"},
        {"1.3.6.1.4.1.236.98.2.0", SSNMPValue::FromIPv4Address(0xC0A80114u), "192.168.1.20"},
        {"1.3.6.1.4.1.236.98.3.0", SSNMPValue::FromOctetString(binary, sizeof binary), "\x80\nMFG:X;"},
        {"1.3.6.1.4.1.236.99.2.0", SSNMPValue::FromTimeTicks(12345), "12345"},
        {"1.3.6.1.4.1.236.99.3.0", SSNMPValue::FromUInt32(4000000000u), "4000000000"},
        {"1.3.6.1.4.1.236.99.4.0", SSNMPValue::FromCounter32(3000000000u), "3000000000"},
        {"1.3.6.1.4.1.236.99.5.0", SSNMPValue::FromInt32(-42), "-42"},
        {"1.3.6.1.4.1.236.99.6.0", SSNMPValue::FromOid(Oid("1.3.6.1.4.1.236.4294967295")),
         "1.3.6.1.4.1.236.4294967295"},
        {"1.3.6.1.2.1.1.5.0", SSNMPValue::FromOctetString(TVFString<char>(sysName.c_str())), sysName.c_str()},
        {"1.3.6.1.2.1.2.2.1.6.1", SSNMPValue::FromOctetString(TVFString<char>("")), ""},
        {"1.3.6.1.4.1.236.99.77.0", SSNMPValue::CreateNoSuchObject(), ""},
    };
    // Version 2c is needed here: v1 has no Counter64, and it would answer the missing object with
    // an error for the whole request instead of an exception value in one binding.
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(kAnswerMs, 1), Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    SSNMPPDU request(SSNMPPDU::TypeGet);
    for (const Case& c : cases) request.addOid(Oid(c.oid), SSNMPValue());
    SSNMPPDU response;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(request, response));
    // Stops the test before the loop if the counts differ, since the loop uses the binding's
    // position as an index into cases. The agent returns bindings in the order of the request, so
    // position i belongs to case i.
    ASSERT_EQ(sizeof cases / sizeof cases[0], response.getVarBindList().size());

    size_t i = 0;
    for (auto it = response.begin(); it != response.end(); ++it, ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(c.oid, Str(it->first.toString()));
        EXPECT_EQ(c.expected.getType(), it->second.getType());
        EXPECT_TRUE(c.expected == it->second);
        EXPECT_EQ(c.display, Str(it->second.toDisplayString()));
        EXPECT_TRUE(response.getValue(Oid(c.oid)) == c.expected);

        // The tool asks the same agent for the same object, so the expected text comes from
        // net-snmp itself. This checks the iterator's toDisplayString, which is separate from the
        // value's method of that name tested above.
        const std::string quick = RunTool({"/usr/bin/snmpget", "-v2c", "-c", "tundra", "-Oqv", target4(), c.oid});
        EXPECT_EQ(quick, Str(it.toDisplayString()));
        const std::string numeric = RunTool({"/usr/bin/snmpget", "-v2c", "-c", "tundra", "-On", target4(), c.oid});
        // With -On the line begins with a dot and the OID ends at the first space. For ".1.3.6 =
        // ..." the space is at index 6, so substr(1, 5) gives "1.3.6".
        EXPECT_EQ(numeric.substr(1, numeric.find(' ') - 1), Str(it->first.toString()));
    }
    EXPECT_EQ(SSNMPValue::TypeCounter64, response.getValue(Oid("1.3.6.1.4.1.236.98.1.0")).getType());
    // The value exceeds 32 bits on purpose: a truncated read would give 2.
    EXPECT_EQ(4294967298ull, response.getValue(Oid("1.3.6.1.4.1.236.98.1.0")).toUInt64());
}

// Covers the two ways an agent says that there is nothing to return: v2c puts an exception value
// in the binding, while v1 sets an error status for the whole response.
TEST_F(AgentTest, EndOfMibViewAndV1NoSuchName)
{
    SSNMPSession limited;
    ASSERT_EQ(SSNMPRes::SUCCESS, limited.open(V2c(kAnswerMs, 1, "noprinter"), Loopback(SNet::IPv4, port()),
                                              SIPAddress(SNet::IPv4), false));
    SSNMPPDU response;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              limited.sendSync(Request(SSNMPPDU::TypeGetNext, {"1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1"}), response));
    // Nothing follows the requested OID in this community's view, so the binding carries the
    // exception, yet sendSync still succeeds.
    EXPECT_EQ(SSNMPValue::TypeEndOfMIBView, response.begin()->second.getType());

    SSNMPv1SessionSettings v1;
    v1.community = "tundra";
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(v1, Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0", "1.3.6.1.4.1.236.99.77.0"}), response));
    // The error index counts from 1, so 2 means the second OID, the one the agent doesn't have.
    EXPECT_EQ(SSNMPPDU::noSuchName, response.getErrorStatus());
    EXPECT_EQ(2u, response.getErrorIndex());
    SSNMPPDU fixed;
    // fix builds a new request without the binding at the error index. Of the two OIDs only the
    // good one is left, ready to be sent again.
    ASSERT_TRUE(response.fix(SSNMPPDU::TypeGet, fixed));
    ASSERT_EQ(1u, fixed.getVarBindList().size());
    EXPECT_EQ("1.3.6.1.2.1.1.5.0", Str(fixed.begin()->first.toString()));
}

// Requests of several sessions answered through one reactor.
TEST_F(AgentTest, ReactorDeliversAnswersOfSeveralSessions)
{
    SSNMPSession a, b;
    SSNMPv1SessionSettings v1;
    v1.community = "tundra";
    ASSERT_EQ(SSNMPRes::SUCCESS, a.open(v1, Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    ASSERT_EQ(SSNMPRes::SUCCESS,
              b.open(V2c(kAnswerMs, 1), Loopback(SNet::IPv6, port()), SIPAddress(SNet::IPv6), false));
    SSNMPReactor reactor;
    reactor.addSession(a);
    reactor.addSession(b);
    // Adding a session a second time has no effect, so the count stays at 2.
    reactor.addSession(a);
    EXPECT_EQ(2u, reactor.getNumSessions());
    EXPECT_FALSE(reactor.run(150)); // nothing outstanding

    RecordingCallback ca, cb;
    SSNMPPDU ra = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    // The start OID is one level above the instance, so the answer arrives under
    // 1.3.6.1.4.1.236.99.10.1.1.1 and must be looked up by that name, not by the requested one.
    SSNMPPDU rb = Request(SSNMPPDU::TypeGetNext, {"1.3.6.1.4.1.236.99.10.1.1"});
    ASSERT_EQ(SSNMPRes::SUCCESS, a.sendAsync(ra, ca));
    ASSERT_EQ(SSNMPRes::SUCCESS, b.sendAsync(rb, cb));
    // Both are answered well within the budget: the call that saw the answers returns false
    // as soon as nothing is outstanding, without waiting for the rest of its budget.
    SElapser watch;
    EXPECT_FALSE(reactor.run(3000));
    // The limit lies 500 ms under the budget of 3000 ms, which tells an early return from one that
    // used up its time.
    EXPECT_LT(watch.elapsed(), 2500u);
    ASSERT_EQ(1u, ca.calls.size());
    ASSERT_EQ(1u, cb.calls.size());
    EXPECT_EQ(SSNMPRes::SUCCESS, ca.calls[0].result);
    EXPECT_EQ(ra.getRequestId(), ca.calls[0].requestId);
    EXPECT_EQ(VFTestbed::Identity().modelName, Str(ca.calls[0].pdu.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
    ASSERT_TRUE(ca.calls[0].hasFrom);
    EXPECT_EQ(Loopback(SNet::IPv4, port()), ca.calls[0].from);
    EXPECT_EQ(rb.getRequestId(), cb.calls[0].requestId);
    EXPECT_EQ(11, cb.calls[0].pdu.getValue(Oid("1.3.6.1.4.1.236.99.10.1.1.1")).toInt32());
    ASSERT_TRUE(cb.calls[0].hasFrom);
    EXPECT_EQ(Loopback(SNet::IPv6, port()), cb.calls[0].from);

    EXPECT_TRUE(reactor.removeSession(a));
    // Registration isn't counted: although the session was added twice, one removal takes it out
    // and the next one finds nothing.
    EXPECT_FALSE(reactor.removeSession(a));
    EXPECT_TRUE(reactor.removeSession(b));
}

// A callback may send the next request of its own session.
class ChainCallback : public SSNMPCallback {
public:
    // Counts the answers still to come, including the one being handled. From 3, the first two
    // answers each send another request and the third brings it to 0, so three answers arrive in
    // all.
    int remaining = 3;
    int answers = 0;
    bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned, const SSNMPPDU& pdu) override
    {
        if (result == SSNMPRes::SUCCESS) ++answers;
        if (--remaining > 0) {
            SSNMPPDU next(SSNMPPDU::TypeGetNext);
            // Continues from the OID just returned, so each request moves one object further
            // through the tree.
            next.addOid(pdu.begin()->first, SSNMPValue());
            // The same callback object serves the whole chain and must therefore live until the
            // last answer has been delivered.
            EXPECT_EQ(SSNMPRes::SUCCESS, session.sendAsync(next, *this));
        }
        return true;
    }
};

TEST_F(AgentTest, CallbackSendsFromInsideTheReactor)
{
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(kAnswerMs, 1), Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    SSNMPReactor reactor;
    reactor.addSession(session);
    ChainCallback chain;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGetNext, {"1.3.6.1.4.1.236.99.10"}), chain));
    // The request sent from inside the callback must count as outstanding, or run would return
    // false after the first answer and end the chain early.
    for (int i = 0; i < 20 && reactor.run(150); ++i) {
    }
    EXPECT_EQ(3, chain.answers);
    reactor.removeSession(session);
}

// A callback may close and destroy its own session; the reactor goes on with the others.
class ClosingCallback : public SSNMPCallback {
public:
    // The callback owns the session that calls it, which lets it destroy that session from within
    // the call.
    std::unique_ptr<SSNMPSession> session;
    SSNMPReactor* reactor = nullptr;
    int calls = 0;
    bool operator()(SSNMPRes::E, SSNMPSession& s, unsigned, const SSNMPPDU&) override
    {
        ++calls;
        EXPECT_EQ(&s, session.get());
        // Comes before the reset because the reactor is given the session by reference, and s
        // refers to a destroyed object once the pointer is cleared.
        reactor->removeSession(s);
        session.reset(); // closes it while net-snmp is still reading it
        return true;
    }
};

TEST_F(AgentTest, CallbackClosesItsOwnSession)
{
    SSNMPReactor reactor;
    ClosingCallback closing;
    closing.reactor = &reactor;
    closing.session.reset(new SSNMPSession);
    ASSERT_EQ(SSNMPRes::SUCCESS,
              closing.session->open(V2c(kAnswerMs, 1), Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    SSNMPSession other;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              other.open(V2c(kAnswerMs, 1), Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    reactor.addSession(*closing.session);
    reactor.addSession(other);
    RecordingCallback recorder;
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(SSNMPRes::SUCCESS, closing.session->sendAsync(request, closing));
    // Two requests are pending on the closing session when its first answer arrives. Closing must
    // discard the second without calling back, so the count below is 1 and not 2.
    ASSERT_EQ(SSNMPRes::SUCCESS, closing.session->sendAsync(request, closing)); // dropped by the close
    ASSERT_EQ(SSNMPRes::SUCCESS, other.sendAsync(request, recorder));
    for (int i = 0; i < 20 && reactor.run(150); ++i) {
    }
    EXPECT_EQ(1, closing.calls);
    EXPECT_EQ(nullptr, closing.session.get());
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(SSNMPRes::SUCCESS, recorder.calls[0].result);
    // Only the other session is left; the callback removed its own.
    EXPECT_EQ(1u, reactor.getNumSessions());
    reactor.removeSession(other);
}

// A callback that runs a second reactor; a callback of that one closes the first session
// while net-snmp is still inside it for the outer reactor.
class NestedCallback : public SSNMPCallback {
public:
    // Holds a pointer to the owning unique_ptr and not to the session, so the reset also clears
    // the owner's pointer and the test can see that it is null.
    struct Closer : SSNMPCallback {
        std::unique_ptr<SSNMPSession>* target = nullptr;
        SSNMPReactor* targetReactor = nullptr;
        bool operator()(SSNMPRes::E, SSNMPSession&, unsigned, const SSNMPPDU&) override
        {
            // The session must leave the outer reactor while it still exists; after the reset
            // there is nothing left to dereference.
            targetReactor->removeSession(**target);
            target->reset();
            return true;
        }
    };
    std::unique_ptr<SSNMPSession> outer;
    SSNMPReactor* outerReactor = nullptr;
    SSNMPSession* inner = nullptr;
    Closer closer;
    int calls = 0;
    bool operator()(SSNMPRes::E, SSNMPSession&, unsigned, const SSNMPPDU&) override
    {
        ++calls;
        // A separate reactor handles only the inner session, so the outer session isn't read a
        // second time while its own callback is still on the stack.
        SSNMPReactor innerReactor;
        innerReactor.addSession(*inner);
        closer.target = &outer;
        closer.targetReactor = outerReactor;
        EXPECT_EQ(SSNMPRes::SUCCESS, inner->sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), closer));
        // During this loop the Closer destroys the outer session. This callback object survives
        // because the test owns it, but nothing after this point may use the outer session.
        for (int i = 0; i < 20 && innerReactor.run(150); ++i) {
        }
        // The inner session outlives this local reactor and is used again by the test, so it is
        // taken out before the reactor goes away.
        innerReactor.removeSession(*inner);
        return true;
    }
};

TEST_F(AgentTest, SessionClosedFromANestedReactorIsClosedAfterTheOuterOneLetsGo)
{
    SSNMPReactor reactor;
    NestedCallback nested;
    nested.outerReactor = &reactor;
    nested.outer.reset(new SSNMPSession);
    SSNMPSession inner;
    nested.inner = &inner;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              nested.outer->open(V2c(kAnswerMs, 1), Loopback(SNet::IPv4, port()), SIPAddress(SNet::IPv4), false));
    ASSERT_EQ(SSNMPRes::SUCCESS,
              inner.open(V2c(kAnswerMs, 1), Loopback(SNet::IPv6, port()), SIPAddress(SNet::IPv6), false));
    reactor.addSession(*nested.outer);
    ASSERT_EQ(SSNMPRes::SUCCESS, nested.outer->sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), nested));
    // The outer reactor delivers the answer to nested, which runs the inner reactor, whose answer
    // closes the outer session. Control then returns into the outer run with that session already
    // gone, and the loop must end normally.
    for (int i = 0; i < 20 && reactor.run(150); ++i) {
    }
    EXPECT_EQ(1, nested.calls);
    EXPECT_EQ(nullptr, nested.outer.get());
    EXPECT_EQ(0u, reactor.getNumSessions());
    // The inner session goes on working.
    SSNMPPDU response;
    EXPECT_EQ(SSNMPRes::SUCCESS, inner.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.6.0"}), response));
}

// A store held in memory, to drive SSNMPSession::Create.
class MemoryStore : public SSNMPConfigStorage {
public:
    // With no version stored, Create falls back to its default settings. The tests set this field
    // directly to imitate a store that was filled earlier.
    SNMPSDK2::Inner::SNMPVersion version = SNMPSDK2::Inner::SNMPVersionNone;
    SSNMPv1SessionSettings v1;
    SSNMPv2cSessionSettings v2c;
    SSNMPv3USMSessionSettings v3;
    // Counts successful saves only; the v2c and v3 setters fail without touching it.
    int sets = 0;

    SNMPSDK2::Inner::SNMPVersion getVersion() override { return version; }
    SSNMPRes::E getSNMPSettings(SSNMPv1SessionSettings& s) override
    {
        s.community = v1.community;
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E getSNMPSettings(SSNMPv2cSessionSettings& s) override
    {
        // Copies the time-out and retries along with the community, unlike the v1 and v3 getters.
        // That lets a test offer stored values which Create must override.
        s = v2c;
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E getSNMPSettings(SSNMPv3USMSessionSettings& s) override
    {
        s.credentials = v3.credentials;
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E setSNMPSettings(const SSNMPv1SessionSettings& s) override
    {
        ++sets;
        // Saving also changes the version, so a later Create on the same store finds v1 settings
        // instead of an empty store.
        version = SNMPSDK2::Inner::SNMPVersion1;
        v1 = s;
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E setSNMPSettings(const SSNMPv2cSessionSettings&) override { return SSNMPRes::IO_ERROR; }
    SSNMPRes::E setSNMPSettings(const SSNMPv3USMSessionSettings&) override { return SSNMPRes::IO_ERROR; }
};

// Create opens to the library's default port; the tests move that port to the agent's.
class DefaultPortTest : public AgentTest {
protected:
    void SetUp() override
    {
        // The base check runs first because the port set below comes from the running agent.
        AgentTest::SetUp();
        SSNMPInitializer::Initialize();
        SNMPSDK2::Inner::SNetSNMPLock lock;
        // This option is global to the net-snmp library in the process, so it is set under the
        // lock and again before each test, which undoes a port changed by an earlier one.
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, port());
    }
    void TearDown() override { SSNMPInitializer::Deinitialize(); }
};

TEST_F(DefaultPortTest, CreateWithoutStoredSettingsUsesAndSavesTheDefaultCommunity)
{
    // The plain pointer is kept only for looking into the store; the shared pointer made from it
    // owns the object.
    MemoryStore* memory = new MemoryStore;
    SSharedPtr<SSNMPConfigStorage> store(memory);
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, SSNMPSession::Create(session, SIPAddress::Loopback(SNet::IPv4), store, 400, 1, true));
    EXPECT_EQ(1, memory->sets);
    EXPECT_EQ("tundra", Str(memory->v1.community));
    // The time-out passed to Create is saved along with the default community.
    EXPECT_EQ(400u, memory->v1.timeout);
    SSNMPPDU response;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    EXPECT_EQ(VFTestbed::Identity().modelName, Str(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));

    // The unspecified address is refused, and the default settings are still saved.
    MemoryStore* other = new MemoryStore;
    SSharedPtr<SSNMPConfigStorage> otherStore(other);
    SSNMPSession refused;
    EXPECT_EQ(SSNMPRes::ADDRESS_ERROR, SSNMPSession::Create(refused, SIPAddress(SNet::IPv4), otherStore, 400, 1, true));
    EXPECT_FALSE(refused.isOpened());
    // The save doesn't depend on the session opening: one set is counted although Create returned
    // ADDRESS_ERROR.
    EXPECT_EQ(1, other->sets);
    EXPECT_EQ(SSNMPRes::ADDRESS_ERROR,
              SSNMPSession::Create(refused, SIPAddress(SNet::IPv6), otherStore, 400, 1, false));
    // The log holds all messages written so far, so the searches prove presence and not order.
    // They match exact wording, and a changed message in Create or openIsConsistent has to be
    // changed here too.
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("VF_SNMP_SDK2 INFO SSNMPSession::Create: SUCCESS!"));
    EXPECT_NE(std::string::npos,
              log.find("VF_SNMP_SDK2 ERROR SSNMPSession::Create: cannot open session, err = 'ADDRESS_ERROR'!"));
    EXPECT_NE(std::string::npos, log.find("VF_SNMP_SDK2 TRACE [ERROR] SSNMPSession::openIsConsistent"));

    SSharedPtr<SSNMPConfigStorage> none;
    // The address is usable here, so MISUSE can only come from the missing store.
    EXPECT_EQ(SSNMPRes::MISUSE, SSNMPSession::Create(refused, SIPAddress::Loopback(SNet::IPv4), none, 400, 1, true));
}

TEST_F(DefaultPortTest, CreateUsesStoredSettingsWithTheGivenTimeout)
{
    MemoryStore* memory = new MemoryStore;
    SSharedPtr<SSNMPConfigStorage> store(memory);
    memory->version = SNMPSDK2::Inner::SNMPVersion2c;
    memory->v2c.community = "noprinter";
    memory->v2c.timeout = 60000; // not used: Create takes the given time-out
    memory->v2c.retries = 9;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, SSNMPSession::Create(session, SIPAddress::Loopback(SNet::IPv4), store, 300, 0, true));
    // Settings that were read from the store must not be written back.
    EXPECT_EQ(0, memory->sets);
    SSNMPPDU response;
    // The restricted view has no Printer MIB; the stored community is in use.
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.43.5.1.1.17.1"}), response));
    EXPECT_TRUE(response.begin()->second.isException());

    MemoryStore* v3 = new MemoryStore;
    SSharedPtr<SSNMPConfigStorage> v3Store(v3);
    v3->version = SNMPSDK2::Inner::SNMPVersion3;
    // The user and both pass phrases are the ones used for SHA/AES in the security level test, in
    // keeping with the rule that one user name has one key set per process.
    v3->v3.credentials = SSNMPv3USMCredentials(TVFString<char>("shaaes"), SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES,
                                               TVFString<char>("authpass456"), TVFString<char>("privpass456"));
    SSNMPSession secure;
    ASSERT_EQ(SSNMPRes::SUCCESS, SSNMPSession::Create(secure, SIPAddress::Loopback(SNet::IPv6), v3Store, 500, 1, true));
    ASSERT_EQ(SSNMPRes::SUCCESS, secure.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    EXPECT_EQ(VFTestbed::Identity().modelName, Str(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));

    // Against a host that never answers, the given time-out and retries rule, not the
    // stored ones (60 s, 9 retries).
    VfTestbed::SilentUdpPeer silent;
    ASSERT_TRUE(silent.ok());
    {
        // The inner block ends the lock's life as soon as the port has been moved, before Create
        // is called.
        SNMPSDK2::Inner::SNetSNMPLock lock;
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, silent.port());
    }
    SSNMPSession quiet;
    ASSERT_EQ(SSNMPRes::SUCCESS, SSNMPSession::Create(quiet, SIPAddress::Loopback(SNet::IPv4), store, 100, 1, false));
    SElapser watch;
    EXPECT_EQ(SSNMPRes::TIMEOUT, quiet.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    // One retry at 100 ms means two tries, about 200 ms in all. The stored values would mean ten
    // tries of 60 s, so 5 s separates the two clearly even on a slow machine.
    EXPECT_LT(watch.elapsed(), 5000u);
    // The peer must have received the first datagram and one retry; this checks the retry count
    // independently of the elapsed time.
    EXPECT_EQ(2u, silent.drain());
}

} // namespace
