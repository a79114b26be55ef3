// Access to a USB printer: the device, its control pipe and its printer
// interface with one bulk OUT and one bulk IN pipe. All time-outs are in
// milliseconds; 0 means 1 ms.
//
// A control and an interface of one device may be open together; the device
// cannot be closed while either is open. Handles may be destroyed in any
// order: whatever is still open is closed by the last one.
#pragma once

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Mac/USBSDK/SUSBDeviceInfo.h"
#include "framework/Mac/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
class SUSBDeviceImpl;
class SUSBDeviceControlImpl;
class SUSBInterfaceImpl;
} // namespace Inner

// No members: getConfigurationDescriptor leaves it untouched.
struct SUSBConfigurationDescriptor {};

class SUSBDevice {
public:
    explicit SUSBDevice(const SUSBDeviceInfo& info);
    ~SUSBDevice();

    SUSBRes::E open();
    // False while a control or an interface is open, or when not open.
    bool close();
    bool isOpened() const;
    // Does nothing and answers 0 (Ok); `descriptor` is left untouched.
    int getConfigurationDescriptor(unsigned char configIndex, SUSBConfigurationDescriptor& descriptor) const;

    const SSharedPtr<Inner::SUSBDeviceImpl>& impl() const { return m_impl; }

private:
    SSharedPtr<Inner::SUSBDeviceImpl> m_impl;
};

class SUSBDeviceControl {
public:
    explicit SUSBDeviceControl(const SUSBDevice& device);
    ~SUSBDeviceControl();
    SUSBDeviceControl(const SUSBDeviceControl&) = delete;
    SUSBDeviceControl& operator=(const SUSBDeviceControl&) = delete;

    SUSBRes::E open();
    void close();
    bool isOpened() const;
    // One control request on endpoint 0; length 0 answers Ok without sending.
    SUSBRes::E controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                               unsigned short index, void* buffer, unsigned short length, unsigned int timeout,
                               unsigned short& transferred);
    SUSBRes::E setActiveConfiguration(unsigned char configuration);
    SUSBRes::E reset();

private:
    Inner::SUSBDeviceControlImpl* m_impl;
};

class SUSBInterface {
public:
    explicit SUSBInterface(const SUSBDevice& device);
    ~SUSBInterface();
    SUSBInterface(const SUSBInterface&) = delete;
    SUSBInterface& operator=(const SUSBInterface&) = delete;

    // Opens the device's first printer interface with its first bulk IN and
    // first bulk OUT pipe.
    SUSBRes::E open();
    // Not supported.
    SUSBRes::E open(unsigned char interfaceIndex);
    void close();
    bool isOpened() const;
    // `written` is 0 on failure, otherwise the number of bytes sent.
    SUSBRes::E bulkWrite(const void* buffer, unsigned int length, unsigned int timeout, unsigned int& written);
    // A short packet ends the read with Ok; `read` tells how many bytes arrived.
    SUSBRes::E bulkRead(void* buffer, unsigned int length, unsigned int timeout, unsigned int& read);
    // Not supported.
    SUSBRes::E bulkTransfer(unsigned char endpoint, void* buffer, unsigned int length, unsigned int timeout,
                            unsigned int& transferred);
    // Not supported.
    SUSBRes::E setAltSetting(unsigned char alternateSetting);

private:
    Inner::SUSBInterfaceImpl* m_impl;
};

} // namespace USBSDK
} // namespace VelmoraFramework
