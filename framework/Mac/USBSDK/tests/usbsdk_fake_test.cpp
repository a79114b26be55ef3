// The USB SDK over the in-process fake back end: faults a simulated device
// cannot produce, reference keeping, logging and the handle rules.
#include "framework/Mac/USBSDK/SUSBDevice.h"
#include "framework/Mac/USBSDK/SUSBDeviceFinder.h"
#include "framework/Mac/USBSDK/SUSBHelper.h"
#include "platform/usb/FakeUsb.h"

#include "testbed/support/VFLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using namespace vf::usb;

namespace {

const TVFString<char> kAny;

// Device id bytes: the big-endian length prefix, then the text.
std::vector<unsigned char> IdBytes(uint16_t prefix, const std::string& text)
{
    std::vector<unsigned char> bytes(2 + text.size());
    bytes[0] = static_cast<unsigned char>(prefix >> 8);
    bytes[1] = static_cast<unsigned char>(prefix & 0xFF);
    std::copy(text.begin(), text.end(), bytes.begin() + 2);
    return bytes;
}

// Answers a control request with `answer`, cut at wLength.
IOReturn Reply(DevRequestTO& r, const std::vector<unsigned char>& answer)
{
    const size_t n = std::min<size_t>(answer.size(), r.wLength);
    std::memcpy(r.pData, answer.data(), n);
    r.wLenDone = static_cast<uint32_t>(n);
    return kIOReturnSuccess;
}

// A device id answer: prefix = text + 2.
IOReturn AnswerId(DevRequestTO& r, const std::string& text)
{
    return Reply(r, IdBytes(static_cast<uint16_t>(text.size() + 2), text));
}

class FakeTest : public ::testing::Test {
protected:
    void SetUp() override { m_baseline = LiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(LiveObjectCount(), m_baseline) << "USB objects still referenced"; }

    std::shared_ptr<FakeDevice> addPrinter()
    {
        std::shared_ptr<FakeDevice> d = fake.backend.addPrinter();
        d->onControl = [](DevRequestTO& r) { return AnswerId(r, "MFG:Velmora;MDL:Fake;"); };
        return d;
    }

    std::vector<SUSBDeviceInfo> findAll()
    {
        std::vector<SUSBDeviceInfo> devices;
        EXPECT_EQ(SUSBDeviceFinder::FindAllDevices(devices), SUSBRes::Ok);
        return devices;
    }

    // The registry entry of the first fake device, straight from the back end.
    USBSDK::Inner::SServiceHandle firstService()
    {
        Iterator* raw = nullptr;
        EXPECT_EQ(fake.backend.GetMatchingDevices(raw), kIOReturnSuccess);
        USBSDK::Inner::SIteratorHandle services(raw);
        return USBSDK::Inner::SServiceHandle(raw != nullptr ? raw->next() : nullptr);
    }

    ScopedFakeBackend fake;
    long m_baseline = 0;
};

} // namespace

TEST_F(FakeTest, AccessRefusedGivesAnEmptyIdAndAccessDeniedOnTheControl)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    d->openError = kIOReturnNotPrivileged;
    VFTest::LogCapture log("VF_USB_SDK");

    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].valid());
    EXPECT_TRUE(devices[0].deviceId().empty());
    EXPECT_STREQ(devices[0].deviceDescriptor().serialNumber.c_str(), "FAKE0001");
    EXPECT_EQ(log.levelOf("[ERROR] SUSBDeviceInfoFunctor::operator() cannot open device: 0xE00002C1, 'privilege "
                          "violation'"),
              log4cplus::TRACE_LOG_LEVEL);

    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBDeviceControl control(device);
    EXPECT_EQ(control.open(), SUSBRes::AccessDenied);
    EXPECT_FALSE(control.isOpened());
    EXPECT_EQ(log.levelOf("SUSBDeviceImpl::openControl error opening device control: 0xE00002C1, 'privilege "
                          "violation'"),
              log4cplus::ERROR_LOG_LEVEL);
    EXPECT_TRUE(device.close());
}

