// The libusb-1.0 back end of the USB platform layer.
#include "platform/usb/LibusbBackend.h"

#include <libusb.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vf::usb {

// Zero and positive values count as success because some libusb calls return a byte count: 18 from
// a control transfer is not an error. Negative codes without a case of their own become
// kIOReturnError.
IOReturn FromLibusbError(int e)
{
    if (e >= 0) {
        return kIOReturnSuccess;
    }
    switch (e) {
    case LIBUSB_ERROR_IO: return kIOReturnIOError;
    case LIBUSB_ERROR_INVALID_PARAM: return kIOReturnBadArgument;
    case LIBUSB_ERROR_ACCESS: return kIOReturnNotPrivileged;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return kIOReturnNoDevice;
    case LIBUSB_ERROR_BUSY: return kIOReturnExclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT: return kIOUSBTransactionTimeout;
    case LIBUSB_ERROR_OVERFLOW: return kIOReturnOverrun;
    case LIBUSB_ERROR_PIPE: return kIOUSBPipeStalled;
    case LIBUSB_ERROR_INTERRUPTED: return kIOReturnAborted;
    case LIBUSB_ERROR_NO_MEM: return kIOReturnNoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return kIOReturnUnsupported;
    default: return kIOReturnError;
    }
}

namespace {

const char kSysUsbDevices[] = "/sys/bus/usb/devices";

// ---------------------------------------------------------------------------
// One libusb context per process, counted by its users.

struct ContextState {
    std::mutex mu;
    long users = 0;
    libusb_context* ctx = nullptr;
};

ContextState& Context()
{
    static ContextState* state = new ContextState; // never destroyed: used until the last object goes
    return *state;
}

// The first user creates the context and later ones share it. The count rises only after
// libusb_init() succeeded, so after a failure it is still 0 and the next call tries again. The
// lock covers test and creation together, or two first users could each create a context.
IOReturn AcquireContext(libusb_context*& ctx)
{
    ContextState& c = Context();
    std::lock_guard<std::mutex> l(c.mu);
    if (c.users == 0) {
        int r = libusb_init(&c.ctx);
        if (r != 0) {
            c.ctx = nullptr;
            return FromLibusbError(r);
        }
    }
    ++c.users;
    ctx = c.ctx;
    return kIOReturnSuccess;
}

void ReleaseContext()
{
    ContextState& c = Context();
    std::lock_guard<std::mutex> l(c.mu);
    // The last user destroys the context, so device references and handles that belong to it must
    // be given up before this call. The test for a positive count keeps a surplus release from
    // driving it negative.
    if (c.users > 0 && --c.users == 0) {
        libusb_exit(c.ctx);
        c.ctx = nullptr;
    }
}

// Holds one context reference for the life of an object.
class ContextRef {
public:
    ContextRef() = default;
    // A copy would give the same reference back twice.
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;
    ~ContextRef()
    {
        if (m_held) {
            ReleaseContext();
        }
    }
    // Call it once per object: the destructor returns a single reference, so a second successful
    // call would leave the context in use for good. After a failure get() returns null and the
    // destructor releases nothing.
    IOReturn acquire()
    {
        libusb_context* ctx = nullptr;
        IOReturn r = AcquireContext(ctx);
        m_held = r == kIOReturnSuccess;
        m_ctx = ctx;
        return r;
    }
    libusb_context* get() const { return m_ctx; }

private:
    bool m_held = false;
    libusb_context* m_ctx = nullptr;
};

// ---------------------------------------------------------------------------
// sysfs helpers

bool ReadAttribute(const std::string& dir, const char* name, std::string& value)
{
    std::ifstream in(dir + "/" + name, std::ios::binary);
    // An attribute the device does not have has no file, so failing to open it means "no such
    // property". An existing but empty file succeeds with an empty value.
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    value = ss.str();
    if (!value.empty() && value.back() == '\n') {
        value.pop_back(); // exactly one
    }
    return true;
}

// The base depends on the attribute: "04b8" read with base 16 gives 1208. Text after the leading
// digits is ignored, and `value` is written only on success.
bool ReadNumber(const std::string& dir, const char* name, int base, int64_t& value)
{
    std::string text;
    if (!ReadAttribute(dir, name, text) || text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, base);
    // strtoll leaves `end` at the start when it found no digits, which tells unreadable text from
    // a real 0.
    if (end == text.c_str()) {
        return false;
    }
    value = v;
    return true;
}

// "/sys/bus/usb/devices/" + link target, with "." and ".." resolved lexically.
std::string CanonicalPath(const std::string& name)
{
    const std::string entry = std::string(kSysUsbDevices) + "/" + name;
    char target[1024];
    // readlink() adds no terminator, so one byte is held back for it. If the entry is missing or
    // is not a link, its unresolved path is returned instead.
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return entry;
    }
    target[n] = '\0';
    // A relative target is resolved from the directory of the link. "../../../devices/x/1-2"
    // climbs from /sys/bus/usb/devices to /sys and normalises to /sys/devices/x/1-2.
    const std::string combined = target[0] == '/' ? std::string(target) : std::string(kSysUsbDevices) + "/" + target;
    return std::filesystem::path(combined).lexically_normal().string();
}

