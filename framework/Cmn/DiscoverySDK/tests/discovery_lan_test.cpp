// Broadcast searches and link-local single hosts on a LAN of simulated printers. The program
// runs as root under `unshare -n`: its own namespace is the client's, each printer a
// namespace of its own with snmpd on port 161 (TestLan), joined by a bridge with an IPv4 and
// a global IPv6 prefix. Nothing leaves these namespaces. Without them the tests fail: they
// never skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/DiscoverySDK/tests/DiscoveryTestSupport.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/snmp/TestLan.h"
#include "testbed/support/VFLogCapture.h"

using namespace DiscoveryTest;
using namespace VelmoraFramework::DiscoverySDK;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

const unsigned kMask = 0x3B;
const char kBridge[] = "br0";
const char kPrefix[] = "2001:db8:77::";

// What the report tool's functor reads of each device.
class ToolFunctor : public ISNetForEachFunctor {
public:
    struct Entry {
        std::string address, linkLocal, deviceId, location;
    };
    void execute(const SNetDeviceInfo& info) override
    {
        entries.push_back({Str(info.address), Str(info.linkLocalAddress), Str(info.deviceId), Str(info.location)});
    }
    std::vector<Entry> entries;
};

// "00:1a:2b:..." as the record writes it: "00 1A 2B ...".
std::string RecordMac(std::string mac)
{
    std::replace(mac.begin(), mac.end(), ':', ' ');
    std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
    return mac;
}

// Three printers (10.77.0.11-13, "Room 1".."Room 3"; the first shows its real interface
// table) and a device without the Printer MIB (10.77.0.14) on a bridge 10.77.0.1/24 and
// 2001:db8:77::1/64, without a default route.
class Lan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lan = new VfTestbed::TestLan;
        ASSERT_TRUE(s_lan->ready()) << s_lan->error();
        ASSERT_TRUE(s_lan->addBridge(kBridge, {"10.77.0.1/24", std::string(kPrefix) + "1/64"})) << s_lan->error();
        for (int i = 1; i <= 4; ++i) {
            VfTestbed::LanPrinterOptions printer;
            printer.ipv4 = "10.77.0.1" + std::to_string(i) + "/24";
            printer.snmpd.sysName = "printer" + std::to_string(i);
            printer.snmpd.sysLocation = "Room " + std::to_string(i);
            printer.snmpd.printerMib = i != 4;
            if (i == 1) {
                printer.mac = "02:00:00:aa:bb:cc";
                printer.snmpd.realInterfaces = true;
            }
            ASSERT_GE(s_lan->addPrinter(printer, kBridge), 0) << s_lan->error();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_lan; // stops the agents, removes the namespaces and links
        s_lan = nullptr;
    }
    void SetUp() override
    {
        if (s_lan == nullptr || s_lan->printerCount() != 4) FAIL() << "the LAN was not built";
    }

    static std::string Ipv4(int i) { return s_lan->printer(static_cast<size_t>(i)).ipv4; }
    static std::string LinkLocal(int i) { return s_lan->printerLinkLocal(static_cast<size_t>(i)) + "%" + kBridge; }

    static VfTestbed::TestLan* s_lan;
};

VfTestbed::TestLan* Lan::s_lan = nullptr;

TEST_F(Lan, IPv4SearchReportsEachPrinterOnce)
{
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SNetDiscovery discovery(WhatAll, "tundra", SNetDiscovery::ProtocolIPv4);
    std::vector<SNetDeviceInfo> devices;
    EXPECT_FALSE(discovery.getDevices(devices, true, kMask));
    std::vector<std::string> addresses = Addresses(devices);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ((std::vector<std::string>{Ipv4(0), Ipv4(1), Ipv4(2)}), addresses);
    for (const SNetDeviceInfo& d : devices) {
        EXPECT_TRUE(d.linkLocalAddress.empty());
        EXPECT_EQ("10.77.0.1", Str(d.localAddress)); // the interface session got the answer
        EXPECT_EQ(VFTestbed::Identity().deviceId, Str(d.deviceId));
        EXPECT_EQ("Velmora", Str(d.vendorName));
    }
    EXPECT_EQ(std::vector<std::string>{"DiscoverySDK DiscoveryFunctor: not a printer"},
              log.messagesAt(log4cplus::WARN_LOG_LEVEL));
}

// The report tool's own call: every printer once per family; over IPv6 under the bridge's
// global prefix, with its link-local address beside it.
TEST_F(Lan, ReportToolsCallFindsEveryPrinterOncePerFamily)
{
    SNetDiscovery discovery(SWhatDiscover(0x1F), "tundra", SNetDiscovery::Protocol(2));
    ToolFunctor functor;
    discovery.forEachDevice(functor, true, 0x3B);

    std::map<std::string, ToolFunctor::Entry> byAddress;
    for (const ToolFunctor::Entry& e : functor.entries) {
        EXPECT_TRUE(byAddress.emplace(e.address, e).second) << "reported twice: " << e.address;
    }
    EXPECT_EQ(6u, functor.entries.size());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(Ipv4(i));
        const std::string location = "Room " + std::to_string(i + 1);
        const auto v4 = byAddress.find(Ipv4(i));
        ASSERT_NE(byAddress.end(), v4);
        EXPECT_EQ(VFTestbed::Identity().deviceId, v4->second.deviceId);
        EXPECT_EQ(location, v4->second.location);
        EXPECT_TRUE(v4->second.linkLocal.empty());

        // The link-local address "fe80::<id>" under the bridge's prefix "2001:db8:77::<id>".
        const std::string linkLocal = LinkLocal(i);
        SIPAddress derived = Address(s_lan->printerLinkLocal(static_cast<size_t>(i)));
        ASSERT_TRUE(derived.stickIPv6Address(Address(kPrefix)));
        const std::string global = Str(derived.toString(false));
        const auto v6 = byAddress.find(global);
        ASSERT_NE(byAddress.end(), v6) << global;
        EXPECT_EQ(linkLocal, v6->second.linkLocal);
        EXPECT_EQ(VFTestbed::Identity().deviceId, v6->second.deviceId);
        EXPECT_EQ(location, v6->second.location);
    }
}

