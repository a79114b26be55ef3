/*
 * Plays USB devices to a client program through umockdev: a testbed publishes sysfs attributes,
 * descriptors and a device node, and an ioctl on that node reaches OnIoctl, which locks the
 * printer's state and dispatches the request. Submitted URBs join a list in the state; control and
 * bulk OUT transfers are settled at submission, and the answers to bulk commands go into per-pipe
 * queues that feed waiting bulk IN URBs. Results reach the client's URB when it is reaped. Tests
 * program answers and faults and read the logs through methods that take the same mutex. Printers
 * use their testbed when destroyed, so they must go first.
 */
#include "testbed/usb/SimulatedUsbPrinter.h"

#include "testbed/printer/PrinterIdentity.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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
// CapabilityAnswer serves a document in numbered pieces of this size: value 1 starts at byte 0,
// value 2 at byte 255.
constexpr size_t kCapabilityBlock = 255;

// Both numbers are padded to three digits, so bus 1, address 5 gives /dev/bus/usb/001/005.
// Attaching and detaching the ioctl handler both use this string, so it must come out the same for
// the printer's whole life.
std::string NodePath(const UsbPrinterModel& model)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "/dev/bus/usb/%03u/%03u", model.busNumber, model.deviceAddress);
    return buf;
}

// Follows the kernel's naming of USB devices: bus 1 with port path "2.3" gives "1-2.3".
std::string SysName(const UsbPrinterModel& model)
{
    return std::to_string(model.busNumber) + "-" + model.portPath;
}

// Low byte first, as USB descriptors need it: 0x0200 is appended as 00 02.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// High byte first, the opposite of Put16, for the sizes in the printer's own protocol: 300 becomes
// 00 00 01 2C. The caller provides four writable bytes at `at`.
void PutBig32(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// The result becomes State::printer. Without such an interface the built-in answers are off, but
// hooks, control overrides and queued bulk answers still work.
bool HasPrinterInterface(const UsbPrinterModel& model)
{
    for (const UsbInterfaceModel& itf : model.interfaces) {
        if (itf.interfaceClass == kPrinterClass && itf.alternateSetting == 0) {
            return true;
        }
    }
    return false;
}

// The printer's own capability documents: the identity's model, a few
// abilities, long enough to take more than one block.
std::string DefaultCapabilityXml(UsbCapabilityXml which)
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (which == UsbCapabilityXml::Print) {
        xml += "<PrintCapability><Vendor>" + id.vendor + "</Vendor><Model>" + id.modelName +
               "</Model><MediaSizes><Size>A4</Size><Size>Letter</Size><Size>Legal</Size><Size>A5</Size>"
               "<Size>Envelope DL</Size></MediaSizes><Resolutions><Resolution>300x300</Resolution>"
               "<Resolution>600x600</Resolution><Resolution>1200x1200</Resolution></Resolutions>"
               "<Duplex>LongEdge ShortEdge</Duplex><Color>Monochrome</Color></PrintCapability>\n";
    } else {
        xml += "<ScanCapability><Vendor>" + id.vendor + "</Vendor><Model>" + id.modelName +
               "</Model><Sources><Source>Platen</Source><Source>ADF</Source></Sources><Resolutions>"
               "<Resolution>150</Resolution><Resolution>300</Resolution><Resolution>600</Resolution>"
               "</Resolutions><ColorModes><Mode>Gray8</Mode><Mode>RGB24</Mode></ColorModes>"
               "<MaxArea>21590x35560</MaxArea></ScanCapability>\n";
    }
    return xml;
}

// What the printer answers to the wireless queries when nothing is programmed.
std::string DefaultWirelessXml(uint8_t code)
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";
    switch (code) {
    case 0xF0:
        return head +
               "<OLVVersion current=\"1.0\"/><PRINTERSETTINGSINFO><INFORMATION><SSID current=\"VelmoraLab\"/>"
               "<OPMODE current=\"Infrastructure\"/><CHANNEL current=\"6\"/><SECURITY current=\"WPA2\"/>"
               "<ENCRYPTION current=\"AES\"/><AUTH current=\"WPA2-Personal\"/><IPADDRESS current=\"" +
               id.ipv4Address + "\"/><SUBNET current=\"" + id.subnetMask + "\"/><GATEWAY current=\"" + id.gateway +
               "\"/><IPSETTINGTYPE current=\"DHCP\"/><SELF current=\"OFF\"/></INFORMATION>"
               "</PRINTERSETTINGSINFO></root>";
    case 0xF1:
        return head + "<PRINTERSETTINGSINFO><INFORMATION><SSID current=\"VelmoraLab\"/><CHANNEL current=\"6\"/>"
                      "<SECURITY current=\"WPA2\"/><ENCRYPTION current=\"AES\"/><SIGNAL current=\"80\"/></INFORMATION>"
                      "<INFORMATION><SSID current=\"Guest &amp; Visitors\"/><CHANNEL current=\"11\"/>"
                      "<SECURITY current=\"None\"/><ENCRYPTION current=\"None\"/><SIGNAL current=\"35\"/></INFORMATION>"
                      "</PRINTERSETTINGSINFO></root>";
    case 0xF3: return head + "<INFORMATION><LINK_STAUTS current=\"Connected\"/></INFORMATION></root>";
    case 0xF9: return head + "<INFORMATION><WWSCONFIRM_STATUS current=\"confirmed\"/></INFORMATION></root>";
    default: return "";
    }
}

// The constructor fills a default document for these same codes. A code added here but not there
// would be answered with an announced size of 0 and an empty text.
bool IsWirelessQuery(uint8_t code)
{
    return code == 0xF0 || code == 0xF1 || code == 0xF3 || code == 0xF9;
}

// Commands that carry a length and an XML body, which may arrive over several transfers. 0xF7 is
// left out because Wireless acknowledges it without a body.
bool IsWirelessSet(uint8_t code)
{
    return code == 0xF2 || code == 0xF6 || code == 0xF8;
}

