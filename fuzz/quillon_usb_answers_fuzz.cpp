// The report tool's USB readers over answers a printer could send: the device
// list with IEEE 1284 ids, one device id, and the capability XML read in
// blocks, on the in-process fake USB back end.
//
// Input: one control byte (bit 0: a second device; bit 1: it has the first
// one's ids; bit 2: the second is not a printer), then the answers. Every
// control request, the device finder's included, takes one byte: 0xFF stalls,
// any other value n answers with the next n bytes of the input (at most the
// request's length); when the input runs out, requests stall.
//
// Nothing is written past a buffer, the capability XML never exceeds the
// capacity, device ids stay within their 510 bytes, and every platform object
// and open device is given back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/usb/FakeUsb.h"
#include "report_tool/usb/IOController.h"
#include "report_tool/usb/IOVelUSB.h"

using namespace vf::usb;

namespace {

constexpr uint32_t kCapacity = 1024;

struct Answers {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    IOReturn answer(DevRequestTO& request)
    {
        if (at >= size || data[at] == 0xFF) {
            ++at;
            return kIOUSBPipeStalled;
        }
        size_t n = data[at++];
        n = std::min<size_t>({n, request.wLength, size - at});
        if (n > 0) {
            VF_FUZZ_CHECK(request.pData != nullptr);
            std::memcpy(request.pData, data + at, n);
        }
        at += n;
        request.wLenDone = static_cast<uint32_t>(n);
        return kIOReturnSuccess;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t control = data[0];
    Answers answers{data + 1, size - 1};
    const long baseline = LiveObjectCount();
    {
        ScopedFakeBackend fake;
        auto add = [&](uint16_t productId, bool printer) {
            std::shared_ptr<FakeDevice> device = fake.backend.addPrinter();
            device->productId = productId;
            if (!printer) {
                device->interfaces[0].interfaceClass = 3;
            }
            device->onControl = [&answers](DevRequestTO& request) { return answers.answer(request); };
        };
        add(0x1101, true);
        if (control & 1) {
            add((control & 2) ? 0x1101 : 0x2202, (control & 4) == 0);
        }

        Quillon::IOController io;
        if (const auto printers = io.getUSBPrinterList()) {
            VF_FUZZ_CHECK(!printers->empty());
            for (const Quillon::USBDeviceEntry& entry : *printers) {
                VF_FUZZ_CHECK(entry.at("DeviceID").size() <= 510);
            }
        }
        if (const auto id = io.getDeviceIDWithVid(0x04b8, 0x1101)) {
            VF_FUZZ_CHECK(id->size() <= 510);
        }

        std::vector<uint8_t> buffer(kCapacity + 64, 0xA5);
        Quillon::IOVelUSB usb;
        usb.setDebugValue(true);
        const int total = usb.getXMLSpec(buffer.data(), kCapacity, 0x04b8, 0x1101);
        VF_FUZZ_CHECK(total == -1 || (total > 0 && static_cast<uint32_t>(total) <= kCapacity));
        for (size_t i = kCapacity; i < buffer.size(); ++i) {
            VF_FUZZ_CHECK(buffer[i] == 0xA5);
        }
        for (const auto& device : fake.backend.devices) {
            VF_FUZZ_CHECK(device->openDeviceCount == 0 && device->openInterfaceCount == 0);
        }
    }
    VF_FUZZ_CHECK(LiveObjectCount() == baseline);
    return 0;
}
