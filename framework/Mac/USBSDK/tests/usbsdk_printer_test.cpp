// The USB SDK against the simulated printer, through real libusb (runs under
// umockdev-wrapper).
#include "framework/Mac/USBSDK/SUSBDevice.h"
#include "framework/Mac/USBSDK/SUSBDeviceFinder.h"
#include "platform/usb/UsbPlatform.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include "testbed/support/VFLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbFault;
using vf::testbed::UsbFaultTarget;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbSetupPacket;
using vf::testbed::UsbTestbed;

namespace {

// A default-constructed string leaves a string criterion out of a filter call, in the way 0 leaves
// out a vendor or product id.
const TVFString<char> kAny;
// The simulated printer's ids and strings come from the printer identity.
const unsigned short kVendor = vf::testbed::IdentityVendorId();
const unsigned short kProduct = vf::testbed::IdentityProductId();
const std::string kSerial = vf::testbed::IdentitySerial();

// Takes the model by value, changes that copy and returns it, so a preset can be placed inline.
// Bus and port path form the path the tests look for: bus 1 with ports "1" appears as
// /sys/devices/1-1. The device address is not part of that path.
UsbPrinterModel At(UsbPrinterModel model, uint8_t bus, uint8_t address, const char* ports)
{
    model.busNumber = bus;
    model.deviceAddress = address;
    model.portPath = ports;
    return model;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A failed
// search is therefore recorded but the list is still returned, so callers assert on its size
// before they index into it.
std::vector<SUSBDeviceInfo> FindAll()
{
    std::vector<SUSBDeviceInfo> devices;
    EXPECT_EQ(SUSBDeviceFinder::FindAllDevices(devices), SUSBRes::Ok);
    return devices;
}

// Picks out the class requests directed at an interface that read from the device (0xA1) with
// request 0, which is GET_DEVICE_ID in the USB printer class. It keeps their length fields in the
// order sent, so a test can see how many times the id was asked for and with what buffer size.
std::vector<uint16_t> DeviceIdLengths(const SimulatedUsbPrinter& printer)
{
    std::vector<uint16_t> out;
    for (const UsbSetupPacket& p : printer.setupLog()) {
        if (p.requestType == 0xA1 && p.request == 0) {
            out.push_back(p.length);
        }
    }
    return out;
}

// Checks each test for leaked USB objects. The testbed member exists before SetUp takes the
// baseline and is still there when TearDown counts again, while the locals of a test body are
// already destroyed by then. A handle that keeps a platform object alive past its own destruction
// therefore shows up as a difference in the count.
class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UsbTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
        m_baseline = vf::usb::LiveObjectCount();
    }
    void TearDown() override { EXPECT_EQ(vf::usb::LiveObjectCount(), m_baseline) << "USB objects still referenced"; }

    // Replaces the testbed with a fresh one holding one plain printer.
    SimulatedUsbPrinter* freshPrinter()
    {
        // The old testbed is destroyed first. With the assignment alone, the new one would be
        // constructed while the old one still existed, and both would be present for a moment.
        testbed.reset();
        testbed = std::make_unique<UsbTestbed>();
        return testbed->add(UsbPrinterModel::Printer());
    }

