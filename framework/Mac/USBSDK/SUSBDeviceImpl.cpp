/*
 * Keeps one USB printer open for the control and interface states built on it. open() turns the
 * registry entry in the info record into a device interface, which openControl() and
 * getInterface() then work on. The two opened flags hold back close(), so the device interface is
 * not released while either is set.
 */
#include "framework/Mac/USBSDK/SUSBDeviceImpl.h"

#include "framework/Mac/USBSDK/SUSBHelper.h"
#include "framework/Mac/USBSDK/SUSBLog.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

using namespace vf::usb;

SUSBDeviceImpl::SUSBDeviceImpl(const SSharedPtr<SUSBDeviceInfoImpl>& info) : m_info(info) {}

SUSBDeviceImpl::~SUSBDeviceImpl()
{
    // Every control and interface state is gone by now.
    close();
}

SUSBRes::E SUSBDeviceImpl::open()
{
    // A second open() without a close() is refused here, as is a record whose service was dropped
    // by SUSBDeviceInfo::reset().
    if (!m_info || m_deviceInterface || !m_info->service.valid()) {
        return SUSBRes::InvalidArgument;
    }
    return SUSBHelper::GetIOUSBDevice(m_info->service.get(), m_deviceInterface);
}

bool SUSBDeviceImpl::close()
{
    // False means that nothing was released: the device was not open, or a control or interface is
    // still in use.
    if (!m_deviceInterface || m_controlOpened || m_interfaceOpened) {
        return false;
    }
    m_deviceInterface.reset();
    return true;
}

SUSBRes::E SUSBDeviceImpl::openControl(DeviceInterface** result)
{
    // Needs a successful open() first. The configuration count is read before USBDeviceOpen, so
    // these early returns leave nothing to close.
    uint8_t count = 0;
    IOReturn code = m_deviceInterface->GetNumberOfConfigurations(count);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(4, "SUSBDeviceImpl::openControl: error getting number of configurations: 0x%X, '%ts'",
                   static_cast<unsigned>(code), ToString(code));
        return TranslateError(code);
    }
    if (count == 0) {
        VF_USB_LOG(4, "SUSBDeviceImpl::openControl: num_configurations == 0");
        return SUSBRes::Error;
    }
    code = m_deviceInterface->USBDeviceOpen();
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(4, "SUSBDeviceImpl::openControl error opening device control: 0x%X, '%ts'",
                   static_cast<unsigned>(code), ToString(code));
        return TranslateError(code);
    }
    m_controlOpened = true;
    *result = m_deviceInterface.get();
    return SUSBRes::Ok;
}

void SUSBDeviceImpl::closeControl()
{
    if (m_deviceInterface) {
        const IOReturn code = m_deviceInterface->USBDeviceClose();
        if (code != kIOReturnSuccess) {
            VF_USB_LOG(0, "[ERROR] SUSBDeviceImpl::closeControl error closing device control: 0x%X, '%ts'",
                       static_cast<unsigned>(code), ToString(code));
        }
    }
    // Cleared even when USBDeviceClose failed, as otherwise close() would refuse to release the
    // device interface.
    m_controlOpened = false;
}

SUSBRes::E SUSBDeviceImpl::getInterface(SComPtr<InterfaceInterface>& result)
{
    // An unopened device needs no check here: GetPrinterInterfaceIterator answers InvalidArgument
    // for an empty holder.
    SIteratorHandle iterator;
    SUSBRes::E r = SUSBHelper::GetPrinterInterfaceIterator(m_deviceInterface, iterator);
    if (r != SUSBRes::Ok) {
        return r;
    }
    SServiceHandle first(iterator.get()->next());
    if (!first.valid()) {
        return SUSBRes::NotFound;
    }
    return SUSBHelper::GetIOUSBInterface(first.get(), result);
}

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
