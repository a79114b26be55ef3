// Range searches against the testbed's canned agent, for what snmpd cannot do: odd answers
// to the Printer-MIB probe, printers that answer their per-host requests late or never, and
// a record of every datagram with its time. All agents listen on 127.0.0.x and one port,
// which becomes net-snmp's default port.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/DiscoverySDK/tests/DiscoveryTestSupport.h"
#include "testbed/snmp/CannedAgent.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

using namespace DiscoveryTest;
using namespace VelmoraFramework::DiscoverySDK;
using VfTestbed::CannedAgent;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

const unsigned kMask = 0x3B;
const char kPrinterMib[] = "1.3.6.1.2.1.43";

std::string At(int n)
{
    return "127.0.0." + std::to_string(n);
}

VFTest::Bytes TextBytes(const std::string& text)
{
    return VFTest::Bytes(text.begin(), text.end());
}

// A printer's objects on one address: its sysName is "printer-<n>".
void ServePrinter(CannedAgent& agent, int n)
{
    const std::string a = At(n);
    agent.setValue(a, "1.3.6.1.2.1.1.1.0", 0x04, TextBytes("Velmora TJ-4520W printer"));
    agent.setValue(a, "1.3.6.1.2.1.1.5.0", 0x04, TextBytes("printer-" + std::to_string(n)));
    agent.setValue(a, "1.3.6.1.2.1.1.6.0", 0x04, TextBytes("Room " + std::to_string(n)));
    agent.setValue(a, "1.3.6.1.2.1.43.5.1.1.1.1", 0x02, {0x01});
    agent.setValue(a, "1.3.6.1.2.1.43.5.1.1.17.1", 0x04, TextBytes("PRTSERIAL"));
    agent.setValue(a, "1.3.6.1.4.1.236.11.5.1.1.1.4.0", 0x04, TextBytes("SN" + std::to_string(n)));
    agent.setValue(a, "1.3.6.1.4.1.236.11.5.1.1.1.26.0", 0x04, TextBytes("MFG:Velmora;MDL:TJ-4520W;"));
}

std::unique_ptr<CannedAgent> StartAgent(int first, int last, std::string& error)
{
    std::vector<std::string> addresses;
    for (int n = first; n <= last; ++n) addresses.push_back(At(n));
    auto agent = std::make_unique<CannedAgent>(addresses);
    for (int n = first; n <= last; ++n) ServePrinter(*agent, n);
    if (!agent->start(&error)) return nullptr;
    SetDefaultPort(agent->port());
    return agent;
}

SNetDiscovery V2c(unsigned asyncMs)
{
    SNetDiscovery discovery;
    discovery.setSNMPVersion(SNetDiscovery::SNMPv2c);
    discovery.setAsyncRequestTimeout(asyncMs);
    return discovery;
}

bool IsProbe(const CannedAgent::Datagram& d)
{
    return d.pduType == 0xA1 && d.firstOid == kPrinterMib;
}

// The per-host requests that reached `address`, once there are at least `count` (or after
// 5 s): the agent records a datagram in its own thread, so a request that has had no answer
// yet may not be on record when the search ends.
size_t PerHostRequestsOnce(const CannedAgent& agent, const std::string& address, size_t count)
{
    auto perHost = [&] {
        size_t n = 0;
        for (const CannedAgent::Datagram& d : agent.datagrams()) n += d.agent == address && !IsProbe(d);
        return n;
    };
    VFTest::WaitUntil([&] { return perHost() >= count; }, std::chrono::seconds(5));
    return perHost();
}

// The most requests of one kind that were unanswered at one time, when each is answered
// `delayMs` after it arrived.
size_t MostUnanswered(const std::vector<CannedAgent::Datagram>& datagrams, bool probes, uint64_t delayMs)
{
    std::vector<uint64_t> times;
    for (const CannedAgent::Datagram& d : datagrams) {
        if (IsProbe(d) == probes) times.push_back(d.timeMs);
    }
    size_t most = 0;
    for (uint64_t t : times) {
        size_t open = 0;
        for (uint64_t u : times) {
            if (u <= t && t < u + delayMs) ++open;
        }
        most = std::max(most, open);
    }
    return most;
}

