// IOVelUSB over the in-process fake USB back end: faults a simulated device
// cannot produce, debug lines, and the release of every platform object.
#include "report_tool/support/QuillonLog.h"
#include "report_tool/usb/IOController.h"
#include "report_tool/usb/IOVelUSB.h"

#include "platform/usb/FakeUsb.h"
#include "testbed/support/VFLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Quillon;
using namespace vf::usb;

namespace {

// Each test gets its own fake back end. It is a member, so it is in place before SetUp() takes the
// baseline and still there when TearDown() compares against it. A test therefore also fails if it
// leaves a device open or an object referenced, even when its own checks pass.
class FakeUsbTest : public ::testing::Test {
protected:
    void SetUp() override { m_baseline = LiveObjectCount(); }
    void TearDown() override
    {
        for (const auto& device : fake.backend.devices) {
            EXPECT_EQ(device->openDeviceCount, 0) << "device left open";
        }
        EXPECT_EQ(LiveObjectCount(), m_baseline) << "USB objects still referenced";
    }

    // The returned pointer shares ownership, so a test can still change and inspect the device
    // through it after the back end's list has been cleared.
    std::shared_ptr<FakeDevice> addDevice(uint16_t vendorId, uint16_t productId)
    {
        std::shared_ptr<FakeDevice> device = fake.backend.addPrinter();
        device->vendorId = vendorId;
        device->productId = productId;
        return device;
    }

    ScopedFakeBackend fake;
    long m_baseline = 0;
};

// The return value follows the last device alone, while the list holds each device that could be
// read. A failed interface on the first device gives 0 with one entry; the same failure on the
// last gives -1, also with one entry. A missing vendor id on the last drops its entry but still
// gives 0.
TEST_F(FakeUsbTest, DeviceListAnswersForItsLastDevice)
{
    struct Case {
        const char* name;
        IOReturn firstCreate, lastCreate, lastVendor;
        int expected;
        size_t listed;
    } cases[] = {
        {"all fine", kIOReturnSuccess, kIOReturnSuccess, kIOReturnSuccess, 0, 2},
        {"last without interface", kIOReturnSuccess, kIOReturnNotPrivileged, kIOReturnSuccess, -1, 1},
        {"first without interface", kIOReturnNotPrivileged, kIOReturnSuccess, kIOReturnSuccess, 0, 1},
        {"last without vendor id", kIOReturnSuccess, kIOReturnSuccess, kIOReturnIOError, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one back end, so the devices of the previous case must go or the counts
        // would add up.
        fake.backend.devices.clear();
        auto first = addDevice(0x1111, 0x2222);
        auto last = addDevice(0x3333, 0x4444);
        // A device without a serial number must still be listed: the first case expects both
        // entries.
        last->strings.erase("USB Serial Number");
        first->createError = c.firstCreate;
        last->createError = c.lastCreate;
        last->vendorError = c.lastVendor;
        IOVelUSB usb;
        std::vector<USBDeviceEntry> list;
        EXPECT_EQ(usb.getUsbDevList(list), c.expected);
        EXPECT_EQ(list.size(), c.listed);
        // Checked while the list is still alive, so its entries must not hold platform objects.
        EXPECT_EQ(LiveObjectCount(), m_baseline);
    }
    fake.backend.devices.clear();
    IOVelUSB usb;
    std::vector<USBDeviceEntry> list;
    EXPECT_EQ(usb.getUsbDevList(list), -1) << "no device at all";
    fake.backend.matchingError = kIOReturnNoMemory;
    EXPECT_EQ(usb.getUsbDevList(list), -1);
    EXPECT_TRUE(list.empty());
}

// The devices a and c have the same ids and b differs only in the product id. The name "Chosen"
// and the open counts show that c, the later match, is the one kept, and that a and b are not left
// open.
TEST_F(FakeUsbTest, UsbInitKeepsTheLastMatchAndReleasesTheOthers)
{
    auto a = addDevice(0x04b8, 0x0001);
    auto b = addDevice(0x04b8, 0x0002);
    auto c = addDevice(0x04b8, 0x0001);
    c->strings["USB Product Name"] = "Chosen";
    IOVelUSB usb;
    USBDeviceInfo record;
    ASSERT_EQ(usb.UsbInit(record, 0x04b8, 0x0001), 0);
    EXPECT_EQ(record.name, "Chosen");
    EXPECT_EQ(record.locationId, 0u);
    EXPECT_EQ(c->openDeviceCount, 1);
    EXPECT_EQ(a->openDeviceCount + b->openDeviceCount, 0);
    usb.ReleaseRecord(record);
    EXPECT_EQ(record.deviceInterface, nullptr);
    EXPECT_EQ(c->deviceCloses, 1);

    // A device that refuses to open gives -1 and nothing held.
    c->openError = kIOReturnExclusiveAccess;
    EXPECT_EQ(usb.UsbInit(record, 0x04b8, 0x0001), -1);
    EXPECT_EQ(record.deviceInterface, nullptr);
    // The device a has the same ids and would open, but it is not taken in place of c: the last
    // match alone decides.
    EXPECT_EQ(usb.initDevVID(0x04b8, 0x0001), -1);
    // Here the failure shows as 0, not as -1.
    EXPECT_EQ(usb.getUsbDeviceRequestVID(0, 0, 0xC1, 0xE0, 0x100, 0, nullptr, 0, 100), 0);
}

// The fake device serves 300 bytes in blocks of 255. A request with value 0 gives the size, and
// values from 1 up give the blocks. Opens and closes must balance after a full read, after a stall
// in the middle and after a refusal for lack of room.
TEST_F(FakeUsbTest, CapabilityReadReleasesTheDeviceOnEveryPath)
{
    auto device = addDevice(0x04b8, 0x0101);
    const std::string xml(300, 'x');
    int blockRequests = 0;
    bool failSecond = false;
    device->onControl = [&](DevRequestTO& request) -> IOReturn {
        auto* data = static_cast<uint8_t*>(request.pData);
        if (request.wValue == 0) {
            // The size stands high byte first in bytes 4 and 5: 0x012C is 300, the length of the
            // text.
            const uint8_t size[8] = {0, 0, 0, 0, 0x01, 0x2C, 0, 0};
            std::memcpy(data, size, 8);
            request.wLenDone = 8;
            return kIOReturnSuccess;
        }
        ++blockRequests;
        if (failSecond && request.wValue == 2) {
            return kIOUSBPipeStalled;
        }
        // Block 1 starts at 0 and brings 255 bytes, block 2 starts at 255 and brings the other 45.
        // The test against the size comes before the subtraction, which would wrap for a block
        // past the end.
        const size_t offset = (request.wValue - 1) * 255u;
        const size_t n = offset < xml.size() ? std::min<size_t>(255, xml.size() - offset) : 0;
        std::memcpy(data, xml.data() + offset, n);
        request.wLenDone = static_cast<uint32_t>(n);
        return kIOReturnSuccess;
    };
    std::vector<uint8_t> buffer(300);
    IOVelUSB usb;
    EXPECT_EQ(usb.getXMLSpec(buffer.data(), 300, 0x04b8, 0x0101), 300);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), xml);
    EXPECT_EQ(blockRequests, 2);
    EXPECT_EQ(device->deviceOpens, device->deviceCloses);

