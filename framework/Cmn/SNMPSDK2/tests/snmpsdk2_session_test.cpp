// Session rules that need no answering agent: the checks of open, time-outs and retries
// against a silent UDP socket, the reactor's budget, send failures, and closing with
// requests outstanding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <poll.h>

#include <functional>
#include <thread>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/snmp/SnmpBer.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Builds the v3 settings shared by the tests that open v3 sessions. Both pass phrases passed by
// the callers have 11 characters, above the minimum of 8, so the settings are acceptable until a
// test alters them. The engine ids are left as the default constructor sets them.
SSNMPv3USMSessionSettings V3Priv(const char* authPass, const char* privPass)
{
    SSNMPv3USMSessionSettings settings;
    settings.credentials = SSNMPv3USMCredentials(TVFString<char>("someone"), SSNMPv3USM::AuthMD5, SSNMPv3USM::PrivDES,
                                                 TVFString<char>(authPass), TVFString<char>(privPass));
    return settings;
}

// Every refusal of open with its result and its whole log line (trace level); the cases
// without a message log nothing at all.
TEST(SessionOpen, RefusesInconsistentSettings)
{
    // The sessions of this test send no request, so nothing has to listen on port 9.
    const SEndpoint v4 = Loopback(SNet::IPv4, 9);
    const SEndpoint v6 = Loopback(SNet::IPv6, 9);
    // v3 settings with one change to the credentials.
    auto v3 = [&](std::function<void(SSNMPv3USMSessionSettings&)> change) {
        // The returned function outlives the call of v3, so it holds its own copy of change. It
        // holds v4 by reference, which works because v4 lives until the end of the test, after the
        // last case has run.
        return [&v4, change](SSNMPSession& s) {
            // The settings are built anew on each call and are valid before the change, so a
            // refusal can be put down to that change alone.
            SSNMPv3USMSessionSettings settings = V3Priv("authpass123", "privpass123");
            change(settings);
            return s.open(settings, v4, SIPAddress(SNet::IPv4), false);
        };
    };
    // One byte more than the 32 that the expected messages allow for master and localized keys.
    const std::vector<unsigned char> key33(33, 0x11);
    struct Case {
        const char* name;
        SSNMPRes::E expected;
        const char* message; // the whole message, or null for none
        // The session is a parameter, so the loop can hand each case a session that has not been
        // opened yet.
        std::function<SSNMPRes::E(SSNMPSession&)> open;
    } cases[] = {
        {"IPv6 broadcast", SSNMPRes::MISUSE, "[ERROR] SSNMPSession::openIsConsistent: IPv6 doesn't support broadcast",
         [&](SSNMPSession& s) { return s.open(V2c(100, 0), v6, SIPAddress(SNet::IPv6), true); }},
        {"IPv6 local for an IPv4 remote", SSNMPRes::MISUSE,
         "[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv4 type for IPv4 type remote endpoint",
         [&](SSNMPSession& s) { return s.open(V2c(100, 0), v4, SIPAddress::Loopback(SNet::IPv6), false); }},
        {"IPv4 local for an IPv6 remote", SSNMPRes::MISUSE,
         "[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv6 type for IPv6 type remote endpoint",
         [&](SSNMPSession& s) { return s.open(V2c(100, 0), v6, SIPAddress::Loopback(SNet::IPv4), false); }},
        {"empty community", SSNMPRes::MISUSE, nullptr,
         [&](SSNMPSession& s) {
             // The settings stay as constructed, and the case relies on their community being
             // empty. The address arguments are the same as in the successful opens below, so the
             // community decides the result.
             SSNMPv1SessionSettings settings;
             return s.open(settings, v4, SIPAddress(SNet::IPv4), false);
         }},
        {"unspecified remote", SSNMPRes::ADDRESS_ERROR,
         "[ERROR] SSNMPSession::openIsConsistent: remote address must not be unspecified",
         [&](SSNMPSession& s) { return s.open(V2c(100, 0), SEndpoint(9, SNet::IPv4), SIPAddress(SNet::IPv4), false); }},
        {"4-character security engine id", SSNMPRes::MISUSE,
         "[ERROR] SSNMPSession::open: security engine id must be between 5 and 32 characters long",
         v3([](SSNMPv3USMSessionSettings& c) { c.securityEngineId = "abcd"; })},
        {"33-character context engine id", SSNMPRes::MISUSE,
         "[ERROR] SSNMPSession::open: context engine id must be between 5 and 32 characters long",
         v3([](SSNMPv3USMSessionSettings& c) { c.contextEngineId = "abcdefghijabcdefghijabcdefghijabc"; })},
        {"unknown security level", SSNMPRes::UNKNOWN, nullptr, v3([](SSNMPv3USMSessionSettings& c) {
             // The cast makes a value that open has no level for. Such values give UNKNOWN without
             // a log line, unlike a missing or badly sized secret, which is logged.
             c.credentials.securityLevel = static_cast<SSNMPv3USM::SecurityLevel>(3);
         })},
        {"unknown authentication protocol", SSNMPRes::UNKNOWN, nullptr, v3([](SSNMPv3USMSessionSettings& c) {
             c.credentials.authProtocol = static_cast<SSNMPv3USM::SecurityAuthProtocol>(2);
         })},
        {"unknown privacy protocol", SSNMPRes::UNKNOWN, nullptr, v3([](SSNMPv3USMSessionSettings& c) {
             c.credentials.privProtocol = static_cast<SSNMPv3USM::SecurityPrivProtocol>(2);
         })},
        {"unknown privacy key form", SSNMPRes::UNKNOWN, nullptr, v3([](SSNMPv3USMSessionSettings& c) {
             c.credentials.privKeyForm = static_cast<SSNMPv3USM::SecurityKeyForm>(3);
         })},
        {"short privacy pass phrase", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security priv passphrase must be at least 8 characters long",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.privPassphrase = "1234567"; })},
        {"privacy reported before authentication", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security priv passphrase must be specified", v3([](SSNMPv3USMSessionSettings& c) {
             // Both secrets are wrong at once: "short" has 5 characters, which alone would give
             // SECURITY_ERROR, and the empty privacy phrase gives MISUSE. Expecting MISUSE with
             // the privacy message pins the order of the checks, so swapping them in open breaks
             // this case.
             c.credentials.authPassphrase = "short";
             c.credentials.privPassphrase = "";
         })},
        {"empty privacy master key", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security priv master key must be specified",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.privKeyForm = SSNMPv3USM::KeyFormMasterKey; })},
        {"33-byte privacy master key", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security priv master key cannot exceed 32 bytes", v3([&](SSNMPv3USMSessionSettings& c) {
             // Changing the key form makes open look at privKey in place of the pass phrase, which
             // is still set to a valid text here but no longer counts.
             c.credentials.privKeyForm = SSNMPv3USM::KeyFormMasterKey;
             c.credentials.privKey = key33;
         })},
        {"empty localized privacy key", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security priv localized key must be specified",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.privKeyForm = SSNMPv3USM::KeyFormLocalizedKey; })},
        {"33-byte localized privacy key", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security priv localized key cannot exceed 32 bytes",
         v3([&](SSNMPv3USMSessionSettings& c) {
             c.credentials.privKeyForm = SSNMPv3USM::KeyFormLocalizedKey;
             c.credentials.privKey = key33;
         })},
        {"empty authentication pass phrase", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security auth passphrase must be specified", v3([](SSNMPv3USMSessionSettings& c) {
             // Runs the authentication check at the level without privacy. The other
             // authentication cases leave the level alone, so there the privacy values are checked
             // first and have to pass.
             c.credentials.securityLevel = SSNMPv3USM::AuthNoPriv;
             c.credentials.authPassphrase = "";
         })},
        {"short authentication pass phrase", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security auth passphrase must be at least 8 characters long",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.authPassphrase = "short"; })},
        {"empty authentication master key", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security auth master key must be specified",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.authKeyForm = SSNMPv3USM::KeyFormMasterKey; })},
        {"33-byte authentication master key", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security auth master key cannot exceed 32 bytes", v3([&](SSNMPv3USMSessionSettings& c) {
             // The privacy values remain valid, which lets the checks get past them and reach the
             // authentication key.
             c.credentials.authKeyForm = SSNMPv3USM::KeyFormMasterKey;
             c.credentials.authKey = key33;
         })},
        {"empty localized authentication key", SSNMPRes::MISUSE,
         "[ERROR] SessionOpen: security auth localized key must be specified",
         v3([](SSNMPv3USMSessionSettings& c) { c.credentials.authKeyForm = SSNMPv3USM::KeyFormLocalizedKey; })},
        {"33-byte localized authentication key", SSNMPRes::SECURITY_ERROR,
         "[ERROR] SessionOpen: security auth localized key cannot exceed 32 bytes",
         v3([&](SSNMPv3USMSessionSettings& c) {
             c.credentials.authKeyForm = SSNMPv3USM::KeyFormLocalizedKey;
             c.credentials.authKey = key33;
         })},
        {"unknown authentication key form", SSNMPRes::UNKNOWN, nullptr, v3([](SSNMPv3USMSessionSettings& c) {
             c.credentials.authKeyForm = static_cast<SSNMPv3USM::SecurityKeyForm>(3);
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log accumulates over the whole test, so its length is noted before the open and only
        // the text added after that point is compared.
        const size_t logged = LogText().size();
        SSNMPSession session;
        EXPECT_EQ(c.expected, c.open(session));
        EXPECT_FALSE(session.isOpened());
        const std::string log = LogText().substr(logged);
        if (c.message) {
            // Comparing the whole addition, prefix and newline included, also fails if a refusal
            // logs a second line or a different level.
            EXPECT_EQ("VF_SNMP_SDK2 TRACE " + std::string(c.message) + "\n", log);
        } else {
            EXPECT_EQ("", log);
        }
    }

    // A session opens once; after close it can open again.
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 0), v4, SIPAddress(SNet::IPv4), false));
    // The arguments are those that have just succeeded, so the refusal comes from the session
    // being open already.
    EXPECT_EQ(SSNMPRes::MISUSE, session.open(V2c(100, 0), v4, SIPAddress(SNet::IPv4), false));
    session.close();
    EXPECT_FALSE(session.isOpened());
    // After close the session reports port 0 instead of the port of the socket it had.
    EXPECT_EQ(0, session.getLocalEndpoint().port());
    EXPECT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 0), v4, SIPAddress(SNet::IPv4), false));
}