TEST(CannedProbes, OnlyAPrinterMibAnswerCountsAsAPrinter)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 5, error);
    ASSERT_TRUE(agent) << error;
    const struct {
        int n;
        CannedAgent::Behaviour::Probe probe;
    } odd[] = {{3, CannedAgent::Behaviour::ProbeNextMib},
               {4, CannedAgent::Behaviour::ProbeEndOfMibView},
               {5, CannedAgent::Behaviour::ProbeErrorStatus2}};
    for (const auto& o : odd) {
        CannedAgent::Behaviour behaviour;
        behaviour.probe = o.probe;
        agent->setBehaviour(At(o.n), behaviour);
    }
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SNetDiscovery discovery = V2c(600);
    Recorder recorder;
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range(At(2), At(5)), kMask));
    EXPECT_EQ(std::vector<std::string>{At(2)}, Addresses(recorder.devices));
    ASSERT_EQ(1u, recorder.devices.size());
    EXPECT_EQ("printer-2", Str(recorder.devices[0].sysName));
    EXPECT_EQ("SN2", Str(recorder.devices[0].serialNumber));
    EXPECT_EQ(std::vector<std::string>(3, "DiscoverySDK DiscoveryFunctor: not a printer"),
              log.messagesAt(log4cplus::WARN_LOG_LEVEL));
    // The others got their probe and nothing more.
    std::map<std::string, int> perHost;
    for (const CannedAgent::Datagram& d : agent->datagrams()) {
        if (!IsProbe(d)) ++perHost[d.agent];
    }
    EXPECT_EQ((std::map<std::string, int>{{At(2), 1}}), perHost);
}

// Fifteen printers whose per-host answers take 500 ms: every one is reported, while at
// most five probes and ten host sessions wait for their answers at any time.
TEST(CannedLimits, SlowPrintersAreAllReportedWithinTheLimits)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 16, error);
    ASSERT_TRUE(agent) << error;
    const unsigned delay = 500;
    for (int n = 2; n <= 16; ++n) {
        CannedAgent::Behaviour behaviour;
        behaviour.delayMs = delay;
        agent->setBehaviour(At(n), behaviour);
    }
    SNetDiscovery discovery = V2c(3000);
    std::vector<SNetDeviceInfo> devices;
    EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range(At(2), At(16)), true, kMask));
    std::set<std::string> reported;
    for (const SNetDeviceInfo& d : devices) {
        EXPECT_TRUE(reported.insert(Str(d.address)).second) << Str(d.address);
        EXPECT_EQ("printer-" + Str(d.address).substr(8), Str(d.sysName));
    }
    EXPECT_EQ(15u, reported.size());

    const std::vector<CannedAgent::Datagram> datagrams = agent->datagrams();
    size_t probes = 0, perHost = 0;
    for (const CannedAgent::Datagram& d : datagrams) (IsProbe(d) ? probes : perHost)++;
    EXPECT_EQ(15u, probes);
    EXPECT_EQ(15u, perHost); // one GETNEXT each, answered in time: no retry
    EXPECT_LE(MostUnanswered(datagrams, true, 1), 5u);
    EXPECT_LE(MostUnanswered(datagrams, false, delay - 5), 10u);
    EXPECT_GE(MostUnanswered(datagrams, false, delay - 5), 5u); // host sessions overlap
}