// One submitted URB, kept until the host reaps it.
struct Urb {
    // An entry in the list owns one reference to each of these two. Reap or the State destructor
    // releases them; a URB refused by Submit never gets into the list.
    UMockdevIoctlData* urb = nullptr;    // the usbdevfs_urb in the client
    UMockdevIoctlData* buffer = nullptr; // its data buffer (null when empty)
    // The URB's address in the client's memory, by which Discard finds it.
    unsigned long clientAddr = 0;
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int bufferLength = 0;
    // Set once status, actual and answer are final; Reap hands out just the entries that have it.
    bool done = false;
    bool silent = false; // never answered; only the host's cancel ends it
    // Zero or a negative errno, as the kernel reports a URB's outcome. This is apart from the
    // ioctl's own result, which is a positive errno here.
    int status = 0;
    int actual = 0;
    std::vector<uint8_t> answer; // bytes to place in the buffer (at `answerOffset`)
    // 8 for control reads, whose buffer begins with the setup packet, and 0 for bulk reads.
    size_t answerOffset = 0;
};

// A fault waiting for its turn: `skip` more transfers go through first.
struct FaultRule {
    UsbFault fault = UsbFault::None;
    unsigned skip = 0;

    // With skip 2 the first two calls return None and count down, and the third returns the fault.
    // Later calls return it again, because the rule stays until it is replaced or cleared.
    UsbFault take()
    {
        if (fault == UsbFault::None) {
            return UsbFault::None;
        }
        if (skip > 0) {
            --skip;
            return UsbFault::None;
        }
        return fault;
    }
};

// `total` changes just the size that is announced; the blocks are still cut from `bytes` by its
// real length, so a test can make the two disagree.
struct CapabilityDocument {
    std::string bytes;
    std::optional<uint32_t> total;
};

// An empty `value` matches any value in the setup packet.
struct ControlOverride {
    uint8_t requestType;
    uint8_t request;
    std::optional<uint16_t> value;
    SimulatedUsbPrinter::ControlAnswer answer;
};

} // namespace

struct UsbTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
};

// ---------------------------------------------------------------------------
// Identity and device models

uint16_t IdentityVendorId()
{
    return VFTestbed::Identity().usbVendorId;
}
uint16_t IdentityProductId()
{
    return VFTestbed::Identity().usbProductId;
}
std::string IdentitySerial()
{
    return VFTestbed::Identity().serialNumber;
}
std::string IdentityProduct()
{
    return VFTestbed::Identity().modelName;
}
std::string IdentityManufacturer()
{
    return VFTestbed::Identity().vendor;
}

// One printer interface with bulk OUT 0x01 and bulk IN 0x82, so the answer to a command written to
// 0x01 is read from 0x82.
UsbPrinterModel UsbPrinterModel::Printer()
{
    UsbPrinterModel s;
    s.interfaces = {{0, 0, kPrinterClass, 1, 2, {{0x01, 2, 512}, {0x82, 2, 512}}}};
    return s;
}

// Its class is not the printer's, so the state answers no printer commands by itself. The one
// endpoint is an interrupt pipe, where a submitted read stays pending until the host discards it.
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

// The first interface is not a printer but has bulk pipes too, which tests the choice of pipes:
// the default IN pipe becomes 0x84, not 0x88. Commands on 0x03 are answered on 0x84 and those on
// 0x05 on 0x86.
UsbPrinterModel UsbPrinterModel::TwoPrinterInterfaces()
{
    UsbPrinterModel s;
    s.interfaces = {{0, 0, 0xFF, 0, 0, {{0x07, 2, 512}, {0x88, 2, 512}}},
                    {1, 0, kPrinterClass, 1, 2, {{0x03, 2, 512}, {0x84, 2, 512}}},
                    {2, 0, kPrinterClass, 1, 3, {{0x05, 2, 512}, {0x86, 2, 512}}}};
    return s;
}

// With no IN pipe to pair, 0x01 maps to 0 and the default pipe is 0 as well, so Queue drops the
// answers to commands.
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

// Works on a copy, so calls can be chained from one of the ready models. Devices that share a
// testbed need their own bus and address, which form the node path, and their own port path, which
// forms the sysfs name.
UsbPrinterModel UsbPrinterModel::at(uint8_t bus, uint8_t address, const std::string& ports) const
{
    UsbPrinterModel s = *this;
    s.busNumber = bus;
    s.deviceAddress = address;
    s.portPath = ports;
    return s;
}

UsbPrinterModel UsbPrinterModel::withSerial(std::optional<std::string> serialNumber) const
{
    UsbPrinterModel s = *this;
    s.serial = std::move(serialNumber);
    return s;
}

// ---------------------------------------------------------------------------
// Printer state

struct SimulatedUsbPrinter::State {
    // Guards everything below. The control and bulk hooks are called with it held, and it is not
    // recursive, so a hook must not call this printer's setters or getters.
    mutable std::mutex mu;
    // An owned reference, set by UsbTestbed::add once the handler is attached. Null tells the
    // destructor that there is nothing to detach.
    UMockdevIoctlBase* handler = nullptr;
    std::string nodeFile; // the node's real file inside the testbed root

    bool printer = true; // answers the printer's class, vendor and bulk commands
    std::string deviceId;
    // Programmed length prefixes of the device ID. `prefix2` applies to requests for more than 256
    // bytes and falls back to `prefix1`; with neither, the real length is sent.
    std::optional<uint16_t> prefix1;
    std::optional<uint16_t> prefix2;
    std::vector<uint8_t> status = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> sleepingStatus = {0xFF, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0x00};
    bool powerSave = false;
    std::string capabilityTokens;
    std::string stateTokens;
    CapabilityDocument printXml;
    CapabilityDocument scanXml;
    std::vector<ControlOverride> overrides; // newest last
    ControlHook controlHook;

    std::string report;
    std::optional<uint32_t> reportLength;
    // The largest number of bytes one bulk read gets; 0 means no limit beyond the host's buffer.
    size_t bulkInLimit = 0;
    // When empty, WirelessVariant derives the header byte from the capability tokens.
    std::optional<uint8_t> wirelessVariant;
    bool wirelessNak = false;
    std::map<uint8_t, std::string> wirelessXml;
    std::map<uint8_t, uint32_t> wirelessLength;
    std::vector<uint8_t> partialSet; // a set command still arriving
    size_t partialSetWanted = 0;     // its whole size
    std::vector<UsbWirelessSet> wirelessSets;
    BulkHook bulkHook;

