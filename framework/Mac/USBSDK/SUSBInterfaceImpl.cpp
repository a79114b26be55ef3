#include "framework/Mac/USBSDK/SUSBDeviceImpl.h"

#include "framework/Mac/USBSDK/SUSBHelper.h"
#include "framework/Mac/USBSDK/SUSBLog.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

using namespace vf::usb;

SUSBRes::E SUSBInterfaceImpl::open()
{
    if (!m_device || !m_device->isOpened() || m_interface || m_device->isInterfaceOpened()) {
        return SUSBRes::InvalidArgument;
    }
    SComPtr<InterfaceInterface> local;
    SUSBRes::E r = m_device->getInterface(local);
    if (r != SUSBRes::Ok) {
        return r;
    }
    const IOReturn code = local->USBInterfaceOpen();
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBInterfaceImpl::open interface open error: 0x%X, '%ts'", static_cast<unsigned>(code),
                   ToString(code));
        return TranslateError(code);
    }
    r = SUSBHelper::GetDefaultBulkEndpoints(local.get(), m_inPipe, m_outPipe);
    if (r != SUSBRes::Ok) {
        local->USBInterfaceClose();
        return r;
    }
    m_interface = local;
    m_device->setInterfaceOpened(true);
    return SUSBRes::Ok;
}

void SUSBInterfaceImpl::close()
{
    if (!m_interface) {
        return;
    }
    m_interface->USBInterfaceClose();
    m_interface.reset();
    m_device->setInterfaceOpened(false);
}

SUSBRes::E SUSBInterfaceImpl::bulkWrite(const void* buffer, unsigned int length, unsigned int timeout,
                                        unsigned int& written)
{
    written = 0;
    if (!m_interface) {
        return SUSBRes::InvalidArgument;
    }
    if (length == 0) {
        return SUSBRes::Ok;
    }
    const uint32_t t = timeout == 0 ? 1 : timeout;
    uint32_t sent = 0;
    const IOReturn code = m_interface->WritePipeTO(m_outPipe, buffer, length, sent, t, t);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBInterfaceImpl::bulkWrite error: 0x%X, '%ts'", static_cast<unsigned>(code),
                   ToString(code));
        return TranslateError(code);
    }
    written = sent;
    return SUSBRes::Ok;
}

SUSBRes::E SUSBInterfaceImpl::bulkRead(void* buffer, unsigned int length, unsigned int timeout, unsigned int& read)
{
    read = 0;
    if (!m_interface) {
        return SUSBRes::InvalidArgument;
    }
    if (length == 0) {
        return SUSBRes::Ok;
    }
    const uint32_t t = timeout == 0 ? 1 : timeout;
    uint32_t size = length;
    const IOReturn code = m_interface->ReadPipeTO(m_inPipe, buffer, size, t, t);
    if (code != kIOReturnSuccess) {
        read = 0;
        VF_USB_LOG(0, "[ERROR] SUSBInterfaceImpl::bulkRead error: 0x%X, '%ts'", static_cast<unsigned>(code),
                   ToString(code));
        return TranslateError(code);
    }
    read = size;
    return SUSBRes::Ok;
}

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
