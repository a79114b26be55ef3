// The report check and fetch over USB against simulated printers, through
// the real USB SDK and libusb (runs under umockdev-wrapper).
#include "report_tool/app/OLVIOController.h"
#include "report_tool/support/QuillonLog.h"

#include "platform/usb/UsbPlatform.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFLogCapture.h"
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

namespace {

const VFTestbed::PrinterIdentity& Id()
{
    return VFTestbed::Identity();
}

// The 0xC1 requests with this number a printer saw.
size_t VendorRequests(const SimulatedUsbPrinter& printer, uint8_t request)
{
    // 0xC1 marks a device-to-host vendor request to an interface, so the class request for the
    // device ID is not counted. The value field is ignored: two 0xE0 requests with different
    // values count as two.
    size_t count = 0;
    for (const UsbSetupPacket& p : printer.setupLog()) {
        count += p.requestType == 0xC1 && p.request == request ? 1 : 0;
    }
    return count;
}

// Fixture with one testbed and one controller per test. TearDown runs before the members are
// destroyed, so the raw pointers in m_printers can still be read there while m_testbed is alive.
class TlxUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_testbed = std::make_unique<UsbTestbed>();
        // A fatal failure here skips the test body, but TearDown still runs; it then finds
        // m_printers empty and just restores the delay.
        ASSERT_TRUE(UsbTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // The delay is set on the class, not on m_controller, so it outlives this test. TearDown
        // has to put 3000 ms back for whatever runs next in the same process.
        OLVIOController::SetWakeDelayForTesting(std::chrono::milliseconds(10));
    }
    void TearDown() override
    {
        OLVIOController::SetWakeDelayForTesting(std::chrono::milliseconds(3000));
        for (SimulatedUsbPrinter* printer : m_printers) {
            // Checked after every test, including those where the controller gives up early, so a
            // claim must be released on the failure paths too. A printer that was never claimed
            // passes with 0 and 0.
            EXPECT_EQ(printer->claimCount(), printer->releaseCount()) << "interface claims left open";
            EXPECT_EQ(printer->pendingUrbCount(), 0);
        }
    }

    SimulatedUsbPrinter* add(const UsbPrinterModel& model)
    {
        SimulatedUsbPrinter* printer = m_testbed->add(model);
        // A null result is handed back but not stored, so TearDown can use its pointers unchecked;
        // the test itself asserts on the return value.
        if (printer != nullptr) {
            m_printers.push_back(printer);
        }
        return printer;
    }

    std::unique_ptr<UsbTestbed> m_testbed;
    std::vector<SimulatedUsbPrinter*> m_printers;
    VFTest::LogCapture m_log{kLogChannel};
    OLVIOController m_controller;
};

TEST_F(TlxUsb, FetchesTheReportFromAnAwakePrinter)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    // No support check is made first: the fetch has to find the printer and ask its capabilities
    // by itself. Ids 0 and 0 accept any printer.
    EXPECT_EQ(m_controller.getTLXInfoWithVid(0, 0), Id().reportXml);
    EXPECT_EQ(VendorRequests(*printer, 0x99), 0u);
    // The message contains the delay from SetUp. If the 10 there changes, this text must change
    // with it, or the expectation would hold without checking anything.
    EXPECT_FALSE(m_log.has("wait wake 10 ms"));
    const std::vector<std::vector<uint8_t>> writes = printer->bulkWrites();
    ASSERT_EQ(writes.size(), 2u);
    // Both commands carry the step in byte 11: 1 asks for the report length, 2 for the report
    // itself. The first is compared whole, the second just by its step.
    const std::vector<uint8_t> step1 = {0x1B, 0x91, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(writes[0], step1);
    EXPECT_EQ(writes[1][11], 0x02);
}

