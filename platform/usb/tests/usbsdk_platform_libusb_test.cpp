// The libusb back end against the simulated printer (runs under umockdev-wrapper).
#include "platform/usb/UsbPlatform.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vf::usb;
using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbTestbed;

namespace {

// Owns one reference to a platform object and releases it on scope exit, so an ASSERT that returns
// early still gives the object back. Copying is deleted because two holders of one pointer would
// release it twice.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* object) : p(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (p != nullptr) {
            p->release();
        }
    }
    T* operator->() const { return p; }
};

// A failed lookup becomes "<error>", which then shows up as a mismatch in the path comparison
// instead of ending the test.
std::string PathOf(RegistryEntry* e)
{
    char buf[512];
    return e->getPath(buf, sizeof buf) == kIOReturnSuccess ? std::string(buf) : std::string("<error>");
}

class LibusbBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UsbTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // TearDown compares against this count. The Refs local to a test body are destroyed before
        // TearDown runs, so a difference there means a reference nobody released.
        m_baseline = LiveObjectCount();
    }
    void TearDown() override { EXPECT_EQ(LiveObjectCount(), m_baseline) << "platform objects leaked"; }

    UsbTestbed testbed;
    long m_baseline = 0;
};

} // namespace

TEST_F(LibusbBackendTest, ListsDevicesByBusThenPortPathWithSysfsStrings)
{
    const struct {
        uint8_t bus;
        uint8_t address;
        // Added out of order on purpose. On bus 1, sorting by address would give ports 1, 3, 1.2,
        // while the expected port-path order is 1, 1.2, 3; bus 2 is added first but must be listed
        // last.
        const char* ports;
    } layout[] = {{2, 3, "1"}, {1, 4, "3"}, {1, 5, "1.2"}, {1, 2, "1"}};
    for (const auto& l : layout) {
        UsbPrinterModel model = UsbPrinterModel::Printer();
        model.busNumber = l.bus;
        model.deviceAddress = l.address;
        model.portPath = l.ports;
        // The bus 2 serial ends in a newline of its own, which must survive; trimming all trailing
        // newlines would lose it.
        model.serial = std::string("SN-") + l.ports + (l.bus == 2 ? "\n" : "");
        if (l.address == 4) {
            model.serial.reset();
        }
        ASSERT_NE(testbed.add(model), nullptr);
    }

    Iterator* raw = nullptr;
    ASSERT_EQ(CurrentBackend().GetMatchingDevices(raw), kIOReturnSuccess);
    Ref<Iterator> it(raw);
    std::vector<std::string> paths;
    std::vector<std::string> serials;
    while (RegistryEntry* e = it->next()) {
        // Each entry from next() carries a reference that the caller must release, so it is
        // adopted at once and given back at the end of the pass.
        Ref<RegistryEntry> entry(e);
        paths.push_back(PathOf(e));
        // The result of the serial lookup is not checked: for the device without a serial, this
        // placeholder must still be in place after the call.
        std::string serial = "<none>";
        e->copyStringProperty("USB Serial Number", serial);
        serials.push_back(serial);
        std::string product;
        EXPECT_TRUE(e->copyStringProperty("USB Product Name", product));
        EXPECT_EQ(product, vf::testbed::IdentityProduct());
        int64_t vendor = 0;
        EXPECT_TRUE(e->copyNumberProperty("idVendor", vendor));
        EXPECT_EQ(vendor, vf::testbed::IdentityVendorId());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/sys/devices/1-1", "/sys/devices/1-1.2", "/sys/devices/1-3",
                                               "/sys/devices/2-1"}));
    // Exactly one trailing newline is removed from the attribute.
    EXPECT_EQ(serials, (std::vector<std::string>{"SN-1", "SN-1.2", "<none>", "SN-1\n"}));
}

