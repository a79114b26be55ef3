/*
 * Finds USB printers and reads what describes them: registry properties, the device id text and
 * the bulk pipes. FindAllUSBDevices goes from the platform's device list to a device interface,
 * then to its first printer interface, and passes the entry, the device and that interface to a
 * callback. Objects received from the platform are put into holders, or released when the call
 * failed, which keeps the reference counts balanced on early returns. Platform errors are logged
 * and passed through TranslateError, while malformed answers become Error. No state is kept
 * between calls.
 */
#include "framework/Mac/USBSDK/SUSBHelper.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/Mac/USBSDK/SUSBLog.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

using namespace vf::usb;

namespace {

constexpr uint8_t kPrinterClass = 7;
constexpr uint32_t kDeviceIdTimeout = 1000;
// Goes with the limit of 254 in GetDeviceId: room is wanted for the prefix value plus 2 bytes, and
// 254 + 2 just fills this buffer. Change both together.
constexpr unsigned int kFirstDeviceIdSize = 256;

unsigned Hex(int code)
{
    return static_cast<unsigned>(code);
}

// Takes the id text out of an answer: the bytes after the prefix, at most
// `prefix - 2` of them and no more than arrived, up to the first NUL.
void TakeDeviceId(const unsigned char* buffer, uint32_t prefix, unsigned int received, TVFString<char>& deviceId)
{
    // prefix must be at least 2, which the callers check, or this subtraction wraps. Example:
    // prefix 100 with 64 bytes received gives 98, cut down to 62 below.
    uint32_t n = prefix - 2;
    // Tested first because received - 2 is unsigned and would wrap for 0 or 1.
    if (received < 2) {
        n = 0;
    } else if (n > received - 2) {
        n = received - 2;
    }
    if (n == 0) {
        deviceId.clear();
        return;
    }
    // The bytes need not end in a NUL, so they are copied by length first; c_str() then cuts the
    // text at the first NUL inside it.
    std::string text(reinterpret_cast<const char*>(buffer) + 2, n);
    deviceId = text.c_str();
}

} // namespace

// Lets QueryInterface pick the platform's create call by interface type. The primary template has
// no body, so another type fails to compile.
template <class T>
struct InterfaceCreator;

template <>
struct InterfaceCreator<DeviceInterface> {
    static IOReturn Create(RegistryEntry* service, DeviceInterface*& out)
    {
        return service->createDeviceInterface(out);
    }
};

template <>
struct InterfaceCreator<InterfaceInterface> {
    static IOReturn Create(RegistryEntry* service, InterfaceInterface*& out)
    {
        return service->createInterfaceInterface(out);
    }
};

