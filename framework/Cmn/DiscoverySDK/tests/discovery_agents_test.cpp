// Range searches and single-host queries against snmpd on loopback: nine agents on
// 127.0.0.2-.10 share one free port P, which becomes net-snmp's default port (probes and
// single hosts go to port 0). Each agent serves the printer identity through its own view
// for the community "lab"; the records must equal what net-snmp's snmpgetnext reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/DiscoverySDK/tests/DiscoveryTestSupport.h"
#include "framework/Cmn/NetSDK/SResolver.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"
#include "testbed/support/VFLogCapture.h"

using namespace DiscoveryTest;
using namespace VelmoraFramework::DiscoverySDK;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

const unsigned kMask = 0x3B; // the report tool's: id, description, serial, name, location
// Each of a request's three tries gets a third, 200 ms, so an agent that stays silent costs about
// 600 ms.
const unsigned kAsyncMs = 600;

// These ids carry no instance number: snmpgetnext answers with the first object after them, and a
// view that excludes one hides everything below it.
const char kMakerId[] = "1.3.6.1.4.1.236.11.5.1.1.1.26";
const char kBrandId[] = "1.3.6.1.4.1.11.2.3.9.1.1.7";
const char kMakerSerial[] = "1.3.6.1.4.1.236.11.5.1.1.1.4";
const char kPrinterSerial[] = "1.3.6.1.2.1.43.5.1.1.17";
const char kSysDescr[] = "1.3.6.1.2.1.1.1";
const char kSysName[] = "1.3.6.1.2.1.1.5";
const char kSysLocation[] = "1.3.6.1.2.1.1.6";

// One agent: its address 127.0.0.<n>, its view for "lab", and what a search must make of it.
struct Variant {
    int n;
    const char* what;
    std::string view; // "view v ..." lines; "" without a "lab" line at all
    std::map<std::string, VfTestbed::SnmpdObject> objects;
    std::optional<std::string> sysDescr;
    // When false, the pointers below are null, and ExpectRecord must not be called for the entry.
    bool reported;
    // Where the record's device id and serial number come from: an OID read with snmpgetnext,
    // or (idText) a fixed text.
    const char* idOid;
    // Takes precedence over idOid, which may then be null, as for agent 3.
    const char* idText;
    const char* serialOid;
    const char* vendor;
};

// Builds a view of the whole tree without the given subtrees. The leading dot is added here, so
// the ids come without one; Hidden({}) gives the include line alone, the full view.
std::string Hidden(std::initializer_list<const char*> oids)
{
    std::string view = "view v included .1\n";
    for (const char* oid : oids) view += std::string("view v excluded .") + oid + "\n";
    return view;
}

// SetUpTestSuite starts one agent per entry, so a new entry also needs a free address and, to be
// searched, a wider range in the range test. The v3 test takes the first entry as the full view,
// so that one must stay in front.
const std::vector<Variant>& Variants()
{
    static const std::vector<Variant> variants = {
        {2, "full view", Hidden({}), {}, std::nullopt, true, kMakerId, nullptr, kMakerSerial, "Velmora"},
        {3,
         "maker's id hidden: the PWG id with its prefix",
         Hidden({kMakerId}),
         {},
         std::nullopt,
         true,
         nullptr,
         "MFG:X;",
         kMakerSerial,
         "X"},
        {4,
         "maker's and PWG ids hidden: the second brand's",
         Hidden({kMakerId, "1.3.6.1.4.1.2699"}),
         {{std::string(kBrandId) + ".0", VfTestbed::SnmpdObject::Text("MFG:Xerox Corporation;MDL:WorkCentre 7845;")}},
         std::nullopt,
         true,
         kBrandId,
         nullptr,
         kMakerSerial,
         "Xerox"},
        {5,
         "Printer MIB hidden",
         Hidden({"1.3.6.1.2.1.43"}),
         {},
         std::nullopt,
         false,
         nullptr,
         nullptr,
         nullptr,
         nullptr},
        {6,
         "all ids hidden",
         Hidden({kMakerId, "1.3.6.1.4.1.2699", kBrandId}),
         {},
         std::nullopt,
         false,
         nullptr,
         nullptr,
         nullptr,
         nullptr},
        {7,
         "maker's serial .4.0 hidden, .4.1 all FF",
         Hidden({"1.3.6.1.4.1.236.11.5.1.1.1.4.0"}),
         {{std::string(kMakerSerial) + ".1", VfTestbed::SnmpdObject::Hex({0xFF, 0xFF, 0xFF, 0xFF})}},
         std::nullopt,
         true,
         kMakerId,
         nullptr,
         kPrinterSerial,
         "Velmora"},
        {8,
         "MIB-II and the maker's tree only",
         "view v included .1.3.6.1.2.1\nview v included .1.3.6.1.4.1.236\n",
         {},
         std::nullopt,
         true,
         kMakerId,
         nullptr,
         kMakerSerial,
         "Velmora"},
        {9,
         "a print server's description",
         Hidden({}),
         {},
         std::string("EPSON Built-in Print Server"),
         false,
         nullptr,
         nullptr,
         nullptr,
         nullptr},
        {10, "no line for \"lab\"", "", {}, std::nullopt, false, nullptr, nullptr, nullptr, nullptr},
    };
    return variants;
}

