// The wireless set-up of a USB printer against simulated printers that speak
// the command family (only in their advertised variant), through the real USB
// SDK and libusb (runs under umockdev-wrapper).
#include "report_tool/app/OLVIOController.h"

#include "platform/usb/UsbPlatform.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SimulatedUsbPrinterTest.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbSetupPacket;
using vf::testbed::UsbTestbed;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

using vf::test::ToolRequests;

// EXT in the CMD list is what lets a printer be asked anything beyond its ID. The entries returned
// for a printer must repeat this string unchanged under "DeviceID".
const std::string kExtId = "MFG:Velmora;CMD:PCL,EXT;MDL:TJ-4520W;CLS:PRINTER;";

bool Asked(const SimulatedUsbPrinter& printer, uint8_t request, uint16_t value)
{
    // The value has to match as well, because 0xE0 serves two questions: 0x100 asks for the
    // capability tokens and 0x1010 for the state tokens.
    for (const UsbSetupPacket& p : ToolRequests(printer)) {
        if (p.requestType == 0xC1 && p.request == request && p.value == value) {
            return true;
        }
    }
    return false;
}

// Adds printers with chosen tokens to the testbed of the base fixture and has the base watch them.
// A failed add passes null through, so each test asserts on the pointer before using it.
class WirelessTest : public vf::test::SimulatedUsbPrinterTest {
protected:

    // A printer of the identity at its own port and address with these tokens.
    SimulatedUsbPrinter* add(const std::string& tokens, const std::string& state = "READY WLN", uint16_t productId = 0,
                             int slot = 0)
    {
        // The slot keeps printers apart: slot 0 gets address 2, port "1" and serial VLM-W0, slot 1
        // gets address 3, port "2" and serial VLM-W1. A product id of 0 keeps the model's own.
        UsbPrinterModel model = UsbPrinterModel::Printer()
                                    .at(1, static_cast<uint8_t>(2 + slot), std::to_string(1 + slot))
                                    .withSerial("VLM-W" + std::to_string(slot));
        if (productId != 0) {
            model.productId = productId;
        }
        SimulatedUsbPrinter* printer = m_testbed->add(model);
        if (printer != nullptr) {
            printer->setDeviceId(kExtId);
            printer->setCapabilityTokens(tokens);
            printer->setStateTokens(state);
        }
        return watch(printer);
    }
};

TEST_F(WirelessTest, CapabilityTokensChooseTheVariantAndExtras)
{
    struct Case {
        const char* what;
        std::string tokens;
        bool found, ids, wps, wfd;
    } cases[] = {
        {"ORVOLV and WPS", "ORVOLV WPS", true, true, true, false},
        {"OLV and Wi-Fi Direct", "OLV WFD", true, false, false, true},
        {"no wireless set-up", "TLX", false, false, false, false},
        {"255 bytes without a terminator", std::string(252, 'x') + "OLV", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the testbed so that the search sees just this case's printer; otherwise one
        // from an earlier case could be returned instead.
        freshTestbed();
        SimulatedUsbPrinter* printer = add(c.tokens);
        ASSERT_NE(printer, nullptr);
        // A new controller per case starts with its three switches off, so a true value must come
        // from this printer's tokens.
        OLVIOController olv;
        const std::optional<USBDeviceEntry> found = olv.getOLVSupportDevInfoWithVid(0, 0);
        ASSERT_EQ(found.has_value(), c.found);
        EXPECT_EQ(olv.isIDSCommand(), c.ids);
        EXPECT_EQ(olv.isSupportWPS(), c.wps);
        EXPECT_EQ(olv.isSupportWifiDirect(), c.wfd);
        // Without OLV or ORVOLV among the tokens the search drops the printer before its second
        // 0xE0 question, the one for its state.
        if (!c.found) {
            EXPECT_FALSE(Asked(*printer, 0xE0, 0x1010)) << "no state asked of a dropped printer";
            continue;
        }
        const UsbPrinterModel& model = printer->model();
        // The whole entry is compared, so an additional key would fail too. The ids are decimal
        // text, not hexadecimal.
        EXPECT_EQ(*found, (USBDeviceEntry{{"Vid", std::to_string(model.vendorId)},
                                          {"Pid", std::to_string(model.productId)},
                                          {"DeviceID", kExtId},
                                          {"SerialNo", "VLM-W0"}}));
        const int vid = model.vendorId;
        const int pid = model.productId;
        // Drops the traffic of the search, so that the first bulk write below belongs to the
        // settings query.
        printer->clearLogs();
        EXPECT_TRUE(olv.getCurrentOLVSettingInfoWithVid(vid, pid).has_value());
        ASSERT_FALSE(printer->bulkWrites().empty());
        // Byte 1 selects the variant: 0x24 is "$" for ORVOLV, 0x23 is "#" for plain OLV. The query
        // takes it from the switch that the search left in the controller.
        EXPECT_EQ(printer->bulkWrites()[0][1], c.ids ? 0x24 : 0x23) << "the printer answers only its own variant";
    }
}

TEST_F(WirelessTest, StateTokensMustNameReadyAndWireless)
{
    struct Case {
        const char* state;
        bool found;
    } cases[] = {{"READY WLN", true}, {"READY", false}, {"BUSY WLN", false}};
    // Both words are needed: the second case lacks WLN, the third lacks READY. All three printers
    // offer OLV, so each gets as far as the state question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        freshTestbed();
        SimulatedUsbPrinter* printer = add("OLV", c.state);
        ASSERT_NE(printer, nullptr);
        OLVIOController olv;
        EXPECT_EQ(olv.getOLVSupportDevInfoWithVid(0, 0).has_value(), c.found);
        EXPECT_TRUE(Asked(*printer, 0xE0, 0x1010));
    }
}