TEST(SessionOpen, LocalPortGivesTheSessionItsOwnSocket)
{
    // One port number serves all the sessions below that ask for a port. Each session in the loop
    // is destroyed at the end of its round, which frees the port before the next one binds to it;
    // keeping such a session alive longer could make a later open fail.
    const unsigned short localPort = VfTestbed::PickFreeUdpPort(true);
    ASSERT_NE(0, localPort);
    for (SNet::Family family : {SNet::IPv4, SNet::IPv6}) {
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 0), Loopback(family, 9),
                                                  SEndpoint(SIPAddress::Loopback(family), localPort), false));
        SEndpoint local = session.getLocalEndpoint();
        EXPECT_EQ(SEndpoint(SIPAddress::Loopback(family), localPort), local);
    }
    // An IPv4 local address without a port is the socket's address.
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(100, 0), Loopback(SNet::IPv4, 9), SIPAddress::Loopback(SNet::IPv4), false));
    EXPECT_EQ(SIPAddress::Loopback(SNet::IPv4), session.getLocalEndpoint().address());

    // For an IPv6 remote an unspecified IPv4 local address stands for any address: the
    // session's own socket is an IPv6 one on the port, and requests reach the remote.
    VfTestbed::SilentUdpPeer peer(true);
    // The remote must be an IPv6 socket that counts datagrams, because the check below is about
    // whether the request arrives and not just about the local endpoint.
    ASSERT_TRUE(peer.ok());
    SSNMPSession v6;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              v6.open(V2c(100, 0), Loopback(SNet::IPv6, peer.port()), SEndpoint(localPort, SNet::IPv4), false));
    EXPECT_EQ(SEndpoint(localPort, SNet::IPv6), v6.getLocalEndpoint());
    SSNMPPDU response;
    // A time-out alone would look the same if the request had gone nowhere. With 100 ms and no
    // retries there is a single attempt, so the peer must hold exactly one datagram.
    EXPECT_EQ(SSNMPRes::TIMEOUT, v6.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    EXPECT_EQ(1u, peer.drain());
}

