// USB platform layer: a small IOKit-like interface over libusb-1.0.
//
// The registry holds one entry per USB device and, below it, one entry per
// interface of the active configuration. From a device entry a caller creates
// a device interface (vendor and product id, open and close, control requests,
// an iterator over interface entries); from an interface entry an interface
// interface (claim and release, bulk and interrupt pipes numbered from 1 in
// endpoint order).
//
// Every object is reference counted: a function that hands out an object
// (Create*, Iterator::next, Backend::GetMatchingDevices) hands out one
// reference that the caller gives back with release(). Failures are reported
// as IOKit-style return codes (IOReturn); the libusb back end translates
// libusb's errors (LibusbBackend.h).
//
// Two back ends exist: the libusb back end (default) and an in-process fake
// (FakeUsb.h) for faults a simulated device cannot produce. SetBackend()
// switches between them for the whole process.
//
// libusb back end:
//  * one libusb context per process, set up by the first live object and torn
//    down with the last one (counted);
//  * devices are listed by bus number, then port path;
//  * string properties "USB Serial Number", "USB Product Name" and
//    "USB Vendor Name" come from the sysfs attributes serial, product and
//    manufacturer (one trailing newline removed); numbers "idVendor",
//    "idProduct", "bcdDevice", "USB Address", "bNumConfigurations" likewise;
//  * the path of a device is its canonical sysfs path;
//  * opening a device or an interface shares one libusb handle per device;
//    claiming an interface detaches the kernel's driver automatically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vf::usb {

using IOReturn = int32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BD);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
inline constexpr IOReturn kIOReturnIOError = static_cast<IOReturn>(0xE00002CA);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
inline constexpr IOReturn kIOReturnOverrun = static_cast<IOReturn>(0xE00002E8);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xE00002EB);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0);
inline constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xE000404F);
inline constexpr IOReturn kIOUSBTransactionTimeout = static_cast<IOReturn>(0xE0004051);

// Converts UTF-8 text to 7-bit ASCII that keeps every character: U+0080 to
// U+00FF become a backslash and three octal digits, higher code points "\u"
// and four lower-case hex digits per UTF-16 unit (surrogate pairs above the
// BMP), a backslash becomes two backslashes. Invalid UTF-8 bytes count as
// U+FFFD. Writes a NUL-terminated result into `buffer`; false (buffer left
// with an empty string when size > 0) when it does not fit in size - 1 bytes.
bool ToNonLossyAscii(std::string_view utf8, char* buffer, size_t size);

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

protected:
    Object();
    virtual ~Object();

private:
    std::atomic<long> m_refs{1};
};

// Number of platform objects alive in the process (for leak checks in tests).
long LiveObjectCount();

class DeviceInterface;
class InterfaceInterface;

// A registry entry: a device or one of its interfaces.
class RegistryEntry : public Object {
public:
    // The entry's path (for a device: its canonical sysfs path) into `buffer`
    // of `size` bytes, NUL-terminated. kIOReturnNoMemory when it does not fit.
    virtual IOReturn getPath(char* buffer, size_t size) const;
    // A string property as UTF-8; false when the entry has none by that key.
    virtual bool copyStringProperty(const char* key, std::string& value) const;
    // A numeric property; false when the entry has none by that key.
    virtual bool copyNumberProperty(const char* key, int64_t& value) const;
    // The device interface of a device entry (kIOReturnUnsupported otherwise).
    virtual IOReturn createDeviceInterface(DeviceInterface*& result);
    // The interface interface of an interface entry (kIOReturnUnsupported otherwise).
    virtual IOReturn createInterfaceInterface(InterfaceInterface*& result);
};

// Walks a fixed list of entries.
class Iterator : public Object {
public:
    // Takes over one reference of every entry.
    explicit Iterator(std::vector<RegistryEntry*> entries);
    // The next entry with a reference for the caller, or null at the end.
    RegistryEntry* next();

protected:
    ~Iterator() override;

private:
    std::vector<RegistryEntry*> m_entries;
    size_t m_next = 0;
};