    std::set<uint8_t> endpoints;        // every endpoint of the model
    std::map<uint8_t, uint8_t> outToIn; // the IN pipe beside each OUT pipe
    uint8_t defaultIn = 0;
    // One element is one answer. A read takes bytes from the front element alone, so two answers
    // are never joined in one transfer.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> inQueues;

    FaultRule controlFault;
    FaultRule bulkOutFault;
    FaultRule bulkInFault;
    // Stays set for the rest of the printer's life; clearFaults does not bring the device back.
    bool gone = false;
    bool busyClaim = false;

    std::vector<UsbSetupPacket> setups;
    std::vector<std::vector<uint8_t>> bulkWrites;
    std::vector<uint8_t> bulkEndpoints;
    int claims = 0;
    int releases = 0;
    int detaches = 0;
    // No interface is in both this set and `driverBound`: a claim is refused while the driver
    // holds the interface, and the driver cannot return while it is claimed.
    std::set<unsigned> claimed;
    std::set<unsigned> driverBound; // interfaces the kernel's printer driver holds

    std::list<Urb> urbs; // in submission order

    // Releases the URBs that the host never reaped. Reap takes an entry out of the list before it
    // drops the references, so none is released twice.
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

    CapabilityDocument& document(UsbCapabilityXml which)
    {
        return which == UsbCapabilityXml::Print ? printXml : scanXml;
    }
};

namespace {

// All helpers below run on umockdev's worker thread with State::mu held.

void Complete(UMockdevIoctlClient* client, int err)
{
    umockdev_ioctl_client_complete(client, err == 0 ? 0 : -1, err);
}

// The prefix is big-endian and counts its own two bytes, so an ID of 100 characters starts with 00
// 66 (102). A programmed prefix replaces just those two bytes; the text after them is still sent
// whole.
std::vector<uint8_t> DeviceIdAnswer(const std::string& id, std::optional<uint16_t> prefix)
{
    const uint32_t natural = static_cast<uint32_t>(id.size()) + 2;
    const uint16_t p = prefix ? *prefix : static_cast<uint16_t>(natural);
    std::vector<uint8_t> full;
    full.push_back(static_cast<uint8_t>(p >> 8));
    full.push_back(static_cast<uint8_t>(p & 0xFF));
    full.insert(full.end(), id.begin(), id.end());
    return full;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

SimulatedUsbPrinter::SimulatedUsbPrinter(UsbTestbed& owner, const UsbPrinterModel& model)
    : m_owner(owner), m_model(model), m_state(std::make_unique<State>())
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    State& s = *m_state;
    // No lock is needed while the constructor fills the state, because the handler that shares it
    // is connected later, in UsbTestbed::add.
    s.printer = HasPrinterInterface(model);
    s.deviceId = id.deviceId;
    s.capabilityTokens = id.capabilityTokens;
    s.stateTokens = id.stateTokens;
    s.report = id.reportXml;
    s.printXml.bytes = DefaultCapabilityXml(UsbCapabilityXml::Print);
    s.scanXml.bytes = DefaultCapabilityXml(UsbCapabilityXml::Scan);
    for (uint8_t code : {0xF0, 0xF1, 0xF3, 0xF9}) {
        s.wirelessXml[code] = DefaultWirelessXml(code);
    }
    uint8_t firstPrinterIn = 0;
    uint8_t firstIn = 0;
    for (const UsbInterfaceModel& itf : model.interfaces) {
        // The kernel's printer driver starts out holding each printer interface, so the host has
        // to detach it before a claim can succeed.
        if (itf.interfaceClass == kPrinterClass && itf.alternateSetting == 0) {
            s.driverBound.insert(itf.number);
        }
        uint8_t in = 0;
        for (const UsbEndpointModel& ep : itf.endpoints) {
            s.endpoints.insert(ep.address);
            // The low two bits of the attributes give the transfer type, where 2 is bulk, and
            // address bit 0x80 marks IN. The first bulk IN pipe of the interface is taken.
            if ((ep.address & 0x80) != 0 && (ep.attributes & 3) == 2 && in == 0) {
                in = ep.address;
            }
        }
        // A second pass, because an OUT pipe may be listed before the IN pipe it is paired with.
        // If an OUT address turns up again, as in another alternate setting, the first pairing
        // stays.
        for (const UsbEndpointModel& ep : itf.endpoints) {
            if ((ep.address & 0x80) == 0 && (ep.attributes & 3) == 2 && s.outToIn.count(ep.address) == 0) {
                s.outToIn[ep.address] = in;
            }
        }
        if (in != 0 && firstIn == 0) {
            firstIn = in;
        }
        if (in != 0 && firstPrinterIn == 0 && itf.interfaceClass == kPrinterClass) {
            firstPrinterIn = in;
        }
    }
    // Used by queueBulkAnswer when the test names no pipe. A printer interface's pipe goes before
    // an earlier one of another class; 0 means the model has no bulk IN pipe.
    s.defaultIn = firstPrinterIn != 0 ? firstPrinterIn : firstIn;
}

SimulatedUsbPrinter::~SimulatedUsbPrinter()
{
    // The handler is null when attaching failed in UsbTestbed::add, which then cleans it up
    // itself.
    if (m_state->handler != nullptr) {
        // Stop serving the node before the state goes away.
        GError* error = nullptr;
        if (!umockdev_testbed_detach_ioctl(m_owner.m_impl->testbed, NodePath(m_model).c_str(), &error)) {
            g_clear_error(&error);
        }
        // The signal carries this object's address as its user data, so it must be disconnected in
        // case someone else still holds a reference to the handler.
        g_signal_handlers_disconnect_matched(m_state->handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(m_state->handler);
    }
}

// Computed from the model, not taken from umockdev. It holds because UsbTestbed::add gives the
// device no parent, which puts it directly under /sys/devices.
std::string SimulatedUsbPrinter::sysfsPath() const
{
    return "/sys/devices/" + SysName(m_model);
}

void SimulatedUsbPrinter::setDeviceId(const std::string& text)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->deviceId = text;
}

// Also applies to long requests until setSecondDeviceIdPrefix gives those a prefix of their own.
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

void SimulatedUsbPrinter::setPowerSaveStatus(const std::vector<uint8_t>& eightBytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->sleepingStatus = eightBytes;
}

// The flag can also fall without this call: vendor request 0x99 clears it, so powerSave() shows a
// test whether the host woke the printer.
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

void SimulatedUsbPrinter::setCapabilityTokens(const std::string& bytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->capabilityTokens = bytes;
}

void SimulatedUsbPrinter::setStateTokens(const std::string& bytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->stateTokens = bytes;
}

void SimulatedUsbPrinter::setCapabilityXml(UsbCapabilityXml which, const std::string& bytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->document(which).bytes = bytes;
}

void SimulatedUsbPrinter::setCapabilityXmlTotal(UsbCapabilityXml which, uint32_t total)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->document(which).total = total;
}

