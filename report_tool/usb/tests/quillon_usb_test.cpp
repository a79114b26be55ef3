// USBIORequest, IOVelUSB and IOController against simulated printers, through
// the real USB SDK and libusb (runs under umockdev-wrapper).
#include "report_tool/usb/IOController.h"
#include "report_tool/usb/IOVelUSB.h"
#include "report_tool/usb/USBIORequest.h"

#include "platform/usb/UsbPlatform.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SimulatedUsbPrinterTest.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbFault;
using vf::testbed::UsbFaultTarget;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbSetupPacket;
using vf::testbed::UsbTestbed;

namespace {

using vf::test::ToolRequests;

using Bytes = std::vector<uint8_t>;

const VFTestbed::PrinterIdentity& Id()
{
    return VFTestbed::Identity();
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Printers built here share the vendor id, product id and product name; port, address and serial
// number are what tell them apart. A test that needs a device with other ids changes the returned
// model before adding it.
UsbPrinterModel IdentityModel(const char* port, uint8_t address, const char* serial)
{
    UsbPrinterModel model = UsbPrinterModel::Printer();
    model.vendorId = Id().usbVendorId;
    model.productId = Id().usbProductId;
    model.serial = std::string(serial);
    model.product = Id().modelName;
    model.portPath = port;
    model.deviceAddress = address;
    return model;
}

// The printer serves `xml` as its capability document `which`, announcing
// `total` bytes; the blocks (values) listed in `refused` stall.
void ServeSpec(SimulatedUsbPrinter& printer, uint8_t request, uint32_t total, const std::string& xml,
               std::vector<uint16_t> refused = {})
{
    const auto which = static_cast<vf::testbed::UsbCapabilityXml>(request);
    printer.setCapabilityXml(which, xml);
    printer.setCapabilityXmlTotal(which, total);
    for (uint16_t value : refused) {
        printer.setControlAnswer(0xC1, request, value, SimulatedUsbPrinter::ControlAnswer::Stall());
    }
}

// Gives exactly `size` bytes. The opening takes 27 bytes and the end tag 7, so for 100 the loop
// fills up to 93 and the tag completes it; below 34 the final cut shortens the text, down to
// nothing for 0.
std::string SpecText(size_t size)
{
    std::string xml = "<?xml version=\"1.0\"?><SPEC>";
    while (xml.size() + 7 < size) {
        // The letter follows from the position, with a period of 26. Blocks are read 255 bytes at
        // a time, which is no multiple of 26, so a block that is skipped or stored twice changes
        // the text and fails the comparison.
        xml += static_cast<char>('a' + xml.size() % 26);
    }
    xml += "</SPEC>";
    return xml.substr(0, size);
}

// The (value, wLength) of every 0xC1 request `request` the printer saw.
std::vector<std::pair<uint16_t, uint16_t>> SpecRequests(const SimulatedUsbPrinter& printer, uint8_t request)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const UsbSetupPacket& p : printer.setupLog()) {
        if (p.requestType == 0xC1 && p.request == request) {
            out.emplace_back(p.value, p.length);
        }
    }
    return out;
}

class UsbTest : public vf::test::SimulatedUsbPrinterTest {
protected:
    SimulatedUsbPrinter* addPrinter(const UsbPrinterModel& model)
    {
        SimulatedUsbPrinter* printer = m_testbed->add(model);
        if (printer != nullptr) {
            printer->setDeviceId(Id().deviceId);
            // This answer makes 0xE0 with value 0x100 a request that succeeds on a healthy
            // printer, so tests can use it as a probe and count it in the log.
            printer->setVendorAnswer(0xE0, 0x100, BytesOf(Id().capabilityTokens));
        }
        return watch(printer);
    }
};

// ----- USBIORequest -----

