// A printer reached through one port: the abstract port the IO manager drives,
// and the factory of the USB one.
//
// Every transfer blocks the calling thread for at most its time-out (in ms);
// `done` receives the number of bytes moved. A transfer is true only when
// every byte asked for moved.
#pragma once

namespace Quillon {

class DevicePort {
public:
    virtual ~DevicePort() = default;

    // Opens the first printer with these ids (0 in either: any device) and
    // writes the port's name ("USB" for the USB port) into `name` when given.
    virtual bool open(unsigned short vendorId, unsigned short productId, char* name) = 0;
    virtual bool read(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) = 0;
    virtual bool write(const void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) = 0;
    // The printer's status (vendor request 0xC1/0x02).
    virtual bool status(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) = 0;
    // The printer-class GET_DEVICE_ID request (0xA1/0x00).
    virtual bool getdeviceid(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs) = 0;
    // Any device-to-host control request.
    virtual bool getcontrolrequest(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs, int requestType,
                                   int request, int value, int index) = 0;
    virtual bool close() = 0;
};

// A new USB port; the caller owns it.
DevicePort* CreateDevicePort();

} // namespace Quillon
