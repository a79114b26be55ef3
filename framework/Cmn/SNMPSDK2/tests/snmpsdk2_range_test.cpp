// Discovery by address range on loopback: snmpd answers on 127.0.0.3 and 127.0.0.7, silent
// sockets on other 127.0.0.x addresses record what reaches them, all on one port P, which
// becomes net-snmp's default port (probes go to port 0).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDiscoveryByIPRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/snmp/CannedAgent.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Root that the GETNEXT requests start from. An agent answers with the first object after it,
// which AgentsAmongSilentAddressesReachTheFunctor expects to be 1.3.6.1.2.1.43.5.1.1.1.1.
const char kPrinterMib[] = "1.3.6.1.2.1.43";

SIPAddress Address(const std::string& text)
{
    SIPAddress address;
    // A parse failure is recorded with the offending text but does not stop the caller, which
    // still gets the address object back.
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(text.c_str()), address)) << text;
    return address;
}

NetSDK::SIPAddressRange Range(const std::string& first, const std::string& last)
{
    return NetSDK::SIPAddressRange(Address(first), Address(last));
}

// Changes a setting that the whole process shares, hence the library lock. The value stays until
// the next call, so a test that points it elsewhere affects later tests until SetUp sets it again.
void SetDefaultPort(unsigned short port)
{
    SNMPSDK2::Inner::SNetSNMPLock lock;
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, port);
}

// Keeps what the discovery hands over. hosts and responses grow together, so the same index in
// both refers to one answer. The tests here leave stop at false.
class RecordingFunctor : public SSNMPDiscoveryByIPRange::SFunctor {
public:
    bool operator()(const SSNMPHost& host, const SSNMPPDU& response) override
    {
        hosts.push_back(host);
        responses.push_back(response);
        return stop;
    }
    bool stop = false;
    std::vector<SSNMPHost> hosts;
    std::vector<SSNMPPDU> responses;
};

// Says stop at its `stopAt`-th question (counting from 1; 0: never), and keeps the records.
class CountingCancel : public Common::ISCallback {
public:
    explicit CountingCancel(unsigned stopAt) : m_stopAt(stopAt) {}
    bool proceed(Common::SCallbackProgress& progress) override
    {
        // The record is stored before the comparison, so the refused question is counted too. With
        // stopAt 3 the first two calls give sizes 1 and 2 and return true, the third gives 3 and
        // returns false.
        records.push_back(progress);
        return m_stopAt == 0 || records.size() < m_stopAt;
    }
    std::vector<Common::SCallbackProgress> records;

private:
    unsigned m_stopAt;
};

