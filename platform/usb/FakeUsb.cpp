/*
 * Implements the USB platform interfaces in memory over FakeDevice records that a test fills in.
 * The back end wraps its devices in registry entries; an entry creates a device interface, whose
 * iterator yields interface entries, which in turn create interface interfaces. These objects
 * share one FakeDevice through shared_ptr, so a change to the record shows in the next call and
 * the counters outlive the objects that raised them. Whether something is open is kept per object,
 * not in the record.
 */
#include "platform/usb/FakeUsb.h"

#include <cstring>

namespace vf::usb {

namespace {

// A programmed failure, or `value` into `out`.
template <class T>
IOReturn Give(IOReturn error, T& out, T value)
{
    // On a programmed failure `out` keeps the value the caller passed in.
    if (error != kIOReturnSuccess) {
        return error;
    }
    out = value;
    return kIOReturnSuccess;
}

// Open and close bookkeeping shared by device and interface interfaces: a
// second open of the same object is exclusive access.
IOReturn OpenOnce(bool& open, IOReturn error, int& opens, int& openCount)
{
    // Tested before the programmed error, so a second open of an open object reports exclusive
    // access whatever `error` holds. `open` belongs to one object: two objects on the same device
    // can both be open, and openCount is then 2. Failed opens leave the counters alone.
    if (open) {
        return kIOReturnExclusiveAccess;
    }
    if (error != kIOReturnSuccess) {
        return error;
    }
    open = true;
    ++opens;
    ++openCount;
    return kIOReturnSuccess;
}

// Returns false when the object was not open, which callers turn into kIOReturnNotOpen. An
// unmatched close changes no counter, so it cannot push openCount below the number of open
// objects.
bool CloseOnce(bool& open, int& closes, int& openCount)
{
    if (!open) {
        return false;
    }
    open = false;
    ++closes;
    --openCount;
    return true;
}

// Stores an index rather than a pointer, so it stays valid when the interfaces vector grows and
// reallocates. The vector must not shrink to that index or below while the entry is in use.
class FakeInterfaceEntry final : public RegistryEntry {
public:
    FakeInterfaceEntry(std::shared_ptr<FakeDevice> device, size_t index) : m_device(std::move(device)), m_index(index)
    {}
    IOReturn createInterfaceInterface(InterfaceInterface*& result) override;

private:
    std::shared_ptr<FakeDevice> m_device;
    size_t m_index;
};

class FakeDeviceEntry final : public RegistryEntry {
public:
    explicit FakeDeviceEntry(std::shared_ptr<FakeDevice> device) : m_device(std::move(device)) {}

    IOReturn getPath(char* buffer, size_t size) const override
    {
        if (buffer == nullptr || size == 0) {
            return kIOReturnBadArgument;
        }
        // Done before the failures below, so the caller finds an empty string in the buffer when
        // one of them is returned.
        buffer[0] = '\0';
        if (m_device->pathError != kIOReturnSuccess) {
            return m_device->pathError;
        }
        // The terminator needs a byte too: "/sys/devices/fake/1-1" has 21 characters and needs a
        // buffer of 22. A path that does not fit is refused, not cut.
        if (m_device->path.size() + 1 > size) {
            return kIOReturnNoMemory;
        }
        std::memcpy(buffer, m_device->path.c_str(), m_device->path.size() + 1);
        return kIOReturnSuccess;
    }

    bool copyStringProperty(const char* key, std::string& value) const override
    {
        // A std::string must not be built from a null pointer, so a null key is looked up as the
        // empty one.
        auto it = m_device->strings.find(key != nullptr ? key : "");
        if (it == m_device->strings.end()) {
            return false;
        }
        value = it->second;
        return true;
    }

    bool copyNumberProperty(const char* key, int64_t& value) const override
    {
        if (key == nullptr) {
            return false;
        }
        // Reads the same fields as GetDeviceVendor() and GetDeviceProduct(), but vendorError and
        // productError have no effect here.
        if (std::strcmp(key, "idVendor") == 0) {
            value = m_device->vendorId;
            return true;
        }
        if (std::strcmp(key, "idProduct") == 0) {
            value = m_device->productId;
            return true;
        }
        return false;
    }

    IOReturn createDeviceInterface(DeviceInterface*& result) override;

private:
    std::shared_ptr<FakeDevice> m_device;
};

class FakeDeviceInterface final : public DeviceInterface {
public:
    explicit FakeDeviceInterface(std::shared_ptr<FakeDevice> device) : m_device(std::move(device)) {}

