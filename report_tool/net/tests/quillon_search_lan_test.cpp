// The broadcast search on a LAN of simulated printers: the program runs as
// root under `unshare -n`, its namespace the client's, each printer a
// namespace of its own with snmpd on port 161 (TestLan), on one bridge.
// Nothing leaves these namespaces; without them the test fails.
#include "report_tool/net/OLVSearchDevice.h"
#include "report_tool/support/Bundle.h"

#include "testbed/snmp/TestLan.h"
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quillon;

namespace {

const char* const kDeviceIdOid = "1.3.6.1.4.1.236.11.5.1.1.1.26.0";

class Client : public ::testing::Environment {
public:
    VfTestbed::ClientEnvironment env;
};

::testing::Environment* const g_client = ::testing::AddGlobalTestEnvironment(new Client);

TEST(SearchLan, BroadcastFindsTheVendorsPrinters)
{
    VfTestbed::TestLan lan;
    ASSERT_TRUE(lan.ready()) << lan.error();
    ASSERT_TRUE(lan.addBridge("qbr0", {"10.78.0.1/24"})) << lan.error();
    struct Printer {
        const char* address;
        const char* deviceId;
        bool location;
    } printers[] = {
        {"10.78.0.11/24", "MFG:Velmora;CMD:PCL;MDL:TestJet 1;CLS:PRINTER;", true},
        {"10.78.0.12/24", "MFG:Acme;MDL:Other 2;CLS:PRINTER;", true},
        {"10.78.0.13/24", "MFG:velmora;MDL:TestJet 3;CLS:PRINTER;", false},
    };
    for (const Printer& p : printers) {
        VfTestbed::LanPrinterOptions options;
        options.ipv4 = p.address;
        options.snmpd.sysLocation = std::string("Desk ") + p.address;
        options.snmpd.objects[kDeviceIdOid] = VfTestbed::SnmpdObject::Text(p.deviceId);
        if (!p.location) {
            options.snmpd.hidden = {"1.3.6.1.2.1.1.6"}; // no sysLocation for tundra
        }
        ASSERT_GE(lan.addPrinter(options, "qbr0"), 0) << lan.error();
    }
    Bundle::SetDirectory(QUILLON_BUNDLE_DIR);
    std::vector<SearchEntry> found = OLVSearchDevice::discoveryAllDevices();
    Bundle::SetDirectory(std::string());

    // Each of the vendor's printers once per address family: over IPv6 at its
    // link-local address on the bridge.
    std::vector<SearchEntry> expected;
    for (size_t i : {size_t{0}, size_t{2}}) {
        SearchEntry entry{{"printerDeviceID", printers[i].deviceId}};
        entry["printerModel"] = i == 0 ? "Velmora TestJet 1" : "velmora TestJet 3";
        if (printers[i].location) {
            entry["printerLocation"] = std::string("Desk ") + printers[i].address;
        }
        entry["ipAddr"] = lan.printer(i).ipv4;
        expected.push_back(entry);
        entry["ipAddr"] = lan.printerLinkLocal(i) + "%qbr0";
        expected.push_back(entry);
    }
    auto byAddress = [](const SearchEntry& a, const SearchEntry& b) { return a.at("ipAddr") < b.at("ipAddr"); };
    std::sort(expected.begin(), expected.end(), byAddress);
    std::sort(found.begin(), found.end(), byAddress);
    EXPECT_EQ(found, expected);
}

} // namespace
