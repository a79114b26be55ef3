// In-process fake back end of the USB platform layer, for faults that a
// simulated device cannot produce (access refused on open, unreadable
// properties, a failing registry search, odd configuration values).
//
// A test fills FakeBackend::devices, installs the back end with
// vf::usb::SetBackend(&backend) and restores the real one with
// SetBackend(nullptr) (ScopedFakeBackend does both). Every return code of
// the fake can be programmed; control requests and pipe transfers go to
// callbacks. Calls are recorded for inspection.
#pragma once

#include "platform/usb/UsbPlatform.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vf::usb {

struct FakeEndpoint {
    uint8_t address;      // bit 7 set: IN
    uint8_t transferType; // kUSBBulk, kUSBInterrupt, ...
    uint16_t maxPacketSize = 512;
    uint8_t interval = 0;
    IOReturn propertiesError = kIOReturnSuccess; // GetPipeProperties fails with this
};

struct FakeInterface {
    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 7;
    uint8_t interfaceSubClass = 1;
    uint8_t interfaceProtocol = 2;
    std::vector<FakeEndpoint> endpoints;
    IOReturn createError = kIOReturnSuccess;        // createInterfaceInterface
    IOReturn configurationError = kIOReturnSuccess; // GetConfigurationValue
    IOReturn numberError = kIOReturnSuccess;        // GetInterfaceNumber
    IOReturn alternateError = kIOReturnSuccess;     // GetAlternateSetting
    IOReturn openError = kIOReturnSuccess;          // USBInterfaceOpen
    IOReturn numEndpointsError = kIOReturnSuccess;  // GetNumEndpoints
};

struct FakeDevice {
    uint16_t vendorId = 0x04b8;
    uint16_t productId = 0x1101;
    uint8_t numConfigurations = 1;
    uint8_t configurationValue = 1;
    std::map<std::string, std::string> strings; // "USB Serial Number", ...
    std::string path = "/sys/devices/fake/1-1";
    std::vector<FakeInterface> interfaces;

    IOReturn createError = kIOReturnSuccess;            // createDeviceInterface
    IOReturn vendorError = kIOReturnSuccess;            // GetDeviceVendor
    IOReturn productError = kIOReturnSuccess;           // GetDeviceProduct
    IOReturn numConfigurationsError = kIOReturnSuccess; // GetNumberOfConfigurations
    IOReturn pathError = kIOReturnSuccess;              // getPath
    IOReturn openError = kIOReturnSuccess;              // USBDeviceOpen
    IOReturn closeError = kIOReturnSuccess;             // USBDeviceClose
    IOReturn iteratorError = kIOReturnSuccess;          // CreateInterfaceIterator
    IOReturn setConfigurationError = kIOReturnSuccess;
    IOReturn resetError = kIOReturnSuccess;

    // Control requests (the device must be open). Unset: a stall.
    std::function<IOReturn(DevRequestTO& request)> onControl;
    // Pipe transfers on any open interface of the device. Unset: the write
    // takes everything, the read returns nothing.
    std::function<IOReturn(uint8_t pipeRef, const void* data, uint32_t size, uint32_t& written)> onWrite;
    std::function<IOReturn(uint8_t pipeRef, void* data, uint32_t& size)> onRead;

    // Records.
    std::vector<DevRequestTO> requests;
    std::vector<uint32_t> writeTimeouts;
    std::vector<uint32_t> readTimeouts;
    int deviceOpens = 0;
    int deviceCloses = 0;
    int interfaceOpens = 0;
    int interfaceCloses = 0;
    int openDeviceCount = 0;    // currently open device interfaces
    int openInterfaceCount = 0; // currently open interface interfaces
};

class FakeBackend : public Backend {
public:
    IOReturn matchingError = kIOReturnSuccess;
    std::vector<std::shared_ptr<FakeDevice>> devices;

    std::shared_ptr<FakeDevice> addPrinter();

    IOReturn GetMatchingDevices(Iterator*& result) override;
};

// Installs a fake back end for the life of the object.
class ScopedFakeBackend {
public:
    ScopedFakeBackend() { SetBackend(&backend); }
    ~ScopedFakeBackend() { SetBackend(nullptr); }
    ScopedFakeBackend(const ScopedFakeBackend&) = delete;
    ScopedFakeBackend& operator=(const ScopedFakeBackend&) = delete;
    FakeBackend backend;
};

} // namespace vf::usb
