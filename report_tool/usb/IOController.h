// The facade the wireless-setup commands and the report fetch use for USB
// printers: the printers with their IEEE 1284 device ids, one device id, one
// vendor control request, one bulk write-then-read (each through
// USBIORequest, 5000 ms per request), and byte swaps. Logs nothing.
// It serves two roads: the report fetch over USB and the wireless set-up,
// both driven by the report and wireless controller in app/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report_tool/usb/IOVelUSB.h"

namespace Quillon {

class IOController {
public:
    static constexpr unsigned kTimeoutMs = 5000;
    static constexpr uint16_t kDeviceIdSize = 512;

    IOController() = default;

    // Ignored: the facade logs nothing.
    void setDebugValue(bool value);

    // Every USB device that answers GET_DEVICE_ID (asked by its serial number
    // when it has one, else by its ids), with "DeviceID"; empty when none
    // answers or the devices cannot be listed.
    std::optional<std::vector<USBDeviceEntry>> getUSBPrinterList() const;
    // The device id text of the printer with these ids (0 matches any).
    std::optional<std::string> getDeviceIDWithVid(uint16_t vendorId, uint16_t productId) const;
    // Zero-fills `buffer` (bufferSize bytes), then one control request.
    bool getVendorRequestWithVid(uint16_t vendorId, uint16_t productId, uint8_t requestType, uint8_t requestNumber,
                                 uint16_t value, uint16_t index, void* buffer, uint16_t bufferSize) const;
    // Zero-fills the read buffer, then one bulk write and one bulk read.
    bool bulkDataWithVid(uint16_t vendorId, uint16_t productId, const void* writeBuffer, uint32_t writeBufferSize,
                         void* readBuffer, uint32_t readBufferSize) const;
    // The same two, addressed to the printer with this serial number.
    bool getVendorRequestWithSerialNumber(const std::string& serialNumber, uint8_t requestType, uint8_t requestNumber,
                                          uint16_t value, uint16_t index, void* buffer, uint16_t bufferSize) const;
    bool bulkDataWithSerialNumber(const std::string& serialNumber, const void* writeBuffer, uint32_t writeBufferSize,
                                  void* readBuffer, uint32_t readBufferSize) const;

    uint16_t SwapW(uint16_t value) const;
    uint32_t SwapDW(uint32_t value) const;

    // The text of a GET_DEVICE_ID answer: from byte 2 to the first zero byte,
    // at most size - 2 bytes.
    static std::string DeviceIdText(const uint8_t* answer, size_t size);
};

} // namespace Quillon