inline constexpr uint16_t kIOUSBFindInterfaceDontCare = 0xFFFF;

struct FindInterfaceRequest {
    uint16_t bInterfaceClass = kIOUSBFindInterfaceDontCare;
    uint16_t bInterfaceSubClass = kIOUSBFindInterfaceDontCare;
    uint16_t bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
    uint16_t bAlternateSetting = kIOUSBFindInterfaceDontCare;
};

struct DevRequestTO {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    void* pData = nullptr;
    uint32_t wLenDone = 0;
    uint32_t noDataTimeout = 0;
    uint32_t completionTimeout = 0;
};

enum : uint8_t { kUSBOut = 0, kUSBIn = 1 };
enum : uint8_t { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3 };

class DeviceInterface : public Object {
public:
    virtual IOReturn GetDeviceVendor(uint16_t& vendorId) = 0;
    virtual IOReturn GetDeviceProduct(uint16_t& productId) = 0;
    virtual IOReturn GetNumberOfConfigurations(uint8_t& count) = 0;
    // Opens the device for requests; a second open of the same interface
    // object gives kIOReturnExclusiveAccess.
    virtual IOReturn USBDeviceOpen() = 0;
    virtual IOReturn USBDeviceClose() = 0;
    // Interface entries of the active configuration matching the request
    // (alternate setting "don't care" looks at alternate setting 0 only).
    virtual IOReturn CreateInterfaceIterator(const FindInterfaceRequest& request, Iterator*& result) = 0;
    // One control request; needs the device open. wLenDone = bytes moved.
    // A null pData with a non-zero wLength gives kIOReturnBadArgument.
    virtual IOReturn DeviceRequestTO(DevRequestTO& request) = 0;
    virtual IOReturn SetConfiguration(uint8_t configuration) = 0;
    virtual IOReturn ResetDevice() = 0;
};

class InterfaceInterface : public Object {
public:
    virtual IOReturn GetConfigurationValue(uint8_t& value) = 0;
    virtual IOReturn GetInterfaceNumber(uint8_t& number) = 0;
    virtual IOReturn GetAlternateSetting(uint8_t& setting) = 0;
    // Claims the interface (kernel driver detached); a second open of the
    // same interface object gives kIOReturnExclusiveAccess.
    virtual IOReturn USBInterfaceOpen() = 0;
    virtual IOReturn USBInterfaceClose() = 0;
    virtual IOReturn GetNumEndpoints(uint8_t& count) = 0;
    // Properties of pipe `pipeRef` (1 = first endpoint of the interface).
    virtual IOReturn GetPipeProperties(uint8_t pipeRef, uint8_t& direction, uint8_t& number, uint8_t& transferType,
                                       uint16_t& maxPacketSize, uint8_t& interval) = 0;
    // Writes `size` bytes; `written` = bytes the device took (0 on failure).
    // For both pipe transfers a null buffer with a non-zero size gives
    // kIOReturnBadArgument.
    virtual IOReturn WritePipeTO(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t& written,
                                 uint32_t noDataTimeout, uint32_t completionTimeout) = 0;
    // Reads up to `size` bytes; `size` becomes the number received.
    virtual IOReturn ReadPipeTO(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t noDataTimeout,
                                uint32_t completionTimeout) = 0;
};

class Backend {
public:
    virtual ~Backend();
    // All USB devices, by bus number then port path.
    virtual IOReturn GetMatchingDevices(Iterator*& result) = 0;
};

// The choice of back end, made above the back ends (CurrentBackend.cpp).
// The back end in use (the libusb one unless SetBackend chose another).
Backend& CurrentBackend();
// Chooses the back end for the process; null restores the libusb one. The
// caller keeps `backend` alive while it is in use.
void SetBackend(Backend* backend);

} // namespace vf::usb