// Fixes the request type to 0xC1, a vendor read from an interface, and matches one exact value. It
// takes no lock itself, since setControlAnswer locks the same mutex.
void SimulatedUsbPrinter::setVendorAnswer(uint8_t request, uint16_t value, const std::vector<uint8_t>& answer)
{
    ControlAnswer a;
    a.data = answer;
    setControlAnswer(0xC1, request, value, a);
}

// An entry with the same type, request and value is replaced, and the new one goes last, where
// Answer looks first. So an override without a value hides earlier ones for the same request, even
// those with an exact value.
void SimulatedUsbPrinter::setControlAnswer(uint8_t requestType, uint8_t request, std::optional<uint16_t> value,
                                           ControlAnswer answer)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    auto& list = m_state->overrides;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ControlOverride& o) {
                                  return o.requestType == requestType && o.request == request && o.value == value;
                              }),
               list.end());
    list.push_back({requestType, request, value, std::move(answer)});
}

void SimulatedUsbPrinter::setControlHook(ControlHook hook)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->controlHook = std::move(hook);
}

void SimulatedUsbPrinter::setReport(const std::string& bytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->report = bytes;
}

// Changes the size in the report's header alone; the report itself is still sent whole.
void SimulatedUsbPrinter::setReportLength(uint32_t announced)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->reportLength = announced;
}

void SimulatedUsbPrinter::setBulkInLimit(size_t bytes)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->bulkInLimit = bytes;
}

// An empty value goes back to the byte derived from the capability tokens.
void SimulatedUsbPrinter::setWirelessVariant(std::optional<uint8_t> headerByte)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->wirelessVariant = headerByte;
}

void SimulatedUsbPrinter::setWirelessXml(uint8_t code, const std::string& xml)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->wirelessXml[code] = xml;
}

void SimulatedUsbPrinter::setWirelessLength(uint8_t code, uint32_t announced)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->wirelessLength[code] = announced;
}

void SimulatedUsbPrinter::setWirelessNak(bool nak)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->wirelessNak = nak;
}

void SimulatedUsbPrinter::setBulkHook(BulkHook hook)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->bulkHook = std::move(hook);
}

// Gone and BusyClaim concern the whole device, so `target` and `after` do not apply to them. The
// other faults replace the rule of the chosen direction, and passing None removes it. With `after`
// 1, the next transfer goes through and the one after it fails.
void SimulatedUsbPrinter::setFault(UsbFault fault, UsbFaultTarget target, unsigned after)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    State& s = *m_state;
    switch (fault) {
    case UsbFault::Gone:
        s.gone = true;
        // Without its node the device can no longer be opened; the path is empty until
        // UsbTestbed::add has created the file.
        if (!s.nodeFile.empty()) {
            ::unlink(s.nodeFile.c_str());
        }
        // Transfers under way end as on a real unplug.
        for (Urb& u : s.urbs) {
            // This ends silent URBs too. They stay in the list, and Reap does not look at `gone`,
            // so the host can still collect them.
            if (!u.done) {
                u.done = true;
                u.status = -ESHUTDOWN;
                u.actual = 0;
                u.answer.clear();
            }
        }
        return;
    case UsbFault::BusyClaim: s.busyClaim = true; return;
    default: break;
    }
    const FaultRule rule{fault, after};
    if (target == UsbFaultTarget::Control || target == UsbFaultTarget::All) {
        s.controlFault = rule;
    }
    if (target == UsbFaultTarget::BulkOut || target == UsbFaultTarget::All) {
        s.bulkOutFault = rule;
    }
    if (target == UsbFaultTarget::BulkIn || target == UsbFaultTarget::All) {
        s.bulkInFault = rule;
    }
}

// Affects transfers submitted from now on: one already left silent by NoAnswer stays pending until
// the host discards it.
void SimulatedUsbPrinter::clearFaults()
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->controlFault = m_state->bulkOutFault = m_state->bulkInFault = FaultRule{};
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

std::vector<UsbWirelessSet> SimulatedUsbPrinter::wirelessSets() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return m_state->wirelessSets;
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

// Counts finished URBs that the host has not reaped as well as those still waiting.
int SimulatedUsbPrinter::pendingUrbCount() const
{
    std::lock_guard<std::mutex> l(m_state->mu);
    return static_cast<int>(m_state->urbs.size());
}

// Clears just what was recorded. Programmed answers, queued bulk data, URBs, claimed interfaces
// and a half-received set command stay as they are.
void SimulatedUsbPrinter::clearLogs()
{
    std::lock_guard<std::mutex> l(m_state->mu);
    m_state->setups.clear();
    m_state->bulkWrites.clear();
    m_state->bulkEndpoints.clear();
    m_state->wirelessSets.clear();
    m_state->claims = m_state->releases = m_state->detaches = 0;
}

// ---------------------------------------------------------------------------
// The usbdevfs side

struct UsbPrinterHandler {
    using State = SimulatedUsbPrinter::State;
    using ControlAnswer = SimulatedUsbPrinter::ControlAnswer;