std::string At(int n)
{
    return "127.0.0." + std::to_string(n);
}

// A second v3 user for the wrong-phrase test: keys are cached per user for the whole process.
const char kSecondUser[] = "createUser shaaes2 SHA authpass456 AES privpass456\nrouser shaaes2 priv\n";

// The agents are started once and shared by the tests of the suite, so a test must not change
// them. What a test may change is net-snmp's default port, which SetUp sets again each time.
class AgentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A port that was free when picked can be taken before all the agents are bound to it, so
        // up to five attempts are made, each with a newly picked port. The loop ends early once
        // s_agents is filled.
        for (int attempt = 0; attempt < 5 && s_agents.empty(); ++attempt) {
            const unsigned short port = VfTestbed::PickFreeUdpPort(false);
            // 127.0.0.1:P never answers: the silent neighbour of the v3 range.
            const int silent = port != 0 ? VfTestbed::BindLoopbackUdp("127.0.0.1", port, nullptr) : -1;
            // Kept local until all nine run. If one fails, those already started are destroyed at
            // the end of the attempt, and s_agents stays empty, which makes the loop try again.
            std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> agents;
            bool ok = silent >= 0;
            for (const Variant& v : Variants()) {
                if (!ok) break;
                VfTestbed::SnmpdOptions options;
                options.ipv6 = false;
                options.port = port;
                options.agentAddress = "udp:" + At(v.n) + ":@PORT@";
                options.probeAddress = At(v.n);
                options.objects = v.objects;
                options.sysDescr = v.sysDescr;
                // The option -V ties the community to view v, and the source address limits it to
                // requests from 127.0.0.1. Agent 10 gets no such line, so it leaves requests for
                // "lab" unanswered.
                options.extraConfig = v.view.empty() ? "" : v.view + "rocommunity lab 127.0.0.1 -V v\n";
                // Agent 2 alone gets the second user, since it is the only agent the v3 tests
                // query.
                if (v.n == 2) options.extraConfig += kSecondUser;
                agents.push_back(std::make_unique<VfTestbed::SnmpdFixture>(options));
                std::string error;
                ok = agents.back()->start(&error);
                if (!ok) s_error = error;
            }
            if (ok) {
                // The agents, their port and the silent socket are stored together, so a filled
                // s_agents means that the other two are valid as well.
                s_agents = std::move(agents);
                s_port = port;
                s_silent = silent;
            } else if (silent >= 0) {
                // After a success the socket stays open instead: with nothing bound to the port, a
                // datagram could be refused with an ICMP error, and the neighbour would no longer
                // be silent.
                close(silent);
            }
        }
        ASSERT_FALSE(s_agents.empty()) << s_error;
    }
    static void TearDownTestSuite()
    {
        s_agents.clear(); // stops each agent by its process id
        if (s_silent >= 0) close(s_silent);
        s_silent = -1;
    }
    void SetUp() override
    {
        // Without running agents the sizes are 9 and 0, and the test ends here instead of failing
        // later on time-outs.
        ASSERT_EQ(Variants().size(), s_agents.size());
        // The port is a setting of the whole process, and the tests with a SilentUdpPeer point it
        // at their own peer.
        SetDefaultPort(s_port);
    }

    // snmpgetnext's value of the object after `oid` on agent n, as text without its quotes.
    static std::string Tool(const char* version, int n, const char* oid)
    {
        // A separate program reads the same agent, so the expected values follow whatever the
        // agent serves and need no constants here. -Oqv prints the value alone, without its OID or
        // type.
        std::string value = RunTool({"snmpgetnext", "-v", version, "-c", "lab", "-On", "-Oqv", "-t", "3", "-r", "1",
                                     At(n) + ":" + std::to_string(s_port), oid});
        // Strings are printed in quotes, numbers are not. The size check keeps a lone quote from
        // counting as both the opening and the closing one. The 8 characters "MFG:X;" with quotes
        // become the 6 from position 1.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }

    // The record of an agent that must be reported, field by field.
    static void ExpectRecord(const char* version, const Variant& v, const SNetDeviceInfo& info)
    {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(At(v.n), Str(info.address));
        EXPECT_TRUE(info.linkLocalAddress.empty());
        // The tool is asked only if there is no fixed text, so one of idText and idOid must be
        // set.
        EXPECT_EQ(v.idText ? std::string(v.idText) : Tool(version, v.n, v.idOid), Str(info.deviceId));
        EXPECT_EQ(v.vendor, Str(info.vendorName));
        EXPECT_EQ(Tool(version, v.n, v.serialOid), Str(info.serialNumber));
        EXPECT_EQ(Tool(version, v.n, kSysDescr), Str(info.sysDescr));
        EXPECT_EQ(Tool(version, v.n, kSysName), Str(info.sysName));
        EXPECT_EQ(Tool(version, v.n, kSysLocation), Str(info.location));
        EXPECT_TRUE(info.macAddress.empty()); // not asked
    }

    static std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> s_agents;
    static unsigned short s_port;
    static int s_silent;
    // The text of the last agent start that failed. It stays empty if an attempt ended earlier,
    // for want of a port or of the silent socket.
    static std::string s_error;
};