TEST_F(WirelessTest, PrinterWithoutExtIsOnlyAskedItsId)
{
    SimulatedUsbPrinter* printer = add("OLV WPS");
    ASSERT_NE(printer, nullptr);
    // Replaces the ID that add() gave the printer with one lacking EXT. The tokens would qualify
    // it, so the ID alone has to stop the search.
    printer->setDeviceId("MFG:Velmora;CMD:PCL;MDL:TJ-4520W;");
    OLVIOController olv;
    EXPECT_FALSE(olv.getOLVSupportDevInfoWithVid(0, 0).has_value());
    const UsbPrinterModel& model = printer->model();
    // Naming the exact ids does not get round the EXT check.
    EXPECT_FALSE(olv.getOLVSupportDevInfoWithVid(model.vendorId, model.productId).has_value());
    // The full log is read here, so a vendor request of any kind would show: 0xA1 is a class
    // request to the interface, 0xC1 a vendor one.
    for (const UsbSetupPacket& p : printer->setupLog()) {
        EXPECT_EQ(p.requestType, 0xA1);
        EXPECT_EQ(p.request, 0x00) << "GET_DEVICE_ID only";
    }
    EXPECT_TRUE(printer->bulkWrites().empty());
}

TEST_F(WirelessTest, SleepingPrinterIsWokenAndGivenThreeSeconds)
{
    SimulatedUsbPrinter* printer = add("OLV");
    ASSERT_NE(printer, nullptr);
    printer->setPowerSave(true);
    OLVIOController olv;
    // Unlike the USB report tests, nothing shortens the wake delay here, so this test really takes
    // at least three seconds. The bound is a lower one because the remaining requests add time of
    // their own.
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(olv.getOLVSupportDevInfoWithVid(0, 0).has_value());
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(Asked(*printer, 0x99, 0));
    EXPECT_FALSE(printer->powerSave());
    // The wake request comes before the capability request.
    const std::vector<UsbSetupPacket> requests = ToolRequests(*printer);
    // An index equal to requests.size() means not seen yet. Testing for it in the loop keeps the
    // first match of each request rather than the last.
    size_t wake = requests.size();
    size_t capability = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].request == 0x99 && wake == requests.size()) wake = i;
        if (requests[i].request == 0xE0 && requests[i].value == 0x100 && capability == requests.size()) capability = i;
    }
    EXPECT_LT(wake, capability);
}