TEST_F(UsbTest, ZeroIdsAddressTheFirstPrinterListed)
{
    SimulatedUsbPrinter* first = addPrinter(IdentityModel("1", 2, "VLM-FIRST"));
    UsbPrinterModel other = IdentityModel("2", 3, "VLM-SECOND");
    other.vendorId = 0x1234;
    other.productId = 0x5678;
    SimulatedUsbPrinter* second = addPrinter(other);
    ASSERT_TRUE(first && second);

    char tokens[256];
    std::memset(tokens, 0, sizeof(tokens));
    ASSERT_TRUE(USBIORequest::requestEP0WithVid(0, 0, 0xC1, 0xE0, 0x100, 0, tokens, sizeof(tokens) - 1, 5000));
    EXPECT_EQ(std::string(tokens), Id().capabilityTokens);
    EXPECT_EQ(SpecRequests(*first, 0xE0).size(), 1u);
    EXPECT_TRUE(SpecRequests(*second, 0xE0).empty());

    // The ids and the serial number each choose the other one.
    std::memset(tokens, 0, sizeof(tokens));
    EXPECT_TRUE(USBIORequest::requestEP0WithVid(0x1234, 0x5678, 0xC1, 0xE0, 0x100, 0, tokens, 255, 5000));
    EXPECT_TRUE(USBIORequest::requestEP0WithSerialNumber("VLM-SECOND", 0xC1, 0xE0, 0x100, 0, tokens, 255, 5000));
    // Two requests have now reached the second printer, one chosen by ids and one by serial
    // number, while the first still shows just the one from the zero ids.
    EXPECT_EQ(SpecRequests(*second, 0xE0).size(), 2u);
    EXPECT_EQ(SpecRequests(*first, 0xE0).size(), 1u);
}

TEST_F(UsbTest, UnknownSerialNumberOpensNothing)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-FIRST"));
    ASSERT_TRUE(printer);
    char buffer[64] = {0};
    const uint8_t command[16] = {0x1B, 0x91};
    // The attached printer would answer this very request, so a refusal can come from the lookup
    // alone. Both kinds of transfer are tried by serial number, and the control one by ids as
    // well.
    EXPECT_FALSE(USBIORequest::requestEP0WithSerialNumber("NO-SUCH", 0xC1, 0xE0, 0x100, 0, buffer, 64, 5000));
    EXPECT_FALSE(USBIORequest::requestBulkDataWithSerialNumber("NO-SUCH", command, 16, buffer, 64, 5000));
    EXPECT_FALSE(USBIORequest::requestEP0WithVid(0x0001, 0x0002, 0xC1, 0xE0, 0x100, 0, buffer, 64, 5000));
    EXPECT_TRUE(ToolRequests(*printer).empty());
    EXPECT_TRUE(printer->bulkWrites().empty());
    // A claim count of 0 shows that the interface was left alone too, which the empty logs by
    // themselves would not prove.
    EXPECT_EQ(printer->claimCount(), 0);
}

TEST_F(UsbTest, ShortBulkReadSucceedsAndKeepsTheRestOfTheBuffer)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, Id().serialNumber.c_str()));
    ASSERT_TRUE(printer);
    printer->setBulkHook([](const std::vector<uint8_t>& command, std::vector<std::vector<uint8_t>>& answers) {
        if (command.size() == 4 && command[0] == 'P') {
            answers.push_back({'O', 'K', '!', '\n'});
            return true;
        }
        return false;
    });
    const uint8_t ping[4] = {'P', 'I', 'N', 'G'};
    uint8_t answer[16];
    // The fill value 0xEE differs from the bytes of the answer, so a write past the four received
    // bytes is visible. The read asks for 16 bytes and gets 4, and the loop checks indexes 4 to
    // 15.
    std::memset(answer, 0xEE, sizeof(answer));
    ASSERT_TRUE(USBIORequest::requestBulkDataWithVid(Id().usbVendorId, Id().usbProductId, ping, 4, answer, 16, 5000));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 4), "OK!\n");
    for (size_t i = 4; i < sizeof(answer); ++i) {
        EXPECT_EQ(answer[i], 0xEE) << i;
    }
    ASSERT_EQ(printer->bulkWrites().size(), 1u);
    EXPECT_EQ(printer->bulkWrites()[0], Bytes(ping, ping + 4));

    std::memset(answer, 0xEE, sizeof(answer));
    EXPECT_TRUE(USBIORequest::requestBulkDataWithSerialNumber(Id().serialNumber, ping, 4, answer, 16, 5000));
    EXPECT_EQ(answer[0], 'O');
}