    std::unique_ptr<UsbTestbed> testbed = std::make_unique<UsbTestbed>();
    long m_baseline = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Enumeration

TEST_F(PrinterTest, EnumerationDeliversEachPrinterOnceInBusAndPortOrder)
{
    // The devices are added in the order 2-1, 1-2, 1-3, 1-1, so the expected result 1-1, 1-3, 2-1
    // cannot come from insertion order. 1-2 is not a printer and has to drop out, which leaves
    // three of the four.
    SimulatedUsbPrinter* two = testbed->add(At(UsbPrinterModel::TwoPrinterInterfaces(), 2, 2, "1"));
    testbed->add(At(UsbPrinterModel::NonPrinter(), 1, 3, "2"));
    SimulatedUsbPrinter* noSerial = testbed->add(At(UsbPrinterModel::MissingSerial(), 1, 4, "3"));
    SimulatedUsbPrinter* plain = testbed->add(At(UsbPrinterModel::Printer(), 1, 2, "1"));
    ASSERT_TRUE(two && noSerial && plain);
    // The ids are set before the search because enumeration itself reads them from the printer.
    plain->setDeviceId("MFG:Velmora;MDL:EP-1;");
    two->setDeviceId("MFG:Velmora;MDL:Two;");

    std::vector<SUSBDeviceInfo> devices = FindAll();
    ASSERT_EQ(devices.size(), 3u);

    const SUSBDeviceInfo& first = devices[0];
    EXPECT_TRUE(first.valid());
    EXPECT_TRUE(first.operable());
    EXPECT_EQ(first.deviceDescriptor().vendorId, kVendor);
    EXPECT_EQ(first.deviceDescriptor().productId, kProduct);
    EXPECT_EQ(first.deviceDescriptor().numConfigurations, 1);
    EXPECT_EQ(first.deviceDescriptor().serialNumber.c_str(), kSerial);
    EXPECT_EQ(first.deviceDescriptor().productName.c_str(), vf::testbed::IdentityProduct());
    EXPECT_EQ(first.deviceDescriptor().vendorName.c_str(), vf::testbed::IdentityManufacturer());
    EXPECT_STREQ(first.deviceId().c_str(), "MFG:Velmora;MDL:EP-1;");
    EXPECT_STREQ(first.nativeDevicePath().c_str(), "/sys/devices/1-1");
    EXPECT_TRUE(first.miscInfoMap().empty());

    // A missing serial number does not exclude a printer; it is delivered with an empty serial
    // field.
    EXPECT_STREQ(devices[1].nativeDevicePath().c_str(), "/sys/devices/1-3");
    EXPECT_TRUE(devices[1].deviceDescriptor().serialNumber.empty());
    EXPECT_STREQ(devices[2].nativeDevicePath().c_str(), "/sys/devices/2-1");
    EXPECT_STREQ(devices[2].deviceId().c_str(), "MFG:Velmora;MDL:Two;");

    // The id of the two-interface printer comes from its first printer
    // interface (number 1), configuration 1 as index 0.
    ASSERT_EQ(two->setupLog().size(), 1u);
    // In this request the value carries the configuration index and the index field carries the
    // interface number in its high byte and the alternate setting in its low byte. Interface 1
    // with setting 0 gives 0x0100. The length 256 is the size of the first attempt; longer ids
    // lead to a second request.
    const UsbSetupPacket p = two->setupLog()[0];
    EXPECT_EQ(p.requestType, 0xA1);
    EXPECT_EQ(p.request, 0);
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.index, 0x0100);
    EXPECT_EQ(p.length, 256);
    // Nothing stays claimed or open after enumeration.
    EXPECT_EQ(plain->claimCount(), 0);
}

TEST_F(PrinterTest, EnumerationWithoutPrintersAndEarlyStopAnswerOk)
{
    testbed->add(At(UsbPrinterModel::NonPrinter(), 1, 2, "1"));
    // Only alternate setting 0 decides: a printer class in setting 1 does not count.
    UsbPrinterModel printerInSettingOne = At(UsbPrinterModel::Printer(), 1, 5, "4");
    // Both entries describe interface 0. Setting 0 has the vendor-specific class 0xFF and no
    // endpoints, while setting 1 has the printer class 7 and a bulk OUT and bulk IN pair. Looking
    // at all settings would wrongly deliver this device.
    printerInSettingOne.interfaces = {{0, 0, 0xFF, 0, 0, {}}, {0, 1, 7, 1, 2, {{0x01, 2, 512}, {0x82, 2, 512}}}};
    ASSERT_NE(testbed->add(printerInSettingOne), nullptr);
    EXPECT_TRUE(FindAll().empty());
    std::vector<SUSBDeviceInfo> devices;
    // Finding nothing is not an error: the filtered search also answers Ok and leaves the list
    // empty.
    EXPECT_EQ(SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, kAny, kAny, kAny, kAny, devices), SUSBRes::Ok);
    EXPECT_TRUE(devices.empty());

    testbed->add(At(UsbPrinterModel::Printer(), 1, 3, "2"));
    testbed->add(At(UsbPrinterModel::Printer(), 1, 4, "3"));
    // Returning false from the functor ends the enumeration. Two printers are attached at this
    // point, so a count of one shows that the stop took effect, and the result is still Ok because
    // stopping early is the caller's choice.
    struct StopAtFirst : SUSBDeviceFinder::SFunctor {
        int calls = 0;
        bool operator()(const SUSBDeviceInfo&) override
        {
            ++calls;
            return false;
        }
    } stop;
    EXPECT_EQ(SUSBDeviceFinder::FindAllDevices(stop), SUSBRes::Ok);
    EXPECT_EQ(stop.calls, 1);
}

