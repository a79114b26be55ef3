// Private states behind SUSBDevice, SUSBDeviceControl and SUSBInterface.
#pragma once

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Mac/USBSDK/SUSBDeviceInfoImpl.h"
#include "framework/Mac/USBSDK/SUSBHolders.h"
#include "framework/Mac/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// The device state, shared by the device handle and its control and interface states.
class SUSBDeviceImpl {
public:
    explicit SUSBDeviceImpl(const SSharedPtr<SUSBDeviceInfoImpl>& info);
    ~SUSBDeviceImpl();
    // A copy would carry its own opened flags for a device interface that both hold, so close() on
    // one could not see the users of the other.
    SUSBDeviceImpl(const SUSBDeviceImpl&) = delete;
    SUSBDeviceImpl& operator=(const SUSBDeviceImpl&) = delete;

    // Gets the device interface from the registry entry; opening the device for requests is left
    // to openControl().
    SUSBRes::E open();
    bool close();
    bool isOpened() const { return static_cast<bool>(m_deviceInterface); }
    bool isControlOpened() const { return m_controlOpened; }
    bool isInterfaceOpened() const { return m_interfaceOpened; }
    // The only way to change this flag. getInterface() does not set it, so whoever opens or closes
    // the interface must report it here, or close() judges by a stale value.
    void setInterfaceOpened(bool opened) { m_interfaceOpened = opened; }

    // Opens the device for control requests; `result` borrows the device interface.
    SUSBRes::E openControl(vf::usb::DeviceInterface** result);
    void closeControl();
    // The device's first printer interface (not yet opened).
    SUSBRes::E getInterface(SComPtr<vf::usb::InterfaceInterface>& result);

private:
    SSharedPtr<SUSBDeviceInfoImpl> m_info;
    // Filled by open() and emptied by close(). openControl() lends it out without adding a
    // reference, so it must stay until the control is closed.
    SComPtr<vf::usb::DeviceInterface> m_deviceInterface;
    bool m_controlOpened = false;
    bool m_interfaceOpened = false;
};

// Control-request side of a device. Its shared hold on the device state keeps the owner of the
// borrowed interface alive as long as this object exists.
class SUSBDeviceControlImpl {
public:
    explicit SUSBDeviceControlImpl(const SSharedPtr<SUSBDeviceImpl>& device) : m_device(device) {}
    // m_device is destroyed after this body, so close() can still reach the device state.
    ~SUSBDeviceControlImpl() { close(); }

    SUSBRes::E open();
    void close();
    bool isOpened() const { return m_deviceInterface != nullptr; }
    SUSBRes::E controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                               unsigned short index, void* buffer, unsigned short length, unsigned int timeout,
                               unsigned short& transferred);
    SUSBRes::E setActiveConfiguration(unsigned char configuration);
    SUSBRes::E reset();

private:
    SSharedPtr<SUSBDeviceImpl> m_device;
    vf::usb::DeviceInterface* m_deviceInterface = nullptr; // borrowed while open
};

// Bulk-transfer side of a device, with its own holder for the interface and a shared hold on the
// device state.
class SUSBInterfaceImpl {
public:
    explicit SUSBInterfaceImpl(const SSharedPtr<SUSBDeviceImpl>& device) : m_device(device) {}
    ~SUSBInterfaceImpl() { close(); }

    SUSBRes::E open();
    void close();
    bool isOpened() const { return static_cast<bool>(m_interface); }
    SUSBRes::E bulkWrite(const void* buffer, unsigned int length, unsigned int timeout, unsigned int& written);
    SUSBRes::E bulkRead(void* buffer, unsigned int length, unsigned int timeout, unsigned int& read);

private:
    SSharedPtr<SUSBDeviceImpl> m_device;
    SComPtr<vf::usb::InterfaceInterface> m_interface;
    // GetDefaultBulkEndpoints uses 0 for a pipe it has not found; its pipe indexes start at 1.
    unsigned char m_inPipe = 0;
    unsigned char m_outPipe = 0;
};

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
