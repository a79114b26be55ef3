/*
 * Reaches USB devices through the platform backend: it walks the matching registry entries,
 * creates a device interface for an entry and sends control requests through it. UsbInit and
 * ReleaseRecord are a pair, and each record that UsbInit opened must go through ReleaseRecord to
 * close the device and drop its reference. One such record may be kept in ppDev between initDevVID
 * and releasePDev, while the capability reads open and release a record of their own. Listing
 * reads ids without opening any device.
 */
#include "report_tool/usb/IOVelUSB.h"

#include <algorithm>
#include <cstring>

#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

using namespace vf::usb;

constexpr uint32_t kSpecTimeoutMs = 5000;
// Request type as the USB standard lays it out: 0x80 for device to host, 0x40 for a vendor request
// and 0x01 for an interface as the recipient.
constexpr uint8_t kVendorIn = 0xC1;
constexpr size_t kBlockSize = 255;

// Reads the member dbgVal, so it works only inside the methods of the class.
#define DBG_LOG(...) QLOG_IF(dbgVal, __VA_ARGS__)

bool NumberProperty(RegistryEntry* entry, const char* key, int64_t& value)
{
    return entry->copyNumberProperty(key, value);
}

} // namespace

IOVelUSB::~IOVelUSB()
{
    releasePDev();
}

int IOVelUSB::UsbInit(USBDeviceInfo& record, uint16_t vendorId, uint16_t productId)
{
    // What the record held is closed first, so it must be either freshly constructed or filled by
    // an earlier UsbInit.
    ReleaseRecord(record);
    Iterator* iterator = nullptr;
    const IOReturn found = CurrentBackend().GetMatchingDevices(iterator);
    if (found != kIOReturnSuccess || iterator == nullptr) {
        DBG_LOG("[IOVelUSB] ERR: UsbInit - IOServiceGetMatchingServices fails");
        return -1;
    }
    while (RegistryEntry* entry = iterator->next()) {
        // Kept in 64 bits and compared in full, so a registry value beyond 16 bits cannot match an
        // id by being cut short.
        int64_t vendor = -1;
        int64_t product = -1;
        if (!NumberProperty(entry, "idVendor", vendor) || !NumberProperty(entry, "idProduct", product) ||
            vendor != vendorId || product != productId) {
            entry->release();
            continue;
        }
        // Each matching device replaces the one before: the last one stays.
        ReleaseRecord(record);
        if (!entry->copyStringProperty("USB Product Name", record.name)) {
            record.name.clear();
        }
        DeviceInterface* device = nullptr;
        const IOReturn created = entry->createDeviceInterface(device);
        // The entry is needed only to create the interface, so its reference is dropped here,
        // before the result is checked, and both outcomes are covered.
        entry->release();
        if (created != kIOReturnSuccess || device == nullptr) {
            DBG_LOG("[IOVelUSB] ERR: UsbInit - unable to create a plugin (%08x)", static_cast<unsigned>(created));
            record.name.clear();
            continue;
        }
        // The record takes over the reference to the interface. Opening waits until the loop ends,
        // so a match that is later replaced is never opened.
        record.deviceInterface = device;
        record.locationId = 0;
    }
    iterator->release();
    if (record.deviceInterface == nullptr) {
        DBG_LOG("[IOVelUSB] ERR: UsbInit - get deviceInterface fails");
        return -1;
    }
    const IOReturn opened = record.deviceInterface->USBDeviceOpen();
    if (opened != kIOReturnSuccess) {
        DBG_LOG("[IOVelUSB] ERR: UsbInit - couldn't create a device interface (%08x)", static_cast<unsigned>(opened));
        ReleaseRecord(record);
        return -1;
    }
    // Set only after a successful open, because ReleaseRecord closes the device on this flag and
    // otherwise just releases the interface.
    record.opened = true;
    return 0;
}

void IOVelUSB::ReleaseRecord(USBDeviceInfo& record)
{
    if (record.deviceInterface != nullptr) {
        if (record.opened) {
            record.deviceInterface->USBDeviceClose();
        }
        record.deviceInterface->release();
    }
    // The reset clears the pointer and the flag, so a second call on the same record does nothing
    // more.
    record = USBDeviceInfo();
}