    // The transfer's length stays 0, and the caller skips the normal answer, so a faulted command
    // has no effect on the printer's state.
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
            u.silent = true; // stays pending until the host discards it
            break;
        }
    }

    // Pipe 0 means there is nowhere to answer, so the data is dropped. An empty answer is queued
    // all the same and ends one read with zero bytes. Waiting reads see new data when ServeBulkIn
    // next runs, which the callers must see to.
    static void Queue(State& s, uint8_t in, std::vector<uint8_t> answer)
    {
        if (in != 0) {
            s.inQueues[in].push_back(std::move(answer));
        }
    }

    // Feeds pending bulk IN URBs from their pipes' answers.
    static void ServeBulkIn(State& s)
    {
        // Reads are served in submission order. For a queued answer of 300 bytes, two waiting
        // reads of 256 get 256 and then 44 bytes; with a limit of 100, three reads get 100 each.
        for (Urb& u : s.urbs) {
            if (u.done || u.silent || u.type != USBDEVFS_URB_TYPE_BULK || (u.endpoint & 0x80) == 0) {
                continue;
            }
            auto q = s.inQueues.find(u.endpoint);
            if (q == s.inQueues.end() || q->second.empty()) {
                continue;
            }
            std::vector<uint8_t>& front = q->second.front();
            size_t n = std::min(front.size(), static_cast<size_t>(u.bufferLength));
            if (s.bulkInLimit > 0) {
                n = std::min(n, s.bulkInLimit);
            }
            u.answer.assign(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
            u.answerOffset = 0;
            u.actual = static_cast<int>(n);
            u.status = 0;
            u.done = true;
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
            // The remainder stays at the front for the next read. An answer that was empty from
            // the start is removed here too, after completing one read.
            if (front.empty()) {
                q->second.pop_front();
            }
        }
    }

    static std::optional<ControlAnswer> Data(std::vector<uint8_t> data)
    {
        ControlAnswer a;
        a.data = std::move(data);
        return a;
    }

    // Value 0 returns eight bytes with the big-endian total at bytes 2 to 5; value n from 1 up
    // returns block n. For a document of 600 bytes, values 1 and 2 give 255 bytes each, value 3
    // gives the last 90, and value 4 gives an empty but successful answer.
    static std::optional<ControlAnswer> CapabilityAnswer(const CapabilityDocument& doc, uint16_t value)
    {
        if (value == 0) {
            std::vector<uint8_t> size(8, 0);
            PutBig32(&size[2], doc.total ? *doc.total : static_cast<uint32_t>(doc.bytes.size()));
            return Data(size);
        }
        const size_t offset = (static_cast<size_t>(value) - 1) * kCapabilityBlock;
        if (offset >= doc.bytes.size()) {
            return Data({});
        }
        const size_t n = std::min(kCapabilityBlock, doc.bytes.size() - offset);
        return Data(std::vector<uint8_t>(doc.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                         doc.bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)));
    }

    // The hook is asked first, then the overrides, then the built-in behaviour. A hook that
    // returns nothing passes the request on, and nothing at the end makes Submit stall the
    // transfer.
    static std::optional<ControlAnswer> Answer(State& s, const UsbSetupPacket& setup,
                                               const std::vector<uint8_t>& outData)
    {
        if (s.controlHook) {
            auto answer = s.controlHook(setup, outData);
            if (answer) {
                return answer;
            }
        }
        // Newest first, so the override set last wins when several match.
        for (auto it = s.overrides.rbegin(); it != s.overrides.rend(); ++it) {
            if (it->requestType == setup.requestType && it->request == setup.request &&
                (!it->value || *it->value == setup.value)) {
                return it->answer;
            }
        }
        if (!s.printer) {
            return std::nullopt;
        }
        // The printer class's request for the device ID. Hosts may ask twice, first briefly to
        // learn the length, and the size asked for chooses the prefix, so a test can make the
        // second answer disagree with the first.
        if (setup.requestType == 0xA1 && setup.request == 0x00) {
            return Data(
                DeviceIdAnswer(s.deviceId, setup.length > 256 ? (s.prefix2 ? s.prefix2 : s.prefix1) : s.prefix1));
        }
        if (setup.requestType != 0xC1) {
            return std::nullopt;
        }
        switch (setup.request) {
        case 0x02: return Data(s.powerSave ? s.sleepingStatus : s.status);
        // Wakes the printer: the flag falls before the answer, and later 0x02 requests return the
        // normal status again.
        case 0x99: s.powerSave = false; return Data(s.status);
        case 0xE0:
            if (setup.value == 0x0100) {
                return Data(Bytes(s.capabilityTokens));
            }
            if (setup.value == 0x1010) {
                return Data(Bytes(s.stateTokens));
            }
            return std::nullopt;
        case static_cast<uint8_t>(UsbCapabilityXml::Print): return CapabilityAnswer(s.printXml, setup.value);
        case static_cast<uint8_t>(UsbCapabilityXml::Scan): return CapabilityAnswer(s.scanXml, setup.value);
        default: return std::nullopt;
        }
    }

    // The header byte of the wireless commands this printer answers, or 0.
    static uint8_t WirelessVariant(const State& s)
    {
        if (s.wirelessVariant) {
            return *s.wirelessVariant;
        }
        // The longer token must be looked for first, because "ORVOLV" contains "OLV": in the other
        // order 0x24 would never be chosen.
        if (s.capabilityTokens.find("ORVOLV") != std::string::npos) {
            return 0x24;
        }
        if (s.capabilityTokens.find("OLV") != std::string::npos) {
            return 0x23;
        }
        return 0;
    }

    // Repeats the command's variant and code, so the host can match the answer to its command; the
    // last three bytes tell acceptance from refusal.
    static std::vector<uint8_t> WirelessAcknowledgement(const State& s, uint8_t variant, uint8_t code)
    {
        if (s.wirelessNak) {
            return {0x1B, variant, code, 0x00, 0x00, 0x00, 0x00, 0x01};
        }
        return {0x1B, variant, code, 0x00, 0x00, 0x02, 0x00, 0x00};
    }

    // A set command whose XML has arrived whole.
    static void FinishSet(State& s, uint8_t in)
    {
        // `d` is a reference to the buffer that is cleared at the end, so logging and
        // acknowledging must come first. At least `partialSetWanted` bytes must have arrived;
        // bytes beyond that are not logged. Resetting the wanted size makes Command treat the next
        // transfer as a new command.
        const std::vector<uint8_t>& d = s.partialSet;
        s.wirelessSets.push_back(
            {d[2], std::string(d.begin() + 6, d.begin() + static_cast<std::ptrdiff_t>(s.partialSetWanted))});
        Queue(s, in, WirelessAcknowledgement(s, d[1], d[2]));
        s.partialSet.clear();
        s.partialSetWanted = 0;
    }

    // The wireless-setup family; true when the command belongs to it.
    static bool Wireless(State& s, const std::vector<uint8_t>& d, uint8_t in)
    {
        if (d.size() < 3 || d[0] != 0x1B || (d[1] != 0x23 && d[1] != 0x24) || d[2] < 0xF0 || d[2] > 0xF9) {
            return false;
        }
        const uint8_t variant = WirelessVariant(s);
        const uint8_t code = d[2];
        if (d[1] != variant) {
            return true; // not this printer's dialect: no answer
        }
        if (IsWirelessQuery(code) && d.size() >= 4) {
            const std::string& xml = s.wirelessXml[code];
            const uint8_t phase = d[3];
            // A query goes in steps: phases 0 and 2 return an eight-byte header with the XML's
            // size in its last four bytes, and phase 1 returns the XML. For 300 bytes the header
            // ends in 00 00 01 2C. Other phases get no answer.
            if (phase == 0 || phase == 2) {
                auto announced = s.wirelessLength.find(code);
                std::vector<uint8_t> size = {0x1B, variant, code, phase, 0, 0, 0, 0};
                PutBig32(&size[4],
                         announced != s.wirelessLength.end() ? announced->second : static_cast<uint32_t>(xml.size()));
                Queue(s, in, size);
            } else if (phase == 1) {
                Queue(s, in, Bytes(xml));
            }
        } else if (IsWirelessSet(code) && d.size() >= 6) {
            s.partialSet = d;
            // The three length bytes are big-endian and do not count the six header bytes: 00 01
            // 2C announces 300 bytes of XML, so 306 are wanted. If fewer have arrived, Command
            // adds the following transfers.
            s.partialSetWanted = 6 + ((size_t{d[3]} << 16) | (size_t{d[4]} << 8) | d[5]);
            if (s.partialSet.size() >= s.partialSetWanted) {
                FinishSet(s, in);
            }
        } else if (code == 0xF7) {
            Queue(s, in, WirelessAcknowledgement(s, variant, code));
        }
        return true;
    }

    // A bulk OUT transfer the printer took: answer it.
    static void Command(State& s, const std::vector<uint8_t>& data, uint8_t out)
    {
        auto pipe = s.outToIn.find(out);
        // A pipe without a partner gives 0, and Queue then drops the answers.
        const uint8_t in = pipe != s.outToIn.end() ? pipe->second : 0;
        std::vector<std::vector<uint8_t>> answers;
        // A hook that returns true has taken the command, even when it leaves no answers and the
        // host's read stays waiting. When it returns false, anything it put in `answers` is
        // ignored and the built-in behaviour follows.
        if (s.bulkHook && s.bulkHook(data, answers)) {
            for (auto& a : answers) {
                Queue(s, in, std::move(a));
            }
            return;
        }
        if (!s.printer) {
            return;
        }
        // Checked before the command bytes are looked at: while a set command is incomplete, a
        // transfer counts as its XML whatever it begins with.
        if (s.partialSetWanted > 0) {
            // The rest of a set command's XML.
            s.partialSet.insert(s.partialSet.end(), data.begin(), data.end());
            if (s.partialSet.size() >= s.partialSetWanted) {
                FinishSet(s, in);
            }
            return;
        }
        // The report is fetched in two commands that differ in byte 11: 0x01 returns a 16-byte
        // header with the big-endian size in its last four bytes, and 0x02 returns the report.
        // Another value gets no answer.
        if (data.size() == 16 && data[0] == 0x1B && data[1] == 0x91) {
            if (data[11] == 0x01) {
                std::vector<uint8_t> header(16, 0);
                PutBig32(&header[12], s.reportLength ? *s.reportLength : static_cast<uint32_t>(s.report.size()));
                Queue(s, in, header);
            } else if (data[11] == 0x02) {
                Queue(s, in, Bytes(s.report));
            }
            return;
        }
        Wireless(s, data, in);
    }

    // For URBs that Submit refuses before they enter the list; after that, the list entry owns the
    // references.
    static void ReleaseUrb(Urb& u)
    {
        if (u.buffer != nullptr) {
            g_object_unref(u.buffer);
        }
        g_object_unref(u.urb);
    }

    // Returns an errno only when the URB itself is refused. A transfer that fails still returns 0
    // here, and the host learns of the failure from the URB's status when it reaps it.
    static int Submit(State& s, UMockdevIoctlData* arg)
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
        // Must come before the length is cast to size_t, where a negative number would become a
        // huge size.
        if (raw->buffer_length < 0) {
            g_object_unref(urbData);
            return EINVAL;
        }
        if (raw->buffer_length > 0 && raw->buffer != nullptr) {
            // Follows the pointer stored inside the client's URB and gives a local copy of the
            // buffer. umockdev writes changes in such copies back to the client when an ioctl
            // completes.
            u.buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                   static_cast<size_t>(raw->buffer_length), &error);
            if (u.buffer == nullptr) {
                g_clear_error(&error);
                g_object_unref(urbData);
                return EFAULT;
            }
        }
        // Control transfers go to endpoint 0, with or without the direction bit; other transfers
        // need an address from the model's descriptors.
        if (u.type == USBDEVFS_URB_TYPE_CONTROL ? (u.endpoint & 0x7F) != 0 : s.endpoints.count(u.endpoint) == 0) {
            ReleaseUrb(u);
            return ENOENT; // no such endpoint on this device
        }

        if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
            // A usbdevfs control buffer starts with the eight-byte setup packet, which is read
            // just below.
            if (u.buffer == nullptr || u.bufferLength < 8) {
                ReleaseUrb(u);
                return EINVAL;
            }
            const uint8_t* b = u.buffer->data;
            // The three 16-bit fields are little-endian: value bytes 00 01 read as 0x0100.
            UsbSetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | (b[3] << 8)),
                                 static_cast<uint16_t>(b[4] | (b[5] << 8)), static_cast<uint16_t>(b[6] | (b[7] << 8))};
            s.setups.push_back(setup);
            std::vector<uint8_t> outData;
            if ((setup.requestType & 0x80) == 0) {
                // The host's data is bounded both by the length in the setup packet and by what
                // the buffer holds after it.
                const size_t n = std::min<size_t>(setup.length, static_cast<size_t>(u.bufferLength - 8));
                outData.assign(b + 8, b + 8 + n);
            }
            // Taken after the request is logged, so setupLog() shows a faulted request as well.
            const UsbFault fault = s.controlFault.take();
            if (fault != UsbFault::None) {
                FinishWithFault(u, fault);
            } else {
                auto answer = Answer(s, setup, outData);
                if (answer && answer->silent) {
                    u.silent = true;
                } else if (!answer || answer->stall) {
                    u.done = true;
                    u.status = -EPIPE;
                } else if ((setup.requestType & 0x80) != 0) {
                    u.done = true;
                    u.answer = answer->data;
                    // The answer is cut to what the host asked for and has room for. A device ID
                    // of 102 bytes read with length 64 arrives as its first 64 bytes, with its
                    // prefix still announcing 102.
                    const size_t room = std::min<size_t>(setup.length, static_cast<size_t>(u.bufferLength - 8));
                    if (u.answer.size() > room) {
                        u.answer.resize(room);
                    }
                    u.answerOffset = 8;
                    u.actual = static_cast<int>(u.answer.size());
                } else {
                    u.done = true;
                    u.actual = static_cast<int>(outData.size());
                }
            }
        } else if (u.type == USBDEVFS_URB_TYPE_BULK && (u.endpoint & 0x80) == 0) {
            s.bulkEndpoints.push_back(u.endpoint);
            std::vector<uint8_t> data;
            if (u.buffer != nullptr) {
                data.assign(u.buffer->data, u.buffer->data + u.bufferLength);
            }
            // A faulted write is missing from bulkWrites() and never reaches Command, but its
            // endpoint is already in bulkEndpoints().
            const UsbFault fault = s.bulkOutFault.take();
            if (fault != UsbFault::None) {
                FinishWithFault(u, fault);
            } else {
                s.bulkWrites.push_back(data);
                u.done = true;
                u.actual = u.bufferLength;
                Command(s, data, u.endpoint);
            }
        } else if (u.type == USBDEVFS_URB_TYPE_BULK) {
            s.bulkEndpoints.push_back(u.endpoint);
            // The fault is counted when the read is submitted, not when data is ready, and a
            // faulted read leaves the queued answers for a later one. Without a fault the read
            // stays pending for ServeBulkIn.
            const UsbFault fault = s.bulkInFault.take();
            if (fault != UsbFault::None) {
                FinishWithFault(u, fault);
            }
        } else {
            // Interrupt and isochronous pipes carry nothing here.
            u.silent = true;
        }
        // The URB must be in the list before ServeBulkIn runs, because it may itself be a read
        // with data waiting. If it was a command, its answer may complete a read submitted
        // earlier.
        s.urbs.push_back(std::move(u));
        ServeBulkIn(s);
        return 0;
    }

    // The argument is the URB's address itself, so it is copied and not followed. Discarding just
    // marks the URB as ended with -ENOENT; it stays in the list, and the host still has to reap
    // it.
    static int Discard(State& s, UMockdevIoctlData* arg)
    {
        unsigned long addr = 0;
        std::memcpy(&addr, arg->data, std::min<size_t>(sizeof addr, static_cast<size_t>(arg->data_len)));
        for (Urb& u : s.urbs) {
            if (u.clientAddr == addr) {
                if (u.done) {
                    return EINVAL; // already complete, reaped with its own status
                }
                u.done = true;
                u.status = -ENOENT;
                u.actual = 0;
                return 0;
            }
        }
        return EINVAL;
    }

    static int Reap(State& s, UMockdevIoctlData* arg)
    {
        // The oldest finished URB goes first and unfinished ones are passed over, so a silent read
        // does not hold up the transfers behind it.
        for (auto it = s.urbs.begin(); it != s.urbs.end(); ++it) {
            if (!it->done) {
                continue;
            }
            // Taken out of the list before anything can fail, so from here this copy alone is
            // responsible for the two references.
            Urb u = std::move(*it);
            s.urbs.erase(it);
            if (u.buffer != nullptr && !u.answer.empty()) {
                // Fits, because the answer was cut when it was made: a control answer to the
                // buffer less its eight setup bytes, a bulk answer to the buffer's length.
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
                // The host passed the address of a pointer; this stores the client's own address
                // of the URB in it, by which the host recognises the transfer.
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

    // `value` is written on success alone, so callers check the result first.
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

    // Returns 0 or a positive errno for Complete. There is no common check of `gone` at the top,
    // because reaping, discarding and releasing must still do their work after an unplug, so that
    // the host can clean up.
    static int Dispatch(State& s, unsigned long request, UMockdevIoctlData* arg)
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
            // Without a packet size limit the host can send a long transfer as one URB. That suits
            // Command, which reads one bulk OUT URB as one command or one piece of a set command.
            const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(d->data, &caps, sizeof caps);
            g_object_unref(d);
            return 0;
        }
        case USBDEVFS_SUBMITURB: return Submit(s, arg);
        case USBDEVFS_DISCARDURB: return Discard(s, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: return Reap(s, arg);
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
            // ENODATA is the kernel's answer for an interface without a driver; the name is filled
            // in just for interfaces still in `driverBound`.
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
            // The code is a signed int in the structure. Going through unsigned keeps a code with
            // its top bit set from being sign-extended, which would stop it matching the
            // constants.
            const unsigned long code = static_cast<unsigned>(io->ioctl_code);
            g_object_unref(d);
            if (code == USBDEVFS_DISCONNECT) {
                // An interface without a driver gives ENODATA and is not counted, so detachCount()
                // counts real detachments.
                if (s.driverBound.erase(ifno) == 0) {
                    return ENODATA;
                }
                ++s.detaches;
                return 0;
            }
            if (code == USBDEVFS_CONNECT) {
                // The host has to release the interface before it gives it back to the kernel
                // driver.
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
            // Detaching the driver comes first; a claim before that fails just as it does under
            // the BusyClaim fault.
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
            // The bookkeeping is done before `gone` is looked at, so a release after an unplug is
            // still counted although the host gets ENODEV.
            if (s.claimed.erase(ifno) == 0) {
                return EINVAL;
            }
            ++s.releases;
            return s.gone ? ENODEV : 0;
        }
        // Accepted without effect: the state tracks no alternate setting or halted pipe, so a
        // reset or a cleared halt changes nothing.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESET:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP: return s.gone ? ENODEV : 0;
        default: return ENOTTY;
        }
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user)
    {
        auto* printer = static_cast<SimulatedUsbPrinter*>(user);
        State& s = *printer->m_state;
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        int err;
        {
            // The lock covers the work on the state and ends before the reply is sent. TRUE tells
            // umockdev that the request was handled here.
            std::lock_guard<std::mutex> l(s.mu);
            err = Dispatch(s, request, arg);
        }
        Complete(client, err);
        return TRUE;
    }
};

