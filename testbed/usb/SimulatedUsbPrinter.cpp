#include "testbed/usb/SimulatedUsbPrinter.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>

namespace vf::testbed {

namespace {

constexpr uint8_t kPrinterClass = 7;

std::string NodePath(const UsbPrinterModel& model)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "/dev/bus/usb/%03u/%03u", model.busNumber, model.deviceAddress);
    return buf;
}

std::string SysName(const UsbPrinterModel& model)
{
    return std::to_string(model.busNumber) + "-" + model.portPath;
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// One submitted URB, kept until the host reaps it.
struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the usbdevfs_urb in the client
    UMockdevIoctlData* buffer = nullptr;  // its data buffer (null when empty)
    unsigned long clientAddr = 0;
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int bufferLength = 0;
    bool done = false;
    int status = 0;
    int actual = 0;
    std::vector<uint8_t> answer;  // bytes to place in the buffer (at `answerOffset`)
    size_t answerOffset = 0;
};

}  // namespace

struct UsbTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
};

// ---------------------------------------------------------------------------
// Device models

UsbPrinterModel UsbPrinterModel::Printer()
{
    UsbPrinterModel s;
    s.interfaces = {{0, 0, kPrinterClass, 1, 2, {{0x01, 2, 512}, {0x82, 2, 512}}}};
    return s;
}

UsbPrinterModel UsbPrinterModel::NonPrinter()
{
    UsbPrinterModel s;
    s.vendorId = 0x046d;
    s.productId = 0xc077;
    s.serial.reset();
    s.product = std::string("Optical Mouse");
    s.manufacturer = std::string("Logi");
    s.interfaces = {{0, 0, 3, 1, 2, {{0x81, 3, 8}}}};
    return s;
}

UsbPrinterModel UsbPrinterModel::TwoPrinterInterfaces()
{
    UsbPrinterModel s;
    s.interfaces = {{0, 0, 0xFF, 0, 0, {{0x07, 2, 512}, {0x88, 2, 512}}},
                    {1, 0, kPrinterClass, 1, 2, {{0x03, 2, 512}, {0x84, 2, 512}}},
                    {2, 0, kPrinterClass, 1, 3, {{0x05, 2, 512}, {0x86, 2, 512}}}};
    return s;
}

UsbPrinterModel UsbPrinterModel::NoBulkIn()
{
    UsbPrinterModel s;
    s.interfaces = {{0, 0, kPrinterClass, 1, 1, {{0x01, 2, 512}}}};
    return s;
}

UsbPrinterModel UsbPrinterModel::MissingSerial()
{
    UsbPrinterModel s = Printer();
    s.serial.reset();
    return s;
}

// ---------------------------------------------------------------------------
// Printer state

struct SimulatedUsbPrinter::State {
    mutable std::mutex mu;
    UMockdevIoctlBase* handler = nullptr;
    std::string nodeFile;  // the node's real file inside the testbed root

    std::string deviceId = "MFG:Velmora;CMD:ESCPL2,EXT;MDL:Simulated Printer;CLS:PRINTER;";
    std::optional<uint16_t> prefix1;
    std::optional<uint16_t> prefix2;
    std::vector<uint8_t> status = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bool powerSave = false;
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> vendorAnswers;
    std::string report = "<?xml version=\"1.0\"?><TLX><AMPV><SystemFirmwareVersion>1.00</SystemFirmwareVersion>"
                         "<SystemInstalledDate>2024-01-01</SystemInstalledDate></AMPV></TLX>";
    ControlHook controlHook;
    BulkHook bulkHook;
    std::deque<std::vector<uint8_t>> inQueue;

    UsbFault controlFault = UsbFault::None;
    UsbFault bulkOutFault = UsbFault::None;
    UsbFault bulkInFault = UsbFault::None;
    bool gone = false;
    bool busyClaim = false;