TEST_F(WirelessTest, SwitchesDescribeThePrinterReturned)
{
    // Listed first: "$" variant with WPS, never ready; listed second: "#" with Wi-Fi Direct, ready.
    SimulatedUsbPrinter* first = add("ORVOLV WPS", "BUSY WLN", 0x2001, 0);
    SimulatedUsbPrinter* second = add("OLV WFD", "READY WLN", 0x2002, 1);
    ASSERT_TRUE(first && second);
    OLVIOController olv;
    const std::optional<USBDeviceEntry> found = olv.getOLVSupportDevInfoWithVid(0, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at("Pid"), std::to_string(0x2002));
    EXPECT_EQ(found->at("SerialNo"), "VLM-W1");
    // All three switches are the opposite of what the tokens of the first printer call for, so
    // values left over from it would show in each of them.
    EXPECT_FALSE(olv.isIDSCommand());
    EXPECT_FALSE(olv.isSupportWPS());
    EXPECT_TRUE(olv.isSupportWifiDirect());
    // Works with the switches just set: had the "$" variant stayed on, the command would carry
    // 0x24 and this "#" printer would not answer.
    const std::optional<std::string> settings = olv.getCurrentOLVSettingInfoWithVid(second->model().vendorId, 0x2002);
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("VelmoraLab"), std::string::npos);
    EXPECT_EQ(second->bulkWrites()[0][1], 0x23);
    EXPECT_TRUE(first->bulkWrites().empty());

    // Without a ready printer the switches stay as the last capability answer set them.
    second->setStateTokens("BUSY");
    EXPECT_FALSE(olv.getOLVSupportDevInfoWithVid(0, 0).has_value());
    // These are the values of the first printer, with ORVOLV and WPS but no WFD. A failed search
    // therefore neither clears the switches nor keeps those of the printer found before, so a
    // caller should read them only after a successful one.
    EXPECT_TRUE(olv.isIDSCommand());
    EXPECT_TRUE(olv.isSupportWPS());
    EXPECT_FALSE(olv.isSupportWifiDirect());

    // The first candidate without any check.
    const std::optional<USBDeviceEntry> any = olv.getUSBDevInfoWithVid(0, 0);
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(any->at("Pid"), std::to_string(0x2001));
    EXPECT_EQ(any->at("SerialNo"), "VLM-W0");
    const std::optional<USBDeviceEntry> byIds = olv.getUSBDevInfoWithVid(second->model().vendorId, 0x2002);
    ASSERT_TRUE(byIds.has_value());
    // Looked up by ids, the entry has three keys and no "SerialNo", unlike the one found with 0
    // and 0 above. Code that reads the serial number must allow for its absence.
    EXPECT_EQ(*byIds, (USBDeviceEntry{{"Vid", std::to_string(second->model().vendorId)},
                                      {"Pid", std::to_string(0x2002)},
                                      {"DeviceID", kExtId}}));
}

TEST_F(WirelessTest, QueriesAskForTheSizeThenTheData)
{
    SimulatedUsbPrinter* printer = add("ORVOLV");
    ASSERT_NE(printer, nullptr);
    OLVIOController olv;
    // This search has to come first: it switches the controller to the "$" variant, which an
    // ORVOLV printer needs. The tests with a plain OLV printer can skip it, since "#" is the
    // starting value.
    ASSERT_TRUE(olv.getOLVSupportDevInfoWithVid(0, 0).has_value());
    const int vid = printer->model().vendorId;
    const int pid = printer->model().productId;
    // Lambdas without captures convert to plain function pointers. They give all queries one
    // signature, although getSearchListInfoWithVid takes an additional flag.
    struct Case {
        uint8_t code;
        uint8_t sizePhase;
        std::optional<std::string> (*query)(OLVIOController&, int, int);
    } cases[] = {
        {0xF0, 0, [](OLVIOController& o, int v, int p) { return o.getCurrentOLVSettingInfoWithVid(v, p); }},
        {0xF1, 0, [](OLVIOController& o, int v, int p) { return o.getSearchListInfoWithVid(v, p, false); }},
        {0xF1, 2, [](OLVIOController& o, int v, int p) { return o.getSearchListInfoWithVid(v, p, true); }},
        {0xF3, 0, [](OLVIOController& o, int v, int p) { return o.getCheckConnectionWithVid(v, p); }},
        {0xF9, 0, [](OLVIOController& o, int v, int p) { return o.getWPSCheckConnectionWithVid(v, p); }},
    };
    for (const Case& c : cases) {
        // Gives the two 0xF1 rows different traces: 241 * 10 + 0 is 2410, and with phase 2 it is
        // 2412.
        SCOPED_TRACE(static_cast<int>(c.code) * 10 + c.sizePhase);
        const std::string xml = "<root><code>" + std::to_string(c.code) + "</code></root>";
        printer->setWirelessXml(c.code, xml);
        printer->clearLogs();
        EXPECT_EQ(c.query(olv, vid, pid), xml);
        // Exactly two commands are allowed, in this order, because the size answered to the first
        // decides how much the second reads.
        EXPECT_EQ(printer->bulkWrites(), (std::vector<Bytes>{{0x1B, 0x24, c.code, c.sizePhase, 0, 0, 0, 0},
                                                             {0x1B, 0x24, c.code, 1, 0, 0, 0, 0}}));
    }
    // Data with a zero byte is text up to it.
    printer->setWirelessXml(0xF3, std::string("<a/>\0<b/>", 9));
    EXPECT_EQ(olv.getCheckConnectionWithVid(vid, pid), "<a/>");

    printer->clearLogs();
    EXPECT_TRUE(olv.startScanCmdWithVid(vid, pid));
    // Starting a scan sends the same command as the size question of the search list, but no data
    // question follows.
    EXPECT_EQ(printer->bulkWrites(), (std::vector<Bytes>{{0x1B, 0x24, 0xF1, 0, 0, 0, 0, 0}}));
}