// The sysfs name of a device ("usb1", "1-2.3"), checked against its bus and
// address; falls back to a scan of /sys/bus/usb/devices.
std::string FindSysfsName(libusb_device* dev)
{
    const int bus = libusb_get_bus_number(dev);
    const int address = libusb_get_device_address(dev);
    uint8_t ports[8];
    // Returns 0 for a root hub and a negative code on failure. Bus 1 with ports 2 and 3 gives
    // "1-2.3"; bus 1 without ports gives "usb1". On failure the name stays empty and only the scan
    // below is left.
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string name;
    if (n == 0) {
        name = "usb" + std::to_string(bus);
    } else if (n > 0) {
        name = std::to_string(bus) + "-";
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                name += '.';
            }
            name += std::to_string(ports[i]);
        }
    }
    // The name only says where a device is plugged in. Comparing bus and address as well rejects a
    // different device that has since appeared at the same port.
    auto matches = [&](const std::string& candidate) {
        const std::string dir = std::string(kSysUsbDevices) + "/" + candidate;
        int64_t b = -1;
        int64_t d = -1;
        return ReadNumber(dir, "busnum", 10, b) && ReadNumber(dir, "devnum", 10, d) && b == bus && d == address;
    };
    if (!name.empty() && matches(name)) {
        return name;
    }
    DIR* d = ::opendir(kSysUsbDevices);
    if (d == nullptr) {
        return std::string();
    }
    std::string found;
    while (dirent* e = ::readdir(d)) {
        const std::string candidate = e->d_name;
        // Names with a colon, such as "1-2:1.0", are interfaces of a device and not devices.
        if (candidate == "." || candidate == ".." || candidate.find(':') != std::string::npos) {
            continue;
        }
        if (matches(candidate)) {
            found = candidate;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// ---------------------------------------------------------------------------
// Objects

class LibusbDeviceEntry final : public RegistryEntry {
public:
    // Takes its own reference on the device, so the entry outlives the device list it came from.
    // The sysfs location is looked up once, here. If none is found both strings stay empty, and
    // getPath() and the property calls report failure from then on.
    LibusbDeviceEntry(libusb_device* dev) : m_dev(libusb_ref_device(dev))
    {
        m_context.acquire(); // the list that delivered `dev` holds the context already
        const std::string sysName = FindSysfsName(dev);
        if (!sysName.empty()) {
            m_sysDir = std::string(kSysUsbDevices) + "/" + sysName;
            m_path = CanonicalPath(sysName);
        }
    }

    IOReturn getPath(char* buffer, size_t size) const override
    {
        if (buffer == nullptr || size == 0) {
            return kIOReturnBadArgument;
        }
        buffer[0] = '\0';
        if (m_path.empty()) {
            return kIOReturnNotFound;
        }
        // The path is refused when it and its terminator do not fit; the buffer then holds the
        // empty string set above.
        if (m_path.size() + 1 > size) {
            return kIOReturnNoMemory;
        }
        std::memcpy(buffer, m_path.c_str(), m_path.size() + 1);
        return kIOReturnSuccess;
    }

    // Read from sysfs on each call, so it needs no open handle. A key other than the three below
    // is reported as missing.
    bool copyStringProperty(const char* key, std::string& value) const override
    {
        if (key == nullptr || m_sysDir.empty()) {
            return false;
        }
        const char* attr = nullptr;
        if (std::strcmp(key, "USB Serial Number") == 0) {
            attr = "serial";
        } else if (std::strcmp(key, "USB Product Name") == 0) {
            attr = "product";
        } else if (std::strcmp(key, "USB Vendor Name") == 0) {
            attr = "manufacturer";
        } else {
            return false;
        }
        return ReadAttribute(m_sysDir, attr, value);
    }

    bool copyNumberProperty(const char* key, int64_t& value) const override
    {
        // Sysfs prints the ids in hexadecimal without a prefix and the other two in decimal, so
        // the base has to be given here. An idProduct of "1101" means 4353, not 1101.
        static const struct {
            const char* key;
            const char* attribute;
            int base;
        } kNumbers[] = {
            {"idVendor", "idVendor", 16},
            {"idProduct", "idProduct", 16},
            {"bcdDevice", "bcdDevice", 16},
            {"USB Address", "devnum", 10},
            {"bNumConfigurations", "bNumConfigurations", 10},
        };
        if (key == nullptr || m_sysDir.empty()) {
            return false;
        }
        for (const auto& n : kNumbers) {
            if (std::strcmp(key, n.key) == 0) {
                return ReadNumber(m_sysDir, n.attribute, n.base, value);
            }
        }
        return false;
    }

    IOReturn createDeviceInterface(DeviceInterface*& result) override;

    // The one libusb handle of the device, shared by every opener.
    IOReturn acquireHandle(libusb_device_handle*& handle)
    {
        // Guards handle and count as a pair, so two openers at once cannot both call
        // libusb_open(). Each successful call must be matched by one releaseHandle(); a failed one
        // leaves the count unchanged and needs none.
        std::lock_guard<std::mutex> l(m_handleMutex);
        if (m_handle == nullptr) {
            int r = libusb_open(m_dev, &m_handle);
            if (r != 0) {
                m_handle = nullptr;
                return FromLibusbError(r);
            }
            // Lets libusb detach a kernel driver when an interface is claimed and attach it again
            // on release. The result is ignored, since the option is not supported on every
            // platform and the handle works without it.
            libusb_set_auto_detach_kernel_driver(m_handle, 1);
        }
        ++m_handleUsers;
        handle = m_handle;
        return kIOReturnSuccess;
    }

    void releaseHandle()
    {
        std::lock_guard<std::mutex> l(m_handleMutex);
        // Only the last user closes the handle, so a device interface can close while one of its
        // interface interfaces goes on transferring.
        if (m_handleUsers > 0 && --m_handleUsers == 0) {
            libusb_close(m_handle);
            m_handle = nullptr;
        }
    }

    libusb_device* device() const { return m_dev; }
    const std::string& path() const { return m_path; }

protected:
    // The order matters to libusb: first the handle, then the device reference, and last the
    // context, which goes when m_context is destroyed after this body.
    ~LibusbDeviceEntry() override
    {
        if (m_handle != nullptr) {
            libusb_close(m_handle);
        }
        libusb_unref_device(m_dev);
    }

private:
    ContextRef m_context; // declared first: released last
    libusb_device* m_dev;
    std::string m_sysDir;
    std::string m_path;
    std::mutex m_handleMutex;
    libusb_device_handle* m_handle = nullptr;
    int m_handleUsers = 0;
};

// A copy of the endpoint descriptor fields, needed because the configuration descriptor they come
// from is freed before the entries are used.
struct EndpointInfo {
    uint8_t address;
    uint8_t attributes;
    uint16_t maxPacketSize;
    uint8_t interval;
};

class LibusbInterfaceEntry final : public RegistryEntry {
public:
    LibusbInterfaceEntry(LibusbDeviceEntry* device, uint8_t configuration, uint8_t number, uint8_t alternate,
                         std::vector<EndpointInfo> endpoints)
        : m_device(device), m_configuration(configuration), m_number(number), m_alternate(alternate),
          m_endpoints(std::move(endpoints))
    {
        // Keeps the device entry, and with it the device reference and the shared handle, alive
        // after the caller has let go of the device entry itself.
        m_device->retain();
    }

    IOReturn getPath(char* buffer, size_t size) const override
    {
        if (buffer == nullptr || size == 0) {
            return kIOReturnBadArgument;
        }
        buffer[0] = '\0';
        const std::string& base = m_device->path();
        if (base.empty()) {
            return kIOReturnNotFound;
        }
        // Builds the name sysfs gives an interface: device path ".../1-2" with configuration 1 and
        // interface 0 becomes ".../1-2/1-2:1.0". The alternate setting is not part of it, so the
        // settings of one interface share a path.
        const std::string name = base.substr(base.rfind('/') + 1);
        const std::string p =
            base + "/" + name + ":" + std::to_string(m_configuration) + "." + std::to_string(m_number);
        if (p.size() + 1 > size) {
            return kIOReturnNoMemory;
        }
        std::memcpy(buffer, p.c_str(), p.size() + 1);
        return kIOReturnSuccess;
    }

    IOReturn createInterfaceInterface(InterfaceInterface*& result) override;

    LibusbDeviceEntry* device() const { return m_device; }
    uint8_t configuration() const { return m_configuration; }
    uint8_t number() const { return m_number; }
    uint8_t alternate() const { return m_alternate; }
    const std::vector<EndpointInfo>& endpoints() const { return m_endpoints; }

protected:
    ~LibusbInterfaceEntry() override { m_device->release(); }

private:
    LibusbDeviceEntry* m_device;
    uint8_t m_configuration;
    uint8_t m_number;
    uint8_t m_alternate;
    std::vector<EndpointInfo> m_endpoints;
};

// Represents one opener of a device. A non-null m_handle is its open flag, so only a second open
// of the same object is refused; other objects on the same entry can be open at the same time and
// share the libusb handle.
class LibusbDeviceInterface final : public DeviceInterface {
public:
    explicit LibusbDeviceInterface(LibusbDeviceEntry* entry) : m_entry(entry) { m_entry->retain(); }

    IOReturn GetDeviceVendor(uint16_t& vendorId) override
    {
        return fromDescriptor(vendorId, &libusb_device_descriptor::idVendor);
    }

    IOReturn GetDeviceProduct(uint16_t& productId) override
    {
        return fromDescriptor(productId, &libusb_device_descriptor::idProduct);
    }

    IOReturn GetNumberOfConfigurations(uint8_t& count) override
    {
        return fromDescriptor(count, &libusb_device_descriptor::bNumConfigurations);
    }

    IOReturn USBDeviceOpen() override
    {
        if (m_handle != nullptr) {
            return kIOReturnExclusiveAccess;
        }
        return m_entry->acquireHandle(m_handle);
    }

    IOReturn USBDeviceClose() override
    {
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        // Cleared first, because releaseHandle() may close the handle and leave the pointer
        // dangling.
        m_handle = nullptr;
        m_entry->releaseHandle();
        return kIOReturnSuccess;
    }

    IOReturn CreateInterfaceIterator(const FindInterfaceRequest& request, Iterator*& result) override
    {
        result = nullptr;
        libusb_config_descriptor* config = nullptr;
        // Needs no open device. A device in its unconfigured state gives LIBUSB_ERROR_NOT_FOUND,
        // which callers see as kIOReturnNoDevice.
        int r = libusb_get_active_config_descriptor(m_entry->device(), &config);
        if (r != 0) {
            return FromLibusbError(r);
        }
        std::vector<RegistryEntry*> entries;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& itf = config->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                // "Don't care" selects setting 0 here rather than every setting, so each interface
                // yields at most one entry for such a request.
                if (request.bAlternateSetting == kIOUSBFindInterfaceDontCare
                        ? alt.bAlternateSetting != 0
                        : alt.bAlternateSetting != request.bAlternateSetting) {
                    continue;
                }
                auto differs = [](uint16_t want, uint8_t have) {
                    return want != kIOUSBFindInterfaceDontCare && want != have;
                };
                if (differs(request.bInterfaceClass, alt.bInterfaceClass) ||
                    differs(request.bInterfaceSubClass, alt.bInterfaceSubClass) ||
                    differs(request.bInterfaceProtocol, alt.bInterfaceProtocol)) {
                    continue;
                }
                std::vector<EndpointInfo> eps;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    eps.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize, ep.bInterval});
                }
                entries.push_back(new LibusbInterfaceEntry(m_entry, config->bConfigurationValue, alt.bInterfaceNumber,
                                                           alt.bAlternateSetting, std::move(eps)));
            }
        }
        // The entries hold copies of the numbers and endpoints by now, so nothing points into the
        // descriptor any more.
        libusb_free_config_descriptor(config);
        result = new Iterator(std::move(entries));
        return kIOReturnSuccess;
    }

    IOReturn DeviceRequestTO(DevRequestTO& request) override
    {
        request.wLenDone = 0;
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        if (request.pData == nullptr && request.wLength != 0) {
            return kIOReturnBadArgument; // libusb would copy from or into the null buffer
        }
        // The direction comes from bit 7 of bmRequestType. The result counts data bytes without
        // the setup packet, and a short answer is a success: asking for 255 and receiving 18 sets
        // wLenDone to 18. A timeout of 0 means no limit to libusb.
        int r = libusb_control_transfer(m_handle, request.bmRequestType, request.bRequest, request.wValue,
                                        request.wIndex, static_cast<unsigned char*>(request.pData), request.wLength,
                                        request.completionTimeout);
        if (r < 0) {
            return FromLibusbError(r);
        }
        request.wLenDone = static_cast<uint32_t>(r);
        return kIOReturnSuccess;
    }

    IOReturn SetConfiguration(uint8_t configuration) override
    {
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        // libusb refuses this with a busy error while interfaces are claimed, which arrives as
        // kIOReturnExclusiveAccess. Close the interfaces first.
        return FromLibusbError(libusb_set_configuration(m_handle, configuration));
    }

    IOReturn ResetDevice() override
    {
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        // If the device comes back changed, libusb reports LIBUSB_ERROR_NOT_FOUND, here
        // kIOReturnNoDevice. The handle is then of no further use, and the device has to be closed
        // and searched for again.
        return FromLibusbError(libusb_reset_device(m_handle));
    }