// The agents and recorder sockets are static because they are started once and shared by the tests
// of the suite. What a test may change, the default port and the queued datagrams, is reset in
// SetUp.
class RangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SSNMPInitializer::Initialize();
        // Agents on .3 and .7; silent recorders on .1, .2, .4-.6 and .8-.40 and on ::1.
        for (int attempt = 0; attempt < 5 && s_agent == nullptr; ++attempt) {
            // The port must be free on 38 IPv4 recorder addresses, on ::1 and on both agent
            // addresses at once. A port that is free on one address may be taken on another, so up
            // to five ports are tried. Port 0 means that none was found and skips the binding.
            const unsigned short port = VfTestbed::PickFreeUdpPort(true);
            std::map<std::string, int> recorders;
            bool bound = port != 0;
            for (int i = 1; i <= 40 && bound; ++i) {
                // These two addresses are left unbound so that snmpd can take them on the same
                // port.
                if (i == 3 || i == 7) continue;
                const std::string address = "127.0.0." + std::to_string(i);
                const int fd = VfTestbed::BindLoopbackUdp(address.c_str(), port, nullptr);
                // A failed bind ends the loop through its condition. Only valid descriptors enter
                // the map, so the cleanup below closes just the sockets that were opened.
                bound = fd >= 0;
                if (bound) recorders[address] = fd;
            }
            const int v6 = bound ? VfTestbed::BindLoopbackUdp("::1", port, nullptr) : -1;
            if (v6 >= 0) recorders["::1"] = v6;
            VfTestbed::SnmpdOptions options;
            options.agentAddress = "udp:127.0.0.3:@PORT@,udp:127.0.0.7:@PORT@";
            options.port = port;
            options.probeAddress = "127.0.0.3";
            options.extraConfig = "rocommunity tundra 127.0.0.0/8\n";
            auto agent = std::make_unique<VfTestbed::SnmpdFixture>(options);
            // The agent is started only when the recorders are bound; v6 is -1 if an earlier bind
            // failed.
            if (v6 >= 0 && agent->start()) {
                // Ownership moves to the static pointer, which TearDownTestSuite deletes. Setting
                // it also ends the retry loop.
                s_agent = agent.release();
                s_port = port;
                s_recorders = recorders;
            } else {
                // Releases the sockets of this attempt before another port is tried; the map
                // itself is local to the attempt.
                for (auto& entry : recorders) close(entry.second);
            }
        }
        ASSERT_NE(nullptr, s_agent) << "no port for the agents and recorders";
    }
    static void TearDownTestSuite()
    {
        delete s_agent;
        s_agent = nullptr;
        // The map holds plain descriptors, which nothing else closes.
        for (auto& entry : s_recorders) close(entry.second);
        s_recorders.clear();
        SSNMPInitializer::Deinitialize();
    }
    void SetUp() override
    {
        // The same check as in SetUpTestSuite, made for the single test so that its body does not
        // run without agents.
        ASSERT_NE(nullptr, s_agent);
        // Needed before each test, since SecurityErrorNeverReachesTheFunctor moves the default
        // port to its own agent.
        SetDefaultPort(s_port);
        Received(); // drop what earlier tests left
    }

    // The datagrams that reached each recorder since the last call.
    static std::map<std::string, unsigned> Received()
    {
        // A recorder that got nothing has no entry, because the count is created by its first
        // datagram. Comparing the result with a map of expected addresses therefore also proves
        // that no other recorder was reached.
        std::map<std::string, unsigned> counts;
        for (auto& entry : s_recorders) {
            // The contents are dropped and only arrivals count. MSG_DONTWAIT makes recv return -1
            // once the queue is empty, which ends the loop for this socket. Reading drains the
            // queue, so a second call does not report the same datagrams again.
            char buf[2048];
            while (recv(entry.second, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++counts[entry.first];
        }
        return counts;
    }

    // Polls and runs the reactor until the scan is over; the most sessions ever in flight.
    static unsigned Scan(SSNMPDiscoveryByIPRange& discovery, SSNMPReactor& reactor, unsigned budgetMs = 5000)
    {
        unsigned most = 0;
        const SElapser watch;
        // The time budget keeps a scan that never finishes from hanging the test; the expectation
        // after the loop then fails.
        while (discovery.hasUnprocessedHosts() && watch.elapsed() < budgetMs) {
            EXPECT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, nullptr));
            // Sampled after the poll has added sessions and before the reactor runs, since running
            // it can finish some of them.
            most = std::max(most, reactor.getNumSessions());
            reactor.run(20);
        }
        EXPECT_FALSE(discovery.hasUnprocessedHosts());
        return most;
    }

    static VfTestbed::SnmpdFixture* s_agent;
    static unsigned short s_port;
    static std::map<std::string, int> s_recorders;
};

VfTestbed::SnmpdFixture* RangeTest::s_agent = nullptr;
unsigned short RangeTest::s_port = 0;
std::map<std::string, int> RangeTest::s_recorders;

// At most five hosts are in flight: a poll while they are starts none; the hosts that timed
// out are retired by the next poll, which starts the next five.
TEST_F(RangeTest, SilentAddressesAreProbedFiveAtATime)
{
    SSNMPDiscoveryByIPRange discovery;
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.0.0.20", "127.0.0.31"),
                                                Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    SSNMPReactor reactor;
    // The range .20 to .31 has twelve addresses, which makes two full batches of five and a rest
    // of two.
    const unsigned batches[] = {5, 5, 2};
    // Advances while the expected map is built: the first round covers .20 to .24, the second .25
    // to .29 and the third .30 and .31.
    int next = 20;
    for (unsigned batch : batches) {
        SCOPED_TRACE(next);
        ASSERT_TRUE(discovery.hasUnprocessedHosts());
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, nullptr));
        EXPECT_EQ(batch, reactor.getNumSessions());
        // A poll while they are all in flight starts nothing.
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, nullptr));
        EXPECT_EQ(batch, reactor.getNumSessions());
        // Runs until the reactor reports that nothing is left. There is no poll in between, so no
        // further address can start before the recorders are read.
        while (reactor.run(50)) {
        }
        std::map<std::string, unsigned> expected;
        for (unsigned i = 0; i < batch; ++i) expected["127.0.0." + std::to_string(next++)] = 1;
        // One datagram per address, as no retries are allowed. An address from an earlier batch
        // showing up here would mean that it was probed again.
        EXPECT_EQ(expected, Received());
    }
    EXPECT_TRUE(discovery.hasUnprocessedHosts()); // the last two are not retired yet
    // There are no addresses left to start, so this poll only retires the last two hosts. That is
    // why hasUnprocessedHosts changes without a new session.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, nullptr));
    EXPECT_EQ(0u, reactor.getNumSessions());
    EXPECT_FALSE(discovery.hasUnprocessedHosts());
    EXPECT_TRUE(functor.hosts.empty());
}