    IOReturn GetDeviceVendor(uint16_t& v) override { return Give(m_device->vendorError, v, m_device->vendorId); }
    IOReturn GetDeviceProduct(uint16_t& v) override { return Give(m_device->productError, v, m_device->productId); }
    IOReturn GetNumberOfConfigurations(uint8_t& v) override
    {
        return Give(m_device->numConfigurationsError, v, m_device->numConfigurations);
    }
    IOReturn USBDeviceOpen() override
    {
        return OpenOnce(m_open, m_device->openError, m_device->deviceOpens, m_device->openDeviceCount);
    }
    IOReturn USBDeviceClose() override
    {
        // closeError only changes the return code. The object is closed and counted as such even
        // when a failure is programmed.
        return CloseOnce(m_open, m_device->deviceCloses, m_device->openDeviceCount) ? m_device->closeError
                                                                                    : kIOReturnNotOpen;
    }
    IOReturn CreateInterfaceIterator(const FindInterfaceRequest& request, Iterator*& result) override
    {
        result = nullptr;
        if (m_device->iteratorError != kIOReturnSuccess) {
            return m_device->iteratorError;
        }
        std::vector<RegistryEntry*> entries;
        for (size_t i = 0; i < m_device->interfaces.size(); ++i) {
            const FakeInterface& f = m_device->interfaces[i];
            auto differs = [](uint16_t want, uint8_t have) {
                return want != kIOUSBFindInterfaceDontCare && want != have;
            };
            // For the alternate setting "don't care" means setting 0, not any setting. An
            // interface with settings 0 and 1 therefore yields one entry, and setting 1 has to be
            // asked for by number.
            const bool altMismatch = request.bAlternateSetting == kIOUSBFindInterfaceDontCare
                                         ? f.alternateSetting != 0
                                         : f.alternateSetting != request.bAlternateSetting;
            if (altMismatch || differs(request.bInterfaceClass, f.interfaceClass) ||
                differs(request.bInterfaceSubClass, f.interfaceSubClass) ||
                differs(request.bInterfaceProtocol, f.interfaceProtocol)) {
                continue;
            }
            entries.push_back(new FakeInterfaceEntry(m_device, i));
        }
        result = new Iterator(std::move(entries));
        return kIOReturnSuccess;
    }
    IOReturn DeviceRequestTO(DevRequestTO& request) override
    {
        request.wLenDone = 0;
        if (!m_open) {
            return kIOReturnNotOpen;
        }
        IOReturn r = m_device->onControl ? m_device->onControl(request) : kIOUSBPipeStalled;
        // Recorded after the callback, so the copy holds wLenDone and any other field the callback
        // changed. A request on a closed device returns earlier and is not recorded.
        m_device->requests.push_back(request);
        return r;
    }
    IOReturn SetConfiguration(uint8_t) override { return m_open ? m_device->setConfigurationError : kIOReturnNotOpen; }
    IOReturn ResetDevice() override { return m_open ? m_device->resetError : kIOReturnNotOpen; }

protected:
    // Destroying an open object lowers openDeviceCount but not raises deviceCloses, so a test can
    // tell an explicit close from an object that was merely dropped.
    ~FakeDeviceInterface() override
    {
        if (m_open) {
            --m_device->openDeviceCount;
        }
    }

private:
    std::shared_ptr<FakeDevice> m_device;
    bool m_open = false;
};

class FakeInterfaceInterface final : public InterfaceInterface {
public:
    FakeInterfaceInterface(std::shared_ptr<FakeDevice> device, size_t index)
        : m_device(std::move(device)), m_index(index)
    {}