protected:
    // Gives back a handle the caller left open. This must come before release(), which may destroy
    // the entry that owns the handle.
    ~LibusbDeviceInterface() override
    {
        if (m_handle != nullptr) {
            m_entry->releaseHandle();
        }
        m_entry->release();
    }

private:
    // One field of the device descriptor.
    template <class T>
    IOReturn fromDescriptor(T& value, T libusb_device_descriptor::*field) const
    {
        libusb_device_descriptor d;
        // Answers from the descriptor libusb holds for the device, so the getters work without
        // opening it. `value` is untouched on failure.
        const int r = libusb_get_device_descriptor(m_entry->device(), &d);
        if (r != 0) {
            return FromLibusbError(r);
        }
        value = d.*field;
        return kIOReturnSuccess;
    }

    LibusbDeviceEntry* m_entry;
    libusb_device_handle* m_handle = nullptr; // set while this object has the device open
};

class LibusbInterfaceInterface final : public InterfaceInterface {
public:
    explicit LibusbInterfaceInterface(LibusbInterfaceEntry* entry) : m_entry(entry) { m_entry->retain(); }

    IOReturn GetConfigurationValue(uint8_t& value) override
    {
        // This and the next two getters answer from what the entry recorded when the iterator was
        // built. They involve no transfer and do not need the interface to be open.
        value = m_entry->configuration();
        return kIOReturnSuccess;
    }
    IOReturn GetInterfaceNumber(uint8_t& number) override
    {
        number = m_entry->number();
        return kIOReturnSuccess;
    }
    IOReturn GetAlternateSetting(uint8_t& setting) override
    {
        setting = m_entry->alternate();
        return kIOReturnSuccess;
    }