TEST_F(RangeTest, AgentsAmongSilentAddressesReachTheFunctor)
{
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> found;
        // Number of addresses in the range, agents included. Silent recorders should get probed
        // minus found: 12 - 2 = 10 datagrams in the first case, 1 - 1 = 0 in the second.
        unsigned probed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.12", {"127.0.0.3", "127.0.0.7"}, 12},
        {"127.0.0.7", "127.0.0.7", {"127.0.0.7"}, 1},
        {"127.0.0.4", "127.0.0.6", {}, 3},
        // The whole family: begin() is end(), nothing to probe.
        {"0.0.0.0", "255.255.255.255", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "-" + c.last);
        SSNMPDiscoveryByIPRange discovery;
        RecordingFunctor functor;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range(c.first, c.last),
                                                    Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
        SSNMPReactor reactor;
        // Five is an upper bound here, not an exact value: the ranges with one, three or no
        // addresses cannot fill the places.
        EXPECT_LE(Scan(discovery, reactor), 5u);
        std::vector<std::string> found;
        for (size_t i = 0; i < functor.hosts.size(); ++i) {
            const SSNMPHost& host = functor.hosts[i];
            found.push_back(Str(host.remote.address().toString()));
            // The probe was addressed to port 0, so this shows that the host is reported with the
            // port that was really used.
            EXPECT_EQ(s_port, host.remote.port());
            EXPECT_TRUE(host.linkLocal.address().isUnspecified());
            EXPECT_TRUE(host.local.isUnspecified()); // sessions of the range are not bound
            EXPECT_EQ("1.3.6.1.2.1.43.5.1.1.1.1", Str(functor.responses[i].begin()->first.toString()));
        }
        // The comparison depends on order. Addresses .1 to .5 take the five places first, so .3 is
        // under way before .7 can start.
        EXPECT_EQ(c.found, found);
        unsigned silent = 0;
        // Sums over the recorders, so this checks the total and not which address got what.
        for (auto& entry : Received()) silent += entry.second;
        EXPECT_EQ(c.probed - c.found.size(), silent);
    }
}

// A cancel callback stops the poll before the next address; a later poll resumes there.
TEST_F(RangeTest, CancelStopsThePollAndALaterPollResumes)
{
    SSNMPDiscoveryByIPRange discovery;
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.0.0.20", "127.0.0.27"),
                                                Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    SSNMPReactor reactor;
    // Refuses the third question. The callback is asked once before each address, so .20 and .21
    // start and .22 is asked about but not sent to.
    CountingCancel cancel(3);
    // A cancelled poll still returns SUCCESS; the caller can tell only from its own callback that
    // it was cut short.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, &cancel));
    EXPECT_EQ(3u, cancel.records.size());
    EXPECT_EQ(2u, reactor.getNumSessions());
    for (const Common::SCallbackProgress& p : cancel.records) {
        EXPECT_EQ(0u, p.state);
        EXPECT_EQ(0u, p.value);
        EXPECT_LT(p.elapsed, 1000u);
    }
    while (reactor.run(50)) {
    }
    const std::map<std::string, unsigned> first = {{"127.0.0.20", 1}, {"127.0.0.21", 1}};
    // The missing .22 shows that the refusal came before anything was sent to it.
    EXPECT_EQ(first, Received());

    CountingCancel never(0);
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, &never));
    // Five questions for five new hosts. With the places full the poll ends without asking about
    // .27. Of the eight addresses, 2 went in the first poll, 5 go in this one and 1 remains.
    EXPECT_EQ(5u, never.records.size());
    while (reactor.run(50)) {
    }
    const std::map<std::string, unsigned> second = {
        {"127.0.0.22", 1}, {"127.0.0.23", 1}, {"127.0.0.24", 1}, {"127.0.0.25", 1}, {"127.0.0.26", 1}};
    EXPECT_EQ(second, Received());
    Scan(discovery, reactor);
    const std::map<std::string, unsigned> last = {{"127.0.0.27", 1}};
    EXPECT_EQ(last, Received());
}