// Endpoint 0 stands for the default IN pipe. The answer need not follow a command: it can be
// queued ahead and waits for the next read on that pipe.
void SimulatedUsbPrinter::queueBulkAnswer(const std::vector<uint8_t>& answer, uint8_t endpoint)
{
    std::lock_guard<std::mutex> l(m_state->mu);
    const uint8_t in = endpoint != 0 ? endpoint : m_state->defaultIn;
    UsbPrinterHandler::Queue(*m_state, in, answer);
    // A read already waiting takes it at once.
    UsbPrinterHandler::ServeBulkIn(*m_state);
}

// ---------------------------------------------------------------------------
// Testbed

UsbTestbed::UsbTestbed() : m_impl(std::make_unique<Impl>())
{
    m_impl->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed()
{
    // The printers' destructors detach their handlers from the testbed, so they must run before
    // its reference is dropped.
    m_printers.clear();
    if (m_impl->testbed != nullptr) {
        g_object_unref(m_impl->testbed);
    }
}

// True when the process runs with umockdev's preload library, as under umockdev-wrapper; without
// it, opening the node's path would reach the real /dev.
bool UsbTestbed::InMockEnvironment()
{
    return umockdev_in_mock_environment() != FALSE;
}

std::string UsbTestbed::rootDir() const
{
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    std::string out = root != nullptr ? root : "";
    g_free(root);
    return out;
}

// The bytes the kernel would offer as "descriptors": an 18-byte device descriptor, then the
// configuration with everything in it. For Printer() that is 18 + 9 + 9 + 7 + 7 = 50 bytes, and
// the configuration's total length reads 32.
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
    // Index 0 tells the host that there is no such string. UsbTestbed::add leaves out the matching
    // sysfs attribute under the same condition, so the two agree.
    d.push_back(model.manufacturer ? 1 : 0);
    d.push_back(model.product ? 2 : 0);
    d.push_back(model.serial ? 3 : 0);
    d.push_back(1);
    // Configuration descriptor with its interfaces and endpoints.
    std::vector<uint8_t> body;
    // Alternate settings have descriptors of their own but share the interface number, so distinct
    // numbers are counted: interface 0 with settings 0 and 1 counts as one.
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
            // Type 3 is an interrupt endpoint, which needs a polling interval; the others get 0.
            body.push_back((ep.attributes & 3) == 3 ? 10 : 0);
        }
    }
    d.push_back(9);
    d.push_back(2);
    // The total length covers this nine-byte header and all that follows, which is why the body is
    // built first.
    Put16(d, static_cast<uint16_t>(9 + body.size()));
    d.push_back(static_cast<uint8_t>(numbers.size()));
    d.push_back(model.configurationValue);
    d.push_back(0);
    d.push_back(0xC0);
    d.push_back(1);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The testbed keeps ownership, and the returned pointer is valid while the testbed lives. Null