TEST_F(FakeTest, OpeningTheControlNeedsReadableConfigurations)
{
    const struct {
        const char* name;
        IOReturn countError;
        uint8_t count;
        SUSBRes::E expected;
        const char* message;
    } cases[] = {
        {"count unreadable", kIOReturnNoDevice, 1, SUSBRes::NotFound,
         "SUSBDeviceImpl::openControl: error getting number of configurations: 0xE00002C0, 'no such device'"},
        {"no configuration", kIOReturnSuccess, 0, SUSBRes::Error,
         "SUSBDeviceImpl::openControl: num_configurations == 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.backend.devices.clear();
        std::shared_ptr<FakeDevice> d = addPrinter();
        d->numConfigurationsError = c.countError;
        d->numConfigurations = c.count;
        std::vector<SUSBDeviceInfo> devices = findAll();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].deviceDescriptor().numConfigurations, 0);
        SUSBDevice device(devices[0]);
        ASSERT_EQ(device.open(), SUSBRes::Ok);
        SUSBDeviceControl control(device);
        VFTest::LogCapture log("VF_USB_SDK");
        EXPECT_EQ(control.open(), c.expected);
        EXPECT_EQ(log.levelOf(c.message), log4cplus::ERROR_LOG_LEVEL);
        EXPECT_EQ(d->openDeviceCount, 0);
    }
}

TEST_F(FakeTest, DeviceIdRequestCarriesConfigurationIndexAndInterface)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    d->configurationValue = 0;
    d->interfaces[0].number = 3;
    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(d->requests.size(), 1u);
    EXPECT_EQ(d->requests[0].bmRequestType, 0xA1);
    EXPECT_EQ(d->requests[0].wValue, 0xFFFF); // configuration 0 as index
    EXPECT_EQ(d->requests[0].wIndex, 0x0300);
    EXPECT_EQ(d->requests[0].completionTimeout, 1000u);
    EXPECT_STREQ(devices[0].deviceId().c_str(), "MFG:Velmora;MDL:Fake;");
    EXPECT_EQ(d->deviceOpens, 1);
    EXPECT_EQ(d->deviceCloses, 1);
}

