/*
 * Finds a USB printer, opens one of its interfaces and moves bytes to and from it. open() walks
 * the matching devices and hands each candidate to deviceStep(), which opens the device and hands
 * its class 7 interfaces to interfaceStep(), which keeps the first one with a bulk pipe in each
 * direction. The handles and pipe numbers found there are the state that the transfer methods
 * share, so these return false until open() has succeeded and again after close(). The transfer
 * methods report the bytes moved through an optional counter and are true only when the full
 * length was moved.
 */
#include "report_tool/usb/UsbDevicePort.h"

#include <cstring>

namespace Quillon {

namespace {

using namespace vf::usb;

constexpr unsigned kFactorySpare = 4096;
constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kGetDeviceId = 0x00;
constexpr uint8_t kGetStatus = 0x02;
constexpr unsigned kMaxControlLength = 0xFFFF;

bool HasIds(RegistryEntry* entry, unsigned short vendorId, unsigned short productId)
{
    // A USB id is 16 bits wide and never negative, so -1 cannot match one. A device lacking either
    // property does not match.
    int64_t vendor = -1;
    int64_t product = -1;
    return entry->copyNumberProperty("idVendor", vendor) && entry->copyNumberProperty("idProduct", product) &&
           vendor == vendorId && product == productId;
}

} // namespace

DevicePort* CreateDevicePort()
{
    return new UsbDevicePort(kFactorySpare);
}

UsbDevicePort::UsbDevicePort(unsigned spare) : m_spare(spare) {}

UsbDevicePort::~UsbDevicePort()
{
    close();
}

// Divides before adding, so even an exact second gets one more: 1000 ms gives 2000 and 999 ms
// gives 1000. The result is never 0. The sum is made in 64 bits because the largest inputs would
// wrap in 32; those are held at UINT32_MAX.
uint32_t UsbDevicePort::CompletionTimeout(unsigned timeoutMs)
{
    const uint64_t ms = (static_cast<uint64_t>(timeoutMs) / 1000 + 1) * 1000;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

bool UsbDevicePort::open(unsigned short vendorId, unsigned short productId, char* name)
{
    // Set before anything can fail, because close() returns early while this is false.
    m_masterPort = true;
    if (m_interface != nullptr || m_device != nullptr) {
        return false;
    }
    Iterator* iterator = nullptr;
    if (CurrentBackend().GetMatchingDevices(iterator) != kIOReturnSuccess || iterator == nullptr) {
        return false;
    }
    // One id alone does not filter: with either of them 0, every device is a candidate.
    const bool filter = vendorId != 0 && productId != 0;
    bool found = false;
    // The loop runs on after a match because each entry handed out by the iterator has to be
    // released; later entries are no longer tried.
    while (RegistryEntry* entry = iterator->next()) {
        if (!found && (!filter || HasIds(entry, vendorId, productId))) {
            found = deviceStep(entry);
        }
        entry->release();
    }
    iterator->release();
    if (found && name != nullptr) {
        std::strcpy(name, "USB");
    }
    return found;
}

bool UsbDevicePort::deviceStep(RegistryEntry* entry)
{
    DeviceInterface* device = nullptr;
    if (entry->createDeviceInterface(device) != kIOReturnSuccess || device == nullptr) {
        return false;
    }
    if (device->USBDeviceOpen() != kIOReturnSuccess) {
        device->release();
        return false;
    }
    // Stored before the interfaces are tried. If none fits, it is closed, released and set back to
    // null below, so that open() can try the next device and a later open() is not refused.
    m_device = device;
    uint8_t configurations = 0;
    Iterator* interfaces = nullptr;
    FindInterfaceRequest request;
    request.bInterfaceClass = kPrinterClass;
    if (device->GetNumberOfConfigurations(configurations) == kIOReturnSuccess && configurations >= 1 &&
        device->CreateInterfaceIterator(request, interfaces) == kIOReturnSuccess && interfaces != nullptr) {
        bool found = false;
        while (RegistryEntry* candidate = interfaces->next()) {
            if (!found) {
                found = interfaceStep(candidate);
            }
            candidate->release();
        }
        interfaces->release();
        if (found) {
            return true;
        }
    }
    device->USBDeviceClose();
    device->release();
    m_device = nullptr;
    return false;
}

// On success the opened interface passes to m_interface and close() gives it back; on each failure
// path it is given back here, and the members stay as they were.
bool UsbDevicePort::interfaceStep(RegistryEntry* entry)
{
    InterfaceInterface* itf = nullptr;
    if (entry->createInterfaceInterface(itf) != kIOReturnSuccess || itf == nullptr) {
        return false;
    }
    if (itf->USBInterfaceOpen() != kIOReturnSuccess) {
        itf->release();
        return false;
    }
    uint8_t readPipe = 0;
    uint8_t writePipe = 0;
    uint8_t endpoints = 0;
    if (itf->GetNumEndpoints(endpoints) == kIOReturnSuccess) {
        // Pipe 0 is the default control pipe, so the search starts at 1 and 0 can mean "not
        // found". The counter is wider than the 8-bit endpoint count, so the loop also ends for
        // 255.
        for (unsigned pipe = 1; pipe <= endpoints; ++pipe) {
            uint8_t direction = 0;
            uint8_t number = 0;
            uint8_t transferType = 0;
            uint16_t maxPacketSize = 0;
            uint8_t interval = 0;
            if (itf->GetPipeProperties(static_cast<uint8_t>(pipe), direction, number, transferType, maxPacketSize,
                                       interval) != kIOReturnSuccess ||
                transferType != kUSBBulk) {
                continue;
            }
            if (direction == kUSBIn && readPipe == 0) {
                readPipe = static_cast<uint8_t>(pipe);
            } else if (direction == kUSBOut && writePipe == 0) {
                writePipe = static_cast<uint8_t>(pipe);
            }
        }
    }
    if (readPipe == 0 || writePipe == 0) {
        itf->USBInterfaceClose();
        itf->release();
        return false;
    }
    m_interface = itf;
    m_readPipe = readPipe;
    m_writePipe = writePipe;
    return true;
}

bool UsbDevicePort::close()
{
    if (!m_masterPort) {
        return true;
    }
    // The interface goes before the device it belongs to. m_interface is only ever set while
    // m_device is, so testing the device first covers both.
    if (m_device != nullptr) {
        if (m_interface != nullptr) {
            m_interface->USBInterfaceClose();
            m_interface->release();
            m_interface = nullptr;
        }
        m_device->USBDeviceClose();
        m_device->release();
        m_device = nullptr;
    }
    m_readPipe = 0;
    m_writePipe = 0;
    m_masterPort = false;
    return true;
}

bool UsbDevicePort::read(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs)
{
    unsigned ignored = 0;
    unsigned& count = done != nullptr ? *done : ignored;
    count = 0;
    if (m_interface == nullptr || m_readPipe == 0) {
        return false;
    }
    // Goes in as the room in the buffer and comes back as the bytes received. With 5 bytes for a
    // length of 16, the caller gets false and a count of 5.
    uint32_t size = length;
    m_interface->ReadPipeTO(m_readPipe, buffer, size, 0, CompletionTimeout(timeoutMs));
    count += size < length ? size : length;
    return count == length;
}

bool UsbDevicePort::write(const void* buffer, unsigned length, unsigned* done, unsigned timeoutMs)
{
    unsigned ignored = 0;
    unsigned& count = done != nullptr ? *done : ignored;
    count = 0;
    if (m_interface == nullptr || m_writePipe == 0) {
        return false;
    }
    uint32_t written = 0;
    m_interface->WritePipeTO(m_writePipe, buffer, length, written, 0, CompletionTimeout(timeoutMs));
    count += written < length ? written : length;
    return count == length;
}

bool UsbDevicePort::status(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs)
{
    return controlRequest(buffer, length, done, timeoutMs, kVendorInterfaceIn, kGetStatus, 0, 0);
}

bool UsbDevicePort::getdeviceid(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs)
{
    return controlRequest(buffer, length, done, timeoutMs, kClassInterfaceIn, kGetDeviceId, 0, 0);
}

bool UsbDevicePort::getcontrolrequest(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs,
                                      int requestType, int request, int value, int index)
{
    return controlRequest(buffer, length, done, timeoutMs, static_cast<uint8_t>(requestType),
                          static_cast<uint8_t>(request), static_cast<uint16_t>(value), static_cast<uint16_t>(index));
}

bool UsbDevicePort::controlRequest(void* buffer, unsigned length, unsigned* done, unsigned timeoutMs,
                                   uint8_t requestType, uint8_t request, uint16_t value, uint16_t index)
{
    unsigned ignored = 0;
    unsigned& count = done != nullptr ? *done : ignored;
    count = 0;
    // wLength in the setup packet has 16 bits: a length of 65536 would be cut to 0, so it is
    // refused here with a count of 0.
    if (m_interface == nullptr || m_device == nullptr || length > kMaxControlLength) {
        return false;
    }
    DevRequestTO setup;
    setup.bmRequestType = requestType;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = index;
    setup.wLength = static_cast<uint16_t>(length);
    setup.pData = buffer;
    // Starts at 0, so a request that fails without setting it counts as no bytes.
    setup.wLenDone = 0;
    setup.noDataTimeout = 0;
    setup.completionTimeout = CompletionTimeout(timeoutMs);
    m_device->DeviceRequestTO(setup);
    count += setup.wLenDone < length ? setup.wLenDone : length;
    return count == length;
}

} // namespace Quillon