TEST_F(PrinterTest, AndFilterComparesEveryCriterionExactly)
{
    // The four models differ in chosen details so that each criterion separates them. The first
    // two serials differ in case alone, the third printer keeps the common product id under
    // another vendor, and the fourth has no serial.
    UsbPrinterModel a = At(UsbPrinterModel::Printer(), 1, 2, "1");
    a.serial = std::string("ABC");
    UsbPrinterModel b = At(UsbPrinterModel::Printer(), 1, 3, "2");
    b.productId = 0x2202; // another model of the same vendor
    b.serial = std::string("abc");
    b.product = std::string("Other Model");
    UsbPrinterModel c = At(UsbPrinterModel::Printer(), 1, 4, "3");
    c.vendorId = 0x1234;
    // The trailing space makes this serial differ from "ABC" by one character. The exact serial
    // row expects just 1-1, so a comparison that trims or matches prefixes would fail there.
    c.serial = std::string("ABC ");
    c.manufacturer = std::string("Someone");
    UsbPrinterModel d = At(UsbPrinterModel::MissingSerial(), 1, 5, "4");
    for (const auto& model : {a, b, c, d}) {
        ASSERT_NE(testbed->add(model), nullptr);
    }

    // All criteria given in a row must hold together; 0 and "" leave one out. In the last row the
    // vendor fits 1-1, 1-2 and 1-4, product 0x2202 fits just 1-2, and serial "ABC" fits just 1-1.
    // No device meets all three, so the list is empty while the result stays Ok.
    const struct {
        const char* name;
        unsigned short vendorId;
        unsigned short productId;
        const char* serial;
        const char* product;
        const char* vendor;
        const char* path;
        std::vector<std::string> expected; // paths, in enumeration order
    } cases[] = {
        {"all", 0, 0, "", "", "", "", {"1-1", "1-2", "1-3", "1-4"}},
        {"vendor", kVendor, 0, "", "", "", "", {"1-1", "1-2", "1-4"}},
        {"product of any vendor", 0, kProduct, "", "", "", "", {"1-1", "1-3", "1-4"}},
        {"both ids", kVendor, kProduct, "", "", "", "", {"1-1", "1-4"}},
        {"serial exact", 0, 0, "ABC", "", "", "", {"1-1"}},
        {"serial lower case", 0, 0, "abc", "", "", "", {"1-2"}},
        {"product name", 0, 0, "", "Other Model", "", "", {"1-2"}},
        {"vendor name", 0, 0, "", "", "Someone", "", {"1-3"}},
        {"path", 0, 0, "", "", "", "/sys/devices/1-4", {"1-4"}},
        {"ids and serial", kVendor, kProduct, "ABC", "", "", "", {"1-1"}},
        {"nothing matches", kVendor, 0x2202, "ABC", "", "", "", {}},
    };
    for (const auto& c : cases) {
        std::vector<SUSBDeviceInfo> devices;
        ASSERT_EQ(SUSBDeviceFinder::FindDevicesWithANDFilter(c.vendorId, c.productId, c.serial, c.product, c.vendor,
                                                             c.path, devices),
                  SUSBRes::Ok)
            << c.name;
        std::vector<std::string> paths;
        for (const SUSBDeviceInfo& info : devices) {
            // Cuts the 13 characters of the common prefix, so "/sys/devices/1-4" becomes "1-4" as
            // written in the table. A path shorter than the prefix would make substr throw.
            paths.push_back(std::string(info.nativeDevicePath().c_str()).substr(std::strlen("/sys/devices/")));
        }
        EXPECT_EQ(paths, c.expected) << c.name;
    }
}