TEST_F(FakeTest, FailuresDuringEnumerationSkipOrDeliverTheDevice)
{
    VFTest::LogCapture log("VF_USB_SDK");
    std::shared_ptr<FakeDevice> noPlugin = addPrinter();
    noPlugin->createError = kIOReturnUnsupported;
    std::shared_ptr<FakeDevice> noIterator = addPrinter();
    noIterator->iteratorError = kIOReturnIOError;
    std::shared_ptr<FakeDevice> partial = addPrinter();
    partial->vendorError = kIOReturnIOError;
    partial->pathError = kIOReturnIOError;
    partial->strings.erase("USB Serial Number");
    partial->strings["USB Product Name"] = std::string(1100, 'p');
    partial->strings["USB Vendor Name"] = "Caf\xC3\xA9 \\ \xE2\x82\xAC";
    partial->interfaces[0].numberError = kIOReturnNoDevice;
    std::shared_ptr<FakeDevice> longPath = addPrinter();
    longPath->path = "/sys/devices/" + std::string(505, 'd'); // 518 characters
    std::shared_ptr<FakeDevice> noConfiguration = addPrinter();
    noConfiguration->interfaces[0].configurationError = kIOReturnNotOpen;
    std::shared_ptr<FakeDevice> noAlternate = addPrinter();
    noAlternate->interfaces[0].alternateError = kIOReturnNotPrivileged;

    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_TRUE(devices[2].deviceId().empty());
    EXPECT_TRUE(devices[3].deviceId().empty());
    EXPECT_TRUE(noConfiguration->requests.empty());
    EXPECT_TRUE(noAlternate->requests.empty());
    const SUSBDeviceInfo& p = devices[0];
    EXPECT_EQ(p.deviceDescriptor().vendorId, 0);
    EXPECT_EQ(p.deviceDescriptor().productId, 0x1101);
    EXPECT_TRUE(p.deviceDescriptor().serialNumber.empty());
    EXPECT_TRUE(p.deviceDescriptor().productName.empty());
    EXPECT_STREQ(p.deviceDescriptor().vendorName.c_str(), "Caf\\351 \\\\ \\u20ac");
    EXPECT_TRUE(p.nativeDevicePath().empty());
    EXPECT_TRUE(p.deviceId().empty());
    EXPECT_TRUE(devices[1].nativeDevicePath().empty());
    EXPECT_STREQ(devices[1].deviceId().c_str(), "MFG:Velmora;MDL:Fake;");

    const char* messages[] = {
        "[ERROR] SUSBHelper::QueryInterface error getting plugin interface: 0xE00002C7, 'unsupported function'",
        "[ERROR] SUSBHelper::GetPrinterInterfaceIterator error getting printer interface iterator: 0xE00002CA, "
        "'General I/O error'",
        "[ERROR] SUSBHelper::GetIORegistryProperty property 'USB Serial Number' not found",
        "[ERROR] SUSBHelper::GetStringProperty cannot get string property 'USB Product Name'",
        "[ERROR] SUSBDeviceInfoFunctor::operator() cannot get device registry path: 0xE00002CA, 'General I/O error'",
        "[ERROR] SUSBHelper::GetDeviceId cannot get interface number: 0xE00002C0, 'no such device'",
        "[ERROR] SUSBHelper::GetDeviceId cannot get configuration: 0xE00002CD, 'device not open'",
        "[ERROR] SUSBHelper::GetDeviceId cannot get interface alternate setting: 0xE00002C1, 'privilege violation'",
        "[ERROR] SUSBDeviceInfoFunctor::operator() cannot get device registry path: 0xE00002BD, 'can't allocate "
        "memory'",
    };
    for (const char* m : messages) {
        EXPECT_EQ(log.levelOf(m), log4cplus::TRACE_LOG_LEVEL) << m;
    }
    // No device stays open.
    for (const auto& d : fake.backend.devices) {
        EXPECT_EQ(d->openDeviceCount, 0);
    }
}

TEST_F(FakeTest, FailedRegistrySearchIsTheResult)
{
    fake.backend.matchingError = kIOReturnNotPrivileged;
    VFTest::LogCapture log("VF_USB_SDK");
    std::vector<SUSBDeviceInfo> devices(1);
    EXPECT_EQ(SUSBDeviceFinder::FindAllDevices(devices), SUSBRes::AccessDenied);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, kAny, kAny, kAny, kAny, devices), SUSBRes::AccessDenied);
    EXPECT_TRUE(log.has("[ERROR] SUSBHelper::FindAllUSBDevices error getting services: 0xE00002C1, 'privilege "
                        "violation'"));
}

