// The wireless set-up's readers over answers a USB printer could send, on the
// in-process fake USB back end: the 8-byte status, the 255-byte capability and
// state answers of the device search, and the bulk answers of the queries and
// set commands (size answers, data, acknowledgements). The printer's device id
// is fixed (it names "EXT"), so every input reaches the wireless exchanges.
//
// Input: one control byte (bit 0: the search names the printer's ids; bit 1:
// the queries; bit 2: a quick scan; bit 3: the set commands and the cancel),
// the status (8 bytes), the capability answer (255 bytes) and the state answer
// (255 bytes), then the bulk answers, each a 16-bit big-endian length and that
// many bytes (cut at the end of the input); when they run out, reads return
// nothing. The answer readers also read the whole input.
//
// Texts stay within what the printer sent and below 1 MiB plus one byte, and
// every platform object and open device is given back.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/usb/FakeUsb.h"
#include "report_tool/app/OLVIOController.h"
#include "report_tool/wireless/WirelessPackets.h"

using namespace vf::usb;

namespace {

constexpr size_t kStatusSize = 8;
constexpr size_t kTokenSize = 255;
constexpr uint16_t kVendorId = 0x04b8;
constexpr uint16_t kProductId = 0x1101;
const char kDeviceId[] = "MFG:Velmora;CMD:PCL,EXT;MDL:Fuzz;CLS:PRINTER;";

struct Printer {
    uint8_t status[kStatusSize] = {};
    uint8_t capability[kTokenSize] = {};
    uint8_t state[kTokenSize] = {};
    const uint8_t* bulk = nullptr;
    size_t bulkSize = 0;
    size_t at = 0;
    size_t received = 0; // bulk bytes handed out

    static IOReturn Give(DevRequestTO& request, const uint8_t* bytes, size_t n)
    {
        n = std::min<size_t>(n, request.wLength);
        VF_FUZZ_CHECK(n == 0 || request.pData != nullptr);
        if (n > 0) {
            std::memcpy(request.pData, bytes, n);
        }
        request.wLenDone = static_cast<uint32_t>(n);
        return kIOReturnSuccess;
    }

    IOReturn control(DevRequestTO& request)
    {
        if (request.bmRequestType == 0xA1 && request.bRequest == 0) {
            uint8_t answer[2 + sizeof(kDeviceId)];
            const size_t length = 2 + std::strlen(kDeviceId);
            answer[0] = static_cast<uint8_t>(length >> 8);
            answer[1] = static_cast<uint8_t>(length);
            std::memcpy(answer + 2, kDeviceId, std::strlen(kDeviceId));
            return Give(request, answer, length);
        }
        if (request.bmRequestType != 0xC1) {
            return kIOUSBPipeStalled;
        }
        switch (request.bRequest) {
        case 0x02: return Give(request, status, sizeof(status));
        case 0x99: {
            const uint8_t awake[kStatusSize] = {};
            return Give(request, awake, sizeof(awake));
        }
        case 0xE0:
            if (request.wValue == 0x100) {
                return Give(request, capability, sizeof(capability));
            }
            if (request.wValue == 0x1010) {
                return Give(request, state, sizeof(state));
            }
            return kIOUSBPipeStalled;
        default: return kIOUSBPipeStalled;
        }
    }

    IOReturn read(void* data, uint32_t& size)
    {
        if (at + 2 > bulkSize) {
            size = 0;
            return kIOReturnSuccess;
        }
        size_t n = (static_cast<size_t>(bulk[at]) << 8) | bulk[at + 1];
        at += 2;
        n = std::min({n, static_cast<size_t>(size), bulkSize - at});
        VF_FUZZ_CHECK(n == 0 || data != nullptr);
        if (n > 0) {
            std::memcpy(data, bulk + at, n);
        }
        at += n;
        received += n;
        size = static_cast<uint32_t>(n);
        return kIOReturnSuccess;
    }
};

void CheckText(const std::optional<std::string>& text, const Printer& printer)
{
    if (text) {
        VF_FUZZ_CHECK(text->size() <= printer.received);
        VF_FUZZ_CHECK(text->size() <= Quillon::Wireless::kMaxDataLength);
        VF_FUZZ_CHECK(text->find('\0') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    Quillon::OLVIOController::SetWakeDelayForTesting(std::chrono::milliseconds(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The readers over the raw bytes.
    const std::span<const uint8_t> whole(data, size);
    if (const auto length = Quillon::Wireless::DataLength(whole)) {
        VF_FUZZ_CHECK(*length <= Quillon::Wireless::kMaxDataLength);
    }
    Quillon::Wireless::Acknowledged(whole);
    Quillon::Wireless::ParseCapability(whole);
    Quillon::Wireless::StateReady(whole);
    VF_FUZZ_CHECK(Quillon::Wireless::DataText(whole).size() <= size);

    const uint8_t control = data[0];
    Printer printer;
    size_t at = 1;
    for (auto [target, n] : {std::pair<uint8_t*, size_t>{printer.status, kStatusSize},
                             {printer.capability, kTokenSize},
                             {printer.state, kTokenSize}}) {
        const size_t copied = std::min(n, size - at);
        std::memcpy(target, data + at, copied);
        at += copied;
    }
    printer.bulk = data + at;
    printer.bulkSize = size - at;

    const long baseline = LiveObjectCount();
    {
        ScopedFakeBackend fake;
        std::shared_ptr<FakeDevice> device = fake.backend.addPrinter();
        device->vendorId = kVendorId;
        device->productId = kProductId;
        device->onControl = [&printer](DevRequestTO& request) { return printer.control(request); };
        device->onRead = [&printer](uint8_t, void* bytes, uint32_t& n) { return printer.read(bytes, n); };

        Quillon::OLVIOController olv;
        const bool byIds = (control & 1) != 0;
        if (const auto found = olv.getOLVSupportDevInfoWithVid(byIds ? kVendorId : 0, byIds ? kProductId : 0)) {
            VF_FUZZ_CHECK(found->at("DeviceID") == kDeviceId);
        }
        if (control & 2) {
            CheckText(olv.getCurrentOLVSettingInfoWithVid(kVendorId, kProductId), printer);
            CheckText(olv.getSearchListInfoWithVid(kVendorId, kProductId, (control & 4) != 0), printer);
            CheckText(olv.getCheckConnectionWithVid(kVendorId, kProductId), printer);
            CheckText(olv.getWPSCheckConnectionWithVid(kVendorId, kProductId), printer);
        }
        if (control & 8) {
            const uint8_t xml[] = "<root><SSID>fuzz</SSID></root>";
            olv.setWSDataWithVid(kVendorId, kProductId, xml, sizeof(xml) - 1);
            olv.setWPSCmdDataWithVid(kVendorId, kProductId, xml, sizeof(xml) - 1);
            olv.setWIFIDirectDataWithVid(kVendorId, kProductId, xml, sizeof(xml) - 1);
            olv.sendWPSCmdCancelWithVid(kVendorId, kProductId);
            olv.startScanCmdWithVid(kVendorId, kProductId);
        }
        VF_FUZZ_CHECK(device->openDeviceCount == 0 && device->openInterfaceCount == 0);
    }
    VF_FUZZ_CHECK(LiveObjectCount() == baseline);
    return 0;
}