    std::vector<UsbSetupPacket> setups;
    std::vector<std::vector<uint8_t>> bulkWrites;
    std::vector<uint8_t> bulkEndpoints;
    int claims = 0;
    int releases = 0;
    int detaches = 0;
    std::set<unsigned> claimed;
    std::set<unsigned> driverBound;  // interfaces the kernel's printer driver holds

    std::list<Urb> urbs;  // in submission order

    ~State()
    {
        for (Urb& u : urbs) {
            if (u.buffer != nullptr) {
                g_object_unref(u.buffer);
            }
            if (u.urb != nullptr) {
                g_object_unref(u.urb);
            }
        }
    }
};

namespace {

// All helpers below run on umockdev's worker thread with State::mu held.

void Complete(UMockdevIoctlClient* client, int err)
{
    umockdev_ioctl_client_complete(client, err == 0 ? 0 : -1, err);
}

std::vector<uint8_t> DeviceIdAnswer(const std::string& id, std::optional<uint16_t> prefix, uint16_t wLength)
{
    const uint32_t natural = static_cast<uint32_t>(id.size()) + 2;
    const uint16_t p = prefix ? *prefix : static_cast<uint16_t>(natural);
    std::vector<uint8_t> full;
    full.push_back(static_cast<uint8_t>(p >> 8));
    full.push_back(static_cast<uint8_t>(p & 0xFF));
    full.insert(full.end(), id.begin(), id.end());
    if (full.size() > wLength) {
        full.resize(wLength);
    }
    return full;
}

}  // namespace

SimulatedUsbPrinter::SimulatedUsbPrinter(UsbTestbed& owner, const UsbPrinterModel& model)
    : m_owner(owner), m_model(model), m_state(std::make_unique<State>())
{
    for (const UsbInterfaceModel& itf : model.interfaces) {
        if (itf.interfaceClass == kPrinterClass && itf.alternateSetting == 0) {
            m_state->driverBound.insert(itf.number);
        }
    }
}

SimulatedUsbPrinter::~SimulatedUsbPrinter()
{
    if (m_state->handler != nullptr) {
        // Stop serving the node before the state goes away.
        GError* error = nullptr;
        if (!umockdev_testbed_detach_ioctl(m_owner.m_impl->testbed, NodePath(m_model).c_str(), &error)) {
            g_clear_error(&error);
        }
        g_signal_handlers_disconnect_matched(m_state->handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(m_state->handler);
    }
}

std::string SimulatedUsbPrinter::sysfsPath() const { return "/sys/devices/" + SysName(m_model); }
std::string SimulatedUsbPrinter::deviceNode() const { return NodePath(m_model); }

void SimulatedUsbPrinter::setDeviceId(const std::string& text)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->deviceId = text;
}

void SimulatedUsbPrinter::setDeviceIdPrefix(uint16_t prefix)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->prefix1 = prefix;
}

void SimulatedUsbPrinter::setSecondDeviceIdPrefix(uint16_t prefix)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->prefix2 = prefix;
}

void SimulatedUsbPrinter::setStatus(const std::vector<uint8_t>& eightBytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->status = eightBytes;
}

void SimulatedUsbPrinter::setPowerSave(bool sleeping)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->powerSave = sleeping;
}

bool SimulatedUsbPrinter::powerSave() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->powerSave;
}

void SimulatedUsbPrinter::setVendorAnswer(uint8_t request, uint16_t value, const std::vector<uint8_t>& answer)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->vendorAnswers[{request, value}] = answer;
}

void SimulatedUsbPrinter::setReport(const std::string& text)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->report = text;
}

void SimulatedUsbPrinter::setControlHook(ControlHook hook)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->controlHook = std::move(hook);
}

void SimulatedUsbPrinter::setBulkHook(BulkHook hook)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->bulkHook = std::move(hook);
}

void SimulatedUsbPrinter::queueBulkAnswer(const std::vector<uint8_t>& answer)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->inQueue.push_back(answer);
}

