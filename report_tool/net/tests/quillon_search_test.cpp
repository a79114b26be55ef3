// The network printer search against snmpd agents on 127.0.0.3 to .8 that
// share one free port, which becomes the SNMP library's default port; the
// settings store and net-snmp's files live in a private HOME.
#include "report_tool/net/OLVSearchDevice.h"
#include "report_tool/support/Bundle.h"

#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "testbed/snmp/SnmpdFixture.h"
#include "testbed/support/VFTestTools.h"

#include <net-snmp/library/default_store.h>
#include <net-snmp/net-snmp-config.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kDeviceIdOid = "1.3.6.1.4.1.236.11.5.1.1.1.26.0";

// Built during static initialisation, so the private environment is in place before main runs.
// Googletest takes ownership of the object.
class Client : public ::testing::Environment {
public:
    VfTestbed::ClientEnvironment env;
};

::testing::Environment* const g_client = ::testing::AddGlobalTestEnvironment(new Client);

std::string At(int n)
{
    return "127.0.0." + std::to_string(n);
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The number n is both the last part of the agent's address and its room number; location false
// hides sysLocation from the search.
struct Agent {
    int n;
    std::string deviceId;
    bool location;
};

// 16 characters of prefix and 584 of model make 600, more than the 511 the search is expected to
// keep.
const std::string kLongId = "MFG:Velmora;MDL:" + std::string(584, 'L');

// The table covers a missing final semicolon (3), an upper-case maker without a location (4),
// another maker (5), the model ahead of the maker (6), no model (7) and an over-long id (8).
const std::vector<Agent>& Agents()
{
    static const std::vector<Agent> agents = {
        {3, "MFG:Velmora;CMD:PCL;MDL:Model 7", true},
        {4, "MFG:VELMORA;MDL:Model 8;", false},
        {5, "MFG:Acme;MDL:Model 9;", true},
        {6, "MDL:Model 6;MFG:Acme;", true},
        {7, "MFG:Velmora;CMD:PCL;", true},
        {8, kLongId, true},
    };
    return agents;
}

// Without a location the key is left out, not set to an empty text, because the tests compare
// whole entries.
SearchEntry Entry(int n, const std::string& deviceId, const std::string& model, bool location = true)
{
    SearchEntry e{{"ipAddr", At(n)}, {"printerDeviceID", deviceId}, {"printerModel", model}};
    if (location) {
        e["printerLocation"] = "Room " + std::to_string(n);
    }
    return e;
}

class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Another process can take the port between the pick and its use, and seven addresses must
        // share it, so a failed attempt starts over with a new port, up to five times.
        for (int attempt = 0; attempt < 5 && s_agents.empty(); ++attempt) {
            const unsigned short port = VfTestbed::PickFreeUdpPort(false);
            // 127.0.0.2 listens on the port and never answers.
            const int silent = port != 0 ? VfTestbed::BindLoopbackUdp(At(2).c_str(), port, nullptr) : -1;
            std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> agents;
            // After the first failure the remaining agents are not started; those already running
            // go away with the local vector.
            bool ok = silent >= 0;
            for (const Agent& a : Agents()) {
                if (!ok) {
                    break;
                }
                VfTestbed::SnmpdOptions options;
                options.ipv6 = false;
                options.port = port;
                options.agentAddress = "udp:" + At(a.n) + ":@PORT@";
                options.probeAddress = At(a.n);
                options.sysLocation = "Room " + std::to_string(a.n);
                options.objects[kDeviceIdOid] = VfTestbed::SnmpdObject::Text(a.deviceId);
                if (!a.location) {
                    // Community tundra does not see sysLocation.
                    options.hidden = {"1.3.6.1.2.1.1.6"};
                }
                agents.push_back(std::make_unique<VfTestbed::SnmpdFixture>(options));
                ok = agents.back()->start(&s_error);
            }
            if (ok) {
                // Published only when the whole set is up, so a non-empty s_agents also ends the
                // loop.
                s_agents = std::move(agents);
                s_port = port;
                s_silent = silent;
            } else if (silent >= 0) {
                close(silent);
            }
        }
        ASSERT_FALSE(s_agents.empty()) << s_error;
    }
    static void TearDownTestSuite()
    {
        s_agents.clear(); // stops each agent by its process id
        if (s_silent >= 0) {
            close(s_silent);
        }
        s_silent = -1;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_agents.size(), Agents().size());
        // The default port set below is process-wide library state, so the lock is held until
        // SetUp returns.
        VelmoraFramework::SNMPSDK2::Inner::SNetSNMPLock lock;
        // The search calls take no port, so this default is what leads them to the agents.
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, s_port);
        Bundle::SetDirectory(QUILLON_BUNDLE_DIR); // the vendor word "Velmora"
    }
    void TearDown() override
    {
        Bundle::SetDirectory(std::string());
        // Clears a stop request so that it does not carry over into the next test.
        OLVSearchDevice::setStopPrinterSearch(false);
    }

    static std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> s_agents;
    static unsigned short s_port;
    static int s_silent;
    static std::string s_error;
};

