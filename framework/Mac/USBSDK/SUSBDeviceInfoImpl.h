// The shared record behind SUSBDeviceInfo.
#pragma once

#include "framework/Mac/USBSDK/SUSBDeviceInfo.h"
#include "framework/Mac/USBSDK/SUSBHolders.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

class SUSBDeviceInfoImpl {
public:
    SUSBDeviceDescriptor descriptor;
    TVFString<char> deviceId;
    TVFString<char> nativeDevicePath;
    SServiceHandle service; // the device's registry entry, retained
    bool valid = false;
};

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
