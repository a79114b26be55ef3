/*
 * Answers questions about a device from a shared record, falling back to constant empty objects
 * when there is no record. reset() changes the record in place, so references handed out earlier
 * show the new contents.
 */
#include "framework/Mac/USBSDK/SUSBDeviceInfo.h"

#include <new>

#include "framework/Mac/USBSDK/SUSBDeviceInfoImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace {
// Answers of a holder without a record; built before main runs.
const SUSBDeviceDescriptor EMPTY_USB_DEVICE_DESCRIPTOR;
const TVFString<char> EMPTY_STRING;
const SUSBMiscInfoMap EMPTY_MISC_INFO_MAP;
} // namespace

// nothrow turns a failed allocation of the record into a null pointer, which is why the accessors
// below test m_impl.
SUSBDeviceInfo::SUSBDeviceInfo() : m_impl(new (std::nothrow) Inner::SUSBDeviceInfoImpl) {}

SUSBDeviceInfo::SUSBDeviceInfo(const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl) : m_impl(impl) {}

bool SUSBDeviceInfo::valid() const
{
    return m_impl && m_impl->valid;
}

bool SUSBDeviceInfo::operable() const
{
    // Independent of valid(): it asks only whether the record holds a registry entry.
    return m_impl && m_impl->service.valid();
}

const SUSBDeviceDescriptor& SUSBDeviceInfo::deviceDescriptor() const
{
    return m_impl ? m_impl->descriptor : EMPTY_USB_DEVICE_DESCRIPTOR;
}

const TVFString<char>& SUSBDeviceInfo::deviceId() const
{
    return m_impl ? m_impl->deviceId : EMPTY_STRING;
}

const TVFString<char>& SUSBDeviceInfo::nativeDevicePath() const
{
    return m_impl ? m_impl->nativeDevicePath : EMPTY_STRING;
}

const SUSBMiscInfoMap& SUSBDeviceInfo::miscInfoMap() const
{
    return EMPTY_MISC_INFO_MAP;
}

void SUSBDeviceInfo::reset()
{
    if (!m_impl) {
        return;
    }
    Inner::SUSBDeviceInfoImpl& r = *m_impl;
    r.descriptor = SUSBDeviceDescriptor();
    r.deviceId.clear();
    // Releases the registry entry, so operable() turns false and a later SUSBDeviceImpl::open() on
    // this record fails.
    r.service.reset();
    r.valid = false;
}

} // namespace USBSDK
} // namespace VelmoraFramework
