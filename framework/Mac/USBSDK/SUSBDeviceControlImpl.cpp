/*
 * Runs control requests, configuration changes and resets through a device interface pointer
 * borrowed from the shared device object. open() gets the pointer and close() gives it up; between
 * the two it doubles as the open flag, so the request methods answer InvalidArgument while it is
 * null. Platform failures are logged and translated to SUSBRes codes.
 */
#include "framework/Mac/USBSDK/SUSBDeviceImpl.h"

#include "framework/Mac/USBSDK/SUSBLog.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

using namespace vf::usb;

SUSBRes::E SUSBDeviceControlImpl::open()
{
    // The null test must come first, as the later ones use m_device. The last two differ: one
    // refuses a second open() on this handle, the other refuses it while another handle holds the
    // device's control.
    if (!m_device || !m_device->isOpened() || m_deviceInterface != nullptr || m_device->isControlOpened()) {
        return SUSBRes::InvalidArgument;
    }
    return m_device->openControl(&m_deviceInterface);
}

void SUSBDeviceControlImpl::close()
{
    if (m_deviceInterface == nullptr) {
        return;
    }
    m_device->closeControl();
    // Marks the handle as closed, so a repeated close() returns early and does not call
    // closeControl() twice.
    m_deviceInterface = nullptr;
}

SUSBRes::E SUSBDeviceControlImpl::controlTransfer(unsigned char requestType, unsigned char request,
                                                  unsigned short value, unsigned short index, void* buffer,
                                                  unsigned short length, unsigned int timeout,
                                                  unsigned short& transferred)
{
    transferred = 0;
    if (m_deviceInterface == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    // Tested after the open check, so a closed handle gets InvalidArgument even for length 0.
    if (length == 0) {
        return SUSBRes::Ok;
    }
    const uint32_t t = timeout == 0 ? 1 : timeout;
    DevRequestTO r;
    r.bmRequestType = requestType;
    r.bRequest = request;
    r.wValue = value;
    r.wIndex = index;
    r.wLength = length;
    r.pData = buffer;
    r.wLenDone = 0;
    r.noDataTimeout = t;
    r.completionTimeout = t;
    const IOReturn code = m_deviceInterface->DeviceRequestTO(r);
    // Copied before the result is checked, so a failed request still reports the bytes that moved.
    // A request for 64 bytes answered with 18 gives 18 and Ok.
    transferred = static_cast<unsigned short>(r.wLenDone);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBDeviceControlImpl::controlTransfer error: 0x%X, '%ts'", static_cast<unsigned>(code),
                   ToString(code));
        return TranslateError(code);
    }
    return SUSBRes::Ok;
}

SUSBRes::E SUSBDeviceControlImpl::setActiveConfiguration(unsigned char configuration)
{
    if (m_deviceInterface == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    const IOReturn code = m_deviceInterface->SetConfiguration(configuration);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBDeviceControlImpl::setActiveConfiguration error: 0x%X, '%ts'",
                   static_cast<unsigned>(code), ToString(code));
        return TranslateError(code);
    }
    return SUSBRes::Ok;
}

// The interface pointer is kept whatever the outcome, so the handle still counts as open and needs
// close().
SUSBRes::E SUSBDeviceControlImpl::reset()
{
    if (m_deviceInterface == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    const IOReturn code = m_deviceInterface->ResetDevice();
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBDeviceControlImpl::reset error: 0x%X, '%ts'", static_cast<unsigned>(code),
                   ToString(code));
        return TranslateError(code);
    }
    return SUSBRes::Ok;
}

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