    // Takes the shared handle, claims the interface and selects the alternate setting, undoing the
    // finished steps in reverse when a later one fails. m_handle is set only at the end, so
    // non-null means that all of it succeeded.
    IOReturn USBInterfaceOpen() override
    {
        if (m_handle != nullptr) {
            return kIOReturnExclusiveAccess;
        }
        libusb_device_handle* handle = nullptr;
        IOReturn r = m_entry->device()->acquireHandle(handle);
        if (r != kIOReturnSuccess) {
            return r;
        }
        int e = libusb_claim_interface(handle, m_entry->number());
        // Setting 0 is what an interface has once the device is configured, so only other settings
        // are requested. If that fails the claim is dropped here, and the shared branch below
        // returns the handle.
        if (e == 0 && m_entry->alternate() != 0) {
            e = libusb_set_interface_alt_setting(handle, m_entry->number(), m_entry->alternate());
            if (e != 0) {
                libusb_release_interface(handle, m_entry->number());
            }
        }
        if (e != 0) {
            m_entry->device()->releaseHandle();
            return FromLibusbError(e);
        }
        m_handle = handle;
        return kIOReturnSuccess;
    }

    IOReturn USBInterfaceClose() override
    {
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        // The interface must be released while the handle is still open, as releaseHandle() may
        // close it. An error is passed on, but the object counts as closed either way.
        const int e = libusb_release_interface(m_handle, m_entry->number());
        m_handle = nullptr;
        m_entry->device()->releaseHandle();
        return FromLibusbError(e);
    }

