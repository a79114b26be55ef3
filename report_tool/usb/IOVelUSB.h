// Raw access to the machine's USB devices over the USB platform layer: the
// list of every USB device, one device chosen by vendor and product id (the
// last one the platform lists), control requests on its endpoint 0, and the
// printer's print and scan capability XML read in 255-byte blocks.
//
// Messages are logged only while the debug switch is on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/UsbPlatform.h"

namespace Quillon {

// One opened device: its device interface (open for requests, one reference
// held), its registry name ("USB Product Name", or empty) and its location
// id (0: never read).
struct USBDeviceInfo {
    vf::usb::DeviceInterface* deviceInterface = nullptr;
    std::string name;
    uint32_t locationId = 0;
    bool opened = false;
};

// One entry of the device list: "Model Name", "SerialNo" (when the device has
// one), "Vid" and "Pid" (decimal), and "DeviceID" (added by IOController).
using USBDeviceEntry = std::map<std::string, std::string>;

class IOVelUSB {
public:
    // The capability XML is at most this long.
    static constexpr uint32_t kMaxSpecSize = 1u << 20;

    IOVelUSB() = default;
    ~IOVelUSB();
    IOVelUSB(const IOVelUSB&) = delete;
    IOVelUSB& operator=(const IOVelUSB&) = delete;

    void setDebugValue(bool value) { dbgVal = value; }

    // Fills `record` with the last device whose ids match and opens it; 0, or
    // -1 when none could be opened (the record is then empty).
    int UsbInit(USBDeviceInfo& record, uint16_t vendorId, uint16_t productId);
    // Closes and releases what `record` holds.
    void ReleaseRecord(USBDeviceInfo& record);

    // One control request; the number of bytes moved (0 when it failed).
    int UsbDeviceRequest(vf::usb::DeviceInterface* device, uint8_t requestType, uint8_t requestNumber, uint16_t value,
                         uint16_t index, void* buffer, uint16_t bufferSize, uint32_t timeoutMs);

    // Appends every USB device whose ids could be read; 0 when the last
    // device listed had a device interface, else -1.
    int getUsbDevList(std::vector<USBDeviceEntry>& list);

    // The device kept by this object for getUsbDeviceRequestVID.
    int initDevVID(uint16_t vendorId, uint16_t productId);
    // UsbDeviceRequest on the kept device (the ids are not used); 0 without one.
    int getUsbDeviceRequestVID(uint16_t vendorId, uint16_t productId, uint8_t requestType, uint8_t requestNumber,
                               uint16_t value, uint16_t index, void* buffer, uint16_t bufferSize, uint32_t timeoutMs);
    void releasePDev();

    // The print (0x0D) or scan (0x1D) capability XML into `buffer` of
    // `capacity` bytes: its total size, or -1 (a total of 0, above the
    // capacity or above kMaxSpecSize is refused before any block is asked).
    int getXMLSpec(uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId);
    int getScanXMLSpec(uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId);

private:
    int readSpec(uint8_t requestNumber, uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId);

    bool dbgVal = false;
    std::unique_ptr<USBDeviceInfo> ppDev;
};

} // namespace Quillon