// One way for an exchange to fail. `bulk` picks the kind of exchange, which must touch the pipe
// that `target` breaks, or the fault would not be met.
struct FaultCase {
    const char* name;
    UsbFault fault;
    UsbFaultTarget target;
    bool bulk;
};

// Each case runs the same exchange twice, first on a healthy printer and then with the fault set,
// and checks that the failure comes back in time and leaves no claim, pending transfer or object
// behind.
TEST_F(UsbTest, FailedTransfersGiveNoAndReleaseEverything)
{
    const FaultCase cases[] = {
        {"control stall", UsbFault::Stall, UsbFaultTarget::Control, false},
        {"control without answer", UsbFault::NoAnswer, UsbFaultTarget::Control, false},
        {"control unplugged", UsbFault::Gone, UsbFaultTarget::All, false},
        {"bulk out stall", UsbFault::Stall, UsbFaultTarget::BulkOut, true},
        {"bulk in stall", UsbFault::Stall, UsbFaultTarget::BulkIn, true},
        {"bulk in without answer", UsbFault::NoAnswer, UsbFaultTarget::BulkIn, true},
        {"bulk unplugged", UsbFault::Gone, UsbFaultTarget::All, true},
        {"interface busy", UsbFault::BusyClaim, UsbFaultTarget::All, true},
    };
    const uint8_t command[4] = {1, 2, 3, 4};
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshTestbed();
        SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-FAULTS"));
        ASSERT_TRUE(printer);
        printer->setBulkHook([](const std::vector<uint8_t>&, std::vector<std::vector<uint8_t>>& answers) {
            answers.push_back({1, 2, 3});
            return true;
        });
        // One closure serves both runs, so the same call is made before and after the fault. The
        // timeout of 300 keeps the cases without an answer short enough for the time limit below.
        auto exchange = [&] {
            uint8_t buffer[32] = {0};
            return c.bulk
                       ? USBIORequest::requestBulkDataWithSerialNumber("VLM-FAULTS", command, 4, buffer, 32, 300)
                       : USBIORequest::requestEP0WithSerialNumber("VLM-FAULTS", 0xC1, 0xE0, 0x100, 0, buffer, 32, 300);
        };
        printer->setVendorAnswer(0xE0, 0x100, BytesOf("TLX"));
        // Success here shows that the setup works; without it, a wrong serial number or hook would
        // pass as the expected failure.
        ASSERT_TRUE(exchange()) << "before the fault";
        // From now on the printer queues no answer (one already queued would be
        // handed to a bulk read that should go unanswered).
        printer->setBulkHook([](const std::vector<uint8_t>&, std::vector<std::vector<uint8_t>>&) { return true; });
        printer->setFault(c.fault, c.target);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(exchange());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        // Comparing the two counts works for each case, whether or not the failing exchange got as
        // far as a claim.
        EXPECT_EQ(printer->claimCount(), printer->releaseCount());
        EXPECT_EQ(printer->pendingUrbCount(), 0);
        // Objects opened on the way to the failure must be gone too, so the count has to return to
        // the fixture's baseline.
        EXPECT_EQ(vf::usb::LiveObjectCount(), m_baseline);
    }
}

// ----- IOVelUSB: capability XML -----

struct SpecCase {
    const char* name;
    uint32_t total; // announced in the size answer
    size_t served;  // bytes of XML the blocks hold
    std::vector<uint16_t> refused;
    uint32_t capacity;
    int expected;                 // result
    std::vector<uint16_t> values; // block values asked after the size request
};