    IOReturn GetNumEndpoints(uint8_t& count) override
    {
        count = static_cast<uint8_t>(m_entry->endpoints().size());
        return kIOReturnSuccess;
    }

    IOReturn GetPipeProperties(uint8_t pipeRef, uint8_t& direction, uint8_t& number, uint8_t& transferType,
                               uint16_t& maxPacketSize, uint8_t& interval) override
    {
        const EndpointInfo* ep = endpoint(pipeRef);
        if (ep == nullptr) {
            return kIOReturnBadArgument;
        }
        direction = (ep->address & 0x80) != 0 ? kUSBIn : kUSBOut;
        number = ep->address & 0x0F;
        // The low two bits of the attributes are the transfer type; the bits above them describe
        // other things and are masked off.
        transferType = ep->attributes & 0x03;
        maxPacketSize = ep->maxPacketSize;
        interval = ep->interval;
        return kIOReturnSuccess;
    }

    IOReturn WritePipeTO(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t& written, uint32_t,
                         uint32_t completionTimeout) override
    {
        written = 0;
        int transferred = 0;
        IOReturn r = transfer(pipeRef, false, const_cast<void*>(buffer), size, transferred, completionTimeout);
        // The count is reported only when the whole call succeeded; after an error `written` is 0,
        // whatever `transferred` holds.
        if (r == kIOReturnSuccess) {
            written = static_cast<uint32_t>(transferred);
        }
        return r;
    }