// Fifteen printers hold their per-host answers until the test lets them go, so no host
// session ends before that. Ten host sessions start, counted from no session at all (the
// range's own probes count against the ten while they are on the reactor), and no eleventh
// host is asked anything before the release.
TEST(CannedLimits, NoEleventhHostSessionBeforeOneOfTenHasEnded)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 16, error);
    ASSERT_TRUE(agent) << error;
    for (int n = 2; n <= 16; ++n) {
        CannedAgent::Behaviour behaviour;
        behaviour.hold = true;
        agent->setBehaviour(At(n), behaviour);
    }
    auto hostsAsked = [](const std::vector<CannedAgent::Datagram>& datagrams, size_t count) {
        std::set<std::string> hosts;
        for (size_t i = 0; i < count && i < datagrams.size(); ++i) {
            if (!IsProbe(datagrams[i])) hosts.insert(datagrams[i].agent);
        }
        return hosts;
    };
    // Asked between rounds (and before each probe): once ten hosts have been asked and the
    // agent has heard nothing new for a while, in which a wrong limit would have started
    // more, the held answers go. A search that never reaches ten lets them go after a while
    // too, and fails below.
    class ReleaseWhenSettled : public VelmoraFramework::Common::ISCallback {
    public:
        ReleaseWhenSettled(CannedAgent& agent, std::function<size_t()> asked)
            : m_agent(agent), m_asked(std::move(asked))
        {}
        bool proceed(VelmoraFramework::Common::SCallbackProgress&) override
        {
            const uint64_t now = VelmoraFramework::SElapser::MonotonicMilliseconds();
            if (m_released) return true;
            if (m_start == 0) m_start = m_changed = now;
            const size_t heard = m_agent.datagrams().size();
            if (heard != m_heard) {
                m_heard = heard;
                m_changed = now;
            }
            if ((m_asked() >= 10 && now - m_changed >= kQuietMs) || now - m_start >= kLongestMs) {
                m_agent.releaseAnswers();
                m_released = true;
            }
            return true;
        }

    private:
        const uint64_t kQuietMs = 600;
        const uint64_t kLongestMs = 6000;
        CannedAgent& m_agent;
        std::function<size_t()> m_asked;
        bool m_released = false;
        uint64_t m_start = 0, m_changed = 0;
        size_t m_heard = 0;
    } release(*agent, [&] {
        const std::vector<CannedAgent::Datagram> datagrams = agent->datagrams();
        return hostsAsked(datagrams, datagrams.size()).size();
    });

    // Each try waits 10 s: no held request is tried again or given up before the release.
    SNetDiscovery discovery = V2c(30000);
    discovery.setCancelCallback(&release, 50);
    std::vector<SNetDeviceInfo> devices;
    EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range(At(2), At(16)), true, kMask));
    EXPECT_EQ(15u, devices.size());
    const std::vector<CannedAgent::Datagram> datagrams = agent->datagrams();
    EXPECT_EQ(10u, hostsAsked(datagrams, agent->recordedBeforeRelease()).size());
    EXPECT_EQ(15u, hostsAsked(datagrams, datagrams.size()).size());
}

// A printer that drops its per-host requests is not reported, and the search ends once its
// requests have timed out.
TEST(CannedLimits, PrinterThatNeverAnswersItsSessionIsLeftOut)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 3, error);
    ASSERT_TRUE(agent) << error;
    CannedAgent::Behaviour behaviour;
    behaviour.probeOnly = true;
    agent->setBehaviour(At(3), behaviour);
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SNetDiscovery discovery = V2c(600);
    Recorder recorder;
    const VelmoraFramework::SElapser watch;
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range(At(2), At(3)), kMask));
    EXPECT_GE(watch.elapsed(), 550u);
    EXPECT_LT(watch.elapsed(), 5000u);
    EXPECT_EQ(std::vector<std::string>{At(2)}, Addresses(recorder.devices));
    EXPECT_TRUE(log.has("SNetDeviceInfoFiller::getDeviceInfo: request failed"));
    EXPECT_EQ(3u, PerHostRequestsOnce(*agent, At(3), 3)); // the request and its two retries
}

// The match answers first, a second printer answers its session late, and 100 silent
// addresses follow. Once the search functor has the match, no further address is probed
// and the late printer is not reported; the search ends when the probes in flight have
// timed out.
TEST(CannedStop, RangeStopsProbingAtTheMatch)
{
    std::unique_ptr<CannedAgent> agent;
    std::map<std::string, int> silent;
    for (int attempt = 0; attempt < 5 && silent.empty(); ++attempt) {
        std::string error;
        agent = StartAgent(2, 3, error);
        ASSERT_TRUE(agent) << error;
        for (int n = 4; n <= 103; ++n) {
            const int fd = VfTestbed::BindLoopbackUdp(At(n).c_str(), agent->port(), nullptr);
            if (fd < 0) break;
            silent[At(n)] = fd;
        }
        if (silent.size() != 100) {
            for (auto& s : silent) close(s.second);
            silent.clear();
        }
    }
    ASSERT_EQ(100u, silent.size());
    // The match's session takes 100 ms, the other printer's 200 ms (within one try): both run
    // at the stop.
    CannedAgent::Behaviour slow, late;
    slow.delayMs = 100;
    late.delayMs = 200;
    agent->setBehaviour(At(2), slow);
    agent->setBehaviour(At(3), late);
    auto received = [&silent] {
        std::set<std::string> addresses;
        for (auto& s : silent) {
            char buf[2048];
            while (recv(s.second, buf, sizeof buf, MSG_DONTWAIT) >= 0) addresses.insert(s.first);
        }
        return addresses;
    };

    class StopAtMatch : public ISNetSearchFunctor {
    public:
        explicit StopAtMatch(std::function<std::set<std::string>()> probed) : m_probed(std::move(probed)) {}
        bool execute(const SNetDeviceInfo& info) override
        {
            reported.push_back(Str(info.address));
            matchedAt = VelmoraFramework::SElapser::MonotonicMilliseconds();
            probedBefore = m_probed();
            return Str(info.address) == At(2);
        }
        std::vector<std::string> reported;
        uint64_t matchedAt = 0;
        std::set<std::string> probedBefore;

    private:
        std::function<std::set<std::string>()> m_probed;
    } functor(received);

    const unsigned asyncMs = 900;
    SNetDiscovery discovery = V2c(asyncMs);
    EXPECT_TRUE(discovery.findDeviceByIPRange(functor, Range(At(2), At(103)), kMask));
    const uint64_t endedAt = VelmoraFramework::SElapser::MonotonicMilliseconds();
    EXPECT_EQ(std::vector<std::string>{At(2)}, functor.reported);
    // Its session was running when the search stopped.
    EXPECT_EQ(1u, PerHostRequestsOnce(*agent, At(3), 1));
    EXPECT_LE(functor.probedBefore.size(), 5u); // at most five probes in flight
    // After the stop only retries reach addresses probed before it.
    for (const std::string& address : received()) {
        EXPECT_TRUE(functor.probedBefore.count(address)) << address << " was probed after the stop";
    }
    // About one time-out after the match.
    EXPECT_GE(endedAt - functor.matchedAt, asyncMs / 2);
    EXPECT_LE(endedAt - functor.matchedAt, asyncMs + 1500);
    for (auto& s : silent) close(s.second);
}