TEST_F(Lan, InterfaceCountAndMacFromTheRealInterfaceTable)
{
    SNetDiscovery discovery(WhatAll, "tundra", SNetDiscovery::ProtocolIPv4);
    Recorder recorder;
    EXPECT_FALSE(discovery.findDevice(recorder, 0xC0));
    const SNetDeviceInfo* printer = recorder.find(Ipv4(0));
    ASSERT_NE(nullptr, printer);

    std::string links;
    ASSERT_TRUE(s_lan->ip({"-n", s_lan->printer(0).netns, "-o", "link"}, &links)) << s_lan->error();
    std::istringstream lines(links);
    std::string line, firstMac;
    unsigned count = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++count;
        const size_t ether = line.find("link/ether ");
        if (firstMac.empty() && ether != std::string::npos) firstMac = line.substr(ether + 11, 17);
    }
    EXPECT_EQ(count, printer->ifNumber) << links;
    EXPECT_EQ(RecordMac(firstMac), Str(printer->macAddress)) << links;
    EXPECT_EQ("02 00 00 AA BB CC", Str(printer->macAddress));
    EXPECT_TRUE(printer->deviceId.empty() && printer->sysName.empty()); // not asked
}

TEST_F(Lan, FindDeviceByExample)
{
    SNetDiscovery discovery(WhatAll, "tundra", SNetDiscovery::ProtocolIPv4);
    SNetDeviceInfo example;
    example.address = Ipv4(1).c_str();
    EXPECT_TRUE(discovery.findDevice(example, kMask));
    EXPECT_EQ(Ipv4(1), Str(example.address));
    EXPECT_EQ("printer2", Str(example.sysName));
    EXPECT_EQ("Room 2", Str(example.location));

    SNetDeviceInfo nobody;
    nobody.location = "Room 9";
    EXPECT_FALSE(discovery.findDevice(nobody, kMask));
    EXPECT_TRUE(nobody.address.empty());
}

TEST_F(Lan, V3BroadcastIsLoggedAndKeepsEarlierRecords)
{
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    SSNMPv3Credentials credentials;
    credentials.userName = "noauth";
    SNetDiscovery discovery(credentials);
    discovery.setAsyncRequestTimeout(300);
    discovery.setProtocol(SNetDiscovery::ProtocolIPv4);
    std::vector<SNetDeviceInfo> devices(1);
    devices[0].address = "earlier";
    discovery.getDevices(devices, true, kMask);
    EXPECT_TRUE(log.has("[ERROR] SNetDiscovery::getDevices: SNMPv3 does not support broadcast discovery"));
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ("earlier", Str(devices[0].address));
}

// A printer with only a link-local IPv6 address, on a direct link whose client end has a
// global prefix: found by multicast, and asked directly at its scoped link-local address.
TEST(DirectLink, LinkLocalOnlyPrinter)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    VfTestbed::LanPrinterOptions printer;
    printer.linkLocal = "fe80::1234:5678:9abc:def0";
    printer.snmpd.sysLocation = "Lab";
    ASSERT_GE(lan.addPrinter(printer, "", {"2001:db8:1:2::10/64"}), 0) << lan.error();
    const std::string link = lan.printer(0).clientLink;
    ASSERT_FALSE(lan.linkLocal(link).empty());
    const std::string scoped = "fe80::1234:5678:9abc:def0%" + link;

    SNetDiscovery discovery(WhatAll, "tundra", SNetDiscovery::ProtocolIPv6);
    std::vector<SNetDeviceInfo> devices;
    EXPECT_FALSE(discovery.getDevices(devices, true, kMask));
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("2001:db8:1:2:1234:5678:9abc:def0", Str(devices[0].address));
    EXPECT_EQ(scoped, Str(devices[0].linkLocalAddress));
    EXPECT_EQ("Lab", Str(devices[0].location));
    EXPECT_EQ(VFTestbed::Identity().deviceId, Str(devices[0].deviceId));

    SNetDeviceInfo info;
    ASSERT_TRUE(discovery.findDeviceByIP(scoped.c_str(), info, kMask));
    EXPECT_EQ(scoped, Str(info.address));
    EXPECT_EQ(scoped, Str(info.linkLocalAddress));
    EXPECT_TRUE(info.localAddress.empty());
    EXPECT_EQ("Lab", Str(info.location));
}

} // namespace