    IOReturn ReadPipeTO(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t, uint32_t completionTimeout) override
    {
        int transferred = 0;
        IOReturn r = transfer(pipeRef, true, buffer, size, transferred, completionTimeout);
        // Set on failure too, so bytes that arrived before a timeout are still counted. A call
        // refused before the transfer gives 0.
        size = static_cast<uint32_t>(transferred);
        return r;
    }

protected:
    // Undoes an open the caller left standing: interface first, then handle, then the entry, which
    // each step before still needs.
    ~LibusbInterfaceInterface() override
    {
        if (m_handle != nullptr) {
            libusb_release_interface(m_handle, m_entry->number());
            m_entry->device()->releaseHandle();
        }
        m_entry->release();
    }

private:
    // Pipe 1 is the first endpoint; 0 and numbers past the last one give null. The pointer stays
    // good while m_entry is held, because the entry does not change its list after construction.
    const EndpointInfo* endpoint(uint8_t pipeRef) const
    {
        const auto& eps = m_entry->endpoints();
        if (pipeRef == 0 || pipeRef > eps.size()) {
            return nullptr;
        }
        return &eps[pipeRef - 1];
    }

    IOReturn transfer(uint8_t pipeRef, bool in, void* buffer, uint32_t size, int& transferred, uint32_t timeout)
    {
        transferred = 0;
        if (m_handle == nullptr) {
            return kIOReturnNotOpen;
        }
        const EndpointInfo* ep = endpoint(pipeRef);
        // The endpoint's direction must match the call, so reading from an OUT pipe is refused.
        // The size limit exists because libusb takes the length as an int. A null buffer is
        // accepted for a length of 0.
        if (ep == nullptr || ((ep->address & 0x80) != 0) != in || size > static_cast<uint32_t>(INT32_MAX) ||
            (buffer == nullptr && size != 0)) {
            return kIOReturnBadArgument;
        }
        const uint8_t type = ep->attributes & 0x03;
        int r;
        // libusb has a separate call for each transfer type. Control and isochronous endpoints are
        // turned down as unsupported. In both calls a timeout of 0 means waiting without limit.
        if (type == kUSBBulk) {
            r = libusb_bulk_transfer(m_handle, ep->address, static_cast<unsigned char*>(buffer), static_cast<int>(size),
                                     &transferred, timeout);
        } else if (type == kUSBInterrupt) {
            r = libusb_interrupt_transfer(m_handle, ep->address, static_cast<unsigned char*>(buffer),
                                          static_cast<int>(size), &transferred, timeout);
        } else {
            return kIOReturnUnsupported;
        }
        return FromLibusbError(r);
    }