TEST_F(TlxUsb, WakesAPrinterInPowerSave)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    printer->setPowerSave(true);
    printer->setPowerSaveStatus({0xFF, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<USBDeviceEntry> found;
    EXPECT_TRUE(m_controller.isTLXSupportWithVid(0, 0, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("SerialNo"), Id().serialNumber);
    EXPECT_EQ(VendorRequests(*printer, 0x99), 1u);
    EXPECT_FALSE(printer->powerSave());
    bool logged = false;
    for (const VFTest::LogEvent& e : m_log.events()) {
        // A starts-with test: rfind from position 0 can match only at the beginning, so the wait
        // is recognised whatever its length in milliseconds.
        logged = logged || e.message.rfind("wait wake ", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(TlxUsb, TokensAreSearchedWithinTheirFirst255Bytes)
{
    // With 252 fillers the final X has index 254, the last of the 255 bytes searched; with 253 it
    // has index 255 and just "TL" is left. The explicit length 7 keeps the bytes behind the
    // embedded zero, where a plain literal would stop at "OLV".
    struct Case {
        std::string tokens;
        bool offers;
    } cases[] = {
        {std::string(252, 'x') + "TLX", true},  // ends at byte 255, no zero byte
        {std::string(253, 'x') + "TLX", false}, // its last letter lies beyond
        {"OLV WPS", false},
        {std::string("OLV\0TLX", 7), false}, // after the first zero byte
        {"TLX", true},
    };
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    // The same printer and controller serve all cases, so each call must ask for the tokens
    // afresh; a remembered answer would fail the case after it.
    for (const Case& c : cases) {
        printer->setCapabilityTokens(c.tokens);
        EXPECT_EQ(m_controller.isTLXSupportWithVid(0, 0, nullptr), c.offers) << c.tokens.size();
    }
}

TEST_F(TlxUsb, APrinterWithoutExtIsNotAsked)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    // The CMD list here has no EXT. The ID alone must rule the printer out, before the status
    // request 0x02 and the token request 0xE0.
    printer->setDeviceId("MFG:Velmora;CMD:PJL,PCL;MDL:TJ-4520W;CLS:PRINTER;");
    EXPECT_FALSE(m_controller.getTLXInfoWithVid(0, 0));
    EXPECT_EQ(VendorRequests(*printer, 0x02), 0u);
    EXPECT_EQ(VendorRequests(*printer, 0xE0), 0u);
    EXPECT_TRUE(printer->bulkWrites().empty());
}

TEST_F(TlxUsb, AnOversizedLengthEndsAfterTheFirstExchange)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    // The largest 32-bit value and 1048577, one byte more than 1 MiB. The log is cleared each
    // round so that the single write counted is the length question, with no data question after
    // it.
    for (uint32_t announced : {0xFFFFFFFFu, (1u << 20) + 1}) {
        printer->clearLogs();
        printer->setReportLength(announced);
        EXPECT_FALSE(m_controller.getTLXInfoWithVid(0, 0)) << announced;
        EXPECT_EQ(printer->bulkWrites().size(), 1u) << announced;
    }
}

TEST_F(TlxUsb, AShortReadGivesWhatArrived)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    printer->setBulkInLimit(64);
    // Fewer bytes than announced is not a failure: the 64 that came are returned as the text.
    EXPECT_EQ(m_controller.getTLXInfoWithVid(0, 0), Id().reportXml.substr(0, 64));
}

TEST_F(TlxUsb, AReportEndsAtItsFirstZeroByte)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_TRUE(printer);
    // Five characters, the zero byte and "rest" make 10; without the explicit length the string
    // would already end at the zero.
    printer->setReport(std::string("<TLX>\0rest", 10));
    EXPECT_EQ(m_controller.getTLXInfoWithVid(0, 0), "<TLX>");
}

TEST_F(TlxUsb, EachPrinterIsAskedOnItsOwnAndTheReportComesFromTheOneThatOffersIt)
{
    SimulatedUsbPrinter* first = add(UsbPrinterModel::Printer().withSerial("VLM-FIRST"));
    // Both printers share vendor and product id, so they differ just in their place on the bus and
    // their serial number.
    SimulatedUsbPrinter* second = add(UsbPrinterModel::Printer().at(1, 3, "2").withSerial("VLM-SECOND"));
    ASSERT_TRUE(first && second);
    first->setCapabilityTokens("OLV WPS");
    second->setPowerSave(true);
    second->setReport("<TLX><AMPV><SystemFirmwareVersion>9.9</SystemFirmwareVersion></AMPV></TLX>");

    std::vector<USBDeviceEntry> found;
    EXPECT_TRUE(m_controller.isTLXSupportWithVid(0, 0, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("SerialNo"), "VLM-SECOND");
    // Status and tokens were asked of each, the wake only of the sleeper.
    EXPECT_EQ(VendorRequests(*first, 0x02), 1u);
    EXPECT_EQ(VendorRequests(*second, 0x02), 1u);
    EXPECT_EQ(VendorRequests(*first, 0xE0), 1u);
    EXPECT_EQ(VendorRequests(*second, 0xE0), 1u);
    EXPECT_EQ(VendorRequests(*first, 0x99), 0u);
    EXPECT_EQ(VendorRequests(*second, 0x99), 1u);

    EXPECT_EQ(m_controller.getTLXInfoWithVid(0, 0),
              "<TLX><AMPV><SystemFirmwareVersion>9.9</SystemFirmwareVersion></AMPV></TLX>");
    EXPECT_TRUE(first->bulkWrites().empty());
    EXPECT_EQ(second->bulkWrites().size(), 2u);
}

TEST_F(TlxUsb, EachPrinterIsJudgedByItsOwnDeviceId)
{
    // Same ids: the first lacks "EXT", the second has it.
    SimulatedUsbPrinter* first = add(UsbPrinterModel::Printer().withSerial("VLM-PLAIN"));
    SimulatedUsbPrinter* second = add(UsbPrinterModel::Printer().at(1, 3, "2").withSerial("VLM-EXT"));
    ASSERT_TRUE(first && second);
    // An ID looked up by vendor and product id alone could be the other printer's; this one lacks
    // EXT, so such a mix-up would change the result.
    first->setDeviceId("MFG:Velmora;CMD:PJL;MDL:TJ-4520W;CLS:PRINTER;");
    std::vector<USBDeviceEntry> found;
    EXPECT_TRUE(m_controller.isTLXSupportWithVid(0, 0, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("SerialNo"), "VLM-EXT");
    EXPECT_EQ(VendorRequests(*first, 0xE0), 0u);
    EXPECT_EQ(m_controller.getTLXInfoWithVid(0, 0), Id().reportXml);
    EXPECT_TRUE(first->bulkWrites().empty());
}

TEST_F(TlxUsb, GivenIdsAskThatPrinterOnly)
{
    UsbPrinterModel other = UsbPrinterModel::Printer().at(1, 3, "2").withSerial("VLM-OTHER");
    other.vendorId = 0x1234;
    other.productId = 0x5678;
    SimulatedUsbPrinter* identity = add(UsbPrinterModel::Printer());
    SimulatedUsbPrinter* second = add(other);
    ASSERT_TRUE(identity && second);
    // The list is optional: with null the answer is just the return value.
    EXPECT_TRUE(m_controller.isTLXSupportWithVid(0x1234, 0x5678, nullptr));
    EXPECT_EQ(VendorRequests(*identity, 0xE0), 0u);
    EXPECT_EQ(VendorRequests(*second, 0xE0), 1u);
    // The vendor id matches but the product id does not, and both have to.
    EXPECT_FALSE(m_controller.isTLXSupportWithVid(0x1234, 0x9999, nullptr));
}

} // namespace
