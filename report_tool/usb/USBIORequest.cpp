/*
 * Carries out one control request or one bulk write and read as a complete session: find the
 * device, open it, open a control or interface on it, transfer, then close both in reverse order.
 * The four public methods differ only in how they address the printer and which exchange they use.
 * Nothing is kept between calls, so each call searches again and a printer may be unplugged and
 * return in between. Failures at any stage come back as the same false.
 */
#include "report_tool/usb/USBIORequest.h"

#include <vector>

#include "framework/Mac/USBSDK/SUSBDevice.h"
#include "framework/Mac/USBSDK/SUSBDeviceFinder.h"

namespace Quillon {

namespace {

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;

// The first printer matching the ids and the serial number.
bool FindFirst(uint16_t vendorId, uint16_t productId, const std::string& serialNumber, SUSBDeviceInfo& out)
{
    std::vector<SUSBDeviceInfo> devices;
    const TVFString<char> none;
    // The filters are combined, so a device must satisfy each one given.
    SUSBDeviceFinder::FindDevicesWithANDFilter(vendorId, productId, TVFString<char>(serialNumber.c_str()), none, none,
                                               none, devices);
    if (devices.empty()) {
        return false;
    }
    // When several printers match, the first one found is used, and `out` is left unchanged when
    // there is none.
    out = devices.front();
    return true;
}

// Opens the first printer matching the ids and the serial number, hands it to
// `use` and closes it after (the device refuses to close under an open
// control or interface).
template <class Use>
bool WithDevice(uint16_t vendorId, uint16_t productId, const std::string& serialNumber, Use use)
{
    SUSBDeviceInfo info;
    if (!FindFirst(vendorId, productId, serialNumber, info)) {
        return false;
    }
    SUSBDevice device(info);
    if (device.open() != SUSBRes::Ok) {
        return false;
    }
    // `use` must close whatever it opened on the device before it returns. Its result is held
    // until the device is closed, so a failed exchange still closes it.
    const bool ok = use(device);
    device.close();
    return ok;
}

bool ControlExchange(uint16_t vendorId, uint16_t productId, const std::string& serialNumber, uint8_t requestType,
                     uint8_t requestNumber, uint16_t value, uint16_t index, void* buffer, uint16_t size,
                     unsigned timeoutMs)
{
    return WithDevice(vendorId, productId, serialNumber, [&](SUSBDevice& device) {
        SUSBDeviceControl control(device);
        // Returning early here leaves only the device itself open, and WithDevice closes that.
        if (control.open() != SUSBRes::Ok) {
            return false;
        }
        // The count is required by the call but not passed on. A reply shorter than `size`
        // therefore still gives true, and the caller has to judge its length from the content.
        unsigned short transferred = 0;
        const bool ok = control.controlTransfer(requestType, requestNumber, value, index, buffer, size, timeoutMs,
                                                transferred) == SUSBRes::Ok;
        control.close();
        return ok;
    });
}

bool BulkExchange(uint16_t vendorId, uint16_t productId, const std::string& serialNumber, const void* writeBuffer,
                  uint32_t writeSize, void* readBuffer, uint32_t readSize, unsigned timeoutMs)
{
    return WithDevice(vendorId, productId, serialNumber, [&](SUSBDevice& device) {
        SUSBInterface printer(device);
        if (printer.open() != SUSBRes::Ok) {
            return false;
        }
        unsigned int written = 0;
        unsigned int read = 0;
        // The read is tried only after the write succeeded. Each has the full time-out, so with
        // 5000 ms the two transfers may take up to about 10 seconds together.
        const bool ok = printer.bulkWrite(writeBuffer, writeSize, timeoutMs, written) == SUSBRes::Ok &&
                        printer.bulkRead(readBuffer, readSize, timeoutMs, read) == SUSBRes::Ok;
        // Runs after a failed transfer too, because the device cannot close while the interface is
        // open.
        printer.close();
        return ok;
    });
}

} // namespace

bool USBIORequest::requestEP0WithVid(uint16_t vendorId, uint16_t productId, uint8_t requestType, uint8_t requestNumber,
                                     uint16_t value, uint16_t index, void* readBuffer, uint16_t readBufferSize,
                                     unsigned timeoutMs)
{
    // Addresses the printer by ids, with no serial number given; of several printers of the same
    // model, the first found answers.
    return ControlExchange(vendorId, productId, std::string(), requestType, requestNumber, value, index, readBuffer,
                           readBufferSize, timeoutMs);
}

bool USBIORequest::requestEP0WithSerialNumber(const std::string& serialNumber, uint8_t requestType,
                                              uint8_t requestNumber, uint16_t value, uint16_t index, void* readBuffer,
                                              uint16_t readBufferSize, unsigned timeoutMs)
{
    // Ids of 0 leave the serial number to choose the printer, which tells apart two of the same
    // model.
    return ControlExchange(0, 0, serialNumber, requestType, requestNumber, value, index, readBuffer, readBufferSize,
                           timeoutMs);
}

bool USBIORequest::requestBulkDataWithVid(uint16_t vendorId, uint16_t productId, const void* writeBuffer,
                                          uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize,
                                          unsigned timeoutMs)
{
    return BulkExchange(vendorId, productId, std::string(), writeBuffer, writeBufferSize, readBuffer, readBufferSize,
                        timeoutMs);
}

bool USBIORequest::requestBulkDataWithSerialNumber(const std::string& serialNumber, const void* writeBuffer,
                                                   uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize,
                                                   unsigned timeoutMs)
{
    // Same addressing as the control request by serial number: the ids are 0 and the serial number
    // decides.
    return BulkExchange(0, 0, serialNumber, writeBuffer, writeBufferSize, readBuffer, readBufferSize, timeoutMs);
}

} // namespace Quillon