// The library's own client-address setting never decides where a session's socket is bound;
// it is put back after every open, successful or not.
TEST(SessionOpen, ClientAddressSettingIsSetAsideDuringOpen)
{
    auto clientAddress = [] {
        // The lock is held while the string is copied, because the pointer refers to storage owned
        // by the library that another change of the setting could free.
        SNMPSDK2::Inner::SNetSNMPLock lock;
        const char* text = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR);
        return std::string(text ? text : "(none)");
    };
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        // The setting is global to the process, so the test has to clear it at the end or it would
        // carry over into the tests that run later.
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, "127.0.0.9");
    }
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 0), Loopback(SNet::IPv4, 9), SIPAddress(SNet::IPv4), false));
    // Had the setting been used for the bind, the session's own address would be 127.0.0.9.
    EXPECT_NE("127.0.0.9", Str(session.getLocalEndpoint().address().toString(true)));
    EXPECT_EQ("127.0.0.9", clientAddress());

    // A local address that is not this machine's: the library cannot bind, the open fails.
    SIPAddress foreign;
    ASSERT_TRUE(SIPAddress::FromString(TVFString<char>("192.0.2.1"), foreign));
    SSNMPSession failing;
    EXPECT_EQ(SSNMPRes::ADDRESS_ERROR, failing.open(V2c(100, 0), Loopback(SNet::IPv4, 9), foreign, false));
    EXPECT_FALSE(failing.isOpened());
    EXPECT_NE(std::string::npos, LogText().find("[ERROR] SessionOpen error: "));
    // The failing open leaves by another path than the successful one, and the setting must be
    // restored on that path too.
    EXPECT_EQ("127.0.0.9", clientAddress());

    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        // A null value removes the setting, so reading it back gives a null pointer, which
        // clientAddress turns into "(none)".
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, nullptr);
    }
    EXPECT_EQ("(none)", clientAddress());
}

