// Descriptions of USB printers found by SUSBDeviceFinder.
#pragma once

#include <map>

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
class SUSBDeviceInfoImpl;
} // namespace Inner

struct SUSBDeviceDescriptor {
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    TVFString<char> serialNumber; // "USB Serial Number"
    TVFString<char> productName;  // "USB Product Name"
    TVFString<char> vendorName;   // "USB Vendor Name"
    unsigned char numConfigurations = 0;
};

// Value of the misc-info map (never filled by the SDK).
struct SUSBMiscInfoValue {
    TVFString<char> value;
};

typedef std::map<TVFString<char>, SUSBMiscInfoValue> SUSBMiscInfoMap;

// A shared description of one device: copies share one record, so reset()
// through one copy is seen through all of them.
class SUSBDeviceInfo {
public:
    // A fresh, invalid record.
    SUSBDeviceInfo();
    // Shares `impl`.
    explicit SUSBDeviceInfo(const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl);

    bool valid() const;
    bool operable() const;
    const SUSBDeviceDescriptor& deviceDescriptor() const;
    // The IEEE 1284 device id without its length prefix.
    const TVFString<char>& deviceId() const;
    // The device's registry path (canonical sysfs path).
    const TVFString<char>& nativeDevicePath() const;
    const SUSBMiscInfoMap& miscInfoMap() const;
    // Back to the default state, keeping only the path.
    void reset();

    // The shared record (for the device handles).
    const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl() const { return m_impl; }

private:
    SSharedPtr<Inner::SUSBDeviceInfoImpl> m_impl;
};

} // namespace USBSDK
} // namespace VelmoraFramework