std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> SearchTest::s_agents;
unsigned short SearchTest::s_port = 0;
int SearchTest::s_silent = -1;
std::string SearchTest::s_error;

TEST_F(SearchTest, OneAddressGivesTheVendorsPrinter)
{
    // The 511 characters kept are the 16 of the prefix and 495 of the model, so the expected model
    // is "Velmora " followed by 495 letters.
    const std::string cut = kLongId.substr(0, 511);
    struct Case {
        int n;
        std::vector<SearchEntry> expected;
    } cases[] = {
        {3, {Entry(3, "MFG:Velmora;CMD:PCL;MDL:Model 7", "Velmora Model 7")}},
        {4, {Entry(4, "MFG:VELMORA;MDL:Model 8;", "VELMORA Model 8", false)}},
        {5, {}},
        {6, {Entry(6, "MDL:Model 6;MFG:Acme;", " Model 6")}},
        {7, {}},
        {8, {Entry(8, cut, "Velmora " + cut.substr(16))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(At(c.n));
        EXPECT_EQ(OLVSearchDevice::discoveryByIP(At(c.n)), c.expected);
    }
}

TEST_F(SearchTest, RangeAsksEveryAddressInOrder)
{
    const std::vector<SearchEntry> lowFirst = OLVSearchDevice::discoveryFromIP(At(3), At(5));
    // Address 5 lies in the range too, but its agent names another maker, so two entries remain.
    const std::vector<SearchEntry> expected = {Entry(3, "MFG:Velmora;CMD:PCL;MDL:Model 7", "Velmora Model 7"),
                                               Entry(4, "MFG:VELMORA;MDL:Model 8;", "VELMORA Model 8", false)};
    EXPECT_EQ(lowFirst, expected);
    EXPECT_EQ(OLVSearchDevice::discoveryFromIP(At(5), At(3)), expected) << "either order";
    EXPECT_EQ(OLVSearchDevice::discoveryFromIP(At(4), At(4)), std::vector<SearchEntry>{expected[1]});
    // The forms inet_addr reads.
    EXPECT_EQ(OLVSearchDevice::discoveryFromIP("0x7f000003", "2130706435"), std::vector<SearchEntry>{expected[0]});
}

TEST_F(SearchTest, TextsThatAreNoAddressEndAtOnce)
{
    // The bad text stands at either end of the range, and one is a host name, which must not be
    // looked up.
    for (const auto& [first, last] : std::vector<std::pair<std::string, std::string>>{
             {At(3), "127.0.0.x"}, {"", At(3)}, {"printer.local", At(3)}, {At(3), "1.2.3.4.5"}}) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(OLVSearchDevice::discoveryFromIP(first, last).empty()) << first << " " << last;
        // Well below the time-out of a silent address, so a wait for one would fail here.
        EXPECT_LT(SecondsSince(start), 0.5);
    }
}

TEST_F(SearchTest, StopEndsTheRangeAfterTheAddressInProgress)
{
    char drain[2048];
    // Removes datagrams left from before, so that the count at the end covers this search alone.
    while (recv(s_silent, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
    }
    const Clock::time_point start = Clock::now();
    // Runs on another thread because the call blocks, while this one has to set the stop flag in
    // the middle of it.
    std::future<std::vector<SearchEntry>> search =
        std::async(std::launch::async, [] { return OLVSearchDevice::discoveryFromIP(At(2), At(3)); });
    pollfd silent{s_silent, POLLIN, 0};
    // The first datagram proves the search is under way. A stop set earlier would have no effect,
    // as the next test shows.
    ASSERT_EQ(poll(&silent, 1, 5000), 1) << "the silent address was asked";
    OLVSearchDevice::setStopPrinterSearch(true);
    EXPECT_TRUE(search.get().empty()) << "127.0.0.3 is never asked";
    const double took = SecondsSince(start);
    // Two tries of about 3 s make roughly 6 s: the stop does not cut short the address in
    // progress.
    EXPECT_GE(took, 5.9) << "the silent address has its time-out and one retry";
    EXPECT_LE(took, 7.5);
    int datagrams = 0;
    while (recv(s_silent, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
        ++datagrams;
    }
    // The request and its single retry.
    EXPECT_EQ(datagrams, 2);
}

TEST_F(SearchTest, StopBeforeTheSearchHasNoEffect)
{
    OLVSearchDevice::setStopPrinterSearch(true);
    EXPECT_EQ(OLVSearchDevice::discoveryFromIP(At(3), At(3)).size(), 1u);
}

} // namespace