int IOVelUSB::UsbDeviceRequest(DeviceInterface* device, uint8_t requestType, uint8_t requestNumber, uint16_t value,
                               uint16_t index, void* buffer, uint16_t bufferSize, uint32_t timeoutMs)
{
    DBG_LOG("# [IOVelUSB] UsbDeviceRequest: EP0 command(0x%x, 0x%x, 0x%x), req_size(%d)", requestNumber, value, index,
            bufferSize);
    if (device == nullptr) {
        DBG_LOG("[VMUSB] error: vmUsbDeviceRequest - DeviceRequestTo fails");
        return 0;
    }
    DevRequestTO request;
    request.bmRequestType = requestType;
    request.bRequest = requestNumber;
    request.wValue = value;
    request.wIndex = index;
    request.wLength = bufferSize;
    request.pData = buffer;
    request.wLenDone = 0;
    request.noDataTimeout = 0;
    // The caller's limit goes into the completion time-out alone.
    request.completionTimeout = timeoutMs;
    if (device->DeviceRequestTO(request) != kIOReturnSuccess) {
        DBG_LOG("[VMUSB] error: vmUsbDeviceRequest - DeviceRequestTo fails");
        return 0;
    }
    // This dump shows the start of the buffer, not the count received, so bytes the device did not
    // send appear as whatever the buffer held before.
    if (dbgVal && buffer != nullptr) {
        // The first eight bytes, or fewer when the buffer is smaller.
        char hex[17] = {0};
        // Eight bytes take 16 hex digits plus the terminator, which fills the 17 characters; each
        // later snprintf overwrites the terminator of the one before.
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        const size_t shown = std::min<size_t>(8, bufferSize);
        for (size_t i = 0; i < shown; ++i) {
            std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
        }
        QLOG("# [VMUSB] vmUsbDeviceRequest - Received Raw Code: %s", hex);
    }
    // The count is capped at the buffer size. A request that succeeds without moving data also
    // gives 0, so callers cannot tell it from a failure.
    return static_cast<int>(std::min<uint32_t>(request.wLenDone, bufferSize));
}

int IOVelUSB::getUsbDevList(std::vector<USBDeviceEntry>& list)
{
    Iterator* iterator = nullptr;
    const IOReturn found = CurrentBackend().GetMatchingDevices(iterator);
    if (found != kIOReturnSuccess || iterator == nullptr) {
        DBG_LOG("[IOVelUSB] ERR: getUsbDevList - IOServiceGetMatchingServices fails");
        return -1;
    }
    bool lastHadInterface = false;
    while (RegistryEntry* entry = iterator->next()) {
        lastHadInterface = false;
        USBDeviceEntry device;
        std::string text;
        device["Model Name"] = entry->copyStringProperty("USB Product Name", text) ? text : std::string();
        // The key is left out when the device reports no serial number, so readers must look it up
        // with find and not expect it.
        if (entry->copyStringProperty("USB Serial Number", text)) {
            device["SerialNo"] = text;
        }
        DeviceInterface* interface = nullptr;
        const IOReturn created = entry->createDeviceInterface(interface);
        entry->release();
        if (created != kIOReturnSuccess || interface == nullptr) {
            DBG_LOG("[IOVelUSB] ERR: getUsbDevList - unable to create a plugin (%08x)", static_cast<unsigned>(created));
            continue;
        }
        lastHadInterface = true;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        // The ids come from the device interface, not from the registry properties that UsbInit
        // compares.
        const IOReturn vendor = interface->GetDeviceVendor(vendorId);
        if (vendor != kIOReturnSuccess) {
            DBG_LOG("[IOVelUSB] getUsbDevList - GetvID returned %08x\n", static_cast<unsigned>(vendor));
        }
        const IOReturn product = interface->GetDeviceProduct(productId);
        if (product != kIOReturnSuccess) {
            DBG_LOG("[IOVelUSB] getUsbDevList - GetpID returned %08x\n", static_cast<unsigned>(product));
        }
        interface->release();
        // Both ids are needed, since later requests may have nothing else to address the device
        // by; an entry lacking either is dropped.
        if (vendor == kIOReturnSuccess && product == kIOReturnSuccess) {
            device["Vid"] = std::to_string(vendorId);
            device["Pid"] = std::to_string(productId);
            list.push_back(std::move(device));
        }
    }
    iterator->release();
    if (!lastHadInterface) {
        DBG_LOG("[IOVelUSB] ERR: getUsbDevList - get deviceInterface fails");
        return -1;
    }
    return 0;
}