std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> AgentsTest::s_agents;
unsigned short AgentsTest::s_port = 0;
int AgentsTest::s_silent = -1;
std::string AgentsTest::s_error;

const struct {
    // The tool's -v argument, paired with the library's value for the same version, so that both
    // sides read the agent in the same way.
    const char* tool;
    SNetDiscovery::SNMPVersion version;
} kVersions[] = {{"1", SNetDiscovery::SNMPv1}, {"2c", SNetDiscovery::SNMPv2c}};

TEST_F(AgentsTest, RangeReportsThePrintersOfEveryView)
{
    for (const auto& version : kVersions) {
        SCOPED_TRACE(version.tool);
        VFTest::LogCapture log("VF_DISCOVERY_SDK");
        SNetDiscovery discovery("lab");
        discovery.setSNMPVersion(version.version);
        discovery.setAsyncRequestTimeout(kAsyncMs);
        // One entry is put in beforehand to show that the search appends and does not clear the
        // vector.
        std::vector<SNetDeviceInfo> devices(1);
        devices[0].address = "earlier";
        const SElapser watch;
        // False is the normal result here: collecting never stops a search, however many devices
        // it finds.
        EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range("127.0.0.2", "127.0.0.10"), true, kMask));
        // The agent without "lab" holds the search for its probe's time-out.
        EXPECT_GE(watch.elapsed(), kAsyncMs - 50);
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ("earlier", Str(devices[0].address));
        // The seeded entry has to go before the map is built: the map points into the vector, and
        // an erase would shift the elements under those pointers.
        devices.erase(devices.begin());
        std::map<std::string, const SNetDeviceInfo*> byAddress;
        for (const SNetDeviceInfo& d : devices) {
            // emplace() refuses an address that is already a key, which is how a device reported
            // twice shows up.
            EXPECT_TRUE(byAddress.emplace(Str(d.address), &d).second) << "reported twice: " << Str(d.address);
            EXPECT_TRUE(d.localAddress.empty()); // range sessions are not bound to an address
        }
        // Going through the variants rather than the devices found catches both a printer that is
        // missing and an agent that should have been left out.
        for (const Variant& v : Variants()) {
            const auto found = byAddress.find(At(v.n));
            EXPECT_EQ(v.reported, found != byAddress.end()) << v.what;
            if (v.reported && found != byAddress.end()) ExpectRecord(version.tool, v, *found->second);
        }
        // Four agents are left out (5, 6, 9 and 10), yet exactly one warning is expected, so
        // leaving a device out is not in itself worth a warning.
        std::vector<std::string> warnings = log.messagesAt(log4cplus::WARN_LOG_LEVEL);
        EXPECT_EQ(std::vector<std::string>{"DiscoverySDK DiscoveryFunctor: not a printer"}, warnings);
    }
}

