// Internal USB helpers of the SDK over the platform layer: enumeration,
// interface look-up, the IEEE 1284 device id, registry properties and the
// bulk pipes of an interface.
#pragma once

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Mac/USBSDK/SUSBHolders.h"
#include "framework/Mac/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

class SUSBHelper {
public:
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        // True: go on with the next device; false: stop.
        virtual bool operator()(const SServiceHandle& service, const SComPtr<vf::usb::DeviceInterface>& device,
                                const SServiceHandle& printerInterface) = 0;
    };

    // Visits every USB device that has a printer-class interface once,
    // through its first printer interface. Ok unless the device list itself
    // cannot be read.
    static SUSBRes::E FindAllUSBDevices(SFunctor& callback);

    static SUSBRes::E GetIOUSBDevice(vf::usb::RegistryEntry* service, SComPtr<vf::usb::DeviceInterface>& device);
    static SUSBRes::E GetIOUSBInterface(vf::usb::RegistryEntry* service,
                                        SComPtr<vf::usb::InterfaceInterface>& interface);
    // Iterator over the printer-class interfaces (class 7) of the device.
    static SUSBRes::E GetPrinterInterfaceIterator(const SComPtr<vf::usb::DeviceInterface>& device,
                                                  SIteratorHandle& iterator);

    // One GET_DEVICE_ID request of `size` bytes (wLength = its low 16 bits)
    // into `buffer`. Ok when at least 2 bytes arrived; `received` (if given)
    // gets the number of bytes.
    static SUSBRes::E GetDeviceId(vf::usb::DeviceInterface* device, unsigned char configuration,
                                  unsigned char interfaceNumber, unsigned char alternateSetting, void* buffer,
                                  unsigned int size, unsigned int* received = nullptr);
    // The device id text of the interface, without its length prefix.
    static SUSBRes::E GetDeviceId(vf::usb::DeviceInterface* device, vf::usb::InterfaceInterface* interface,
                                  TVFString<char>& deviceId);

    static SUSBRes::E GetStringProperty(vf::usb::RegistryEntry* service, const char* key, TVFString<char>& value);
    static SUSBRes::E GetSInt32Property(vf::usb::RegistryEntry* service, const char* key, int& value);
    static SUSBRes::E GetSInt16Property(vf::usb::RegistryEntry* service, const char* key, short& value);

    // The first bulk IN and the first bulk OUT pipe by pipe index.
    static SUSBRes::E GetDefaultBulkEndpoints(vf::usb::InterfaceInterface* interface, unsigned char& inPipe,
                                              unsigned char& outPipe);

private:
    template <class T>
    static SUSBRes::E QueryInterface(vf::usb::RegistryEntry* service, SComPtr<T>& result);
    static SUSBRes::E GetIORegistryProperty(vf::usb::RegistryEntry* service, const char* key, std::string& value);
    static SUSBRes::E GetIORegistryProperty(vf::usb::RegistryEntry* service, const char* key, int64_t& value);
    template <class T>
    static SUSBRes::E GetNumericProperty(vf::usb::RegistryEntry* service, const char* key, T& value);
};

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
