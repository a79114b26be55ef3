/*
 * Finds USB printers and delivers a description of each to a callback or into a vector. The helper
 * enumerates the devices and calls an adapter, which fills a record per device and passes it to
 * the callback as a SUSBDeviceInfo. A filtered search puts one more callback in between, which
 * forwards just the matching devices. All these callbacks run inside the Find call, so they live
 * on its stack and refer to each other without ownership. Their bool result travels back up to the
 * enumeration, where true asks for the next device.
 */
#include "framework/Mac/USBSDK/SUSBDeviceFinder.h"

#include <new>

#include "framework/Mac/USBSDK/SUSBDeviceInfoImpl.h"
#include "framework/Mac/USBSDK/SUSBHelper.h"
#include "framework/Mac/USBSDK/SUSBLog.h"

namespace VelmoraFramework {
namespace USBSDK {

using namespace vf::usb;
using Inner::SComPtr;
using Inner::SServiceHandle;
using Inner::SUSBHelper;

namespace {

// Describes each enumerated device and hands it to the finder's callback.
class SUSBDeviceInfoFunctor : public SUSBHelper::SFunctor {
public:
    explicit SUSBDeviceInfoFunctor(SUSBDeviceFinder::SFunctor& callback) : m_callback(callback) {}

    // Builds the record step by step and tolerates failures: a property that cannot be read keeps
    // the record's initial value, and the device is still delivered.
    bool operator()(const SServiceHandle& service, const SComPtr<DeviceInterface>& device,
                    const SServiceHandle& printerInterface) override
    {
        SSharedPtr<Inner::SUSBDeviceInfoImpl> impl(new (std::nothrow) Inner::SUSBDeviceInfoImpl);
        // Without memory for the record this device is skipped, and true lets the enumeration go
        // on to the next one.
        if (!impl) {
            return true;
        }
        // Plain alias for filling the record; `impl` keeps it alive until the SUSBDeviceInfo
        // shares it.
        Inner::SUSBDeviceInfoImpl* record = impl.get();

        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint8_t numConfigurations = 0;
        if (device->GetDeviceVendor(vendorId) == kIOReturnSuccess) {
            record->descriptor.vendorId = vendorId;
        }
        if (device->GetDeviceProduct(productId) == kIOReturnSuccess) {
            record->descriptor.productId = productId;
        }
        if (device->GetNumberOfConfigurations(numConfigurations) == kIOReturnSuccess) {
            record->descriptor.numConfigurations = numConfigurations;
        }

        SUSBHelper::GetStringProperty(service.get(), "USB Serial Number", record->descriptor.serialNumber);
        SUSBHelper::GetStringProperty(service.get(), "USB Product Name", record->descriptor.productName);
        SUSBHelper::GetStringProperty(service.get(), "USB Vendor Name", record->descriptor.vendorName);

        char path[512] = {};
        const IOReturn pathCode = service.get()->getPath(path, sizeof path);
        if (pathCode != kIOReturnSuccess) {
            VF_USB_LOG(0, "[ERROR] SUSBDeviceInfoFunctor::operator() cannot get device registry path: 0x%X, '%ts'",
                       static_cast<unsigned>(pathCode), Inner::ToString(pathCode));
        } else if (path[0] != '\0') {
            record->nativeDevicePath = path;
        }

        // The device id is read through the printer interface with the device open. The interface
        // is fetched first, so a device without a usable one is never opened. If opening fails,
        // for example because another program holds the device, only the device id is missing from
        // the record.
        SComPtr<InterfaceInterface> interface;
        if (SUSBHelper::GetIOUSBInterface(printerInterface.get(), interface) == SUSBRes::Ok) {
            const IOReturn openCode = device->USBDeviceOpen();
            if (openCode != kIOReturnSuccess) {
                VF_USB_LOG(0, "[ERROR] SUSBDeviceInfoFunctor::operator() cannot open device: 0x%X, '%ts'",
                           static_cast<unsigned>(openCode), Inner::ToString(openCode));
            } else {
                SUSBHelper::GetDeviceId(device.get(), interface.get(), record->deviceId);
                // Closed before the callback runs, so this function's own open does not stand in
                // the way of a callback that wants to open the device.
                device->USBDeviceClose();
            }
        }

        // The record gets a handle of its own, because it can outlive the `service` reference,
        // which belongs to the enumeration.
        record->service = SServiceHandle::Retained(service.get());
        // Set whatever could be read above, so a valid record may still have empty fields.
        record->valid = true;
        return m_callback(SUSBDeviceInfo(impl));
    }

private:
    SUSBDeviceFinder::SFunctor& m_callback;
};

} // namespace

// Collects every delivered device into a vector.
class SUSBDeviceFinder::SAllFunctor : public SUSBDeviceFinder::SFunctor {
public:
    // The vector stays the caller's and must outlive the functor.
    explicit SAllFunctor(std::vector<SUSBDeviceInfo>* devices) : m_devices(devices) {}
    bool operator()(const SUSBDeviceInfo& info) override
    {
        m_devices->push_back(info);
        return true;
    }

private:
    std::vector<SUSBDeviceInfo>* m_devices;
};

// Passes on the devices that meet every given criterion, tested in a fixed
// order: vendor id, product id, serial number, product name, vendor name,
// native device path.
template <class TInner>
class SUSBDeviceFinder::SANDFilterFunctor : public SUSBDeviceFinder::SFunctor {
public:
    // The criteria are stored as members, but `inner` is only pointed to and must outlive the
    // filter.
    SANDFilterFunctor(unsigned short vendorId, unsigned short productId, const TVFString<char>& serialNumber,
                      const TVFString<char>& productName, const TVFString<char>& vendorName,
                      const TVFString<char>& nativeDevicePath, TInner* inner)
        : m_vendorId(vendorId), m_productId(productId), m_serialNumber(serialNumber), m_productName(productName),
          m_vendorName(vendorName), m_nativeDevicePath(nativeDevicePath), m_inner(inner)
    {}