TEST_F(FakeTest, RecordsKeepOneReferenceEachAndResetIsSharedByCopies)
{
    addPrinter();
    addPrinter();
    const long before = LiveObjectCount();
    {
        std::vector<SUSBDeviceInfo> devices = findAll();
        ASSERT_EQ(devices.size(), 2u);
        // One registry entry per delivered record and nothing else.
        EXPECT_EQ(LiveObjectCount(), before + 2);
        {
            SUSBDevice device(devices[0]);
            ASSERT_EQ(device.open(), SUSBRes::Ok);
            EXPECT_EQ(LiveObjectCount(), before + 3);
        }
        EXPECT_EQ(LiveObjectCount(), before + 2);

        SUSBDeviceInfo copy = devices[1];
        const std::string path = devices[1].nativeDevicePath().c_str();
        copy.reset();
        EXPECT_FALSE(devices[1].valid());
        EXPECT_FALSE(devices[1].operable());
        const SUSBDeviceDescriptor& cleared = devices[1].deviceDescriptor();
        EXPECT_EQ(cleared.vendorId, 0);
        EXPECT_EQ(cleared.productId, 0);
        EXPECT_EQ(cleared.numConfigurations, 0);
        EXPECT_TRUE(cleared.serialNumber.empty());
        EXPECT_TRUE(cleared.productName.empty());
        EXPECT_TRUE(cleared.vendorName.empty());
        EXPECT_TRUE(devices[1].deviceId().empty());
        EXPECT_EQ(std::string(devices[1].nativeDevicePath().c_str()), path);
        EXPECT_EQ(LiveObjectCount(), before + 1);
        SUSBDevice resetDevice(devices[1]);
        EXPECT_EQ(resetDevice.open(), SUSBRes::InvalidArgument);
    }
    EXPECT_EQ(LiveObjectCount(), before);

    SUSBDeviceInfo fresh;
    EXPECT_FALSE(fresh.valid());
    EXPECT_FALSE(fresh.operable());
    EXPECT_EQ(fresh.deviceDescriptor().productId, 0);
    EXPECT_TRUE(fresh.deviceId().empty());
    EXPECT_TRUE(fresh.nativeDevicePath().empty());
    EXPECT_TRUE(fresh.miscInfoMap().empty());
    SUSBDeviceInfo empty{SSharedPtr<USBSDK::Inner::SUSBDeviceInfoImpl>()};
    EXPECT_FALSE(empty.valid());
    EXPECT_TRUE(empty.deviceId().empty());
    empty.reset();
    SUSBDevice noRecord(empty);
    EXPECT_EQ(noRecord.open(), SUSBRes::InvalidArgument);
}

TEST_F(FakeTest, HandleStateRules)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 1u);
    SUSBDevice device(devices[0]);
    SUSBDeviceControl control(device);
    SUSBInterface itf(device);
    unsigned char buffer[8] = {};
    unsigned short transferred = 5;
    unsigned int count = 5;

    // Nothing works before the device is open.
    EXPECT_FALSE(device.close());
    EXPECT_EQ(control.open(), SUSBRes::InvalidArgument);
    EXPECT_EQ(itf.open(), SUSBRes::InvalidArgument);
    EXPECT_EQ(control.controlTransfer(0xC1, 2, 0, 0, buffer, 8, 100, transferred), SUSBRes::InvalidArgument);
    EXPECT_EQ(transferred, 0);
    EXPECT_EQ(itf.bulkWrite(buffer, 8, 100, count), SUSBRes::InvalidArgument);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(control.setActiveConfiguration(1), SUSBRes::InvalidArgument);
    EXPECT_EQ(control.reset(), SUSBRes::InvalidArgument);

    ASSERT_EQ(device.open(), SUSBRes::Ok);
    EXPECT_EQ(device.open(), SUSBRes::InvalidArgument);
    EXPECT_TRUE(device.isOpened());
    ASSERT_EQ(control.open(), SUSBRes::Ok);
    EXPECT_EQ(control.open(), SUSBRes::InvalidArgument);
    EXPECT_FALSE(device.close());
    EXPECT_TRUE(device.isOpened());

    // Never supported, whatever the state.
    EXPECT_EQ(itf.open(0), SUSBRes::NotSupported);
    count = 7;
    EXPECT_EQ(itf.bulkTransfer(0x82, buffer, 8, 100, count), SUSBRes::NotSupported);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(itf.setAltSetting(0), SUSBRes::NotSupported);
    SUSBConfigurationDescriptor descriptor;
    EXPECT_EQ(device.getConfigurationDescriptor(0, descriptor), 0);

    EXPECT_EQ(control.setActiveConfiguration(1), SUSBRes::Ok);
    VFTest::LogCapture log("VF_USB_SDK");
    d->setConfigurationError = kIOReturnExclusiveAccess;
    EXPECT_EQ(control.setActiveConfiguration(1), SUSBRes::Busy);
    EXPECT_EQ(log.levelOf("[ERROR] SUSBDeviceControlImpl::setActiveConfiguration error: 0xE00002C5, 'exclusive "
                          "access'"),
              log4cplus::TRACE_LOG_LEVEL);
    d->resetError = kIOReturnNoDevice;
    EXPECT_EQ(control.reset(), SUSBRes::NotFound);
    EXPECT_TRUE(log.has("[ERROR] SUSBDeviceControlImpl::reset error: 0xE00002C0, 'no such device'"));

    d->closeError = kIOReturnIOError;
    control.close();
    EXPECT_FALSE(control.isOpened());
    EXPECT_TRUE(log.has("[ERROR] SUSBDeviceImpl::closeControl error closing device control: 0xE00002CA, 'General I/O "
                        "error'"));

    // An open interface alone also keeps the device from closing.
    ASSERT_EQ(itf.open(), SUSBRes::Ok);
    EXPECT_FALSE(device.close());
    EXPECT_TRUE(device.isOpened());
    itf.close();
    EXPECT_FALSE(itf.isOpened());
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());
}