void SimulatedUsbPrinter::setFault(UsbFault fault, UsbFaultTarget target)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    State& s = *m_state;
    switch (fault) {
    case UsbFault::Gone:
        s.gone = true;
        if (!s.nodeFile.empty()) {
            ::unlink(s.nodeFile.c_str());
        }
        return;
    case UsbFault::BusyClaim:
        s.busyClaim = true;
        return;
    default:
        break;
    }
    if (target == UsbFaultTarget::Control || target == UsbFaultTarget::All) {
        s.controlFault = fault;
    }
    if (target == UsbFaultTarget::BulkOut || target == UsbFaultTarget::All) {
        s.bulkOutFault = fault;
    }
    if (target == UsbFaultTarget::BulkIn || target == UsbFaultTarget::All) {
        s.bulkInFault = fault;
    }
}

void SimulatedUsbPrinter::clearFaults()
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->controlFault = m_state->bulkOutFault = m_state->bulkInFault = UsbFault::None;
    m_state->busyClaim = false;
}

std::vector<UsbSetupPacket> SimulatedUsbPrinter::setupLog() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->setups;
}

std::vector<std::vector<uint8_t>> SimulatedUsbPrinter::bulkWrites() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->bulkWrites;
}

std::vector<uint8_t> SimulatedUsbPrinter::bulkEndpoints() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->bulkEndpoints;
}

int SimulatedUsbPrinter::claimCount() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->claims;
}

int SimulatedUsbPrinter::releaseCount() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->releases;
}

int SimulatedUsbPrinter::detachCount() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->detaches;
}

int SimulatedUsbPrinter::pendingUrbCount() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return static_cast<int>(m_state->urbs.size());
}

void SimulatedUsbPrinter::clearLogs()
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->setups.clear();
    m_state->bulkWrites.clear();
    m_state->bulkEndpoints.clear();
    m_state->claims = m_state->releases = m_state->detaches = 0;
}

// ---------------------------------------------------------------------------
// The usbdevfs side

struct UsbPrinterHandler {
    static void FinishWithFault(Urb& u, UsbFault fault)
    {
        switch (fault) {
        case UsbFault::Stall:
            u.done = true;
            u.status = -EPIPE;
            break;
        case UsbFault::Babble:
            u.done = true;
            u.status = -EOVERFLOW;
            break;
        case UsbFault::NoAnswer:
        default:
            break;  // stays pending until the host discards it
        }
    }