    bool operator()(const SUSBDeviceInfo& info) override
    {
        const SUSBDeviceDescriptor& d = info.deviceDescriptor();
        // An id of 0 means any. With vendor id 0 and product id 0x20, a device with product id
        // 0x21 passes this test and is dropped by the next. Dropping returns true, so the search
        // continues with the following device.
        if (m_vendorId != 0 && m_vendorId != d.vendorId) {
            return true;
        }
        if (m_productId != 0 && m_productId != d.productId) {
            return true;
        }
        if (Rejects(m_serialNumber, d.serialNumber) || Rejects(m_productName, d.productName) ||
            Rejects(m_vendorName, d.vendorName) || Rejects(m_nativeDevicePath, info.nativeDevicePath())) {
            return true;
        }
        // For a match the inner callback decides whether the search goes on.
        return (*m_inner)(info);
    }

private:
    static bool Rejects(const TVFString<char>& criterion, const TVFString<char>& value)
    {
        // An empty criterion accepts any value, even an empty one; otherwise the whole string must
        // be equal, so "AB1" rejects "AB12".
        return !criterion.empty() && criterion != value;
    }

    unsigned short m_vendorId;
    unsigned short m_productId;
    TVFString<char> m_serialNumber;
    TVFString<char> m_productName;
    TVFString<char> m_vendorName;
    TVFString<char> m_nativeDevicePath;
    TInner* m_inner;
};

SUSBRes::E SUSBDeviceFinder::FindAllDevices(SFunctor& callback)
{
    SUSBDeviceInfoFunctor functor(callback);
    return SUSBHelper::FindAllUSBDevices(functor);
}

SUSBRes::E SUSBDeviceFinder::FindAllDevices(std::vector<SUSBDeviceInfo>& devices)
{
    // Old contents go first, so the vector holds results of this search alone, even if it fails.
    devices.clear();
    SAllFunctor all(&devices);
    // SAllFunctor derives from SFunctor, so this picks the callback overload and does not recurse.
    return FindAllDevices(all);
}

SUSBRes::E SUSBDeviceFinder::FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                                      const TVFString<char>& serialNumber,
                                                      const TVFString<char>& productName,
                                                      const TVFString<char>& vendorName,
                                                      const TVFString<char>& nativeDevicePath,
                                                      std::vector<SUSBDeviceInfo>& devices)
{
    devices.clear();
    SAllFunctor all(&devices);
    // Devices pass through `filter` to `all` and then into the vector; both locals last until the
    // search returns.
    SANDFilterFunctor<SAllFunctor> filter(vendorId, productId, serialNumber, productName, vendorName, nativeDevicePath,
                                          &all);
    return FindAllDevices(filter);
}

SUSBRes::E SUSBDeviceFinder::FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                                      const TVFString<char>& serialNumber,
                                                      const TVFString<char>& productName,
                                                      const TVFString<char>& vendorName,
                                                      const TVFString<char>& nativeDevicePath, SFunctor& callback)
{
    // Matches go straight to the caller's callback, which can end the search early by returning
    // false.
    SANDFilterFunctor<SFunctor> filter(vendorId, productId, serialNumber, productName, vendorName, nativeDevicePath,
                                       &callback);
    return FindAllDevices(filter);
}

} // namespace USBSDK
} // namespace VelmoraFramework