    LibusbInterfaceEntry* m_entry;
    libusb_device_handle* m_handle = nullptr; // set while the interface is claimed
};

IOReturn LibusbDeviceEntry::createDeviceInterface(DeviceInterface*& result)
{
    // Only creates an object that retains this entry. Nothing is sent to the device, so trouble
    // such as missing permission first shows when the interface is opened.
    result = new LibusbDeviceInterface(this);
    return kIOReturnSuccess;
}

IOReturn LibusbInterfaceEntry::createInterfaceInterface(InterfaceInterface*& result)
{
    result = new LibusbInterfaceInterface(this);
    return kIOReturnSuccess;
}

class LibusbBackend final : public Backend {
public:
    IOReturn GetMatchingDevices(Iterator*& result) override
    {
        result = nullptr;
        // Holds the context while the list is in use. Each entry takes a reference of its own
        // before this one goes, so the context survives the return if at least one device was
        // found and is closed otherwise.
        ContextRef context;
        IOReturn r = context.acquire();
        if (r != kIOReturnSuccess) {
            return r;
        }
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context.get(), &list);
        if (n < 0) {
            return FromLibusbError(static_cast<int>(n));
        }
        struct Item {
            libusb_device* dev;
            int bus;
            std::vector<uint8_t> ports;
        };
        std::vector<Item> items;
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t ports[8];
            int count = libusb_get_port_numbers(list[i], ports, sizeof ports);
            Item item{list[i], libusb_get_bus_number(list[i]), {}};
            // A count of 0 (root hub) or an error leaves the port list empty, which sorts ahead of
            // the other devices on that bus.
            if (count > 0) {
                item.ports.assign(ports, ports + count);
            }
            items.push_back(std::move(item));
        }
        // Sorts by bus and then by port path, compared element by element: none, 1, 1.4, 2. The
        // order thus follows where devices are plugged in and not the addresses, which change on
        // reconnecting.
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (a.bus != b.bus) {
                return a.bus < b.bus;
            }
            return a.ports < b.ports;
        });
        std::vector<RegistryEntry*> entries;
        for (const Item& item : items) {
            entries.push_back(new LibusbDeviceEntry(item.dev));
        }
        // The 1 also drops the list's references to the devices. This has to wait until the
        // entries have taken theirs, or the device pointers in `items` could go stale.
        libusb_free_device_list(list, 1);
        result = new Iterator(std::move(entries));
        return kIOReturnSuccess;
    }
};

} // namespace

Backend& LibusbBackendInstance()
{
    // Created on first use and never destroyed, so the reference stays valid for code that runs
    // during program exit.
    static LibusbBackend* backend = new LibusbBackend;
    return *backend;
}

} // namespace vf::usb