    // Feeds pending bulk IN URBs from the answer queue.
    static void ServeBulkIn(SimulatedUsbPrinter::State& s)
    {
        for (Urb& u : s.urbs) {
            if (u.done || u.type != USBDEVFS_URB_TYPE_BULK || (u.endpoint & 0x80) == 0) {
                continue;
            }
            if (s.inQueue.empty()) {
                return;
            }
            std::vector<uint8_t>& front = s.inQueue.front();
            const size_t n = std::min(front.size(), static_cast<size_t>(u.bufferLength));
            u.answer.assign(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
            u.answerOffset = 0;
            u.actual = static_cast<int>(n);
            u.status = 0;
            u.done = true;
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
            if (front.empty()) {
                s.inQueue.pop_front();
            }
        }
    }

    static std::optional<SimulatedUsbPrinter::ControlAnswer> Answer(SimulatedUsbPrinter::State& s,
                                                                    const UsbSetupPacket& setup,
                                                                    const std::vector<uint8_t>& outData)
    {
        if (s.controlHook) {
            auto answer = s.controlHook(setup, outData);
            if (answer) {
                return answer;
            }
        }
        SimulatedUsbPrinter::ControlAnswer a;
        if (setup.requestType == 0xA1 && setup.request == 0x00) {
            a.data = DeviceIdAnswer(s.deviceId, setup.length > 256 ? (s.prefix2 ? s.prefix2 : s.prefix1) : s.prefix1,
                                    setup.length);
            return a;
        }
        if (setup.requestType == 0xC1) {
            if (setup.request == 0x02) {
                if (s.powerSave) {
                    a.data = {0xFF, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0x00};
                } else {
                    a.data = s.status;
                }
                return a;
            }
            if (setup.request == 0x99) {
                s.powerSave = false;
                a.data = s.status;
                return a;
            }
            auto it = s.vendorAnswers.find({setup.request, setup.value});
            if (it != s.vendorAnswers.end()) {
                a.data = it->second;
                return a;
            }
        }
        return std::nullopt;
    }

    static int Submit(SimulatedUsbPrinter::State& s, UMockdevIoctlData* arg)
    {
        if (s.gone) {
            return ENODEV;
        }
        GError* error = nullptr;
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (urbData == nullptr) {
            g_clear_error(&error);
            return EFAULT;
        }
        const auto* raw = reinterpret_cast<const usbdevfs_urb*>(urbData->data);
        Urb u;
        u.urb = urbData;
        u.clientAddr = urbData->client_addr;
        u.type = raw->type;
        u.endpoint = raw->endpoint;
        u.bufferLength = raw->buffer_length;
        if (raw->buffer_length > 0 && raw->buffer != nullptr) {
            u.buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                   static_cast<size_t>(raw->buffer_length), &error);
            if (u.buffer == nullptr) {
                g_clear_error(&error);
                g_object_unref(urbData);
                return EFAULT;
            }
        }

        if (u.type == USBDEVFS_URB_TYPE_BULK) {
            s.bulkEndpoints.push_back(u.endpoint);
        }
        if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
            if (u.buffer == nullptr || u.bufferLength < 8) {
                g_object_unref(urbData);
                if (u.buffer != nullptr) {
                    g_object_unref(u.buffer);
                }
                return EINVAL;
            }
            const uint8_t* b = u.buffer->data;
            UsbSetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | (b[3] << 8)),
                                 static_cast<uint16_t>(b[4] | (b[5] << 8)), static_cast<uint16_t>(b[6] | (b[7] << 8))};
            s.setups.push_back(setup);
            std::vector<uint8_t> outData;
            if ((setup.requestType & 0x80) == 0) {
                const size_t n = std::min<size_t>(setup.length, static_cast<size_t>(u.bufferLength - 8));
                outData.assign(b + 8, b + 8 + n);
            }
            if (s.controlFault != UsbFault::None) {
                FinishWithFault(u, s.controlFault);
            } else {
                auto answer = Answer(s, setup, outData);
                u.done = true;
                if (!answer || answer->stall) {
                    u.status = -EPIPE;
                } else if ((setup.requestType & 0x80) != 0) {
                    u.answer = answer->data;
                    const size_t room = std::min<size_t>(setup.length, static_cast<size_t>(u.bufferLength - 8));
                    if (u.answer.size() > room) {
                        u.answer.resize(room);
                    }
                    u.answerOffset = 8;
                    u.actual = static_cast<int>(u.answer.size());
                } else {
                    u.actual = static_cast<int>(outData.size());
                }
            }
        } else if (u.type == USBDEVFS_URB_TYPE_BULK && (u.endpoint & 0x80) == 0) {
            std::vector<uint8_t> data;
            if (u.buffer != nullptr) {
                data.assign(u.buffer->data, u.buffer->data + u.bufferLength);
            }
            if (s.bulkOutFault != UsbFault::None) {
                FinishWithFault(u, s.bulkOutFault);
            } else {
                s.bulkWrites.push_back(data);
                u.done = true;
                u.actual = u.bufferLength;
                std::vector<std::vector<uint8_t>> answers;
                if (s.bulkHook && s.bulkHook(data, answers)) {
                    for (auto& a : answers) {
                        s.inQueue.push_back(std::move(a));
                    }
                } else if (data.size() == 16 && data[0] == 0x1B && data[1] == 0x91) {
                    if (data[11] == 0x01) {
                        std::vector<uint8_t> header(16, 0);
                        const uint32_t n = static_cast<uint32_t>(s.report.size());
                        header[12] = static_cast<uint8_t>(n >> 24);
                        header[13] = static_cast<uint8_t>(n >> 16);
                        header[14] = static_cast<uint8_t>(n >> 8);
                        header[15] = static_cast<uint8_t>(n);
                        s.inQueue.push_back(header);
                    } else if (data[11] == 0x02) {
                        s.inQueue.emplace_back(s.report.begin(), s.report.end());
                    }
                }
            }
        } else if (u.type == USBDEVFS_URB_TYPE_BULK) {
            if (s.bulkInFault != UsbFault::None) {
                FinishWithFault(u, s.bulkInFault);
            }
        } else {
            u.done = true;
            u.status = -EPIPE;
        }
        s.urbs.push_back(std::move(u));
        ServeBulkIn(s);
        return 0;
    }

    static int Discard(SimulatedUsbPrinter::State& s, UMockdevIoctlData* arg)
    {
        unsigned long addr = 0;
        std::memcpy(&addr, arg->data, std::min<size_t>(sizeof addr, static_cast<size_t>(arg->data_len)));
        for (Urb& u : s.urbs) {
            if (u.clientAddr == addr) {
                if (u.done) {
                    return EINVAL;  // already complete, reaped with its own status
                }
                u.done = true;
                u.status = -ENOENT;
                u.actual = 0;
                return 0;
            }
        }
        return EINVAL;
    }

    static int Reap(SimulatedUsbPrinter::State& s, UMockdevIoctlData* arg)
    {
        for (auto it = s.urbs.begin(); it != s.urbs.end(); ++it) {
            if (!it->done) {
                continue;
            }
            Urb u = std::move(*it);
            s.urbs.erase(it);
            if (u.buffer != nullptr && !u.answer.empty()) {
                std::memcpy(u.buffer->data + u.answerOffset, u.answer.data(), u.answer.size());
            }
            auto* raw = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
            raw->status = u.status;
            raw->actual_length = u.actual;
            GError* error = nullptr;
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
            int rc = 0;
            if (slot == nullptr) {
                g_clear_error(&error);
                rc = EFAULT;
            } else {
                umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
                g_object_unref(slot);
            }
            if (u.buffer != nullptr) {
                g_object_unref(u.buffer);
            }
            g_object_unref(u.urb);
            return rc;
        }
        return EAGAIN;
    }

    static int ReadU32(UMockdevIoctlData* arg, unsigned& value)
    {
        GError* error = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), &error);
        if (d == nullptr) {
            g_clear_error(&error);
            return EFAULT;
        }
        std::memcpy(&value, d->data, sizeof value);
        g_object_unref(d);
        return 0;
    }

    static int Dispatch(SimulatedUsbPrinter::State& s, unsigned long request, UMockdevIoctlData* arg)
    {
        GError* error = nullptr;
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            if (s.gone) {
                return ENODEV;
            }
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
            if (d == nullptr) {
                g_clear_error(&error);
                return EFAULT;
            }
            const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(d->data, &caps, sizeof caps);
            g_object_unref(d);
            return 0;
        }
        case USBDEVFS_SUBMITURB:
            return Submit(s, arg);
        case USBDEVFS_DISCARDURB:
            return Discard(s, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return Reap(s, arg);
        case USBDEVFS_GETDRIVER: {
            if (s.gone) {
                return ENODEV;
            }
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
            if (d == nullptr) {
                g_clear_error(&error);
                return EFAULT;
            }
            auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            int rc = ENODATA;
            if (s.driverBound.count(gd->interface) != 0) {
                std::memset(gd->driver, 0, sizeof gd->driver);
                std::strcpy(gd->driver, "usblp");
                rc = 0;
            }
            g_object_unref(d);
            return rc;
        }
        case USBDEVFS_IOCTL: {
            if (s.gone) {
                return ENODEV;
            }
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
            if (d == nullptr) {
                g_clear_error(&error);
                return EFAULT;
            }
            const auto* io = reinterpret_cast<const usbdevfs_ioctl*>(d->data);
            const unsigned ifno = static_cast<unsigned>(io->ifno);
            const unsigned long code = static_cast<unsigned>(io->ioctl_code);
            g_object_unref(d);
            if (code == USBDEVFS_DISCONNECT) {
                if (s.driverBound.erase(ifno) == 0) {
                    return ENODATA;
                }
                ++s.detaches;
                return 0;
            }
            if (code == USBDEVFS_CONNECT) {
                if (s.claimed.count(ifno) != 0) {
                    return EBUSY;
                }
                s.driverBound.insert(ifno);
                return 0;
            }
            return ENOTTY;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            if (s.gone) {
                return ENODEV;
            }
            unsigned ifno = 0;
            if (int rc = ReadU32(arg, ifno)) {
                return rc;
            }
            if (s.busyClaim || s.driverBound.count(ifno) != 0) {
                return EBUSY;
            }
            s.claimed.insert(ifno);
            ++s.claims;
            return 0;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned ifno = 0;
            if (int rc = ReadU32(arg, ifno)) {
                return rc;
            }
            if (s.claimed.erase(ifno) == 0) {
                return EINVAL;
            }
            ++s.releases;
            return s.gone ? ENODEV : 0;
        }
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESET:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return s.gone ? ENODEV : 0;
        default:
            return ENOTTY;
        }
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
    {
        auto* printer = static_cast<SimulatedUsbPrinter*>(user);
        SimulatedUsbPrinter::State& s = *printer->m_state;
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        int err;
        {
            std::lock_guard<std::mutex> l(s.mu);
            err = Dispatch(s, request, arg);
        }
        Complete(client, err);
        return TRUE;
    }
};