// The size is asked with value 0 and a length of 8, then the blocks follow from value 1 with a
// length of 255 each. A total of 300 takes two blocks, 255 and 45 bytes. A total of 510 is full
// after two blocks, yet a third is asked for, and whether it comes back empty or is refused the
// result is still 510.
TEST_F(UsbTest, CapabilityXmlIsReadInBlocks)
{
    // The refused totals, 0, 0xFFFFFFFF, 301 for a buffer of 300 and one byte above 1 MiB, must
    // end after the size answer, hence their empty value lists. The 1 MiB case gets a 2 MiB buffer
    // so that the capacity is not the reason for the refusal. In the failing block case, 600 bytes
    // would need three blocks, but the refusal of block 2 ends the reading before block 3.
    const SpecCase cases[] = {
        {"300 bytes", 300, 300, {}, 4096, 300, {1, 2}},
        {"510 bytes, third block empty", 510, 510, {}, 4096, 510, {1, 2, 3}},
        {"510 bytes, third block refused", 510, 510, {3}, 4096, 510, {1, 2, 3}},
        {"exactly the capacity", 300, 300, {}, 300, 300, {1, 2}},
        {"total 0", 0, 0, {}, 4096, -1, {}},
        {"total 0xFFFFFFFF", 0xFFFFFFFF, 300, {}, 4096, -1, {}},
        {"above the capacity", 301, 301, {}, 300, -1, {}},
        {"above 1 MiB", (1u << 20) + 1, 300, {}, (2u << 20), -1, {}},
        {"a failing block", 600, 600, {2}, 4096, -1, {1, 2}},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshTestbed();
        SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-SPEC"));
        ASSERT_TRUE(printer);
        const std::string xml = SpecText(c.served);
        ServeSpec(*printer, 0x0D, c.total, xml, c.refused);

        // The 16 extra bytes form a guard area behind the capacity that the reader is told about.
        std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
        IOVelUSB usb;
        EXPECT_EQ(usb.getXMLSpec(buffer.data(), c.capacity, Id().usbVendorId, Id().usbProductId), c.expected);
        const auto requests = SpecRequests(*printer, 0x0D);
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0], std::make_pair(uint16_t(0), uint16_t(8)));
        std::vector<uint16_t> values;
        for (size_t i = 1; i < requests.size(); ++i) {
            values.push_back(requests[i].first);
            EXPECT_EQ(requests[i].second, 255);
        }
        EXPECT_EQ(values, c.values);
        if (c.expected > 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.expected), xml);
            // For a total of 300 in a buffer of 300 this is index 300, directly behind the last
            // byte of the XML.
            EXPECT_EQ(buffer[c.capacity], 0xEE) << "written past the capacity";
        }
        EXPECT_EQ(vf::usb::LiveObjectCount(), m_baseline);
    }
}

TEST_F(UsbTest, ScanCapabilityXmlUsesItsOwnRequest)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-SCAN"));
    ASSERT_TRUE(printer);
    const std::string print = SpecText(100);
    const std::string scan = "<?xml version=\"1.0\"?><SCAN/>";
    ServeSpec(*printer, 0x0D, 100, print);
    ServeSpec(*printer, 0x1D, static_cast<uint32_t>(scan.size()), scan);
    std::vector<uint8_t> buffer(512, 0);
    IOVelUSB usb;
    ASSERT_EQ(usb.getScanXMLSpec(buffer.data(), 512, Id().usbVendorId, Id().usbProductId), int(scan.size()));
    // Read as a C string, which ends correctly because the buffer was zeroed and is larger than
    // the document.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), scan);
    EXPECT_TRUE(SpecRequests(*printer, 0x0D).empty());
    // A device the ids do not name gives -1 without a request.
    EXPECT_EQ(usb.getXMLSpec(buffer.data(), 512, 0x0001, 0x0002), -1);
    EXPECT_TRUE(SpecRequests(*printer, 0x0D).empty());
}

// ----- IOVelUSB and IOController: listing and choosing devices -----