TEST_F(AgentsTest, SingleHostGivesTheSameRecords)
{
    for (const auto& version : kVersions) {
        for (const Variant& v : Variants()) {
            SCOPED_TRACE(std::string(version.tool) + ": " + v.what);
            VFTest::LogCapture log("VF_DISCOVERY_SDK");
            VFTest::LogCapture toolkit("VF_SNMP_SDK2");
            SNetDiscovery discovery(WhatAll, "lab");
            discovery.setSNMPVersion(version.version);
            discovery.setAsyncRequestTimeout(kAsyncMs);
            SNetDeviceInfo info;
            // Set beforehand to show that the query fills in the caller's record field by field
            // and leaves this text as it was.
            info.spareText = "kept";
            const SElapser watch;
            EXPECT_EQ(v.reported, discovery.findDeviceByIP(At(v.n).c_str(), info, kMask));
            // Taken right after the call, because ExpectRecord runs the command-line tool several
            // times and would add to the time.
            const unsigned elapsed = watch.elapsed();
            // Expected for every agent, even the silent one whose query returns false. A caller
            // must therefore go by the return value and not by a filled address.
            EXPECT_EQ(At(v.n), Str(info.address));
            if (v.reported) {
                ExpectRecord(version.tool, v, info);
                EXPECT_EQ("kept", Str(info.spareText));
            }
            if (v.n == 5) {
                EXPECT_TRUE(log.has("SNetDeviceInfoFiller::getDeviceInfo: not a printer"));
            }
            if (v.n == 10) { // silent: every try of the first request times out
                EXPECT_GE(elapsed, kAsyncMs - 50);
                EXPECT_TRUE(log.has("SNetDeviceInfoFiller::getDeviceInfo: request failed"));
            } else {
                // Even the agents that are not reported answer promptly, so no request may run
                // through all its tries.
                EXPECT_LT(elapsed, kAsyncMs);
            }
            // v1 reports the object past the view's end with noSuchName: one resend without it.
            size_t fixes = 0;
            // Counts the resends by their log messages. In v1 one bad object fails the whole
            // response, while v2c marks the end of the view on the single variable and the rest
            // stays usable. So agent 8 gives 1 with v1 and 0 with v2c.
            for (const VFTest::LogEvent& e : toolkit.events()) {
                if (e.message.find("response error status is 3, error index is") != std::string::npos) ++fixes;
            }
            EXPECT_EQ(v.n == 8 && version.version == SNetDiscovery::SNMPv1 ? 1u : 0u, fixes);
        }
    }
}

TEST_F(AgentsTest, MaskZeroStillChecksThePrinterMib)
{
    const struct {
        // Agent 2 shows the full view and agent 5 hides the Printer MIB. With a mask of 0 their
        // records look alike, so only the return value tells them apart.
        int n;
        bool reported;
    } cases[] = {{2, true}, {5, false}};
    for (const auto& c : cases) {
        SNetDiscovery discovery("lab");
        SNetDeviceInfo info;
        EXPECT_EQ(c.reported, discovery.findDeviceByIP(At(c.n).c_str(), info, 0)) << c.n;
        EXPECT_EQ(At(c.n), Str(info.address));
        // No optional text was asked for, so these fields stay empty even for the printer that was
        // found.
        EXPECT_TRUE(info.deviceId.empty() && info.sysDescr.empty() && info.sysName.empty() && info.location.empty());
    }
}

// --- SNMP v3 (user shaaes of the testbed) ---

SSNMPv3Credentials ShaAes(const char* user, const char* privPhrase)
{
    SSNMPv3Credentials credentials;
    // The state, the two protocols and the authentication phrase agree with the agent's createUser
    // line. Only the user and the privacy phrase are left to the caller.
    credentials.state = SSNMPv3Credentials::AuthPriv;
    credentials.authProtocol = 1;
    credentials.privProtocol = 1;
    credentials.userName = user;
    credentials.authPassphrase = "authpass456";
    credentials.privPassphrase = privPhrase;
    return credentials;
}