// Every event of the searches names "SNetDiscovery" as its location, every event of the
// filler "SNetDeviceInfoFiller", whatever the source file's path.
TEST(CannedLog, EventsNameTheirClassAsLocation)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 4, error);
    ASSERT_TRUE(agent) << error;
    CannedAgent::Behaviour notAPrinter, silent;
    notAPrinter.probe = CannedAgent::Behaviour::ProbeNextMib;
    silent.probeOnly = true;
    agent->setBehaviour(At(3), notAPrinter);
    agent->setBehaviour(At(4), silent);
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SNetDiscovery discovery = V2c(600);
    Recorder recorder;
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range(At(2), At(4)), kMask));
    // SNMPv3 with credentials in no known state: broadcast refused, nothing sent.
    SSNMPv3Credentials unknown;
    unknown.state = 3;
    discovery.setSNMPv3Credentials(unknown);
    discovery.setSNMPVersion(SNetDiscovery::SNMPv3);
    EXPECT_FALSE(discovery.getDevices(recorder.devices, true, kMask));

    const struct {
        const char* message;
        const char* location;
    } expected[] = {
        {"DiscoverySDK DiscoveryFunctor: not a printer", "SNetDiscovery"},
        {"SNetDeviceInfoFiller::getDeviceInfo: request failed", "SNetDeviceInfoFiller"},
        {"[ERROR] SNetDiscovery::getDevices: SNMPv3 does not support broadcast discovery", "SNetDiscovery"},
        {"[ERROR] SNetDiscovery::fillSettings: Wrong state of DiscoverySDK::SSNMPv3Credentials object",
         "SNetDiscovery"},
        {"SNetDiscovery::findDevicesInternal: cannot fill settings", "SNetDiscovery"},
    };
    const std::vector<VFTest::LogEvent> events = log.events();
    for (const auto& e : expected) {
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const VFTest::LogEvent& event) { return event.message == e.message; });
        ASSERT_NE(found, events.end()) << e.message;
        EXPECT_EQ(e.location, found->file) << e.message;
    }
    for (const VFTest::LogEvent& event : events) {
        EXPECT_TRUE(event.file == "SNetDiscovery" || event.file == "SNetDeviceInfoFiller")
            << event.file << ": " << event.message;
    }
}

class CancelAfter : public VelmoraFramework::Common::ISCallback {
public:
    explicit CancelAfter(size_t calls) : m_calls(calls) {}
    bool proceed(VelmoraFramework::Common::SCallbackProgress& progress) override
    {
        records.push_back(progress);
        return m_calls == 0 || records.size() < m_calls;
    }
    std::vector<VelmoraFramework::Common::SCallbackProgress> records;

private:
    size_t m_calls;
};

TEST(CannedCancel, CancelledFirstRoundProbesNothing)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 3, error);
    ASSERT_TRUE(agent) << error;
    SNetDiscovery discovery = V2c(600);
    CancelAfter cancel(1);
    discovery.setCancelCallback(&cancel, 100);
    Recorder recorder;
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range(At(2), At(3)), kMask));
    EXPECT_EQ(1u, cancel.records.size());
    EXPECT_TRUE(recorder.devices.empty());
    EXPECT_TRUE(agent->datagrams().empty());
}