TEST_F(UsbTest, PrinterListHasTheAnsweringPrintersOnly)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, Id().serialNumber.c_str()));
    UsbPrinterModel mouse = UsbPrinterModel::NonPrinter();
    mouse.vendorId = 0x046d;
    mouse.productId = 0xc077;
    // Without a serial number the device's entry must lack the key altogether, rather than hold an
    // empty text, as checked below.
    mouse.serial.reset();
    mouse.product = std::string("Optical Mouse");
    mouse.portPath = "2";
    mouse.deviceAddress = 3;
    // Added straight to the testbed because addPrinter would give the mouse a device id and vendor
    // answers.
    SimulatedUsbPrinter* mousePeer = m_testbed->add(mouse);
    UsbPrinterModel mute = IdentityModel("3", 4, "VLM-MUTE");
    mute.productId = 0x0999;
    SimulatedUsbPrinter* mutePrinter = addPrinter(mute);
    ASSERT_TRUE(printer && mousePeer && mutePrinter);
    // The tool's own GET_DEVICE_ID (512 bytes) stalls; the finder's (256) does not.
    mutePrinter->setControlHook([](const UsbSetupPacket& setup,
                                   const std::vector<uint8_t>&) -> std::optional<SimulatedUsbPrinter::ControlAnswer> {
        if (setup.requestType == 0xA1 && setup.request == 0 && setup.length == 512) {
            SimulatedUsbPrinter::ControlAnswer stall;
            stall.stall = true;
            return stall;
        }
        return std::nullopt;
    });

    IOVelUSB usb;
    std::vector<USBDeviceEntry> all;
    ASSERT_EQ(usb.getUsbDevList(all), 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].at("Vid"), std::to_string(Id().usbVendorId));
    EXPECT_EQ(all[0].at("Pid"), std::to_string(Id().usbProductId));
    EXPECT_EQ(all[0].at("SerialNo"), Id().serialNumber);
    EXPECT_EQ(all[0].at("Model Name"), Id().modelName);
    // The ids are listed as decimal text: 0x046d is 1133 and 0xc077 is 49271.
    EXPECT_EQ(all[1].at("Vid"), "1133");
    EXPECT_EQ(all[1].at("Pid"), "49271");
    EXPECT_EQ(all[1].at("Model Name"), "Optical Mouse");
    EXPECT_EQ(all[1].count("SerialNo"), 0u);

    IOController io;
    const auto printers = io.getUSBPrinterList();
    ASSERT_TRUE(printers.has_value());
    ASSERT_EQ(printers->size(), 1u);
    EXPECT_EQ(printers->at(0).at("DeviceID"), Id().deviceId);
    EXPECT_EQ(printers->at(0).at("SerialNo"), Id().serialNumber);

    // The tool asked each printer once with 512 bytes: 0xA1, 0, 0, 0.
    for (SimulatedUsbPrinter* p : {printer, mutePrinter}) {
        const auto requests = ToolRequests(*p);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].requestType, 0xA1);
        EXPECT_EQ(requests[0].request, 0);
        EXPECT_EQ(requests[0].value, 0);
        EXPECT_EQ(requests[0].index, 0);
        EXPECT_EQ(requests[0].length, 512);
    }
    EXPECT_TRUE(mousePeer->setupLog().empty() ||
                std::none_of(mousePeer->setupLog().begin(), mousePeer->setupLog().end(),
                             [](const UsbSetupPacket& p) { return p.length == 512; }));
}

TEST_F(UsbTest, NoAnsweringPrinterGivesNoList)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-MUTE"));
    ASSERT_TRUE(printer);
    printer->setFault(UsbFault::Stall, UsbFaultTarget::Control);
    IOController io;
    // When no printer answers, the list is absent rather than present and empty.
    EXPECT_FALSE(io.getUSBPrinterList().has_value());
    EXPECT_FALSE(io.getDeviceIDWithVid(Id().usbVendorId, Id().usbProductId).has_value());
}

TEST_F(UsbTest, DeviceIdIsCutAtTheAnswerAndTheBuffer)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-IDS"));
    ASSERT_TRUE(printer);
    IOController io;
    EXPECT_EQ(io.getDeviceIDWithVid(0, 0), Id().deviceId);

    // A 600-byte id fills the answer: 510 bytes of it are the text.
    const std::string longId = "MFG:Velmora;" + std::string(588, 'X');
    // The 12 bytes of the prefix and 588 X make 600. The tool asks for 512 bytes, of which the
    // first two hold the length, so 512 minus 2 leaves 510 bytes of text.
    printer->setDeviceId(longId);
    EXPECT_EQ(io.getDeviceIDWithVid(0, 0), longId.substr(0, 510));
}