// Addresses whose session cannot open, or whose request cannot be sent, are logged, use up
// their place in the poll, and are never tried again.
TEST_F(RangeTest, RefusedAddressesAreLoggedAndNotRetried)
{
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> messages;
        std::map<std::string, unsigned> received;
    } cases[] = {
        {"::",
         "::1",
         {"[ERROR] SSNMPDiscoveryByIPRange::addSessions error: can't open session to ::: ADDRESS_ERROR",
          "SSNMPDiscoveryByIPRange::sendAsync: problem with add sessions for ::: ADDRESS_ERROR"},
         {{"::1", 1}}},
        {"127.255.255.255",
         "127.255.255.255",
         {"SSNMPDiscoveryByIPRange::sendAsync: problem with add sessions for 127.255.255.255: IO_ERROR"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPDiscoveryByIPRange discovery;
        RecordingFunctor functor;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range(c.first, c.last),
                                                    Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
        SSNMPReactor reactor;
        // The scan can end only if a refused address is not kept as a host in flight or put back
        // in the range.
        Scan(discovery, reactor);
        for (const std::string& m : c.messages) EXPECT_TRUE(log.has(m)) << m;
        // In the first case ::1 is still reached once, so one refused address does not end the
        // scan of the others.
        EXPECT_EQ(c.received, Received());
        // One attempt per address: the refusal is logged once.
        size_t refusals = 0;
        for (const VFTest::LogEvent& e : log.events()) {
            // Matches only the text that both cases share. The separate message about opening the
            // session is not counted, which keeps the expected number at one for :: as well.
            if (e.message.find("problem with add sessions") != std::string::npos) ++refusals;
        }
        EXPECT_EQ(1u, refusals);
    }
    // The broadcast address's send failure is logged with the session's endpoints.
    VFTest::LogCapture log("VF_SNMP_SDK2");
    SSNMPDiscoveryByIPRange discovery;
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.255.255.255", "127.255.255.255"),
                                                Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    SSNMPReactor reactor;
    Scan(discovery, reactor);
    bool sendError = false;
    for (const VFTest::LogEvent& e : log.events()) {
        // rfind with position 0 matches only at the start of the message. The text after "on "
        // names the local endpoint, which is not known in advance, so it is left out of the
        // comparison.
        sendError =
            sendError ||
            e.message.rfind("SSNMPDiscoveryByIPRange::sendAsync: error sending PDU to 127.255.255.255 on ", 0) == 0;
    }
    EXPECT_TRUE(sendError);
}

// An agent that answers v3 with a security REPORT finishes its host without the functor.
TEST_F(RangeTest, SecurityErrorNeverReachesTheFunctor)
{
    VfTestbed::CannedAgent agent;
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;
    SetDefaultPort(agent.port());
    SSNMPv3USMSessionSettings settings;
    settings.timeout = 300;
    settings.retries = 0;
    // SHA1 and AES credentials make the session use SNMPv3 with authentication and privacy, so an
    // engine exchange precedes the actual request.
    settings.credentials =
        SSNMPv3USMCredentials(TVFString<char>("rangeuser"), SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES,
                              TVFString<char>("authpass456"), TVFString<char>("privpass456"));
    VFTest::LogCapture log("VF_SNMP_SDK2");
    SSNMPDiscoveryByIPRange discovery;
    RecordingFunctor functor;
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(settings, Range("127.0.0.2", "127.0.0.2"),
                                                Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    SSNMPReactor reactor;
    Scan(discovery, reactor);
    // Checked together with the log entry below: an empty list alone would also result from a
    // plain timeout.
    EXPECT_TRUE(functor.hosts.empty());
    // The REPORT reaches the host's callback, which finishes the host there.
    EXPECT_TRUE(log.has("SSNMPDiscoveryByIPRange::SDiscoveryCallback operation result: SECURITY_ERROR"));
    EXPECT_FALSE(discovery.hasUnprocessedHosts());
    EXPECT_GE(agent.requestsSeen(), 2u); // the engine probe and the request
}

// A reactor one session short of its limit takes no further host.
TEST_F(RangeTest, FullReactorStartsNoHost)
{
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // Copied before the change so that the old soft limit can be put back at the end.
    const rlimit saved = limit;
    if (limit.rlim_cur < 4096) {
        // A process may raise its soft limit up to the hard limit without privileges, so the
        // target is capped there.
        limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    // Each session needs a socket. 1100 leaves 77 descriptors beyond the 1023 sessions for the
    // recorders and whatever else the process has open.
    ASSERT_GE(limit.rlim_cur, 1100u) << "too few descriptors for 1023 sessions";
    SSNMPReactor reactor;
    {
        // addSession takes a reference, so the sessions must stay where they are. Growing the
        // vector moves only the pointers, not the sessions.
        std::vector<std::unique_ptr<SSNMPSession>> sessions;
        // Fills the reactor to one below its maximum of 1024. These sessions send nothing, so the
        // recorders stay quiet.
        for (unsigned i = 0; i < SSNMPReactor::GetMaxNumSessions() - 1; ++i) {
            sessions.push_back(std::make_unique<SSNMPSession>());
            ASSERT_EQ(SSNMPRes::SUCCESS,
                      sessions.back()->open(V2c(100, 0), Loopback(SNet::IPv4, s_port), SIPAddress(SNet::IPv4), false));
            reactor.addSession(*sessions.back());
        }
        ASSERT_EQ(1023u, reactor.getNumSessions());
        SSNMPDiscoveryByIPRange discovery;
        RecordingFunctor functor;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.0.0.20", "127.0.0.21"),
                                                    Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
        CountingCancel cancel(0);
        // A full reactor is not an error for the poll: it returns SUCCESS, starts nothing and
        // leaves the range to be continued later.
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.pollNextIPAddresses(reactor, &cancel));
        EXPECT_EQ(1023u, reactor.getNumSessions());
        EXPECT_TRUE(cancel.records.empty()); // the limit is checked before the question
        EXPECT_TRUE(discovery.hasUnprocessedHosts());
        EXPECT_TRUE(Received().empty());
        // The sessions are taken out of the reactor before the end of the block destroys them, as
        // the reactor outlives them.
        for (auto& session : sessions) reactor.removeSession(*session);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Walks one discovery object through its states: never opened, refused open, open, opened twice,
// closed and opened again. A refused open must leave it as unopened as before, so polling is still
// MISUSE.
TEST_F(RangeTest, OpenStates)
{
    SSNMPDiscoveryByIPRange discovery;
    RecordingFunctor functor, other;
    SSNMPReactor reactor;
    EXPECT_EQ(SSNMPRes::MISUSE, discovery.pollNextIPAddresses(reactor, nullptr));
    EXPECT_FALSE(discovery.hasUnprocessedHosts());

    VFTest::LogCapture log("VF_SNMP_SDK2");
    // The ends are reversed here, and the open below mixes IPv4 with IPv6. Both count as an
    // invalid range.
    EXPECT_EQ(SSNMPRes::ADDRESS_ERROR, discovery.open(V2c(100, 0), Range("127.0.0.9", "127.0.0.8"),
                                                      Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));
    EXPECT_TRUE(log.has("[ERROR] SSNMPDiscoveryByIPRange::openInternal error: IP range is not valid"));
    EXPECT_FALSE(discovery.isOpened());
    EXPECT_FALSE(discovery.hasUnprocessedHosts());
    EXPECT_EQ(SSNMPRes::MISUSE, discovery.pollNextIPAddresses(reactor, nullptr));
    EXPECT_EQ(SSNMPRes::ADDRESS_ERROR, discovery.open(V2c(100, 0), Range("127.0.0.1", "::1"),
                                                      Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), functor));

    // A second open changes nothing: the first PDU, settings and functor stay.
    ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.0.0.3", "127.0.0.3"),
                                                Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), functor));
    // Differs from the first open in settings, range, request type, OID and functor, so a part
    // taken over by mistake would show in the checks below.
    EXPECT_EQ(SSNMPRes::MISUSE, discovery.open(V2c(100, 0, "noprinter"), Range("127.0.0.7", "127.0.0.7"),
                                               Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), other));
    Scan(discovery, reactor);
    ASSERT_EQ(1u, functor.hosts.size());
    EXPECT_TRUE(other.hosts.empty());
    EXPECT_EQ("127.0.0.3", Str(functor.hosts[0].remote.address().toString()));
    // A GET answers with the very OID it asked for, while the GETNEXT of the second open would
    // have returned an object below the printer root.
    EXPECT_EQ("1.3.6.1.2.1.1.5.0", Str(functor.responses[0].begin()->first.toString()));

    discovery.close();
    EXPECT_FALSE(discovery.isOpened());
    // After close the object takes a new range, request and functor, and the same reactor can be
    // used again.
    EXPECT_EQ(SSNMPRes::SUCCESS, discovery.open(V2c(100, 0), Range("127.0.0.7", "127.0.0.7"),
                                                Request(SSNMPPDU::TypeGetNext, {kPrinterMib}), other));
    Scan(discovery, reactor);
    EXPECT_EQ(1u, other.hosts.size());
}