    failSecond = true;
    EXPECT_EQ(usb.getXMLSpec(buffer.data(), 300, 0x04b8, 0x0101), -1);
    EXPECT_EQ(device->deviceOpens, device->deviceCloses);
    // One byte less than the document needs. The two earlier reads asked for two blocks each, so a
    // count still at 4 shows that this call gave up after learning the size.
    EXPECT_EQ(usb.getXMLSpec(buffer.data(), 299, 0x04b8, 0x0101), -1);
    EXPECT_EQ(blockRequests, 4) << "no block asked above the capacity";
    EXPECT_EQ(device->deviceOpens, device->deviceCloses);
}

// Makes the same calls with debugging off and then on. Return values stay the same and only the
// log differs, so the lines can be tied to the switch.
TEST_F(FakeUsbTest, DebugLinesOnlyWithTheSwitchAndWithinTheBuffer)
{
    auto device = addDevice(0x04b8, 0x0101);
    device->onControl = [](DevRequestTO& request) -> IOReturn {
        std::memset(request.pData, 0xAB, request.wLength);
        request.wLenDone = request.wLength;
        return kIOReturnSuccess;
    };
    VFTest::LogCapture log(kLogChannel);
    IOVelUSB usb;
    USBDeviceInfo record;
    EXPECT_EQ(usb.UsbInit(record, 0x0001, 0x0001), -1);
    ASSERT_EQ(usb.UsbInit(record, 0x04b8, 0x0101), 0);
    auto small = std::make_unique<uint8_t[]>(3); // a heap block: reading past it is caught
    EXPECT_EQ(usb.UsbDeviceRequest(record.deviceInterface, 0xC1, 0x02, 0, 0, small.get(), 3, 100), 3);
    EXPECT_TRUE(log.events().empty());

    usb.setDebugValue(true);
    EXPECT_EQ(usb.UsbDeviceRequest(record.deviceInterface, 0xC1, 0x02, 0, 0, small.get(), 3, 100), 3);
    EXPECT_TRUE(log.has("# [IOVelUSB] UsbDeviceRequest: EP0 command(0x2, 0x0, 0x0), req_size(3)"));
    EXPECT_TRUE(log.has("# [VMUSB] vmUsbDeviceRequest - Received Raw Code: ababab"));
    // With no handler the fake request fails. The result is then 0 bytes, and the error line
    // appears because debugging is still on.
    device->onControl = nullptr; // stalls
    EXPECT_EQ(usb.UsbDeviceRequest(record.deviceInterface, 0xC1, 0x02, 0, 0, small.get(), 3, 100), 0);
    EXPECT_TRUE(log.has("[VMUSB] error: vmUsbDeviceRequest - DeviceRequestTo fails"));
    usb.ReleaseRecord(record);
    // The same failing call as at the start of the test, which logged nothing while the switch was
    // off.
    EXPECT_EQ(usb.UsbInit(record, 0x0001, 0x0001), -1);
    EXPECT_TRUE(log.has("[IOVelUSB] ERR: UsbInit - get deviceInterface fails"));

    // The facade logs nothing, debugging asked or not.
    log.take();
    IOController io;
    io.setDebugValue(true);
    EXPECT_FALSE(io.getDeviceIDWithVid(0x0001, 0x0001).has_value());
    EXPECT_TRUE(log.events().empty());
}

} // namespace