TEST_F(UsbTest, SameIdsUsbInitKeepsTheLastTheRequestWrapperTheFirst)
{
    SimulatedUsbPrinter* first = addPrinter(IdentityModel("1", 2, "VLM-A"));
    SimulatedUsbPrinter* second = addPrinter(IdentityModel("2", 3, "VLM-B"));
    ASSERT_TRUE(first && second);
    first->setDeviceId("MFG:Velmora;MDL:first;");
    second->setDeviceId("MFG:Velmora;MDL:second;");

    IOVelUSB usb;
    ASSERT_EQ(usb.initDevVID(Id().usbVendorId, Id().usbProductId), 0);
    uint8_t tokens[64] = {0};
    // Zero ids go to the printer that initDevVID opened, here the second one, and not to the first
    // listed as in USBIORequest. The result is the number of bytes received.
    EXPECT_EQ(usb.getUsbDeviceRequestVID(0, 0, 0xC1, 0xE0, 0x100, 0, tokens, 64, 5000),
              int(Id().capabilityTokens.size()));
    usb.releasePDev();
    EXPECT_TRUE(SpecRequests(*first, 0xE0).empty());
    EXPECT_EQ(SpecRequests(*second, 0xE0).size(), 1u);
    EXPECT_EQ(usb.getUsbDeviceRequestVID(0, 0, 0xC1, 0xE0, 0x100, 0, tokens, 64, 5000), 0) << "released";

    IOController io;
    EXPECT_EQ(io.getDeviceIDWithVid(Id().usbVendorId, Id().usbProductId), "MFG:Velmora;MDL:first;");
}

TEST_F(UsbTest, ControllerClearsBuffersBeforeTheExchange)
{
    SimulatedUsbPrinter* printer = addPrinter(IdentityModel("1", 2, "VLM-CLEAR"));
    ASSERT_TRUE(printer);
    printer->setBulkHook([](const std::vector<uint8_t>&, std::vector<std::vector<uint8_t>>& answers) {
        answers.push_back({'a', 'b'});
        return true;
    });
    IOController io;
    char status[16];
    // The buffer is full of Z beforehand, so a zero found after the tokens shows that the
    // controller cleared it. The check needs tokens shorter than the 15 bytes passed as the size,
    // and index 15 must stay untouched.
    std::memset(status, 'Z', sizeof(status));
    ASSERT_TRUE(io.getVendorRequestWithVid(0, 0, 0xC1, 0xE0, 0x100, 0, status, sizeof(status) - 1));
    EXPECT_EQ(std::string(status, Id().capabilityTokens.size()), Id().capabilityTokens);
    EXPECT_EQ(status[Id().capabilityTokens.size()], '\0');
    EXPECT_EQ(status[15], 'Z') << "written past the size";

    uint8_t answer[8];
    std::memset(answer, 0xEE, sizeof(answer));
    const uint8_t command[2] = {9, 9};
    ASSERT_TRUE(io.bulkDataWithVid(0, 0, command, 2, answer, sizeof(answer)));
    // USBIORequest leaves the tail of a short read as it was, but here all 8 bytes are cleared
    // first, so the 6 after the answer are 0.
    EXPECT_EQ(Bytes(answer, answer + 8), Bytes({'a', 'b', 0, 0, 0, 0, 0, 0}));

    const auto requests = ToolRequests(*printer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].length, 15);
}

// Some test values have high bits set, such as 0x00FF and 0xFF000001, where a shift on a signed
// value could smear ones into the neighbouring bytes.
TEST(IOControllerSwap, ReversesBytes)
{
    IOController io;
    EXPECT_EQ(io.SwapW(0x1234), 0x3412);
    EXPECT_EQ(io.SwapW(0x00FF), 0xFF00);
    EXPECT_EQ(io.SwapDW(0x12345678u), 0x78563412u);
    EXPECT_EQ(io.SwapDW(0xFF000001u), 0x010000FFu);
}

} // namespace