// The simulated printer's detach, claim and release counters show what reached the device, while
// the return codes show what the caller sees. One interface is opened, used alongside the device,
// and then used again after the device has been closed.
TEST_F(LibusbBackendTest, SharesOneHandleBetweenDeviceAndInterfaceAndDetachesTheKernelDriver)
{
    SimulatedUsbPrinter* printer = testbed.add(UsbPrinterModel::TwoPrinterInterfaces());
    ASSERT_NE(printer, nullptr);

    Iterator* rawDevices = nullptr;
    ASSERT_EQ(CurrentBackend().GetMatchingDevices(rawDevices), kIOReturnSuccess);
    Ref<Iterator> devices(rawDevices);
    Ref<RegistryEntry> service(devices->next());
    ASSERT_NE(service.p, nullptr);
    DeviceInterface* rawDevice = nullptr;
    ASSERT_EQ(service->createDeviceInterface(rawDevice), kIOReturnSuccess);
    Ref<DeviceInterface> device(rawDevice);

    FindInterfaceRequest request;
    // Class 7 is the USB printer class; the iterator is expected to yield interfaces 1 and 2, in
    // that order.
    request.bInterfaceClass = 7;
    Iterator* rawInterfaces = nullptr;
    ASSERT_EQ(device->CreateInterfaceIterator(request, rawInterfaces), kIOReturnSuccess);
    Ref<Iterator> interfaces(rawInterfaces);
    std::vector<int> numbers;
    Ref<InterfaceInterface> first;
    while (RegistryEntry* e = interfaces->next()) {
        Ref<RegistryEntry> entry(e);
        InterfaceInterface* itf = nullptr;
        ASSERT_EQ(e->createInterfaceInterface(itf), kIOReturnSuccess);
        uint8_t n = 0;
        itf->GetInterfaceNumber(n);
        numbers.push_back(n);
        // The first interface is kept beyond the loop, with `first` taking over its reference; the
        // others are released here, since nothing else owns them.
        if (first.p == nullptr) {
            first.p = itf;
        } else {
            itf->release();
        }
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));

    ASSERT_EQ(device->USBDeviceOpen(), kIOReturnSuccess);
    // A second open through the same device object is refused, not counted as a nested open.
    EXPECT_EQ(device->USBDeviceOpen(), kIOReturnExclusiveAccess);
    ASSERT_EQ(first->USBInterfaceOpen(), kIOReturnSuccess);
    // Two printer interfaces exist but only one has been opened, so exactly one detach and one
    // claim are expected.
    EXPECT_EQ(printer->detachCount(), 1);
    EXPECT_EQ(printer->claimCount(), 1);

    // Control and bulk traffic while both are open.
    unsigned char id[256] = {};
    DevRequestTO req;
    // 0xA1 is a device-to-host class request addressed to an interface. The index 0x0100 has 1 in
    // its high byte, matching the first interface found, and must reach the printer unchanged.
    req.bmRequestType = 0xA1;
    req.wIndex = 0x0100;
    req.wLength = sizeof id;
    req.pData = id;
    req.completionTimeout = req.noDataTimeout = 1000;
    ASSERT_EQ(device->DeviceRequestTO(req), kIOReturnSuccess);
    EXPECT_GT(req.wLenDone, 2u);
    EXPECT_EQ(printer->setupLog().back().index, 0x0100);

    uint8_t direction = 0, number = 0, type = 0, interval = 0;
    uint16_t maxPacket = 0;
    // A pipe is addressed by its index, not its endpoint number: pipe 2 here is the bulk IN
    // endpoint 4.
    ASSERT_EQ(first->GetPipeProperties(2, direction, number, type, maxPacket, interval), kIOReturnSuccess);
    EXPECT_EQ(direction, kUSBIn);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(type, kUSBBulk);
    const unsigned char command[16] = {0x1B, 0x91, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0x01};
    uint32_t written = 0;
    ASSERT_EQ(first->WritePipeTO(1, command, sizeof command, written, 1000, 1000), kIOReturnSuccess);
    EXPECT_EQ(written, 16u);
    unsigned char answer[64];
    // The size works both ways: it passes in the buffer's capacity, 64, and comes back as the
    // number of bytes received, 16.
    uint32_t size = sizeof answer;
    ASSERT_EQ(first->ReadPipeTO(2, answer, size, 1000, 1000), kIOReturnSuccess);
    EXPECT_EQ(size, 16u);

    // Closing the device keeps the interface's use of the handle.
    EXPECT_EQ(device->USBDeviceClose(), kIOReturnSuccess);
    size = sizeof answer;
    ASSERT_EQ(first->WritePipeTO(1, command, sizeof command, written, 1000, 1000), kIOReturnSuccess);
    EXPECT_EQ(first->USBInterfaceClose(), kIOReturnSuccess);
    // The single release pairs with the single claim made when the interface was opened.
    EXPECT_EQ(printer->releaseCount(), 1);
}