int IOVelUSB::initDevVID(uint16_t vendorId, uint16_t productId)
{
    // The old device is closed before the new one is sought, so after a failure no device is kept,
    // not even the earlier one.
    releasePDev();
    ppDev = std::make_unique<USBDeviceInfo>();
    if (UsbInit(*ppDev, vendorId, productId) != 0) {
        DBG_LOG("* * * error: usbDeviceRequest - vmUsbInit failed\n");
        ppDev.reset();
        return -1;
    }
    return 0;
}

int IOVelUSB::getUsbDeviceRequestVID(uint16_t, uint16_t, uint8_t requestType, uint8_t requestNumber, uint16_t value,
                                     uint16_t index, void* buffer, uint16_t bufferSize, uint32_t timeoutMs)
{
    // Tells whether initDevVID succeeded: ppDev is reset when the open fails, so a kept record
    // holds an open device.
    if (!ppDev) {
        return 0;
    }
    return UsbDeviceRequest(ppDev->deviceInterface, requestType, requestNumber, value, index, buffer, bufferSize,
                            timeoutMs);
}

void IOVelUSB::releasePDev()
{
    if (ppDev) {
        ReleaseRecord(*ppDev);
        ppDev.reset();
    }
}

int IOVelUSB::getXMLSpec(uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId)
{
    return readSpec(0x0D, buffer, capacity, vendorId, productId);
}

int IOVelUSB::getScanXMLSpec(uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId)
{
    return readSpec(0x1D, buffer, capacity, vendorId, productId);
}

int IOVelUSB::readSpec(uint8_t requestNumber, uint8_t* buffer, uint32_t capacity, uint16_t vendorId, uint16_t productId)
{
    USBDeviceInfo record;
    if (UsbInit(record, vendorId, productId) != 0) {
        DBG_LOG("[IOVelUSB] ERR: getXMLSpec - vmUsbInit fails");
        return -1;
    }
    uint8_t block[kBlockSize];
    std::memset(block, 0, sizeof(block));
    // Block number 0 asks for the 8-byte header. The block was zeroed, so if this request fails
    // the total reads as 0 and is refused below.
    UsbDeviceRequest(record.deviceInterface, kVendorIn, requestNumber, 0, 0, block, 8, kSpecTimeoutMs);
    // The total is big-endian in bytes 2 to 5: 00 00 02 58 gives 600.
    const uint32_t total = (static_cast<uint32_t>(block[2]) << 24) | (static_cast<uint32_t>(block[3]) << 16) |
                           (static_cast<uint32_t>(block[4]) << 8) | block[5];
    DBG_LOG("spec's total size = %d", static_cast<int>(total));
    // Checked before any copy: the loop writes up to `total` bytes, so this is what keeps it
    // inside the caller's buffer.
    if (total == 0 || total > capacity || total > kMaxSpecSize || buffer == nullptr) {
        ReleaseRecord(record);
        return -1;
    }
    std::memset(buffer, 0, std::min<uint32_t>(8, capacity));
    // For 600 bytes this is 3 blocks, at offsets 0, 255 and 510, with 255, 255 and 90 bytes due.
    // For an exact multiple such as 510 it is also 3, and the last has 0 due.
    const uint32_t blocks = total / kBlockSize + 1;
    for (uint32_t n = 0; n < blocks; ++n) {
        std::memset(block, 0, sizeof(block));
        // Data blocks are numbered from 1, since 0 is the header. The largest size allowed,
        // 1048576 bytes, needs 4113 blocks, which fits the 16-bit value.
        const int got = UsbDeviceRequest(record.deviceInterface, kVendorIn, requestNumber, static_cast<uint16_t>(n + 1),
                                         0, block, kBlockSize, kSpecTimeoutMs);
        const uint32_t offset = n * kBlockSize;
        const uint32_t due = total > offset ? std::min<uint32_t>(kBlockSize, total - offset) : 0;
        if (got == 0) {
            if (due == 0) {
                break; // the block after the last byte may be refused or empty
            }
            DBG_LOG("%d Block Failed(%d)", static_cast<int>(n), 0);
            DBG_LOG("DeviceIoControl error");
            ReleaseRecord(record);
            return -1;
        }
        // Copies only what is due, so padding in the last block does not run past the total.
        std::memcpy(buffer + offset, block, due);
        DBG_LOG("%d Block Succeeded(%d)", static_cast<int>(n), static_cast<int>(due));
    }
    ReleaseRecord(record);
    return static_cast<int>(total);
}

} // namespace Quillon
