/*
 * Forwards the calls of three public handles, for a device, its control pipe and its printer
 * interface, to implementation objects. A device handle keeps its implementation in a shared
 * pointer and passes that pointer on when a control or interface handle is built from it; those
 * two each own an implementation through a raw pointer. Allocation does not throw, so a handle can
 * exist without an implementation, and the forwarding calls test for that before going on.
 */
#include "framework/Mac/USBSDK/SUSBDevice.h"

#include <new>

#include "framework/Mac/USBSDK/SUSBDeviceImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

SUSBDevice::SUSBDevice(const SUSBDeviceInfo& info) : m_impl(new (std::nothrow) Inner::SUSBDeviceImpl(info.impl())) {}

// Nothing to delete by hand: the shared pointer drops this handle's share of the implementation.
SUSBDevice::~SUSBDevice() {}

SUSBRes::E SUSBDevice::open()
{
    return m_impl ? m_impl->open() : SUSBRes::Error;
}

bool SUSBDevice::close()
{
    return m_impl ? m_impl->close() : false;
}

bool SUSBDevice::isOpened() const
{
    return m_impl ? m_impl->isOpened() : false;
}

int SUSBDevice::getConfigurationDescriptor(unsigned char, SUSBConfigurationDescriptor&) const
{
    return 0;
}

// When the device handle has no implementation, a null pointer is passed on; the control's open()
// then answers InvalidArgument, whereas a failed allocation here gives Error.
SUSBDeviceControl::SUSBDeviceControl(const SUSBDevice& device)
    : m_impl(new (std::nothrow) Inner::SUSBDeviceControlImpl(device.impl()))
{}

SUSBDeviceControl::~SUSBDeviceControl()
{
    // Sole owner of the raw pointer, which is why the class forbids copying. Deleting null does
    // nothing, so a failed allocation needs no test.
    delete m_impl;
}

SUSBRes::E SUSBDeviceControl::open()
{
    return m_impl != nullptr ? m_impl->open() : SUSBRes::Error;
}

void SUSBDeviceControl::close()
{
    if (m_impl != nullptr) {
        m_impl->close();
    }
}

bool SUSBDeviceControl::isOpened() const
{
    return m_impl != nullptr && m_impl->isOpened();
}

SUSBRes::E SUSBDeviceControl::controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                                              unsigned short index, void* buffer, unsigned short length,
                                              unsigned int timeout, unsigned short& transferred)
{
    if (m_impl == nullptr) {
        return SUSBRes::Error;
    }
    return m_impl->controlTransfer(requestType, request, value, index, buffer, length, timeout, transferred);
}

SUSBRes::E SUSBDeviceControl::setActiveConfiguration(unsigned char configuration)
{
    return m_impl != nullptr ? m_impl->setActiveConfiguration(configuration) : SUSBRes::Error;
}

SUSBRes::E SUSBDeviceControl::reset()
{
    return m_impl != nullptr ? m_impl->reset() : SUSBRes::Error;
}

SUSBInterface::SUSBInterface(const SUSBDevice& device)
    : m_impl(new (std::nothrow) Inner::SUSBInterfaceImpl(device.impl()))
{}

SUSBInterface::~SUSBInterface()
{
    delete m_impl;
}

SUSBRes::E SUSBInterface::open()
{
    return m_impl != nullptr ? m_impl->open() : SUSBRes::Error;
}

// The index is ignored and no state changes; use open() without arguments to get the printer
// interface.
SUSBRes::E SUSBInterface::open(unsigned char)
{
    return SUSBRes::NotSupported;
}

void SUSBInterface::close()
{
    if (m_impl != nullptr) {
        m_impl->close();
    }
}

bool SUSBInterface::isOpened() const
{
    return m_impl != nullptr && m_impl->isOpened();
}

SUSBRes::E SUSBInterface::bulkWrite(const void* buffer, unsigned int length, unsigned int timeout,
                                    unsigned int& written)
{
    if (m_impl == nullptr) {
        return SUSBRes::Error;
    }
    return m_impl->bulkWrite(buffer, length, timeout, written);
}

SUSBRes::E SUSBInterface::bulkRead(void* buffer, unsigned int length, unsigned int timeout, unsigned int& read)
{
    if (m_impl == nullptr) {
        return SUSBRes::Error;
    }
    return m_impl->bulkRead(buffer, length, timeout, read);
}

// Answers without looking at the arguments, so `transferred` keeps the caller's value.
SUSBRes::E SUSBInterface::bulkTransfer(unsigned char, void*, unsigned int, unsigned int, unsigned int&)
{
    return SUSBRes::NotSupported;
}

SUSBRes::E SUSBInterface::setAltSetting(unsigned char)
{
    return SUSBRes::NotSupported;
}

} // namespace USBSDK
} // namespace VelmoraFramework