TEST_F(AgentsTest, V3SingleHostAndRange)
{
    // The first entry is agent 2, the one queried below.
    const Variant& full = Variants()[0];
    SNetDiscovery discovery(ShaAes("shaaes", "privpass456"));
    discovery.setAsyncRequestTimeout(kAsyncMs);
    SNetDeviceInfo info;
    ASSERT_TRUE(discovery.findDeviceByIP(At(2).c_str(), info, kMask));
    ExpectRecord("2c", full, info); // the full view reads the same for "lab"

    // The silent neighbour's engine discovery blocks a full time-out before the agent's turn.
    Recorder recorder;
    const SElapser watch;
    // The recorder has no address to stop at, so the search runs to the end of the range and
    // returns false although it finds a device.
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range("127.0.0.1", "127.0.0.2"), kMask));
    EXPECT_GE(watch.elapsed(), kAsyncMs - 50);
    ASSERT_EQ(1u, recorder.devices.size());
    ExpectRecord("2c", full, recorder.devices[0]);

    // Credentials in no known state: nothing goes out.
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SSNMPv3Credentials bad = ShaAes("shaaes", "privpass456");
    // The highest known state is AuthPriv, 2. The field is a plain uint32_t, so 3 can be stored
    // and is refused only when the session settings are filled.
    bad.state = 3;
    discovery.setSNMPv3Credentials(bad);
    SNetDeviceInfo untouched;
    EXPECT_FALSE(discovery.findDeviceByIP(At(2).c_str(), untouched, kMask));
    // Unlike with a silent host, not even the address is filled in, as the query ends before there
    // is a session.
    EXPECT_TRUE(untouched.address.empty());
    EXPECT_TRUE(log.has("SNetDiscovery::findDevicesInternal: cannot fill settings"));
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range("127.0.0.2", "127.0.0.2"), kMask));
    // Still the one device of the earlier range search: the recorder is reused, so a second entry
    // would mean that this search reported something.
    EXPECT_EQ(1u, recorder.devices.size());
}

TEST_F(AgentsTest, V3WrongPrivacyPhraseIsNotReported)
{
    // The authentication phrase is right for this user, so the privacy phrase is the only thing
    // that does not fit.
    SNetDiscovery discovery(ShaAes("shaaes2", "wrongphrase"));
    discovery.setAsyncRequestTimeout(kAsyncMs);
    SNetDeviceInfo info;
    EXPECT_FALSE(discovery.findDeviceByIP(At(2).c_str(), info, kMask));
    EXPECT_TRUE(info.deviceId.empty());
    // The range search is a separate way of querying from the single host, so the wrong phrase is
    // tried there too.
    Recorder recorder;
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range("127.0.0.2", "127.0.0.2"), kMask));
    EXPECT_TRUE(recorder.devices.empty());
}

// --- single host without an agent ---

// A resolver that knows one name, "printer.test" (::1 and 127.0.0.2), and records each
// question.
std::vector<std::string> g_asked;

// Puts one entry in front of `next`, shaped like those of getaddrinfo(). The caller owns the list
// and must release it with FakeFreeAddrInfo, which relies on the family to know the type of the
// address.
addrinfo* Answer(int family, const char* text, addrinfo* next)
{
    // The empty parentheses zero the structure, so the fields not set below are 0 or null. The
    // same holds for the two address structures, whose port stays 0.
    addrinfo* entry = new addrinfo();
    entry->ai_family = family;
    entry->ai_socktype = SOCK_DGRAM;
    entry->ai_protocol = IPPROTO_UDP;
    if (family == AF_INET) {
        sockaddr_in* sin = new sockaddr_in();
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, text, &sin->sin_addr);
        entry->ai_addr = reinterpret_cast<sockaddr*>(sin);
        entry->ai_addrlen = sizeof *sin;
    } else {
        sockaddr_in6* sin6 = new sockaddr_in6();
        sin6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &sin6->sin6_addr);
        entry->ai_addr = reinterpret_cast<sockaddr*>(sin6);
        entry->ai_addrlen = sizeof *sin6;
    }
    entry->ai_next = next;
    return entry;
}

// Knows a single name and answers with the IPv6 address first, so a search that simply took the
// first entry would end up at ::1, not at the agent on 127.0.0.2.
int FakeGetAddrInfo(const char* host, const char*, const addrinfo*, addrinfo** list)
{
    // Noted before the name is checked, so failed lookups are counted too.
    g_asked.push_back(host ? host : "");
    if (host == nullptr || std::strcmp(host, "printer.test") != 0) return EAI_NONAME;
    *list = Answer(AF_INET6, "::1", Answer(AF_INET, "127.0.0.2", nullptr));
    return 0;
}

