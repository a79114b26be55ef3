// What USB printers tell the SDK: registry strings (serial number, product and
// vendor name, device path), device-id answers to the class request, and
// bulk-in data, through the in-process fake back end and the USB SDK's finder,
// device and interface handles; and the registry-string escaping itself.
//
// Input: consumed field by field (FuzzedDataProvider): up to three fake
// printers, each with ids, strings, path, interface numbers and the answers to
// its first and second device-id request (bytes, or a failure code); then data
// for one bulk read; then a text and a buffer size for ToNonLossyAscii.
//
// Every string the SDK takes from the registry must come out as 7-bit text; a
// device id never holds more than its length prefix announces or the device
// sent; every platform object the SDK used must be released again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/Mac/USBSDK/SUSBDevice.h"
#include "framework/Mac/USBSDK/SUSBDeviceFinder.h"
#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/usb/FakeUsb.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using namespace vf::usb;

namespace {

FakeBackend* g_backend = nullptr;

const IOReturn kFailures[] = {kIOReturnSuccess,  kIOUSBPipeStalled, kIOUSBTransactionTimeout,
                              kIOReturnNoDevice, kIOReturnOverrun,  kIOReturnError};

// A device's answers to its control requests, in order; a request past the
// last answer stalls.
struct Answers {
    std::vector<std::string> bytes;
    std::vector<IOReturn> codes;
    size_t next = 0;
};

bool IsSevenBit(const TVFString<char>& text)
{
    for (const char* p = text.c_str(); *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

void AddPrinter(FuzzedDataProvider& in)
{
    std::shared_ptr<FakeDevice> d = g_backend->addPrinter();
    d->vendorId = in.ConsumeIntegral<uint16_t>();
    d->productId = in.ConsumeIntegral<uint16_t>();
    d->numConfigurations = in.ConsumeIntegral<uint8_t>();
    d->configurationValue = in.ConsumeIntegral<uint8_t>();
    for (const char* key : {"USB Serial Number", "USB Product Name", "USB Vendor Name"}) {
        if (in.ConsumeBool()) {
            d->strings[key] = in.ConsumeRandomLengthString(1200);
        } else {
            d->strings.erase(key);
        }
    }
    if (in.ConsumeBool()) d->path = in.ConsumeRandomLengthString(600);
    FakeInterface& itf = d->interfaces.front();
    itf.number = in.ConsumeIntegral<uint8_t>();
    itf.alternateSetting = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeBool()) {
        // A second interface; printer class or not.
        FakeInterface other = itf;
        other.interfaceClass = in.ConsumeBool() ? 7 : in.ConsumeIntegral<uint8_t>();
        other.number = in.ConsumeIntegral<uint8_t>();
        d->interfaces.insert(in.ConsumeBool() ? d->interfaces.begin() : d->interfaces.end(), other);
    }

    auto answers = std::make_shared<Answers>();
    for (int i = 0; i < 2; ++i) {
        answers->codes.push_back(in.ConsumeBool() ? kIOReturnSuccess : in.PickValueInArray(kFailures));
        answers->bytes.push_back(in.ConsumeRandomLengthString(70000));
    }
    d->onControl = [answers](DevRequestTO& r) {
        // The SDK's device-id request: class, interface, IN, request 0.
        VF_FUZZ_CHECK(r.bmRequestType == 0xA1 && r.bRequest == 0);
        VF_FUZZ_CHECK(r.pData != nullptr || r.wLength == 0);
        if (answers->next >= answers->bytes.size()) return kIOUSBPipeStalled;
        const size_t i = answers->next++;
        if (answers->codes[i] != kIOReturnSuccess) return answers->codes[i];
        // A device sends at most what was asked for.
        const size_t n = std::min<size_t>(answers->bytes[i].size(), r.wLength);
        std::memcpy(r.pData, answers->bytes[i].data(), n);
        r.wLenDone = static_cast<uint32_t>(n);
        return kIOReturnSuccess;
    };
}

void CheckInfo(const SUSBDeviceInfo& info)
{
    const SUSBDeviceDescriptor& d = info.deviceDescriptor();
    VF_FUZZ_CHECK(IsSevenBit(d.serialNumber) && IsSevenBit(d.productName) && IsSevenBit(d.vendorName));
    // A second request asks for at most 65535 + 2 bytes: the id is shorter.
    VF_FUZZ_CHECK(info.deviceId().length() <= 65533);
    (void)info.nativeDevicePath().length();
    (void)info.valid();
    (void)info.operable();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    g_backend = new FakeBackend;
    SetBackend(g_backend);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const long baseline = LiveObjectCount();
    g_backend->devices.clear();
    const int printers = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < printers; ++i) AddPrinter(in);
    const std::string bulk = in.ConsumeRandomLengthString(4096);

    {
        std::vector<SUSBDeviceInfo> devices;
        VF_FUZZ_CHECK(SUSBDeviceFinder::FindAllDevices(devices) == SUSBRes::Ok);
        for (const SUSBDeviceInfo& info : devices) CheckInfo(info);

        if (!devices.empty()) {
            // The filter finds a device again by what was found.
            const SUSBDeviceInfo& first = devices.front();
            const SUSBDeviceDescriptor& d = first.deviceDescriptor();
            std::vector<SUSBDeviceInfo> again;
            VF_FUZZ_CHECK(SUSBDeviceFinder::FindDevicesWithANDFilter(d.vendorId, d.productId, d.serialNumber,
                                                                     d.productName, d.vendorName,
                                                                     first.nativeDevicePath(), again) == SUSBRes::Ok);
            for (const SUSBDeviceInfo& info : again) CheckInfo(info);

            // A bulk read of what the printer sends.
            g_backend->devices.front()->onRead = [&bulk](uint8_t, void* buffer, uint32_t& n) {
                n = static_cast<uint32_t>(std::min<size_t>(n, bulk.size()));
                std::memcpy(buffer, bulk.data(), n);
                return kIOReturnSuccess;
            };
            SUSBDevice device(first);
            if (device.open() == SUSBRes::Ok) {
                SUSBInterface interface(device);
                if (interface.open() == SUSBRes::Ok) {
                    std::vector<unsigned char> buffer(1024);
                    unsigned read = 0;
                    if (interface.bulkRead(buffer.data(), static_cast<unsigned>(buffer.size()), 100, read) ==
                        SUSBRes::Ok) {
                        VF_FUZZ_CHECK(read <= buffer.size());
                    }
                    interface.close();
                }
                VF_FUZZ_CHECK(device.close());
            }
        }
    }
    g_backend->devices.clear();
    VF_FUZZ_CHECK(LiveObjectCount() == baseline);

    // The escaping on its own, into a buffer of any size.
    const size_t room = in.ConsumeIntegralInRange<size_t>(1, 2048);
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::vector<char> buffer(room);
    if (ToNonLossyAscii(text, buffer.data(), buffer.size())) {
        const size_t length = strnlen(buffer.data(), buffer.size());
        VF_FUZZ_CHECK(length < buffer.size());
        for (size_t i = 0; i < length; ++i) VF_FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) < 0x80);
    } else {
        VF_FUZZ_CHECK(buffer[0] == '\0');
    }
    return 0;
}