TEST_F(WirelessTest, ImplausibleSizesEndTheQueryBeforeTheData)
{
    SimulatedUsbPrinter* printer = add("OLV");
    ASSERT_NE(printer, nullptr);
    OLVIOController olv;
    const int vid = printer->model().vendorId;
    const int pid = printer->model().productId;
    // 0x100001 is 1048577, one more than 1 MiB. Both sizes must be refused on the announcement
    // alone, before anything of that size is read.
    for (uint32_t announced : {0x100001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(announced);
        printer->setWirelessLength(0xF0, announced);
        printer->clearLogs();
        EXPECT_FALSE(olv.getCurrentOLVSettingInfoWithVid(vid, pid).has_value());
        EXPECT_EQ(printer->bulkWrites().size(), 1u) << "no data question";
    }
    // A printer that announces less than it has: the text is what was asked for.
    printer->setWirelessXml(0xF0, "<root>long</root>");
    // Six is the length of "<root>", so the text is cut there although the printer holds more.
    printer->setWirelessLength(0xF0, 6);
    EXPECT_EQ(olv.getCurrentOLVSettingInfoWithVid(vid, pid), "<root>");
}

TEST_F(WirelessTest, SetCommandsCarryTheirXmlAndNeedAnAcknowledgement)
{
    SimulatedUsbPrinter* printer = add("OLV WPS WFD");
    ASSERT_NE(printer, nullptr);
    OLVIOController olv;
    const int vid = printer->model().vendorId;
    const int pid = printer->model().productId;
    const std::string xml(300, 'x');
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(xml.data());
    // The three setters share one signature, so a pointer to member is enough to run the same
    // checks on each command code.
    struct Case {
        uint8_t code;
        bool (OLVIOController::*set)(int, int, const uint8_t*, unsigned);
    } cases[] = {{0xF2, &OLVIOController::setWSDataWithVid},
                 {0xF6, &OLVIOController::setWPSCmdDataWithVid},
                 {0xF8, &OLVIOController::setWIFIDirectDataWithVid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // Clears what the previous command left behind, so that one write and one recorded set are
        // this round's.
        printer->clearLogs();
        printer->setWirelessNak(false);
        EXPECT_TRUE((olv.*c.set)(vid, pid, bytes, 300));
        const std::vector<Bytes> writes = printer->bulkWrites();
        ASSERT_EQ(writes.size(), 1u);
        // Six header bytes plus 300 of XML. The length fills the last three header bytes, highest
        // first: 300 is 0x00012C, hence 0x00, 0x01, 0x2C.
        ASSERT_EQ(writes[0].size(), 306u);
        EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 6), (Bytes{0x1B, 0x23, c.code, 0x00, 0x01, 0x2C}));
        ASSERT_EQ(printer->wirelessSets().size(), 1u);
        EXPECT_EQ(printer->wirelessSets()[0].code, c.code);
        EXPECT_EQ(printer->wirelessSets()[0].xml, xml);

        // The same call with the same bytes now fails: the result follows the printer's answer,
        // not just whether the transfer went through.
        printer->setWirelessNak(true);
        EXPECT_FALSE((olv.*c.set)(vid, pid, bytes, 300));
    }
    printer->setWirelessNak(false);
    printer->clearLogs();
    // Cancelling carries no XML and is a fixed command of eight bytes, yet it depends on the
    // acknowledgement in the same way.
    EXPECT_TRUE(olv.sendWPSCmdCancelWithVid(vid, pid));
    EXPECT_EQ(printer->bulkWrites(), (std::vector<Bytes>{{0x1B, 0x23, 0xF7, 0, 0, 0, 0, 0}}));
    printer->setWirelessNak(true);
    EXPECT_FALSE(olv.sendWPSCmdCancelWithVid(vid, pid));

    // XML too long for the length field is refused before anything is sent.
    printer->clearLogs();
    // 1 << 24 is 16777216, one more than three length bytes can hold. A null pointer with a length
    // of 5 is refused as early: the empty set-up log shows that not even the device ID was
    // requested.
    const std::vector<uint8_t> huge(1u << 24, 'h');
    EXPECT_FALSE(olv.setWSDataWithVid(vid, pid, huge.data(), static_cast<unsigned>(huge.size())));
    EXPECT_FALSE(olv.setWSDataWithVid(vid, pid, nullptr, 5));
    EXPECT_TRUE(printer->bulkWrites().empty());
    EXPECT_TRUE(printer->setupLog().empty());
}

// Needs no printer and so no fixture: the swaps are plain arithmetic, 0x1234 becoming 0x3412.
TEST(WirelessSwap, BytesReversed)
{
    OLVIOController olv;
    EXPECT_EQ(olv.SwapW(0x1234), 0x3412);
    EXPECT_EQ(olv.SwapDW(0x12345678u), 0x78563412u);
    // A controller that has not searched yet has all switches off, so its commands go out in the
    // "#" variant until a search changes that.
    EXPECT_FALSE(olv.isIDSCommand() || olv.isSupportWPS() || olv.isSupportWifiDirect());
}

} // namespace