TEST_F(FakeTest, TransfersUseOneMillisecondForZeroAndReportTheBytesMoved)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 1u);
    d->requests.clear();
    d->onControl = [](DevRequestTO& r) {
        r.wLenDone = 3;
        return kIOUSBPipeStalled;
    };
    d->onWrite = [](uint8_t, const void*, uint32_t size, uint32_t& written) {
        written = size - 6;
        return kIOReturnSuccess;
    };
    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);
    SUSBDeviceControl control(device);
    SUSBInterface itf(device);
    ASSERT_EQ(control.open(), SUSBRes::Ok);
    ASSERT_EQ(itf.open(), SUSBRes::Ok);

    unsigned char buffer[16] = {};
    unsigned short transferred = 0;
    EXPECT_EQ(control.controlTransfer(0x41, 0x10, 1, 2, buffer, 4, 0, transferred), SUSBRes::PipeStall);
    EXPECT_EQ(transferred, 3); // bytes moved before the failure
    ASSERT_EQ(d->requests.size(), 1u);
    EXPECT_EQ(d->requests[0].completionTimeout, 1u);
    EXPECT_EQ(d->requests[0].noDataTimeout, 1u);

    unsigned int count = 0;
    EXPECT_EQ(itf.bulkWrite(buffer, 16, 0, count), SUSBRes::Ok);
    EXPECT_EQ(count, 10u);
    d->onWrite = [](uint8_t, const void*, uint32_t size, uint32_t& written) {
        written = size;
        return kIOUSBTransactionTimeout;
    };
    EXPECT_EQ(itf.bulkWrite(buffer, 16, 0, count), SUSBRes::Timeout);
    EXPECT_EQ(count, 0u);
    d->onRead = [](uint8_t, void*, uint32_t& size) {
        size = 4;
        return kIOReturnOverrun;
    };
    EXPECT_EQ(itf.bulkRead(buffer, 16, 0, count), SUSBRes::Overrun);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(d->writeTimeouts, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(d->readTimeouts, (std::vector<uint32_t>{1}));

    // Length 0 moves nothing and answers Ok.
    EXPECT_EQ(itf.bulkWrite(buffer, 0, 100, count), SUSBRes::Ok);
    EXPECT_EQ(itf.bulkRead(buffer, 0, 100, count), SUSBRes::Ok);
    EXPECT_EQ(d->writeTimeouts.size(), 2u);
    EXPECT_EQ(d->readTimeouts.size(), 1u);
}