// Shared by the two typed look-ups below. result is replaced only on success; after an error the
// caller's holder is as it was.
template <class T>
SUSBRes::E SUSBHelper::QueryInterface(RegistryEntry* service, SComPtr<T>& result)
{
    if (service == nullptr) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::QueryInterface no plugin interface found");
        return SUSBRes::Error;
    }
    T* created = nullptr;
    const IOReturn code = InterfaceCreator<T>::Create(service, created);
    if (code != kIOReturnSuccess) {
        // Should a failing call have set the pointer all the same, it is released here, because no
        // holder owns it yet.
        if (created != nullptr) {
            created->release();
        }
        VF_USB_LOG(0, "[ERROR] SUSBHelper::QueryInterface error getting plugin interface: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }
    if (created == nullptr) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::QueryInterface no interface found");
        return SUSBRes::Error;
    }
    // Takes over the reference that created carries, so no retain is needed.
    result.reset(created);
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetIOUSBDevice(RegistryEntry* service, SComPtr<DeviceInterface>& device)
{
    return QueryInterface(service, device);
}

SUSBRes::E SUSBHelper::GetIOUSBInterface(RegistryEntry* service, SComPtr<InterfaceInterface>& interface)
{
    return QueryInterface(service, interface);
}

SUSBRes::E SUSBHelper::GetPrinterInterfaceIterator(const SComPtr<DeviceInterface>& device, SIteratorHandle& iterator)
{
    if (!device) {
        return SUSBRes::InvalidArgument;
    }
    // Only the class is fixed. Subclass, protocol and alternate setting are left open, so a
    // printer interface matches whatever protocol it speaks.
    FindInterfaceRequest request;
    request.bInterfaceClass = kPrinterClass;
    request.bInterfaceSubClass = kIOUSBFindInterfaceDontCare;
    request.bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
    request.bAlternateSetting = kIOUSBFindInterfaceDontCare;
    Iterator* created = nullptr;
    const IOReturn code = device->CreateInterfaceIterator(request, created);
    if (code != kIOReturnSuccess) {
        if (created != nullptr) {
            created->release();
        }
        VF_USB_LOG(0,
                   "[ERROR] SUSBHelper::GetPrinterInterfaceIterator error getting printer interface iterator: 0x%X, "
                   "'%ts'",
                   Hex(code), ToString(code));
        return TranslateError(code);
    }
    iterator.reset(created);
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::FindAllUSBDevices(SFunctor& callback)
{
    Iterator* services = nullptr;
    const IOReturn code = CurrentBackend().GetMatchingDevices(services);
    if (code != kIOReturnSuccess) {
        if (services != nullptr) {
            services->release();
        }
        VF_USB_LOG(0, "[ERROR] SUSBHelper::FindAllUSBDevices error getting services: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }
    // From here on the handle releases the list on every way out. The loop may use the raw pointer
    // because the handle outlives it.
    SIteratorHandle servicesHandle(services);
    while (RegistryEntry* next = services->next()) {
        // service takes over the reference of the entry. The holders of one round let go at its
        // end, so a callback that wants to keep an object must copy its holder.
        SServiceHandle service(next);
        SComPtr<DeviceInterface> device;
        // A device that cannot be queried is passed over without failing the search, so it does
        // not hide the devices after it.
        if (GetIOUSBDevice(service.get(), device) != SUSBRes::Ok) {
            continue;
        }
        SIteratorHandle interfaces;
        if (GetPrinterInterfaceIterator(device, interfaces) != SUSBRes::Ok) {
            continue;
        }
        // Only the first printer interface is taken, so a device with two of them still reaches
        // the callback once. With none, the device is not a printer and is skipped.
        SServiceHandle firstInterface(interfaces.get()->next());
        if (!firstInterface.valid()) {
            continue;
        }
        if (!callback(service, device, firstInterface)) {
            break;
        }
    }
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetDeviceId(DeviceInterface* device, unsigned char configuration, unsigned char interfaceNumber,
                                   unsigned char alternateSetting, void* buffer, unsigned int size,
                                   unsigned int* received)
{
    // Zeroed before the first check, so the caller reads 0 after any failure.
    if (received != nullptr) {
        *received = 0;
    }
    if (device == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    DevRequestTO request;
    request.bmRequestType = 0xA1;
    request.bRequest = 0;
    // The request wants a configuration index counted from 0, while configuration values normally
    // start at 1: value 1 gives index 0.
    request.wValue = static_cast<uint16_t>(configuration - 1);
    // Interface number in the high byte, alternate setting in the low byte: interface 1 with
    // setting 2 gives 258 (0x0102).
    request.wIndex = static_cast<uint16_t>(interfaceNumber * 256 + alternateSetting);
    request.wLength = static_cast<uint16_t>(size & 0xFFFF);
    request.pData = buffer;
    request.wLenDone = 0;
    request.noDataTimeout = kDeviceIdTimeout;
    request.completionTimeout = kDeviceIdTimeout;
    const IOReturn code = device->DeviceRequestTO(request);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId device id request error: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }
    // The length prefix alone takes two bytes; with fewer, the caller could not work out the
    // length of the text.
    if (request.wLenDone < 2) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId bad response to device id request");
        return SUSBRes::Error;
    }
    if (received != nullptr) {
        *received = request.wLenDone;
    }
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetDeviceId(DeviceInterface* device, InterfaceInterface* interface, TVFString<char>& deviceId)
{
    if (device == nullptr || interface == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    // The interface is asked only for the three numbers that address the request; the request
    // itself goes through the device.
    uint8_t configuration = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    IOReturn code = interface->GetConfigurationValue(configuration);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId cannot get configuration: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }
    code = interface->GetInterfaceNumber(interfaceNumber);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId cannot get interface number: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }
    code = interface->GetAlternateSetting(alternateSetting);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId cannot get interface alternate setting: 0x%X, '%ts'", Hex(code),
                   ToString(code));
        return TranslateError(code);
    }

    // A first request into a fixed buffer yields the length prefix, and a second one follows only
    // if the answer may not fit.
    unsigned char first[kFirstDeviceIdSize] = {};
    unsigned int received = 0;
    SUSBRes::E result =
        GetDeviceId(device, configuration, interfaceNumber, alternateSetting, first, sizeof first, &received);
    if (result != SUSBRes::Ok) {
        return result;
    }
    // The prefix counts its own two bytes; below 2 it cannot be right.
    const uint32_t prefix = static_cast<uint32_t>(first[0]) * 256u + first[1];
    if (prefix < 2) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId bad response to device id request");
        return SUSBRes::Error;
    }
    // Bytes 0x00 0x64 give prefix 100, so at most 98 bytes of text, done in one request. Bytes
    // 0x01 0x2C give 300, which leads to a second buffer of 302 bytes.
    if (prefix <= 254) {
        TakeDeviceId(first, prefix, received, deviceId);
        return SUSBRes::Ok;
    }

    std::vector<unsigned char> second(prefix + 2);
    result = GetDeviceId(device, configuration, interfaceNumber, alternateSetting, second.data(),
                         static_cast<unsigned int>(second.size()), &received);
    if (result != SUSBRes::Ok) {
        return result;
    }
    const uint32_t prefix2 = static_cast<uint32_t>(second[0]) * 256u + second[1];
    // The buffer was sized by the first prefix, so a second answer claiming more is refused, while
    // a shorter one is accepted. After 300, a second prefix of 280 yields at most 278 bytes of
    // text, and 310 ends in Error.
    if (prefix2 < 2 || prefix2 > prefix) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDeviceId bad response to device id request");
        return SUSBRes::Error;
    }
    TakeDeviceId(second.data(), prefix2, received, deviceId);
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetIORegistryProperty(RegistryEntry* service, const char* key, std::string& value)
{
    // A null service ends in the same Error as a property that cannot be read, so the callers do
    // not test it themselves.
    if (service == nullptr || key == nullptr || !service->copyStringProperty(key, value)) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetIORegistryProperty property '%s' not found", key);
        return SUSBRes::Error;
    }
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetIORegistryProperty(RegistryEntry* service, const char* key, int64_t& value)
{
    if (service == nullptr || key == nullptr || !service->copyNumberProperty(key, value)) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetIORegistryProperty property '%s' not found", key);
        return SUSBRes::Error;
    }
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetStringProperty(RegistryEntry* service, const char* key, TVFString<char>& value)
{
    std::string text;
    SUSBRes::E result = GetIORegistryProperty(service, key, text);
    if (result != SUSBRes::Ok) {
        return result;
    }
    // The conversion goes through a local buffer, so value keeps its old content if it fails.
    char buffer[1024] = {};
    if (!ToNonLossyAscii(text, buffer, sizeof buffer)) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetStringProperty cannot get string property '%s'", key);
        return SUSBRes::Error;
    }
    // An empty property counts as success and clears value, so no text from an earlier call is
    // left in it.
    if (buffer[0] == '\0') {
        value.clear();
    } else {
        value = buffer;
    }
    return SUSBRes::Ok;
}