// means umockdev refused the handler or the device; the printer is then destroyed on return.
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
        // The state does not hold the handler yet, so the printer's destructor would not clean it
        // up.
        g_signal_handlers_disconnect_matched(handler, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, printer.get());
        g_object_unref(handler);
        return nullptr;
    }
    // From here the printer's destructor detaches and releases the handler, also on the early
    // return below.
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
    // 189 is the major number of USB device nodes, and a bus has 128 minors: bus 1, address 5
    // gives 189:4, and bus 2, address 1 gives 189:128.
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
    std::vector<std::string> props = {"DEVTYPE", "usb_device", "DEVNAME", node, "BUSNUM", busnum,
                                      "DEVNUM",  devnum,       "PRODUCT", "",   "DRIVER", "usb"};
    char product[32];
    std::snprintf(product, sizeof product, "%x/%x/100", model.vendorId, model.productId);
    // Slot 9 is the value beside "PRODUCT" in the list above; adding a pair in front of it would
    // move the slot.
    props[9] = product;

    // umockdev takes keys and values in turn, ended by a null. The arrays point into the strings
    // of `attrs` and `props`, which must not change until the call is over.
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
    // Set as binary with its length, because the descriptors contain zero bytes that would end a
    // text attribute early.
    umockdev_testbed_set_attribute_binary(m_impl->testbed, sys, "descriptors", desc.data(),
                                          static_cast<gint>(desc.size()));
    g_free(sys);

    // umockdev records the node but leaves the file to us; opening it reaches
    // the ioctl handler.
    const std::string root = rootDir();
    const std::string dir = root + "/dev/bus/usb/" + busnum;
    g_mkdir_with_parents(dir.c_str(), 0755);
    // Kept so that the Gone fault can remove the file; the padded numbers make it the same path as
    // the node's, under the testbed's root.
    printer->m_state->nodeFile = dir + "/" + devnum;
    g_file_set_contents(printer->m_state->nodeFile.c_str(), "", 0, nullptr);

    m_printers.push_back(std::move(printer));
    return m_printers.back().get();
}

} // namespace vf::testbed