TEST(SessionSend, RefusesWhatIsNotARequest)
{
    SSNMPSession session;
    RecordingCallback callback;
    SSNMPPDU response;
    const SSNMPPDU get = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    // The session has not been opened yet. The PDU is a proper GET, so the missing open is what
    // both calls refuse.
    EXPECT_EQ(SSNMPRes::MISUSE, session.sendSync(get, response));
    EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(get, callback));
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 0), Loopback(SNet::IPv4, 9), SIPAddress(SNet::IPv4), false));
    // From here on the session is open and the PDU is at fault: first one without a type, then a
    // RESPONSE, which is not something a client may send as a request.
    EXPECT_EQ(SSNMPRes::MISUSE, session.sendSync(SSNMPPDU(), response));
    EXPECT_EQ(SSNMPRes::MISUSE, session.sendSync(SSNMPPDU(SSNMPPDU::TypeResponse), response));
    EXPECT_NE(std::string::npos, LogText().find("sendSync: PDU passed is not a request-PDU"));
    EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(SSNMPPDU(SSNMPPDU::TypeResponse), callback));
    // A refused sendAsync reports through its return value alone. A call as well would make the
    // caller handle the same failure twice.
    EXPECT_TRUE(callback.calls.empty());
}

TEST(SessionTimeout, SyncRequestRetriesThenTimesOut)
{
    VfTestbed::SilentUdpPeer peer;
    ASSERT_TRUE(peer.ok());
    SSNMPSession session;
    // The first number is the time-out of one attempt in milliseconds and the second the retries
    // after the first attempt, so 2 retries mean 1 + 2 = 3 datagrams.
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(100, 2), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    SSNMPPDU response;
    SElapser watch;
    EXPECT_EQ(SSNMPRes::TIMEOUT, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    EXPECT_GE(watch.elapsed(), 300u); // three attempts of 100 ms
    EXPECT_EQ(3u, peer.drain());
    EXPECT_FALSE(response.valid());
}

// A synchronous exchange keeps the library to itself until it is over: another thread that
// needs the library gets through only after the last retry has gone out.
TEST(SessionTimeout, SyncExchangeHoldsTheLibraryThroughout)
{
    VfTestbed::SilentUdpPeer peer;
    ASSERT_TRUE(peer.ok());
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(150, 2), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    // Written by the other thread and read after join, which orders the two accesses, so the
    // counter needs no lock of its own.
    unsigned sentBeforeOtherGotThrough = 0;
    std::thread other([&] {
        // Waiting for the first datagram makes sure that sendSync already holds the library when
        // this thread asks for it. If nothing arrives within 5 seconds the counter stays 0 and the
        // final check fails.
        if (!peer.waitReadable(5000)) return; // the exchange has begun
        SSNMPOid oid;
        SSNMPOid::FromString(TVFString<char>("1.3.6.1"), oid); // needs the library
        sentBeforeOtherGotThrough = peer.drain();
    });
    SSNMPPDU response;
    EXPECT_EQ(SSNMPRes::TIMEOUT, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
    other.join();
    // The exchange lasts about 3 x 150 = 450 ms. If the library were released between attempts,
    // the other thread would get in early and count 1 or 2 datagrams.
    EXPECT_EQ(3u, sentBeforeOtherGotThrough);
}

TEST(SessionTimeout, ReactorBudgetAndOneTimeoutCall)
{
    VfTestbed::SilentUdpPeer peer;
    SSNMPReactor reactor;
    SElapser watch;
    EXPECT_FALSE(reactor.run(150)); // nothing registered
    // With nothing to wait for, run must return at once rather than sleep: its budget was 150 ms,
    // and less than 100 ms may have passed.
    EXPECT_LT(watch.elapsed(), 100u);

    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(200, 2), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    reactor.addSession(session);
    // False means that no request is outstanding. Registering a session does not change that, so a
    // caller can loop on run until it returns false.
    EXPECT_FALSE(reactor.run(150)); // registered but idle

    RecordingCallback callback;
    callback.keepOpen = true; // a false return does not outlive the time-out
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));

    int trueRuns = 0;
    SElapser runWatch;
    // The first attempt waits until 200 ms, so a budget of 150 ms ends before any retransmission
    // is due. The result is true because the request is still outstanding, not because something
    // happened.
    ASSERT_TRUE(reactor.run(150)); // the budget is used up while the request waits
    EXPECT_GE(runWatch.elapsed(), 150u);
    ++trueRuns;
    while (reactor.run(150) && trueRuns < 50) ++trueRuns;
    // Three attempts of 200 ms: about 600 ms of budgets of 150 ms, then one false.
    EXPECT_GE(trueRuns, 3);
    // 600 ms divided by 150 ms is about 4 runs. The upper limit leaves room for a slow machine but
    // still catches a run that returns long before its budget is used up, which would also reach
    // the loop's guard of 50.
    EXPECT_LT(trueRuns, 10);
    ASSERT_EQ(1u, callback.calls.size());
    EXPECT_EQ(SSNMPRes::TIMEOUT, callback.calls[0].result);
    EXPECT_EQ(request.getRequestId(), callback.calls[0].requestId);
    EXPECT_FALSE(callback.calls[0].pdu.valid());
    EXPECT_EQ(3u, peer.drain());
    // The time-out has ended the request although the callback asked to be kept, so the reactor is
    // idle again.
    EXPECT_FALSE(reactor.run(150));
    reactor.removeSession(session);
}