TEST_F(FakeTest, PipesAreTheFirstBulkInAndOutByIndex)
{
    const struct {
        const char* name;
        std::vector<FakeEndpoint> endpoints;
        IOReturn numEndpointsError;
        SUSBRes::E expected;
        uint8_t readPipe;
        uint8_t writePipe;
        std::vector<std::string> messages; // the first messages logged, in order
    } cases[] = {
        {"plain",
         {{0x01, kUSBBulk}, {0x82, kUSBBulk}},
         kIOReturnSuccess,
         SUSBRes::Ok,
         2,
         1,
         {"SUSBHelper::GetDefaultBulkEndpoints: out endpoint found (index = 1)",
          "SUSBHelper::GetDefaultBulkEndpoints: in endpoint found (index = 2)"}},
        {"two bulk IN pipes",
         {{0x83, kUSBBulk}, {0x01, kUSBBulk}, {0x82, kUSBBulk}},
         kIOReturnSuccess,
         SUSBRes::Ok,
         1,
         2,
         {"SUSBHelper::GetDefaultBulkEndpoints: in endpoint found (index = 1)",
          "SUSBHelper::GetDefaultBulkEndpoints: out endpoint found (index = 2)"}},
        {"interrupt IN first",
         {{0x81, kUSBInterrupt}, {0x02, kUSBBulk}, {0x83, kUSBBulk}},
         kIOReturnSuccess,
         SUSBRes::Ok,
         3,
         2,
         {}},
        {"unreadable pipe passed over",
         {{0x81, kUSBBulk, 512, 0, kIOReturnIOError}, {0x02, kUSBBulk}, {0x83, kUSBBulk}},
         kIOReturnSuccess,
         SUSBRes::Ok,
         3,
         2,
         {"[ERROR] SUSBHelper::GetDefaultBulkEndpoints error getting pipe properties: 0xE00002CA, 'General I/O "
          "error'"}},
        {"no bulk IN", {{0x01, kUSBBulk}}, kIOReturnSuccess, SUSBRes::NotFound, 0, 0, {}},
        {"endpoints unreadable",
         {{0x01, kUSBBulk}, {0x82, kUSBBulk}},
         kIOReturnNotPrivileged,
         SUSBRes::AccessDenied,
         0,
         0,
         {"[ERROR] SUSBHelper::GetDefaultBulkEndpoints error getting number of endpoints: 0xE00002C1, 'privilege "
          "violation'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.backend.devices.clear();
        std::shared_ptr<FakeDevice> d = addPrinter();
        d->interfaces[0].endpoints = c.endpoints;
        d->interfaces[0].numEndpointsError = c.numEndpointsError;
        uint8_t readPipe = 0;
        uint8_t writePipe = 0;
        d->onRead = [&readPipe](uint8_t pipe, void*, uint32_t& size) {
            readPipe = pipe;
            size = 1;
            return kIOReturnSuccess;
        };
        d->onWrite = [&writePipe](uint8_t pipe, const void*, uint32_t size, uint32_t& written) {
            writePipe = pipe;
            written = size;
            return kIOReturnSuccess;
        };
        std::vector<SUSBDeviceInfo> devices = findAll();
        ASSERT_EQ(devices.size(), 1u);
        SUSBDevice device(devices[0]);
        ASSERT_EQ(device.open(), SUSBRes::Ok);
        SUSBInterface itf(device);
        VFTest::LogCapture log("VF_USB_SDK");
        EXPECT_EQ(itf.open(), c.expected);
        std::vector<std::string> logged;
        for (const VFTest::LogEvent& e : log.events()) {
            EXPECT_EQ(e.level, log4cplus::TRACE_LOG_LEVEL) << e.message;
            logged.push_back(e.message);
        }
        if (!c.messages.empty()) {
            EXPECT_EQ(
                std::vector<std::string>(logged.begin(), logged.begin() + std::min(logged.size(), c.messages.size())),
                c.messages);
        }
        if (c.expected == SUSBRes::Ok) {
            unsigned char b[4] = {};
            unsigned int count = 0;
            EXPECT_EQ(itf.bulkWrite(b, 4, 100, count), SUSBRes::Ok);
            EXPECT_EQ(itf.bulkRead(b, 4, 100, count), SUSBRes::Ok);
            EXPECT_EQ(readPipe, c.readPipe);
            EXPECT_EQ(writePipe, c.writePipe);
        } else {
            EXPECT_EQ(d->openInterfaceCount, 0); // closed again
            EXPECT_EQ(d->interfaceOpens, 1);
        }
    }
}

TEST_F(FakeTest, InterfaceOpenFailuresAndAMissingPrinterInterface)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    std::vector<SUSBDeviceInfo> devices = findAll();
    ASSERT_EQ(devices.size(), 1u);
    SUSBDevice device(devices[0]);
    ASSERT_EQ(device.open(), SUSBRes::Ok);

    d->interfaces[0].openError = kIOReturnExclusiveAccess;
    VFTest::LogCapture log("VF_USB_SDK");
    SUSBInterface busy(device);
    EXPECT_EQ(busy.open(), SUSBRes::Busy);
    EXPECT_EQ(log.levelOf("[ERROR] SUSBInterfaceImpl::open interface open error: 0xE00002C5, 'exclusive access'"),
              log4cplus::TRACE_LOG_LEVEL);

    d->interfaces[0].interfaceClass = 8; // the printer interface went away
    SUSBInterface none(device);
    EXPECT_EQ(none.open(), SUSBRes::NotFound);
    EXPECT_TRUE(device.close());
}

TEST_F(FakeTest, NumericPropertiesMustFitTheirType)
{
    std::shared_ptr<FakeDevice> d = addPrinter();
    d->vendorId = 0x9000; // above the signed 16-bit range
    d->productId = 0x1101;
    USBSDK::Inner::SServiceHandle service = firstService();
    ASSERT_TRUE(service.valid());
    using USBSDK::Inner::SUSBHelper;

    VFTest::LogCapture log("VF_USB_SDK");
    int i = 0;
    short s = 7;
    EXPECT_EQ(SUSBHelper::GetSInt32Property(service.get(), "idVendor", i), SUSBRes::Ok);
    EXPECT_EQ(i, 0x9000);
    EXPECT_EQ(SUSBHelper::GetSInt16Property(service.get(), "idProduct", s), SUSBRes::Ok);
    EXPECT_EQ(s, 0x1101);
    EXPECT_EQ(SUSBHelper::GetSInt16Property(service.get(), "idVendor", s), SUSBRes::Error);
    EXPECT_EQ(s, 0x1101);
    EXPECT_TRUE(log.has("[ERROR] SUSBHelper::GetNumericProperty cannot get numeric property 'idVendor'"));
    EXPECT_EQ(SUSBHelper::GetSInt32Property(service.get(), "bcdUSB", i), SUSBRes::Error);
    EXPECT_TRUE(log.has("[ERROR] SUSBHelper::GetIORegistryProperty property 'bcdUSB' not found"));
}

TEST_F(FakeTest, RefusedDeviceIdAnswersAndUnconvertibleStringsLeaveTheValueUnchanged)
{
    // Each case: first and (for a prefix over 254) second answer as
    // {prefix, bytes sent}; the id text itself is "MFG:X;" repeated.
    const struct {
        const char* name;
        uint16_t prefix1;
        uint16_t prefix2;
        size_t sent; // bytes sent per answer, prefix included (capped by wLength)
        SUSBRes::E expected;
        const char* id; // resulting id; "old" when unchanged
    } cases[] = {
        {"prefix 0", 0, 0, 8, SUSBRes::Error, "old"},
        {"prefix 1", 1, 0, 8, SUSBRes::Error, "old"},
        {"only one byte answered", 8, 0, 1, SUSBRes::Error, "old"},
        {"prefix 2 empties", 2, 0, 8, SUSBRes::Ok, ""},
        {"second prefix 0", 300, 0, 302, SUSBRes::Error, "old"},
        {"second prefix 1", 300, 1, 302, SUSBRes::Error, "old"},
        {"second prefix larger", 300, 301, 302, SUSBRes::Error, "old"},
        {"second prefix 2 empties", 300, 2, 302, SUSBRes::Ok, ""},
        {"second answer cut at the bytes sent", 300, 300, 12, SUSBRes::Ok, "MFG:X;MFG:"},
        {"65534 asks for nothing", 65534, 65534, 65536, SUSBRes::Error, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.backend.devices.clear();
        std::shared_ptr<FakeDevice> d = addPrinter();
        d->onControl = [&c](DevRequestTO& r) {
            std::string text;
            for (size_t i = 2; i < c.sent; ++i) {
                text.push_back("MFG:X;"[(i - 2) % 6]);
            }
            std::vector<unsigned char> answer = IdBytes(r.wLength != 256 ? c.prefix2 : c.prefix1, text);
            answer.resize(c.sent);
            return Reply(r, answer);
        };
        USBSDK::Inner::SServiceHandle service = firstService();
        USBSDK::Inner::SComPtr<DeviceInterface> device;
        ASSERT_EQ(USBSDK::Inner::SUSBHelper::GetIOUSBDevice(service.get(), device), SUSBRes::Ok);
        USBSDK::Inner::SIteratorHandle interfaces;
        ASSERT_EQ(USBSDK::Inner::SUSBHelper::GetPrinterInterfaceIterator(device, interfaces), SUSBRes::Ok);
        USBSDK::Inner::SServiceHandle entry(interfaces.get()->next());
        USBSDK::Inner::SComPtr<InterfaceInterface> itf;
        ASSERT_EQ(USBSDK::Inner::SUSBHelper::GetIOUSBInterface(entry.get(), itf), SUSBRes::Ok);
        ASSERT_EQ(device->USBDeviceOpen(), kIOReturnSuccess);

        VFTest::LogCapture log("VF_USB_SDK");
        TVFString<char> id("old");
        EXPECT_EQ(USBSDK::Inner::SUSBHelper::GetDeviceId(device.get(), itf.get(), id), c.expected);
        EXPECT_STREQ(id.c_str(), c.id);
        if (c.expected == SUSBRes::Error) {
            EXPECT_EQ(log.levelOf("[ERROR] SUSBHelper::GetDeviceId bad response to device id request"),
                      log4cplus::TRACE_LOG_LEVEL);
        }
        device->USBDeviceClose();
    }

    // A registry string whose escaped form passes 1023 bytes is refused.
    fake.backend.devices.clear();
    std::shared_ptr<FakeDevice> d = addPrinter();
    d->strings["USB Product Name"] = std::string(255, 'a') + std::string(200, '\\'); // 655 escaped bytes
    d->strings["USB Vendor Name"] = std::string(100, 'a') + std::string(300, '\\');  // 700 escaped bytes
    d->strings["USB Serial Number"] = "";
    USBSDK::Inner::SServiceHandle service = firstService();
    ASSERT_TRUE(service.valid());
    d->strings["USB Product Name"] += std::string(200, '\\'); // 1055 escaped bytes
    TVFString<char> value("old");
    EXPECT_EQ(USBSDK::Inner::SUSBHelper::GetStringProperty(service.get(), "USB Product Name", value), SUSBRes::Error);
    EXPECT_STREQ(value.c_str(), "old");
    EXPECT_EQ(USBSDK::Inner::SUSBHelper::GetStringProperty(service.get(), "USB Vendor Name", value), SUSBRes::Ok);
    EXPECT_EQ(std::string(value.c_str()), std::string(100, 'a') + std::string(600, '\\'));
    EXPECT_EQ(USBSDK::Inner::SUSBHelper::GetStringProperty(service.get(), "USB Serial Number", value), SUSBRes::Ok);
    EXPECT_TRUE(value.empty());
}