void FakeFreeAddrInfo(addrinfo* list)
{
    while (list != nullptr) {
        // Read before the entry is deleted, since the link is part of it.
        addrinfo* next = list->ai_next;
        // Each address must be deleted as the type Answer() created it with; ai_addr itself is
        // only a generic sockaddr pointer.
        if (list->ai_family == AF_INET) {
            delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
        } else {
            delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
        }
        delete list;
        list = next;
    }
}

TEST_F(AgentsTest, HostNamesThroughTheResolver)
{
    g_asked.clear();
    // The replacement holds for the whole process until the saved functions are put back below.
    // The checks in between are EXPECTs, which do not leave the test, so the restoring line is
    // reached even if one fails.
    const NetSDK::Inner::SAddrInfoFunctions saved =
        NetSDK::Inner::SetAddrInfoFunctions({&FakeGetAddrInfo, &FakeFreeAddrInfo});
    VFTest::LogCapture log("VF_SNMP_SDK");
    SNetDiscovery discovery("lab");
    SNetDeviceInfo info;
    info.location = "untouched";
    EXPECT_FALSE(discovery.findDeviceByIP("printer.invalid", info, kMask));
    EXPECT_EQ("untouched", Str(info.location));
    EXPECT_TRUE(info.address.empty());
    EXPECT_TRUE(log.has("SNetDiscovery::findDeviceByIP: can't convert 'printer.invalid' to IP address"));
    for (const VFTest::LogEvent& e : log.events()) {
        // rfind() with position 0 can match only at the very start, which makes this a test for
        // the prefix.
        if (e.message.rfind("SNetDiscovery::", 0) == 0) {
            EXPECT_EQ("SNetDiscovery", e.file) << e.message;
        }
    }
    // A name gives its lowest IPv4 address.
    SNetDeviceInfo named;
    EXPECT_TRUE(discovery.findDeviceByIP("printer.test", named, kMask));
    NetSDK::Inner::SetAddrInfoFunctions(saved);
    EXPECT_EQ("127.0.0.2", Str(named.address));
    // Comparing the whole list also shows that each name was looked up exactly once.
    EXPECT_EQ((std::vector<std::string>{"printer.invalid", "printer.test"}), g_asked);
}

TEST_F(AgentsTest, EmptyCommunityCannotOpen)
{
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SNetDiscovery discovery("");
    SNetDeviceInfo info;
    EXPECT_FALSE(discovery.findDeviceByIP("127.0.0.2", info, kMask));
    // The session is never opened, so the record stays empty, address included.
    EXPECT_TRUE(info.address.empty());
    EXPECT_TRUE(log.has("SNetDiscovery::findDeviceByIP: cannot open session to 127.0.0.2: MISUSE"));
}

// Runs the query on a thread of its own while this one notes when each datagram reaches
// the silent peer.
std::vector<uint64_t> ArrivalsDuring(VfTestbed::SilentUdpPeer& peer, const std::function<void()>& query)
{
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        query();
        done = true;
    });
    std::vector<uint64_t> arrivals;
    while (!done) {
        // Wakes after at most 20 ms without traffic to look at `done` again. Datagrams drained
        // together get the same time, so arrivals are only as exact as this loop is quick.
        if (peer.waitReadable(20)) {
            const uint64_t now = VelmoraFramework::SElapser::MonotonicMilliseconds();
            for (unsigned n = peer.drain(); n > 0; --n) arrivals.push_back(now);
        }
    }
    worker.join();
    // Picks up datagrams that arrived after the last wait but before the worker finished. After
    // join() the query can send no more.
    for (unsigned n = peer.drain(); n > 0; --n) arrivals.push_back(VelmoraFramework::SElapser::MonotonicMilliseconds());
    return arrivals;
}