// What the callback trampoline makes of each outcome of a request, with its whole log
// line: a RESPONSE, a REPORT, and silence until the time-out.
TEST(SessionCallback, OutcomesAndTheirLogLines)
{
    // The test plays the agent itself on a plain socket, since it has to send back PDUs with a tag
    // of its own choice.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof agent;
    // The port in agent is still 0, so the system picks a free one. getsockname then writes it
    // back into agent, from where the session's remote endpoint takes it.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&agent), &length));

    SSNMPSession session;
    // Without retries each request sends exactly one datagram, so no leftover copy from one case
    // can be read as the request of the next.
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(200, 0), Loopback(SNet::IPv4, ntohs(agent.sin_port)), SIPAddress(SNet::IPv4), false));
    SSNMPReactor reactor;
    reactor.addSession(session);
    struct Case {
        int answerTag; // 0: no answer
        SSNMPRes::E expected;
        const char* message; // %u: the request id
    } cases[] = {
        {0xA2, SSNMPRes::SUCCESS, "[SUCCESS] SSNMPSession::SessionCallback: response %u received"},
        // net-snmp matches only RESPONSE and REPORT PDUs to requests; a REPORT that names
        // no known report counter is the library's "unknown report" (-41).
        {0xA8, SSNMPRes::SECURITY_ERROR, "[ERROR] SSNMPSession::SessionCallback error: -41, 'Unknown Report message'"},
        {0, SSNMPRes::TIMEOUT, "[ERROR] SSNMPSession::SessionCallback error: request %u timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerTag);
        const size_t logged = LogText().size();
        RecordingCallback callback;
        const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));
        pollfd readable{fd, POLLIN, 0};
        // Waiting with a limit keeps the blocking recvfrom below from hanging the test if the
        // request was not sent.
        ASSERT_EQ(1, poll(&readable, 1, 2000));
        unsigned char datagram[2048];
        sockaddr_in client{};
        socklen_t clientLength = sizeof client;
        // The sender's address is kept in client because the answer must go back to the port from
        // which the session sent.
        const ssize_t n =
            recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&client), &clientLength);
        ASSERT_GT(n, 0);
        if (c.answerTag != 0) {
            using namespace VfTestbed;
            const Bytes bind = Ber::Sequence({Ber::Oid(Ber::ParseOidText("1.3.6.1.2.1.1.5.0")), Ber::OctetString("x")});
            // The answer echoes the request id, by which the library matches it to the outstanding
            // request, followed by error status 0 and error index 0. The RESPONSE and the REPORT
            // differ in the tag alone, so the different outcomes come from the PDU type.
            const Bytes pdu = Ber::Sequence(
                {Ber::Integer(request.getRequestId()), Ber::Integer(0), Ber::Integer(0), Ber::Sequence({bind})},
                static_cast<uint8_t>(c.answerTag));
            // In SNMP messages the version number 1 stands for v2c, matching the session.
            const Bytes message = Ber::Sequence({Ber::Integer(1), Ber::OctetString("tundra"), pdu});
            ASSERT_EQ(static_cast<ssize_t>(message.size()), sendto(fd, message.data(), message.size(), 0,
                                                                   reinterpret_cast<sockaddr*>(&client), clientLength));
        }
        // Runs until the request is finished. In the silent case that takes about 200 ms, so two
        // or three runs of 100 ms; the limit of 50 keeps a request that is never finished from
        // blocking the test.
        for (int runs = 0; reactor.run(100) && runs < 50; ++runs) {
        }
        ASSERT_EQ(1u, callback.calls.size());
        EXPECT_EQ(c.expected, callback.calls[0].result);
        EXPECT_EQ(request.getRequestId(), callback.calls[0].requestId);
        // An error result does not imply an empty PDU: the REPORT is handed to the callback along
        // with SECURITY_ERROR, and only the time-out comes without one.
        EXPECT_EQ(c.answerTag != 0, callback.calls[0].pdu.valid());
        char line[256];
        // The message for the REPORT has no %u. The id is then a surplus argument, which snprintf
        // ignores.
        snprintf(line, sizeof line, c.message, request.getRequestId());
        EXPECT_EQ("VF_SNMP_SDK2 TRACE " + std::string(line) + "\n", LogText().substr(logged));
    }
    reactor.removeSession(session);
    close(fd);
}