TEST_F(PrinterTest, DeviceIsDeliveredWithoutAnIdWhenTheIdCannotBeRead)
{
    // The first three faults let the device open and then fail the id request, each with its own
    // error code. With the last one the open already fails, so its message comes from a different
    // place. The outcome for the caller is the same in each case: a valid entry with an empty id.
    const struct {
        const char* name;
        UsbFault fault;
        const char* message;
    } cases[] = {
        {"stall", UsbFault::Stall,
         "[ERROR] SUSBHelper::GetDeviceId device id request error: 0xE000404F, 'Pipe has stalled, error needs to be "
         "cleared'"},
        {"babble", UsbFault::Babble,
         "[ERROR] SUSBHelper::GetDeviceId device id request error: 0xE00002E8, 'data overrun'"},
        {"no answer within a second", UsbFault::NoAnswer,
         "[ERROR] SUSBHelper::GetDeviceId device id request error: 0xE0004051, 'Transaction timed out'"},
        {"gone", UsbFault::Gone,
         "[ERROR] SUSBDeviceInfoFunctor::operator() cannot open device: 0xE00002C0, 'no such device'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = freshPrinter();
        ASSERT_NE(printer, nullptr);
        // The fault is set after the printer is attached and before the search, so it hits the
        // control traffic of the enumeration. The log capture also has to exist before the search
        // to see the message.
        printer->setFault(c.fault, UsbFaultTarget::Control);
        VFTest::LogCapture log("VF_USB_SDK");
        std::vector<SUSBDeviceInfo> devices = FindAll();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_TRUE(devices[0].valid());
        EXPECT_TRUE(devices[0].deviceId().empty());
        EXPECT_EQ(devices[0].deviceDescriptor().serialNumber.c_str(), kSerial);
        EXPECT_STREQ(devices[0].nativeDevicePath().c_str(), "/sys/devices/1-1");
        // The text carries an [ERROR] tag, but the event itself is expected at trace level, so the
        // level has to be compared separately from the text.
        EXPECT_EQ(log.levelOf(c.message), log4cplus::TRACE_LOG_LEVEL) << c.message;
        // A request that timed out must be fully taken back before the search returns; a leftover
        // URB would still refer to a transfer nobody waits for.
        EXPECT_EQ(printer->pendingUrbCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// Device ids

TEST_F(PrinterTest, DeviceIdsOfEveryLengthPrefix)
{
    // An id is preceded by a two-byte length that counts itself. This text has 16 + 290 + 1 = 307
    // bytes, so its natural prefix is 309, which is too long for the first request of 256 bytes.
    const std::string longId = "MFG:Velmora;CMD:" + std::string(290, 'X') + ";"; // 307 bytes
    const std::string id253 = "MDL:" + std::string(249, 'Y');                    // prefix 255
    // The second request asks for the announced prefix plus 2, in 16 bits: 255 gives 257 and 309
    // gives 311, while 65534 wraps to 0 and 65535 to 1. A prefix up to 254 needs no second
    // request. Within the first answer a prefix below 2 is refused, and a prefix of 6 leaves 6 - 2
    // = 4 characters, "MFG:". If the second answer announces more than was asked for, or 2 or
    // less, the id ends up empty.
    const struct {
        const char* name;
        std::string text;
        int prefix;  // -1: natural
        int prefix2; // -1: as the first
        std::string expected;
        std::vector<uint16_t> lengths;
    } cases[] = {
        {"plain", "MFG:Velmora;MDL:EP-1;", -1, -1, "MFG:Velmora;MDL:EP-1;", {256}},
        {"prefix 2 is an empty id", "MFG:Velmora;", 2, -1, "", {256}},
        {"prefix 0 is refused", "MFG:Velmora;", 0, -1, "", {256}},
        {"prefix 1 is refused", "MFG:Velmora;", 1, -1, "", {256}},
        {"prefix shorter than the text", "MFG:Velmora;", 6, -1, "MFG:", {256}},
        {"prefix longer than the bytes sent", "MFG:Velmora;", 100, -1, "MFG:Velmora;", {256}},
        {"254 fits the first request", std::string(252, 'Z'), -1, -1, std::string(252, 'Z'), {256}},
        {"255 asks again", id253, -1, -1, id253, {256, 257}},
        {"long id", longId, -1, -1, longId, {256, 311}},
        {"second prefix larger", longId, -1, 400, "", {256, 311}},
        {"second prefix 1", longId, -1, 1, "", {256, 311}},
        {"second prefix 2", longId, -1, 2, "", {256, 311}},
        {"65534 asks for 0 bytes", "MFG:Velmora;", 65534, -1, "", {256, 0}},
        {"65535 asks for 1 byte", "MFG:Velmora;", 65535, -1, "", {256, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = freshPrinter();
        ASSERT_NE(printer, nullptr);
        printer->setDeviceId(c.text);
        // A negative value leaves the printer's natural prefix in place. Zero is a real test
        // value, so it cannot serve as the marker for "not set".
        if (c.prefix >= 0) {
            printer->setDeviceIdPrefix(static_cast<uint16_t>(c.prefix));
        }
        if (c.prefix2 >= 0) {
            printer->setSecondDeviceIdPrefix(static_cast<uint16_t>(c.prefix2));
        }
        std::vector<SUSBDeviceInfo> devices = FindAll();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(std::string(devices[0].deviceId().c_str()), c.expected);
        EXPECT_EQ(DeviceIdLengths(*printer), c.lengths);
    }
}

// ---------------------------------------------------------------------------
// Control requests

TEST_F(PrinterTest, VendorRequestsAndDeviceIdThroughTheControlPipe)
{
    SimulatedUsbPrinter* printer = testbed->add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    // The printer starts in power save so that the first status answer differs from the one after
    // the wake-up request.
    printer->setPowerSave(true);
    // The answer includes its terminating zero, so five bytes are expected back although the text
    // has four characters.
    printer->setVendorAnswer(0xE0, 0x0100, {'T', 'L', 'X', ';', 0});

    std::vector<SUSBDeviceInfo> devices;
    ASSERT_EQ(SUSBDeviceFinder::FindDevicesWithANDFilter(kVendor, kProduct, kAny, kAny, kAny, kAny, devices),
              SUSBRes::Ok);
    ASSERT_EQ(devices.size(), 1u);
    // Enumeration has already sent a device id request. Clearing the log here lets the later
    // checks count just the requests made through the control object.
    printer->clearLogs();

    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBDeviceControl control(device);
    ASSERT_EQ(control.open(), SUSBRes::Ok);

    unsigned char status[8] = {};
    unsigned short transferred = 0;
    ASSERT_EQ(control.controlTransfer(0xC1, 0x02, 0, 0, status, sizeof status, 5000, transferred), SUSBRes::Ok);
    EXPECT_EQ(transferred, 8);
    const unsigned char sleeping[8] = {0xFF, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(status, sleeping, 8), 0);

    // Request 0x99 ends power save. This is checked twice, directly on the simulated printer and
    // through a second status request whose byte 1 must no longer be 0xAA.
    ASSERT_EQ(control.controlTransfer(0xC1, 0x99, 0, 0, status, sizeof status, 5000, transferred), SUSBRes::Ok);
    EXPECT_FALSE(printer->powerSave());
    ASSERT_EQ(control.controlTransfer(0xC1, 0x02, 0, 0, status, sizeof status, 5000, transferred), SUSBRes::Ok);
    EXPECT_NE(status[1], 0xAA);

    unsigned char support[255] = {};
    // The buffer is larger than the answer. A short answer to a control request is still Ok, and
    // the transferred count tells how much of the buffer is valid.
    ASSERT_EQ(control.controlTransfer(0xC1, 0xE0, 0x0100, 0, support, sizeof support, 5000, transferred), SUSBRes::Ok);
    EXPECT_EQ(transferred, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(support), "TLX;");

    unsigned char id[512] = {};
    ASSERT_EQ(control.controlTransfer(0xA1, 0x00, 0, 0, id, sizeof id, 5000, transferred), SUSBRes::Ok);
    const std::string text = VFTestbed::Identity().deviceId;
    // A raw control transfer does not strip the two-byte length, unlike the id delivered by
    // enumeration. The count is therefore two more than the text, and the text starts at offset 2.
    // The zeroed buffer supplies the terminator.
    EXPECT_EQ(transferred, text.size() + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2), text);

    // Length 0 sends nothing.
    const size_t sent = printer->setupLog().size();
    EXPECT_EQ(control.controlTransfer(0xC1, 0x02, 0, 0, status, 0, 5000, transferred), SUSBRes::Ok);
    EXPECT_EQ(transferred, 0);
    EXPECT_EQ(printer->setupLog().size(), sent);

    // Every setup packet arrives as sent.
    const std::vector<UsbSetupPacket> log = printer->setupLog();
    ASSERT_EQ(log.size(), 5u);
    const UsbSetupPacket expected[] = {{0xC1, 0x02, 0, 0, 8},
                                       {0xC1, 0x99, 0, 0, 8},
                                       {0xC1, 0x02, 0, 0, 8},
                                       {0xC1, 0xE0, 0x0100, 0, 255},
                                       {0xA1, 0x00, 0, 0, 512}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].requestType, expected[i].requestType) << i;
        EXPECT_EQ(log[i].request, expected[i].request) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
        EXPECT_EQ(log[i].index, expected[i].index) << i;
        EXPECT_EQ(log[i].length, expected[i].length) << i;
    }

    // The tool closes the device while the control is still open: refused.
    EXPECT_FALSE(device.close());
    control.close();
    EXPECT_TRUE(device.close());
}

// ---------------------------------------------------------------------------
// Bulk transfers

TEST_F(PrinterTest, ReportCommandInTwoBulkExchanges)
{
    SimulatedUsbPrinter* printer = testbed->add(UsbPrinterModel::TwoPrinterInterfaces());
    ASSERT_NE(printer, nullptr);
    // The report is 21 + 5 + 600 + 6 = 632 bytes long, so its length does not fit in one byte of
    // the header and the byte order matters when it is decoded.
    const std::string report = "<?xml version=\"1.0\"?><TLX>" + std::string(600, 'r') + "</TLX>";
    printer->setReport(report);

    std::vector<SUSBDeviceInfo> devices = FindAll();
    ASSERT_EQ(devices.size(), 1u);
    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBInterface printerInterface(device);
    ASSERT_EQ(printerInterface.open(), SUSBRes::Ok);
    // Opening the interface detaches the driver bound to it and then holds one claim, which
    // closing must give back.
    EXPECT_EQ(printer->detachCount(), 1);
    EXPECT_EQ(printer->claimCount(), 1);

    // Byte 11 selects the step: 1 asks for a 16-byte header with the report length, 2 asks for the
    // report itself. The other bytes stay the same for both exchanges.
    unsigned char command[16] = {0x1B, 0x91, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0x01};
    unsigned int written = 0;
    ASSERT_EQ(printerInterface.bulkWrite(command, sizeof command, 5000, written), SUSBRes::Ok);
    EXPECT_EQ(written, 16u);
    unsigned char header[16] = {};
    unsigned int read = 0;
    ASSERT_EQ(printerInterface.bulkRead(header, sizeof header, 5000, read), SUSBRes::Ok);
    ASSERT_EQ(read, 16u);
    // The length is big-endian in the last four header bytes; 632 arrives as 0, 0, 2, 120. The
    // casts come before the shifts so that a high top byte is not shifted into the sign bit of an
    // int.
    const uint32_t n =
        (uint32_t(header[12]) << 24) | (uint32_t(header[13]) << 16) | (uint32_t(header[14]) << 8) | header[15];
    EXPECT_EQ(n, report.size());

    command[11] = 0x02;
    ASSERT_EQ(printerInterface.bulkWrite(command, sizeof command, 5000, written), SUSBRes::Ok);
    // One extra zero byte is kept beyond the n bytes that are read, because the text is compared
    // as a C string.
    std::vector<char> text(n + 1, 0);
    ASSERT_EQ(printerInterface.bulkRead(text.data(), n, 5000, read), SUSBRes::Ok);
    EXPECT_EQ(read, n);
    EXPECT_EQ(std::string(text.data()), report);
    EXPECT_EQ(printer->bulkWrites().size(), 2u);
    // The first printer interface (number 1) with its bulk OUT 0x03 and bulk IN 0x84.
    EXPECT_EQ(printer->bulkEndpoints(), (std::vector<uint8_t>{0x03, 0x84, 0x03, 0x84}));

    // A short packet ends a read early with Ok.
    printer->queueBulkAnswer(std::vector<uint8_t>(40, 'a'));
    std::vector<unsigned char> big(512);
    ASSERT_EQ(printerInterface.bulkRead(big.data(), 512, 5000, read), SUSBRes::Ok);
    EXPECT_EQ(read, 40u);

    // A control and the interface can be open together; the device cannot be
    // closed under them, and the handles may go in any order.
    SUSBDeviceControl control(device);
    ASSERT_EQ(control.open(), SUSBRes::Ok);
    SUSBInterface second(device);
    // A device accepts one open interface and one open control at a time. A second object of
    // either kind can be constructed, but its open is refused with InvalidArgument.
    EXPECT_EQ(second.open(), SUSBRes::InvalidArgument);
    SUSBDeviceControl secondControl(device);
    EXPECT_EQ(secondControl.open(), SUSBRes::InvalidArgument);
    EXPECT_FALSE(device.close());
    printerInterface.close();
    EXPECT_EQ(printer->releaseCount(), 1);
    // The interface is closed by now, but the control is still open and is enough to keep the
    // device from closing. The remaining handles are cleaned up by their destructors, which
    // TearDown then verifies.
    EXPECT_FALSE(device.close());
}

TEST_F(PrinterTest, HandlesMayBeDestroyedInAnyOrder)
{
    SimulatedUsbPrinter* printer = testbed->add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    // The objects live on the heap so that the test can choose their order of destruction; plain
    // locals would go in reverse order of declaration.
    auto devices = std::make_unique<std::vector<SUSBDeviceInfo>>(FindAll());
    ASSERT_EQ(devices->size(), 1u);
    auto device = std::make_unique<SUSBDevice>((*devices)[0]);
    ASSERT_EQ(device->open(), SUSBRes::Ok);
    auto control = std::make_unique<SUSBDeviceControl>(*device);
    auto itf = std::make_unique<SUSBInterface>(*device);
    ASSERT_EQ(control->open(), SUSBRes::Ok);
    ASSERT_EQ(itf->open(), SUSBRes::Ok);
    devices.reset();
    device.reset();
    unsigned char status[8];
    unsigned short transferred = 0;
    // The device list and the device object are gone, yet the transfer must work. Open handles
    // therefore have to keep alive whatever they need themselves instead of referring back to the
    // device object.
    EXPECT_EQ(control->controlTransfer(0xC1, 0x02, 0, 0, status, 8, 5000, transferred), SUSBRes::Ok);
    control.reset();
    itf.reset();
    // The interface was destroyed without a call to close, so its destructor has to release the
    // claim.
    EXPECT_EQ(printer->releaseCount(), 1);
    // TearDown checks that every platform object is gone.
}

TEST_F(PrinterTest, UnidirectionalPrinterCannotBeOpenedAndIsReleasedAgain)
{
    SimulatedUsbPrinter* printer = testbed->add(UsbPrinterModel::NoBulkIn());
    ASSERT_NE(printer, nullptr);
    std::vector<SUSBDeviceInfo> devices = FindAll();
    ASSERT_EQ(devices.size(), 1u);
    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBInterface itf(device);
    VFTest::LogCapture log("VF_USB_SDK");
    // The interface is claimed before its endpoints are looked up, so the failure comes after the
    // claim. One claim and one release show that the failed open undoes it, and the later
    // successful device close shows that the interface does not count as open.
    EXPECT_EQ(itf.open(), SUSBRes::NotFound);
    EXPECT_FALSE(itf.isOpened());
    EXPECT_EQ(printer->claimCount(), 1);
    EXPECT_EQ(printer->releaseCount(), 1);
    EXPECT_TRUE(log.has("SUSBHelper::GetDefaultBulkEndpoints: out endpoint found (index = 1)"));
    EXPECT_TRUE(log.has("[ERROR] SUSBHelper::GetDefaultBulkEndpoints: not all of default bulk endpoints were found"));
    EXPECT_TRUE(device.close());
}

TEST_F(PrinterTest, NullBuffersAreRefusedAndNothingIsSent)
{
    SimulatedUsbPrinter* printer = testbed->add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    std::vector<SUSBDeviceInfo> devices = FindAll();
    ASSERT_EQ(devices.size(), 1u);
    printer->clearLogs();
    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBDeviceControl control(device);
    SUSBInterface itf(device);
    ASSERT_EQ(control.open(), SUSBRes::Ok);
    ASSERT_EQ(itf.open(), SUSBRes::Ok);

    // The counters start at a value other than 0, so a 0 afterwards proves that a refused call
    // still writes its output.
    unsigned short transferred = 9;
    EXPECT_EQ(control.controlTransfer(0xC1, 0x02, 0, 0, nullptr, 8, 200, transferred), SUSBRes::InvalidArgument);
    // 0x41 is the host-to-device counterpart of 0xC1, so the null check is covered for both
    // directions.
    EXPECT_EQ(control.controlTransfer(0x41, 0x10, 0, 0, nullptr, 8, 200, transferred), SUSBRes::InvalidArgument);
    EXPECT_EQ(transferred, 0);
    unsigned int count = 9;
    EXPECT_EQ(itf.bulkWrite(nullptr, 16, 200, count), SUSBRes::InvalidArgument);
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_EQ(itf.bulkRead(nullptr, 16, 200, count), SUSBRes::InvalidArgument);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(printer->setupLog().empty());
    EXPECT_TRUE(printer->bulkWrites().empty());
    // A refused argument is the caller's error and leaves both handles open and usable.
    EXPECT_TRUE(control.isOpened());
    EXPECT_TRUE(itf.isOpened());
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(PrinterTest, EveryDeviceFaultReachesItsResult)
{
    enum class Op { ControlOpen, Control, BulkWrite, BulkRead, InterfaceOpen };
    // Each row applies one fault to one operation and names the result it must map to. A null
    // message means that no log text is checked for that row, not that nothing is logged.
    const struct {
        const char* name;
        UsbFault fault;
        UsbFaultTarget target;
        Op op;
        SUSBRes::E expected;
        const char* message; // logged text, or null
    } cases[] = {
        {"control stall", UsbFault::Stall, UsbFaultTarget::Control, Op::Control, SUSBRes::PipeStall,
         "[ERROR] SUSBDeviceControlImpl::controlTransfer error: 0xE000404F, 'Pipe has stalled, error needs to be "
         "cleared'"},
        {"bulk OUT stall", UsbFault::Stall, UsbFaultTarget::BulkOut, Op::BulkWrite, SUSBRes::PipeStall,
         "[ERROR] SUSBInterfaceImpl::bulkWrite error: 0xE000404F, 'Pipe has stalled, error needs to be cleared'"},
        {"bulk IN stall", UsbFault::Stall, UsbFaultTarget::BulkIn, Op::BulkRead, SUSBRes::PipeStall,
         "[ERROR] SUSBInterfaceImpl::bulkRead error: 0xE000404F, 'Pipe has stalled, error needs to be cleared'"},
        {"control without answer", UsbFault::NoAnswer, UsbFaultTarget::Control, Op::Control, SUSBRes::Timeout,
         "[ERROR] SUSBDeviceControlImpl::controlTransfer error: 0xE0004051, 'Transaction timed out'"},
        {"bulk OUT without answer", UsbFault::NoAnswer, UsbFaultTarget::BulkOut, Op::BulkWrite, SUSBRes::Timeout,
         nullptr},
        {"bulk IN without answer", UsbFault::NoAnswer, UsbFaultTarget::BulkIn, Op::BulkRead, SUSBRes::Timeout, nullptr},
        {"control babble", UsbFault::Babble, UsbFaultTarget::Control, Op::Control, SUSBRes::Overrun,
         "[ERROR] SUSBDeviceControlImpl::controlTransfer error: 0xE00002E8, 'data overrun'"},
        {"bulk IN babble", UsbFault::Babble, UsbFaultTarget::BulkIn, Op::BulkRead, SUSBRes::Overrun, nullptr},
        {"gone before the control opens", UsbFault::Gone, UsbFaultTarget::All, Op::ControlOpen, SUSBRes::NotFound,
         "SUSBDeviceImpl::openControl error opening device control: 0xE00002C0, 'no such device'"},
        {"gone during control requests", UsbFault::Gone, UsbFaultTarget::All, Op::Control, SUSBRes::NotFound,
         "[ERROR] SUSBDeviceControlImpl::controlTransfer error: 0xE00002C0, 'no such device'"},
        {"gone during bulk writes", UsbFault::Gone, UsbFaultTarget::All, Op::BulkWrite, SUSBRes::NotFound, nullptr},
        {"gone before the interface opens", UsbFault::Gone, UsbFaultTarget::All, Op::InterfaceOpen, SUSBRes::NotFound,
         nullptr},
        {"claimed elsewhere", UsbFault::BusyClaim, UsbFaultTarget::All, Op::InterfaceOpen, SUSBRes::Busy,
         "[ERROR] SUSBInterfaceImpl::open interface open error: 0xE00002C5, 'exclusive access'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = freshPrinter();
        ASSERT_NE(printer, nullptr);
        std::vector<SUSBDeviceInfo> devices = FindAll();
        ASSERT_EQ(devices.size(), 1u);
        SUSBDevice device(devices[0]);
        ASSERT_EQ(device.open(), SUSBRes::Ok);
        SUSBDeviceControl control(device);
        SUSBInterface itf(device);
        // Transfers need an open handle, and the fault could already make the open fail. The
        // handle is therefore opened first and the fault is set afterwards. For the two open
        // operations the open is itself the step under test, so it has to wait until the fault is
        // active.
        const bool opensFirst = c.op != Op::ControlOpen && c.op != Op::InterfaceOpen;
        if (opensFirst) {
            ASSERT_EQ(c.op == Op::Control ? control.open() : itf.open(), SUSBRes::Ok);
        }
        printer->setFault(c.fault, c.target);
        VFTest::LogCapture log("VF_USB_SDK");
        unsigned char buffer[64] = {};
        // The counters start at 99 so that the zero expected after a failed transfer must have
        // been written by the call.
        unsigned short transferred = 99;
        unsigned int count = 99;
        switch (c.op) {
        case Op::ControlOpen:
            EXPECT_EQ(control.open(), c.expected);
            EXPECT_FALSE(control.isOpened());
            break;
        case Op::InterfaceOpen:
            EXPECT_EQ(itf.open(), c.expected);
            EXPECT_FALSE(itf.isOpened());
            break;
        case Op::Control:
            EXPECT_EQ(control.controlTransfer(0xC1, 0x02, 0, 0, buffer, 8, 200, transferred), c.expected);
            EXPECT_EQ(transferred, 0);
            // A failed transfer does not close the control, even when the device is gone; closing
            // stays with the caller.
            EXPECT_TRUE(control.isOpened());
            break;
        case Op::BulkWrite:
            EXPECT_EQ(itf.bulkWrite(buffer, 16, 200, count), c.expected);
            EXPECT_EQ(count, 0u);
            break;
        case Op::BulkRead:
            EXPECT_EQ(itf.bulkRead(buffer, sizeof buffer, 200, count), c.expected);
            EXPECT_EQ(count, 0u);
            break;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has(c.message)) << c.message;
        }
        // This matters most for the rows without an answer: the call returns after its 200 ms
        // timeout, and by then the transfer must have been cancelled and collected.
        EXPECT_EQ(printer->pendingUrbCount(), 0) << "a transfer was left behind";
    }
}
