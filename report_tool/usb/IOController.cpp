/*
 * Answers printer requests from two layers: IOVelUSB lists the devices, and USBIORequest finds,
 * opens, asks and closes one device for each request. The object holds no data, so its calls need
 * no set-up and no particular order. Reply buffers are zero-filled before a request because the
 * layer below reports only success or failure, not how many bytes came back.
 */
#include "report_tool/usb/IOController.h"

#include <cstdlib>
#include <cstring>

#include "report_tool/usb/USBIORequest.h"

namespace Quillon {

namespace {

// Request type as the USB standard lays it out: 0x80 for device to host, 0x20 for a class request
// and 0x01 for an interface as the recipient.
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kGetDeviceId = 0;

// Reads back an id that getUsbDevList stored as decimal text. A missing key gives 0, which a
// request takes as a match for any id.
uint16_t Id(const USBDeviceEntry& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() ? static_cast<uint16_t>(std::atoi(found->second.c_str())) : 0;
}

} // namespace

void IOController::setDebugValue(bool) {}

std::string IOController::DeviceIdText(const uint8_t* answer, size_t size)
{
    // The first two bytes of the answer are its length, not text, so two bytes or fewer hold no
    // text. The check also keeps size - 2 from wrapping around.
    if (size <= 2) {
        return std::string();
    }
    const char* text = reinterpret_cast<const char*>(answer + 2);
    // The bound stops the scan at the end of an answer without a zero byte: 512 bytes give at most
    // 510 characters.
    return std::string(text, strnlen(text, size - 2));
}

std::optional<std::vector<USBDeviceEntry>> IOController::getUSBPrinterList() const
{
    IOVelUSB usb;
    std::vector<USBDeviceEntry> devices;
    if (usb.getUsbDevList(devices) < 0) {
        return std::nullopt;
    }
    // Stays without a value until the first device answers, so the caller gets either no list or
    // one with at least one printer.
    std::optional<std::vector<USBDeviceEntry>> printers;
    for (const USBDeviceEntry& device : devices) {
        uint8_t answer[kDeviceIdSize];
        // Cleared for each device, so a short answer is not followed by text left over from the
        // device before.
        std::memset(answer, 0, sizeof(answer));
        // Each device is asked itself: by its serial number when it has one
        // (another printer may share its ids), else by its ids.
        const auto serial = device.find("SerialNo");
        const bool asked =
            serial != device.end() && !serial->second.empty()
                ? USBIORequest::requestEP0WithSerialNumber(serial->second, kClassInterfaceIn, kGetDeviceId, 0, 0,
                                                           answer, sizeof(answer), kTimeoutMs)
                : USBIORequest::requestEP0WithVid(Id(device, "Vid"), Id(device, "Pid"), kClassInterfaceIn, kGetDeviceId,
                                                  0, 0, answer, sizeof(answer), kTimeoutMs);
        // A failed request drops only this device. The list holds USB devices of other kinds too,
        // and this request is what picks out the printers.
        if (!asked) {
            continue;
        }
        if (!printers) {
            printers.emplace();
        }
        USBDeviceEntry printer = device;
        printer["DeviceID"] = DeviceIdText(answer, sizeof(answer));
        printers->push_back(std::move(printer));
    }
    return printers;
}

std::optional<std::string> IOController::getDeviceIDWithVid(uint16_t vendorId, uint16_t productId) const
{
    uint8_t answer[kDeviceIdSize];
    std::memset(answer, 0, sizeof(answer));
    if (!USBIORequest::requestEP0WithVid(vendorId, productId, kClassInterfaceIn, kGetDeviceId, 0, 0, answer,
                                         sizeof(answer), kTimeoutMs)) {
        return std::nullopt;
    }
    return DeviceIdText(answer, sizeof(answer));
}

bool IOController::getVendorRequestWithVid(uint16_t vendorId, uint16_t productId, uint8_t requestType,
                                           uint8_t requestNumber, uint16_t value, uint16_t index, void* buffer,
                                           uint16_t bufferSize) const
{
    // A null buffer skips the fill and is passed on as it is.
    if (buffer != nullptr) {
        std::memset(buffer, 0, bufferSize);
    }
    return USBIORequest::requestEP0WithVid(vendorId, productId, requestType, requestNumber, value, index, buffer,
                                           bufferSize, kTimeoutMs);
}

bool IOController::bulkDataWithVid(uint16_t vendorId, uint16_t productId, const void* writeBuffer,
                                   uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize) const
{
    if (readBuffer != nullptr) {
        std::memset(readBuffer, 0, readBufferSize);
    }
    return USBIORequest::requestBulkDataWithVid(vendorId, productId, writeBuffer, writeBufferSize, readBuffer,
                                                readBufferSize, kTimeoutMs);
}

bool IOController::getVendorRequestWithSerialNumber(const std::string& serialNumber, uint8_t requestType,
                                                    uint8_t requestNumber, uint16_t value, uint16_t index, void* buffer,
                                                    uint16_t bufferSize) const
{
    if (buffer != nullptr) {
        std::memset(buffer, 0, bufferSize);
    }
    return USBIORequest::requestEP0WithSerialNumber(serialNumber, requestType, requestNumber, value, index, buffer,
                                                    bufferSize, kTimeoutMs);
}

bool IOController::bulkDataWithSerialNumber(const std::string& serialNumber, const void* writeBuffer,
                                            uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize) const
{
    if (readBuffer != nullptr) {
        std::memset(readBuffer, 0, readBufferSize);
    }
    return USBIORequest::requestBulkDataWithSerialNumber(serialNumber, writeBuffer, writeBufferSize, readBuffer,
                                                         readBufferSize, kTimeoutMs);
}

uint16_t IOController::SwapW(uint16_t value) const
{
    // The shift works on an int, so the old high byte lands above bit 15 until the cast drops it:
    // 0x1234 gives 0x123412, then 0x3412.
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

uint32_t IOController::SwapDW(uint32_t value) const
{
    // Swaps the bytes in each half and exchanges the halves: in 0x11223344 the low half becomes
    // 0x4433 at the top and the high half 0x2211 below, giving 0x44332211.
    return (static_cast<uint32_t>(SwapW(static_cast<uint16_t>(value & 0xFFFF))) << 16) |
           SwapW(static_cast<uint16_t>(value >> 16));
}

} // namespace Quillon
