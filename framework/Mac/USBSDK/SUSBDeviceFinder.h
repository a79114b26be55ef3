// Finding USB printers: every USB device with a printer-class interface,
// described as an SUSBDeviceInfo, optionally filtered.
#pragma once

#include <vector>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Mac/USBSDK/SUSBDeviceInfo.h"
#include "framework/Mac/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

class SUSBDeviceFinder {
public:
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        // True: go on with the next device; false: stop.
        virtual bool operator()(const SUSBDeviceInfo& info) = 0;
    };

    // Empties `devices`, then appends every printer in enumeration order.
    static SUSBRes::E FindAllDevices(std::vector<SUSBDeviceInfo>& devices);
    static SUSBRes::E FindAllDevices(SFunctor& callback);
    // A zero id or an empty string matches anything; strings compare exactly.
    static SUSBRes::E FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                               const TVFString<char>& serialNumber, const TVFString<char>& productName,
                                               const TVFString<char>& vendorName,
                                               const TVFString<char>& nativeDevicePath,
                                               std::vector<SUSBDeviceInfo>& devices);
    static SUSBRes::E FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                               const TVFString<char>& serialNumber, const TVFString<char>& productName,
                                               const TVFString<char>& vendorName,
                                               const TVFString<char>& nativeDevicePath, SFunctor& callback);

private:
    class SAllFunctor;
    template <class TInner>
    class SANDFilterFunctor;
};

} // namespace USBSDK
} // namespace VelmoraFramework