TEST(SessionClose, OutstandingRequestsAreDroppedWithoutCalls)
{
    VfTestbed::SilentUdpPeer peer;
    // Declared outside the block so that it outlives the session, which still refers to it while
    // it is being destroyed with a request outstanding.
    RecordingCallback callback;
    {
        SSNMPSession session;
        // One second and 3 retries would take 4 seconds to time out, far longer than the test
        // runs, so a call seen here could only come from closing.
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(V2c(1000, 3), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGetNext, {"1.3.6.1.2.1.1"}), callback));
        // Two requests are outstanding at this point, and both are dropped. The session object
        // stays usable: it refuses to send until it is opened again.
        session.close();
        EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(V2c(1000, 3), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
    } // destroyed with a request outstanding
    EXPECT_TRUE(callback.calls.empty());
}

// Closes its session when called.
class CloseOnCall : public RecordingCallback {
public:
    bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned requestId, const SSNMPPDU& pdu) override
    {
        // The call is recorded before the session is closed, while the arguments are certain to be
        // untouched by the close.
        RecordingCallback::operator()(result, session, requestId, pdu);
        session.close();
        return true;
    }
};

TEST(SessionClose, CallbackRunWithinSendSyncMayCloseTheSession)
{
    VfTestbed::SilentUdpPeer peer;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(100, 0), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    CloseOnCall closer;
    // Sent before the synchronous request with the same 100 ms, so its time-out falls due first,
    // while sendSync is still waiting and handles the library's events.
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), closer));
    // The exchange outlasts the asynchronous request, whose time-out is handled inside it.
    SSNMPPDU response;
    // The session is closed from inside this call, yet sendSync must still finish with its own
    // result. Freeing the library's session at once in close would pull it away from under the
    // running exchange.
    EXPECT_EQ(SSNMPRes::TIMEOUT, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.6.0"}), response));
    ASSERT_EQ(1u, closer.calls.size());
    EXPECT_EQ(SSNMPRes::TIMEOUT, closer.calls[0].result);
    EXPECT_FALSE(session.isOpened());
}