SSNMPHost Host(const std::string& remote, unsigned short port, const std::string& linkLocal, const std::string& local)
{
    SSNMPHost host;
    host.remote = SEndpoint(Address(remote), port);
    const SIPAddress ll = Address(linkLocal);
    // A host without a link-local address gets an entirely unspecified endpoint, port included.
    host.linkLocal = SEndpoint(ll, ll.isUnspecified() ? 0 : port);
    host.local = Address(local);
    return host;
}

// Discovered hosts are told apart by their link-local address when they answered over IPv6
// with one, else by the answering address; ports and local addresses take no part. The
// order stays a strict weak one in sets that mix both kinds.
TEST(HostOrder, OneDeviceCountsOnce)
{
    // The seven entries form five devices: the first two, the next two, and the last three on
    // their own. The two fe80::1 entries with %1 and %2 differ only in scope, which must count
    // because link-local addresses are unique only within one link.
    const SSNMPHost hosts[] = {
        Host("10.0.0.5", 161, "0.0.0.0", "10.0.0.1"),
        Host("10.0.0.5", 1161, "0.0.0.0", "0.0.0.0"),        // same device, other port
        Host("fe80::1%1", 161, "fe80::1%1", "::"),           // no global prefix known
        Host("2001:db8::1", 161, "fe80::1%1", "fe80::10%1"), // the same device, rewritten
        Host("2001:db8::1", 161, "::", "::"),                // a global responder
        Host("fe80::1%2", 161, "fe80::1%2", "::"),           // the same address on another link
        Host("10.0.0.6", 161, "0.0.0.0", "10.0.0.1"),
    };
    const size_t n = sizeof hosts / sizeof hosts[0];
    // Two hosts are the same for std::set when neither is less than the other, so the test uses
    // that rule and not an equality operator.
    auto equivalent = [](const SSNMPHost& a, const SSNMPHost& b) { return !(a < b) && !(b < a); };
    EXPECT_TRUE(equivalent(hosts[0], hosts[1]));
    EXPECT_TRUE(equivalent(hosts[2], hosts[3]));
    EXPECT_FALSE(equivalent(hosts[3], hosts[4]));
    EXPECT_FALSE(equivalent(hosts[2], hosts[5]));
    for (size_t a = 0; a < n; ++a) {
        EXPECT_FALSE(hosts[a] < hosts[a]);
        for (size_t b = 0; b < n; ++b) {
            EXPECT_FALSE(hosts[a] < hosts[b] && hosts[b] < hosts[a]);
            for (size_t c = 0; c < n; ++c) {
                if (hosts[a] < hosts[b] && hosts[b] < hosts[c]) {
                    EXPECT_TRUE(hosts[a] < hosts[c]);
                }
                // Mixing two kinds of key could break this. hosts[3] matches hosts[2] by
                // link-local address; if it also matched hosts[4] by its answering address,
                // hosts[2] and hosts[4] would have to match as well, which they do not.
                if (equivalent(hosts[a], hosts[b]) && equivalent(hosts[b], hosts[c])) {
                    EXPECT_TRUE(equivalent(hosts[a], hosts[c])) << a << b << c;
                }
            }
        }
    }
    // In any order of arrival the same five devices remain.
    std::vector<size_t> order(n);
    // next_permutation reaches all 5040 orders of the seven hosts only when it starts from the
    // sorted one.
    for (size_t i = 0; i < n; ++i) order[i] = i;
    do {
        std::set<SSNMPHost> seen;
        // Inserting an equivalent host leaves the set unchanged, so the one that arrived first is
        // kept.
        for (size_t i : order) seen.insert(hosts[i]);
        // Fatal, so a broken order stops at the first bad permutation instead of reporting
        // thousands.
        ASSERT_EQ(5u, seen.size());
    } while (std::next_permutation(order.begin(), order.end()));
}

} // namespace