// ---------------------------------------------------------------------------
// Testbed

UsbTestbed::UsbTestbed() : m_impl(std::make_unique<Impl>())
{
    m_impl->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed()
{
    m_printers.clear();
    if (m_impl->testbed != nullptr) {
        g_object_unref(m_impl->testbed);
    }
}

bool UsbTestbed::InMockEnvironment() { return umockdev_in_mock_environment() != FALSE; }

std::string UsbTestbed::rootDir() const
{
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    std::string out = root != nullptr ? root : "";
    g_free(root);
    return out;
}

std::vector<uint8_t> UsbTestbed::Descriptors(const UsbPrinterModel& model)
{
    std::vector<uint8_t> d;
    // Device descriptor.
    d.push_back(18);
    d.push_back(1);
    Put16(d, 0x0200);
    d.push_back(0);
    d.push_back(0);
    d.push_back(0);
    d.push_back(64);
    Put16(d, model.vendorId);
    Put16(d, model.productId);
    Put16(d, 0x0100);
    d.push_back(model.manufacturer ? 1 : 0);
    d.push_back(model.product ? 2 : 0);
    d.push_back(model.serial ? 3 : 0);
    d.push_back(1);
    // Configuration descriptor with its interfaces and endpoints.
    std::vector<uint8_t> body;
    std::set<uint8_t> numbers;
    for (const UsbInterfaceModel& itf : model.interfaces) {
        numbers.insert(itf.number);
        body.push_back(9);
        body.push_back(4);
        body.push_back(itf.number);
        body.push_back(itf.alternateSetting);
        body.push_back(static_cast<uint8_t>(itf.endpoints.size()));
        body.push_back(itf.interfaceClass);
        body.push_back(itf.interfaceSubClass);
        body.push_back(itf.interfaceProtocol);
        body.push_back(0);
        for (const UsbEndpointModel& ep : itf.endpoints) {
            body.push_back(7);
            body.push_back(5);
            body.push_back(ep.address);
            body.push_back(ep.attributes);
            Put16(body, ep.maxPacketSize);
            body.push_back((ep.attributes & 3) == 3 ? 10 : 0);
        }
    }
    d.push_back(9);
    d.push_back(2);
    Put16(d, static_cast<uint16_t>(9 + body.size()));
    d.push_back(static_cast<uint8_t>(numbers.size()));
    d.push_back(model.configurationValue);
    d.push_back(0);
    d.push_back(0xC0);
    d.push_back(1);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

SimulatedUsbPrinter* UsbTestbed::add(const UsbPrinterModel& model)
{
    std::unique_ptr<SimulatedUsbPrinter> printer(new SimulatedUsbPrinter(*this, model));
    const std::string node = NodePath(model);
    const std::string name = SysName(model);

    // The handler must be in place before the device appears.
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&UsbPrinterHandler::OnIoctl), printer.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_impl->testbed, node.c_str(), handler, &error)) {
        g_clear_error(&error);
        g_signal_handlers_disconnect_matched(handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, printer.get());
        g_object_unref(handler);
        return nullptr;
    }
    printer->m_state->handler = handler;

    char hex[8];
    std::vector<std::string> attrs;
    auto attr = [&attrs](const std::string& key, const std::string& value) {
        attrs.push_back(key);
        attrs.push_back(value);
    };
    std::snprintf(hex, sizeof hex, "%04x\n", model.vendorId);
    attr("idVendor", hex);
    std::snprintf(hex, sizeof hex, "%04x\n", model.productId);
    attr("idProduct", hex);
    attr("bcdDevice", "0100\n");
    attr("busnum", std::to_string(model.busNumber) + "\n");
    attr("devnum", std::to_string(model.deviceAddress) + "\n");
    attr("dev", "189:" + std::to_string((model.busNumber - 1) * 128 + model.deviceAddress - 1) + "\n");
    attr("speed", "480\n");
    attr("bNumConfigurations", "1\n");
    attr("bConfigurationValue", std::to_string(model.configurationValue) + "\n");
    if (model.serial) {
        attr("serial", *model.serial + "\n");
    }
    if (model.product) {
        attr("product", *model.product + "\n");
    }
    if (model.manufacturer) {
        attr("manufacturer", *model.manufacturer + "\n");
    }
    char busdev[16];
    std::snprintf(busdev, sizeof busdev, "%03u", model.busNumber);
    const std::string busnum = busdev;
    std::snprintf(busdev, sizeof busdev, "%03u", model.deviceAddress);
    const std::string devnum = busdev;
    std::vector<std::string> props = {"DEVTYPE", "usb_device", "DEVNAME", node, "BUSNUM", busnum, "DEVNUM", devnum,
                                      "PRODUCT", "", "DRIVER", "usb"};
    char product[32];
    std::snprintf(product, sizeof product, "%x/%x/100", model.vendorId, model.productId);
    props[9] = product;

    std::vector<gchar*> a;
    for (auto& s : attrs) {
        a.push_back(const_cast<gchar*>(s.c_str()));
    }
    a.push_back(nullptr);
    std::vector<gchar*> p;
    for (auto& s : props) {
        p.push_back(const_cast<gchar*>(s.c_str()));
    }
    p.push_back(nullptr);
    gchar* sys = umockdev_testbed_add_devicev(m_impl->testbed, "usb", name.c_str(), nullptr, a.data(), p.data());
    if (sys == nullptr) {
        return nullptr;
    }
    std::vector<uint8_t> desc = Descriptors(model);
    umockdev_testbed_set_attribute_binary(m_impl->testbed, sys, "descriptors", desc.data(),
                                          static_cast<gint>(desc.size()));
    g_free(sys);

    // umockdev records the node but leaves the file to us; opening it reaches
    // the ioctl handler.
    const std::string root = rootDir();
    const std::string dir = root + "/dev/bus/usb/" + busnum;
    g_mkdir_with_parents(dir.c_str(), 0755);
    printer->m_state->nodeFile = dir + "/" + devnum;
    g_file_set_contents(printer->m_state->nodeFile.c_str(), "", 0, nullptr);

    m_printers.push_back(std::move(printer));
    return m_printers.back().get();
}

}  // namespace vf::testbed