// Replaces a session's socket by a pipe's read end: nothing is ever readable, and every
// send fails (not a socket). The pipe is closed by the library when the session closes.
void BreakSending(SSNMPSession& session, int& writeEnd)
{
    int fds[2];
    // ASSERT macros return from this function only, and the calling test carries on after such a
    // failure.
    ASSERT_EQ(0, pipe(fds));
    SNMPSDK2::Inner::SNetSNMPLock lock;
    netsnmp_transport* transport = snmp_sess_transport(session.handle());
    ASSERT_NE(nullptr, transport);
    // dup2 closes the socket and puts the pipe's read end under the same descriptor number, so the
    // number stored in the library's transport stays valid and needs no change.
    ASSERT_GE(dup2(fds[0], transport->sock), 0);
    close(fds[0]);
    // The write end must stay open as long as the session is in use. Once it is closed the read
    // end reports end of file, which select counts as readable. The caller therefore closes it
    // last.
    writeEnd = fds[1];
}

TEST(SessionSendFailure, FailureWhileSendingIsTheResultOfSendAsync)
{
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(100, 1), Loopback(SNet::IPv4, 9), SIPAddress(SNet::IPv4), false));
    int writeEnd = -1;
    BreakSending(session, writeEnd);
    RecordingCallback callback;
    // One retry is allowed, but the very first send fails. The error comes back directly and the
    // request is not kept, so neither a retry nor a call follows.
    EXPECT_EQ(SSNMPRes::IO_ERROR, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
    SSNMPReactor reactor;
    reactor.addSession(session);
    EXPECT_FALSE(reactor.run(150)); // nothing outstanding
    EXPECT_TRUE(callback.calls.empty());
    reactor.removeSession(session);
    close(writeEnd);
}