    IOReturn GetConfigurationValue(uint8_t& v) override
    {
        // The error is programmed per interface, while the value is the device's and so the same
        // for its interfaces.
        return Give(itf().configurationError, v, m_device->configurationValue);
    }
    IOReturn GetInterfaceNumber(uint8_t& v) override { return Give(itf().numberError, v, itf().number); }
    IOReturn GetAlternateSetting(uint8_t& v) override { return Give(itf().alternateError, v, itf().alternateSetting); }
    IOReturn USBInterfaceOpen() override
    {
        return OpenOnce(m_open, itf().openError, m_device->interfaceOpens, m_device->openInterfaceCount);
    }
    IOReturn USBInterfaceClose() override
    {
        return CloseOnce(m_open, m_device->interfaceCloses, m_device->openInterfaceCount) ? kIOReturnSuccess
                                                                                          : kIOReturnNotOpen;
    }
    IOReturn GetNumEndpoints(uint8_t& count) override
    {
        return Give(itf().numEndpointsError, count, static_cast<uint8_t>(itf().endpoints.size()));
    }
    IOReturn GetPipeProperties(uint8_t pipeRef, uint8_t& direction, uint8_t& number, uint8_t& transferType,
                               uint16_t& maxPacketSize, uint8_t& interval) override
    {
        // Pipe references count from 1, so with two endpoints 1 and 2 are valid and 0 and 3 are
        // refused. The interface need not be open.
        if (pipeRef == 0 || pipeRef > itf().endpoints.size()) {
            return kIOReturnBadArgument;
        }
        const FakeEndpoint& ep = itf().endpoints[pipeRef - 1];
        if (ep.propertiesError != kIOReturnSuccess) {
            return ep.propertiesError;
        }
        // Bit 7 of the address is the direction and the low four bits are the number: 0x82 gives
        // kUSBIn and 2.
        direction = (ep.address & 0x80) != 0 ? kUSBIn : kUSBOut;
        number = ep.address & 0x0F;
        transferType = ep.transferType;
        maxPacketSize = ep.maxPacketSize;
        interval = ep.interval;
        return kIOReturnSuccess;
    }
    IOReturn WritePipeTO(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t& written, uint32_t,
                         uint32_t completionTimeout) override
    {
        written = 0;
        if (!m_open) {
            return kIOReturnNotOpen;
        }
        // Only the completion timeout is recorded; the other timeout argument is ignored. An
        // onWrite callback starts with `written` at 0 and has to set it to report progress.
        m_device->writeTimeouts.push_back(completionTimeout);
        if (!m_device->onWrite) {
            written = size;
            return kIOReturnSuccess;
        }
        return m_device->onWrite(pipeRef, buffer, size, written);
    }
    IOReturn ReadPipeTO(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t, uint32_t completionTimeout) override
    {
        if (!m_open) {
            size = 0;
            return kIOReturnNotOpen;
        }
        m_device->readTimeouts.push_back(completionTimeout);
        // `size` is the buffer's capacity on entry and the received count on return. An onRead
        // callback must set it, or the caller sees a full buffer.
        if (!m_device->onRead) {
            size = 0;
            return kIOReturnSuccess;
        }
        return m_device->onRead(pipeRef, buffer, size);
    }

protected:
    ~FakeInterfaceInterface() override
    {
        if (m_open) {
            --m_device->openInterfaceCount;
        }
    }

private:
    // Looked up on each call rather than cached, so a test can program a new error between two
    // calls.
    const FakeInterface& itf() const { return m_device->interfaces[m_index]; }
    std::shared_ptr<FakeDevice> m_device;
    size_t m_index;
    bool m_open = false;
};

IOReturn FakeDeviceEntry::createDeviceInterface(DeviceInterface*& result)
{
    result = nullptr;
    if (m_device->createError != kIOReturnSuccess) {
        return m_device->createError;
    }
    result = new FakeDeviceInterface(m_device);
    return kIOReturnSuccess;
}

IOReturn FakeInterfaceEntry::createInterfaceInterface(InterfaceInterface*& result)
{
    result = nullptr;
    if (m_device->interfaces[m_index].createError != kIOReturnSuccess) {
        return m_device->interfaces[m_index].createError;
    }
    result = new FakeInterfaceInterface(m_device, m_index);
    return kIOReturnSuccess;
}

} // namespace

// The returned pointer is the one in the list, so a test can still adjust the device after adding
// it. Paths follow the list's length: the first printer gets 1-1, the second 1-2. Endpoint 0x01
// becomes pipe 1 (out) and 0x82 pipe 2 (in).
std::shared_ptr<FakeDevice> FakeBackend::addPrinter()
{
    auto d = std::make_shared<FakeDevice>();
    d->strings = {
        {"USB Serial Number", "FAKE0001"}, {"USB Product Name", "Fake Printer"}, {"USB Vendor Name", "Velmora"}};
    d->path = "/sys/devices/fake/1-" + std::to_string(devices.size() + 1);
    FakeInterface itf;
    itf.endpoints = {{0x01, kUSBBulk}, {0x82, kUSBBulk}};
    d->interfaces.push_back(itf);
    devices.push_back(d);
    return d;
}

// Builds new entries on each call, so a search sees devices added since the last one. With no
// devices it succeeds with an empty iterator.
IOReturn FakeBackend::GetMatchingDevices(Iterator*& result)
{
    result = nullptr;
    if (matchingError != kIOReturnSuccess) {
        return matchingError;
    }
    std::vector<RegistryEntry*> entries;
    for (const auto& d : devices) {
        entries.push_back(new FakeDeviceEntry(d));
    }
    result = new Iterator(std::move(entries));
    return kIOReturnSuccess;
}

} // namespace vf::usb
