// The USB port: a printer's printer-class interface (class 7) with its first
// bulk IN and bulk OUT pipes, and control requests on endpoint 0, over the USB
// platform layer.
//
// Each transfer is one synchronous call of the layer with a completion
// time-out of (t / 1000 + 1) seconds for a time-out of t ms: a transfer that
// times out is cancelled and reaped before the call returns. Control requests
// move at most 65535 bytes; a longer one is refused without being sent.
#pragma once

#include <cstdint>

#include "platform/usb/UsbPlatform.h"
#include "report_tool/usb/DevicePort.h"

namespace Quillon {

class UsbDevicePort : public DevicePort {
public:
    explicit UsbDevicePort(unsigned spare);
    ~UsbDevicePort() override;
    UsbDevicePort(const UsbDevicePort&) = delete;
    UsbDevicePort& operator=(const UsbDevicePort&) = delete;

    // With both ids non-zero, only devices with these ids are tried; devices
    // are tried in the layer's order until one has a printer interface with
    // both bulk pipes. Fails while a printer is open.
    bool open(unsigned short vendorId, unsigned short productId, char* name) override;
    bool read(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) override;
    bool write(const void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) override;
    bool status(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) override;
    bool getdeviceid(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) override;
    bool getcontrolrequest(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs, int requestType,
                           int request, int value, int index) override;
    // Releases the interface and the device; true.
    bool close() override;

    // The completion time-out a transfer with `timeoutMs` gets.
    static uint32_t CompletionTimeout(unsigned timeoutMs);

private:
    bool deviceStep(vf::usb::RegistryEntry* entry);
    bool interfaceStep(vf::usb::RegistryEntry* entry);
    bool controlRequest(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs, uint8_t requestType,
                        uint8_t request, uint16_t value, uint16_t index);

    [[maybe_unused]] unsigned m_spare; // given by the factory, not used
    bool m_masterPort = false;         // the registry has been reached
    vf::usb::DeviceInterface* m_device = nullptr;
    vf::usb::InterfaceInterface* m_interface = nullptr;
    uint8_t m_readPipe = 0;
    uint8_t m_writePipe = 0;
};

} // namespace Quillon