TEST(SessionSendFailure, FailedRetransmissionIsReportedOnce)
{
    VfTestbed::SilentUdpPeer peer;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(100, 3), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    RecordingCallback callback;
    const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
    // This first attempt still goes out through the real socket and succeeds. The socket is broken
    // afterwards, so the failure happens in the retransmission that falls due after 100 ms.
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));
    int writeEnd = -1;
    BreakSending(session, writeEnd);
    SSNMPReactor reactor;
    reactor.addSession(session);
    for (int i = 0; i < 20 && reactor.run(150); ++i) {
    }
    // Three retries are configured, but the first one that fails ends the request with IO_ERROR.
    // Further attempts would lead to more calls or to TIMEOUT.
    ASSERT_EQ(1u, callback.calls.size());
    EXPECT_EQ(SSNMPRes::IO_ERROR, callback.calls[0].result);
    EXPECT_EQ(request.getRequestId(), callback.calls[0].requestId);
    EXPECT_FALSE(callback.calls[0].pdu.valid());
    reactor.removeSession(session);
    close(writeEnd);
}

TEST(SessionTimeout, SelectFailureSleepsOutTheBudget)
{
    VfTestbed::SilentUdpPeer peer;
    SSNMPSession session;
    // The time-out of 1000 ms is well above the budget of 200 ms used below, so the request is
    // still waiting when run returns and no time-out blurs the result.
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(V2c(1000, 0), Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    RecordingCallback callback;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback));
    // Take the socket away behind the library's back: select fails with EBADF.
    int sock = -1;
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        sock = snmp_sess_transport(session.handle())->sock;
    }
    // The duplicate keeps the socket itself alive while its original number is closed, so it can
    // be put back later.
    const int saved = dup(sock);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(0, close(sock));
    SSNMPReactor reactor;
    reactor.addSession(session);
    SElapser watch;
    // The request is still outstanding, so run returns true even though select failed. Sleeping
    // for the budget matters to callers that loop on run: returning at once would turn their loop
    // into a busy one.
    EXPECT_TRUE(reactor.run(200));
    // 5 ms of tolerance below the budget of 200 ms allow for the rounding of the clock and the
    // sleep.
    EXPECT_GE(watch.elapsed(), 195u);
    EXPECT_NE(std::string::npos, LogText().find("[ERROR] Inner::SSNMPReactorImpl::run: select error: 9"));
    EXPECT_TRUE(callback.calls.empty());
    // Give the library its descriptor back so that closing the session closes it.
    ASSERT_EQ(sock, dup2(saved, sock));
    close(saved);
    reactor.removeSession(session);
}

TEST(SessionTimeout, V3EngineProbeTimeoutIsTheResultOfSendAsync)
{
    VfTestbed::SilentUdpPeer peer;
    // No engine id is set, so the library first has to ask the remote for it before it can send
    // the request itself. That probe is what remains unanswered here.
    SSNMPv3USMSessionSettings settings = V3Priv("authpass123", "privpass123");
    settings.timeout = 100;
    settings.retries = 1;
    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS,
              session.open(settings, Loopback(SNet::IPv4, peer.port()), SIPAddress(SNet::IPv4), false));
    RecordingCallback callback;
    SSNMPRes::E result = session.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callback);
    // The probe is waited for inside sendAsync, so its time-out is returned directly. The request
    // was never queued, which is why the reactor below has nothing to do and the callback stays
    // silent.
    EXPECT_EQ(SSNMPRes::TIMEOUT, result) << LogText();
    SSNMPReactor reactor;
    reactor.addSession(session);
    EXPECT_FALSE(reactor.run(150));
    EXPECT_TRUE(callback.calls.empty());
    reactor.removeSession(session);
}

} // namespace