TEST_F(AgentsTest, SilentHostGetsThreeTriesAThirdOfTheTimeoutApart)
{
    VfTestbed::SilentUdpPeer peer;
    ASSERT_TRUE(peer.ok());
    SetDefaultPort(peer.port());
    SNetDiscovery discovery("lab");
    discovery.setAsyncRequestTimeout(600);
    // Starts as true so that the check below fails if the query never assigns it.
    bool found = true;
    SNetDeviceInfo info;
    const std::vector<uint64_t> arrivals =
        ArrivalsDuring(peer, [&] { found = discovery.findDeviceByIP("127.0.0.1", info, kMask); });
    EXPECT_FALSE(found);
    // One first send and two retries. An ASSERT, because the gaps below mean nothing with another
    // count.
    ASSERT_EQ(3u, arrivals.size());
    for (size_t i = 1; i < arrivals.size(); ++i) {
        // The gap should be 600 / 3 = 200 ms. The lower bound leaves a little for timer
        // inaccuracy, the upper one much more for a busy machine.
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 180u);
        EXPECT_LE(arrivals[i] - arrivals[i - 1], 500u);
    }
}

// Says no the first time it is asked and keeps a copy of each progress record, so a test can count
// the questions and check when they came.
class Cancel : public VelmoraFramework::Common::ISCallback {
public:
    bool proceed(VelmoraFramework::Common::SCallbackProgress& progress) override
    {
        calls.push_back(progress);
        return false;
    }
    std::vector<VelmoraFramework::Common::SCallbackProgress> calls;
};

TEST_F(AgentsTest, CancelledQueryEndsAfterOneInterval)
{
    VfTestbed::SilentUdpPeer peer;
    ASSERT_TRUE(peer.ok());
    SetDefaultPort(peer.port());
    SNetDiscovery discovery("lab");
    // Each try lasts 1000 ms, so the first question, after 100 ms, comes well before the first
    // retry.
    discovery.setAsyncRequestTimeout(3000);
    Cancel cancel;
    discovery.setCancelCallback(&cancel, 100);
    SNetDeviceInfo info;
    const SElapser watch;
    EXPECT_FALSE(discovery.findDeviceByIP("127.0.0.1", info, kMask));
    // Below the 1000 ms of a single try, so the query must have ended through the callback and not
    // through a time-out.
    EXPECT_LT(watch.elapsed(), 900u);
    ASSERT_EQ(1u, cancel.calls.size());
    EXPECT_EQ(0u, cancel.calls[0].state);
    EXPECT_EQ(0u, cancel.calls[0].value);
    EXPECT_GE(cancel.calls[0].elapsed, 90u);
    // Only the first send went out; the cancelled request is not retried.
    EXPECT_EQ(1u, peer.drain());

    // An interval of 0 runs as 250 ms.
    discovery.setCancelCallback(&cancel, 0);
    const SElapser second;
    EXPECT_FALSE(discovery.findDeviceByIP("127.0.0.1", info, kMask));
    EXPECT_GE(second.elapsed(), 240u);
    // The callback object is the same as before and still holds the first call, so the new one is
    // at index 1.
    ASSERT_EQ(2u, cancel.calls.size());
    EXPECT_GE(cancel.calls[1].elapsed, 240u);
}

TEST_F(AgentsTest, UnknownVersionSendsNothing)
{
    VfTestbed::SilentUdpPeer peer;
    ASSERT_TRUE(peer.ok());
    SetDefaultPort(peer.port());
    SNetDiscovery discovery("lab");
    // The enum has a fixed underlying type, so 7 is a valid value of it although no version has
    // that number.
    discovery.setSNMPVersion(SNetDiscovery::SNMPVersion(7));
    SNetDeviceInfo info;
    std::vector<SNetDeviceInfo> devices;
    Recorder recorder;
    // The calls cover the single host, the range and the broadcast search, as each of them has to
    // turn the version down itself.
    EXPECT_FALSE(discovery.findDeviceByIP("127.0.0.1", info, kMask));
    EXPECT_FALSE(discovery.getDevicesByIPRange(devices, Range("127.0.0.1", "127.0.0.1"), true, kMask));
    EXPECT_FALSE(discovery.findDeviceByIPRange(recorder, Range("127.0.0.1", "127.0.0.1"), kMask));
    EXPECT_FALSE(discovery.getDevices(devices, true, kMask));
    EXPECT_FALSE(discovery.findDevice(recorder, kMask));
    // A datagram to the loopback peer would arrive almost at once, so 100 ms without one shows
    // that nothing was sent to it.
    EXPECT_FALSE(peer.waitReadable(100));
    EXPECT_TRUE(info.address.empty());
    EXPECT_TRUE(devices.empty() && recorder.devices.empty());
}

} // namespace