// The stopwatches' clock while a ClockSteps lives: the monotonic clock, put forward by
// kStepMs at every step(). A stopwatch then tells how many steps came in the time it measures,
// however long the machine takes for the work between them.
class ClockSteps {
public:
    static constexpr uint64_t kStepMs = 1000000;

    ClockSteps() : m_previous(VelmoraFramework::SElapser::SetClock(&Read)) {}
    ~ClockSteps()
    {
        VelmoraFramework::SElapser::SetClock(m_previous);
        s_steps = 0;
    }
    ClockSteps(const ClockSteps&) = delete;
    ClockSteps& operator=(const ClockSteps&) = delete;

    static void step() { ++s_steps; }
    static uint64_t stepsIn(uint64_t elapsedMs) { return elapsedMs / kStepMs; }

private:
    static uint64_t Read() { return VelmoraFramework::SElapser::MonotonicMilliseconds() + s_steps * kStepMs; }

    static std::atomic<uint64_t> s_steps;
    VelmoraFramework::SElapser::ClockFunction m_previous;
};

std::atomic<uint64_t> ClockSteps::s_steps{0};

// A search cancelled while host sessions wait for their answers leaves nothing behind that a
// late answer or the next search could touch.
TEST(CannedCancel, CancelWithHostSessionsOpenThenSearchAgain)
{
    std::string error;
    std::unique_ptr<CannedAgent> agent = StartAgent(2, 6, error);
    ASSERT_TRUE(agent) << error;
    for (int n = 2; n <= 6; ++n) {
        CannedAgent::Behaviour behaviour;
        behaviour.hold = true;
        behaviour.delayMs = 300;
        agent->setBehaviour(At(n), behaviour);
    }
    SNetDiscovery discovery = V2c(3000);
    std::vector<SNetDeviceInfo> devices;
    // The callback (asked between rounds and before each probe) stops the search once a host
    // session has asked the agent something: its answer is held, so it is still open.
    class CancelOnceAsked : public VelmoraFramework::Common::ISCallback {
    public:
        explicit CancelOnceAsked(const CannedAgent& agent) : m_agent(agent) {}
        bool proceed(VelmoraFramework::Common::SCallbackProgress&) override
        {
            for (const CannedAgent::Datagram& d : m_agent.datagrams()) {
                if (!IsProbe(d)) return false;
            }
            return ++m_calls < 200; // at most about 10 s
        }

    private:
        const CannedAgent& m_agent;
        size_t m_calls = 0;
    } early(*agent);
    discovery.setCancelCallback(&early, 50);
    EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range(At(2), At(6)), true, kMask));
    EXPECT_TRUE(devices.empty());
    size_t perHost = 0;
    for (const CannedAgent::Datagram& d : agent->datagrams()) perHost += IsProbe(d) ? 0 : 1;
    EXPECT_GT(perHost, 0u);
    // The held answers go now, to sessions that are gone; later answers leave 300 ms late.
    agent->releaseAnswers();

    // The same process searches again with the late answers still arriving. Every question
    // puts the stopwatches' clock forward by one step.
    class Stepping : public CancelAfter {
    public:
        Stepping() : CancelAfter(0) {}
        bool proceed(VelmoraFramework::Common::SCallbackProgress& progress) override
        {
            const bool more = CancelAfter::proceed(progress);
            ClockSteps::step();
            return more;
        }
    } cancel;
    {
        ClockSteps clock;
        discovery.setCancelCallback(&cancel, 100);
        EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range(At(2), At(6)), true, kMask));
    }
    EXPECT_EQ(5u, devices.size());
    for (const auto& record : cancel.records) {
        EXPECT_EQ(0u, record.state);
        EXPECT_EQ(0u, record.value);
    }
    // The rounds' own questions count from the search's start: the first round's finds no step
    // before it, the last (the probes, asked before each of them, all went in the first
    // round) every step of the questions before it. The probes' questions count from their
    // poll's start.
    ASSERT_GE(cancel.records.size(), 7u); // the first round, its five probes, the second round
    EXPECT_EQ(0u, ClockSteps::stepsIn(cancel.records.front().elapsed));
    EXPECT_EQ(cancel.records.size() - 1, ClockSteps::stepsIn(cancel.records.back().elapsed));
    for (size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(i - 1, ClockSteps::stepsIn(cancel.records[i].elapsed)) << "probe " << i;
    }
}

} // namespace