template <class T>
SUSBRes::E SUSBHelper::GetNumericProperty(RegistryEntry* service, const char* key, T& value)
{
    // Read at 64 bits and narrowed only after the range check: for a short, 40000 gives Error
    // instead of wrapping to -25536, while an int takes it.
    int64_t number = 0;
    SUSBRes::E result = GetIORegistryProperty(service, key, number);
    if (result != SUSBRes::Ok) {
        return result;
    }
    if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetNumericProperty cannot get numeric property '%s'", key);
        return SUSBRes::Error;
    }
    value = static_cast<T>(number);
    return SUSBRes::Ok;
}

SUSBRes::E SUSBHelper::GetSInt32Property(RegistryEntry* service, const char* key, int& value)
{
    return GetNumericProperty(service, key, value);
}

SUSBRes::E SUSBHelper::GetSInt16Property(RegistryEntry* service, const char* key, short& value)
{
    return GetNumericProperty(service, key, value);
}

SUSBRes::E SUSBHelper::GetDefaultBulkEndpoints(InterfaceInterface* interface, unsigned char& inPipe,
                                               unsigned char& outPipe)
{
    // 0 stands for not found, and both outputs are set to it even for a null interface.
    inPipe = 0;
    outPipe = 0;
    if (interface == nullptr) {
        return SUSBRes::InvalidArgument;
    }
    uint8_t count = 0;
    const IOReturn code = interface->GetNumEndpoints(count);
    if (code != kIOReturnSuccess) {
        VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDefaultBulkEndpoints error getting number of endpoints: 0x%X, '%ts'",
                   Hex(code), ToString(code));
        return TranslateError(code);
    }
    // Pipe indexes start at 1, as 0 is the default control pipe. The counter is wider than
    // uint8_t, so a count of 255 still ends the loop.
    for (unsigned index = 1; index <= count; ++index) {
        uint8_t direction = 0;
        uint8_t number = 0;
        uint8_t transferType = 0;
        uint16_t maxPacketSize = 0;
        uint8_t interval = 0;
        const IOReturn pipeCode = interface->GetPipeProperties(static_cast<uint8_t>(index), direction, number,
                                                               transferType, maxPacketSize, interval);
        if (pipeCode != kIOReturnSuccess) {
            VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDefaultBulkEndpoints error getting pipe properties: 0x%X, '%ts'",
                       Hex(pipeCode), ToString(pipeCode));
            // One unreadable pipe does not end the search, since the wanted ones may come after
            // it.
            continue;
        }
        if (transferType != kUSBBulk) {
            continue;
        }
        // The tests for 0 keep the first match: with bulk OUT at 1 and bulk IN at 2 and 3, the
        // result is out 1 and in 2.
        if (direction == kUSBIn && inPipe == 0) {
            inPipe = static_cast<unsigned char>(index);
            VF_USB_LOG(0, "SUSBHelper::GetDefaultBulkEndpoints: in endpoint found (index = %d)",
                       static_cast<int>(index));
        } else if (direction == kUSBOut && outPipe == 0) {
            outPipe = static_cast<unsigned char>(index);
            VF_USB_LOG(0, "SUSBHelper::GetDefaultBulkEndpoints: out endpoint found (index = %d)",
                       static_cast<int>(index));
        }
    }
    // Both directions are required. With only one found the answer is NotFound, yet its index
    // stays set in the caller's variable, so the result code must be checked before the pipes are
    // used.
    if (inPipe != 0 && outPipe != 0) {
        return SUSBRes::Ok;
    }
    VF_USB_LOG(0, "[ERROR] SUSBHelper::GetDefaultBulkEndpoints: not all of default bulk endpoints were found");
    return SUSBRes::NotFound;
}

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
