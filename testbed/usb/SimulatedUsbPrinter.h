// A simulated USB printer for tests, built on umockdev.
//
// UsbTestbed creates a umockdev testbed in the calling process (which must run
// under `umockdev-wrapper`; with AddressSanitizer also
// ASAN_OPTIONS=verify_asan_link_order=0). Every device added to it gets sysfs
// attributes (idVendor, idProduct, busnum, devnum, serial, product,
// manufacturer, bConfigurationValue, a binary `descriptors` attribute), a
// /dev/bus/usb/BBB/DDD node and an ioctl handler answering the usbdevfs
// requests that libusb sends, so libusb-1.0 sees a real device. Child
// processes of the process holding the testbed reach the devices too.
//
// Unprogrammed, a device with a printer-class interface is the printer of the
// testbed's identity (testbed/printer): its ids, serial number, product
// (model name) and manufacturer (vendor) strings, the device id answered to
// GET_DEVICE_ID (with "EXT"), the capability tokens (with "TLX"), the state
// tokens ("READY WLN"), the report (the identity's report XML), awake. A
// device without a printer-class interface (a mouse) stalls every class and
// vendor request and answers nothing on its pipes.
//
// The printer answers on endpoint 0:
//   * GET_DEVICE_ID (request type 0xA1, request 0): a two-byte big-endian
//     length prefix and the IEEE 1284 id text. The prefix is normally the text
//     length + 2 and can be programmed separately for the first request (up to
//     256 bytes) and for longer requests; never more bytes than wLength.
//   * Vendor requests with request type 0xC1:
//       0x02         the 8-byte status; while the printer sleeps its
//                    power-save status (FF AA AA AA 00 00 00 00 unless set);
//       0x99         wakes the printer and answers the 8-byte status;
//       0xE0 0x100   the capability tokens, as programmed (no terminator added);
//       0xE0 0x1010  the state tokens, likewise;
//       0x0D, 0x1D   the print and scan capability XML: value 0 answers
//                    8 bytes with the big-endian total in bytes 2-5 (the
//                    XML's size unless programmed); value n >= 1 answers
//                    block n-1 (at most 255 bytes), nothing past the end.
//     Every answer is cut to wLength. Unknown requests stall, as real
//     printers do. setControlAnswer() overrides any request, including with a
//     stall or no answer at all.
// and on its bulk pipes (answers go to the IN pipe of the interface whose OUT
// pipe took the command; one answer is one transfer, a read shorter than the
// answer leaves the rest for the next read, a longer one ends short):
//   * the 16-byte report command 1B 91 .. (byte 11 = step): step 1 answers
//     16 bytes with the report length big-endian in bytes 12-15 (the
//     report's size unless programmed), step 2 the report bytes;
//   * the wireless-setup family, only in the printer's own header variant
//     (1B 24 "$" when its capability tokens hold "ORVOLV", else 1B 23 "#";
//     the other variant gets no answer):
//       F0, F1, F3, F9 queries: phase 0 (and 2, a quick scan) answers 8 bytes
//         1B v code phase + the XML length big-endian in bytes 4-7; phase 1
//         answers the XML;
//       F2, F6, F8 set commands (1B v code + 24-bit big-endian length + XML,
//         possibly over several writes) and F7 (cancel) answer 8 bytes
//         1B v code 00 00 02 00 00 (acknowledged: byte 5 = 2, byte 7 = 0), or
//         in NAK mode 1B v code 00 00 00 00 01.
//   A bulk hook, asked first, can answer any command its own way; a control
//   hook likewise any control request.
//
// Fault switches make transfers stall, never answer (until the host cancels
// them), babble, fail because the device is gone (unplugged: pending
// transfers end, later requests and opens fail), or make interface claims
// fail as busy; a fault can start after a number of good transfers. Every
// setup packet, every bulk OUT transfer, the endpoint of every bulk transfer
// and every completed wireless set command are logged.
//
// The ioctl handler runs on umockdev's worker thread; all state is guarded by
// one mutex, so the test thread may program and inspect the printer at any
// time. The control and bulk hooks run on that thread with the mutex held:
// they must not call the printer's own methods (that would deadlock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vf::testbed {

struct UsbEndpointModel {
    uint8_t address;    // bit 7 set: IN
    uint8_t attributes; // transfer type in bits 0-1 (2 = bulk, 3 = interrupt)
    uint16_t maxPacketSize;
};

struct UsbInterfaceModel {
    uint8_t number;
    uint8_t alternateSetting;
    uint8_t interfaceClass;
    uint8_t interfaceSubClass;
    uint8_t interfaceProtocol;
    std::vector<UsbEndpointModel> endpoints;
};

// The identity's USB values (testbed/printer).
uint16_t IdentityVendorId();
uint16_t IdentityProductId();
std::string IdentitySerial();
std::string IdentityProduct();      // the model name
std::string IdentityManufacturer(); // the vendor

struct UsbPrinterModel {
    uint16_t vendorId = IdentityVendorId();
    uint16_t productId = IdentityProductId();
    std::optional<std::string> serial = IdentitySerial();
    std::optional<std::string> product = IdentityProduct();
    std::optional<std::string> manufacturer = IdentityManufacturer();
    uint8_t busNumber = 1;
    uint8_t deviceAddress = 2;
    std::string portPath = "1"; // sysfs name "<bus>-<portPath>", e.g. "1-2.3"
    uint8_t configurationValue = 1;
    std::vector<UsbInterfaceModel> interfaces;

    // The identity's printer: interface 0, class 7/1/2, bulk OUT 0x01 and bulk IN 0x82.
    static UsbPrinterModel Printer();
    // A mouse: interface 0, class 3/1/2, one interrupt IN endpoint.
    static UsbPrinterModel NonPrinter();
    // A vendor-specific interface 0 (class 0xFF) before two printer
    // interfaces 1 and 2 (7/1/2 with bulk pipes 0x03/0x84, 7/1/3 with 0x05/0x86).
    static UsbPrinterModel TwoPrinterInterfaces();
    // A unidirectional printer: class 7/1/1 with only bulk OUT 0x01.
    static UsbPrinterModel NoBulkIn();
    // A printer without a serial number attribute.
    static UsbPrinterModel MissingSerial();

    // This model placed at another bus address and port, with another serial.
    UsbPrinterModel at(uint8_t bus, uint8_t address, const std::string& ports) const;
    UsbPrinterModel withSerial(std::optional<std::string> serialNumber) const;
};

struct UsbSetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

enum class UsbFault {
    None,
    Stall,     // transfers end with a stalled pipe (EPIPE)
    NoAnswer,  // transfers never complete; the host's time-out cancels them
    Babble,    // transfers end with an overflow (EOVERFLOW)
    Gone,      // the device is unplugged: every request fails with ENODEV, opens fail
    BusyClaim, // claiming an interface fails with EBUSY
};

// Where a transfer fault applies.
enum class UsbFaultTarget { Control, BulkOut, BulkIn, All };

// The two capability documents, by their vendor request number.
enum class UsbCapabilityXml : uint8_t { Print = 0x0D, Scan = 0x1D };

// A wireless set command the printer took whole.
struct UsbWirelessSet {
    uint8_t code;
    std::string xml;
};

class UsbTestbed;
struct UsbPrinterHandler;

class SimulatedUsbPrinter {
public:
    // An answer to a control request: the data stage bytes (device to host),
    // a stall, or no answer at all (the host's time-out cancels the request).
    struct ControlAnswer {
        std::vector<uint8_t> data;
        bool stall = false;
        bool silent = false;

        static ControlAnswer Stall()
        {
            ControlAnswer a;
            a.stall = true;
            return a;
        }
        static ControlAnswer Silent()
        {
            ControlAnswer a;
            a.silent = true;
            return a;
        }
    };
    // Asked first for every control request; no value leaves the request to
    // the programmed and built-in answers. `outData` holds the data stage of
    // a host-to-device request.
    using ControlHook =
        std::function<std::optional<ControlAnswer>(const UsbSetupPacket& setup, const std::vector<uint8_t>& outData)>;
    // Called for every bulk OUT transfer before the built-in answers; returns
    // true when it handled the command, appending the answers to queue on the
    // bulk IN pipe.
    using BulkHook =
        std::function<bool(const std::vector<uint8_t>& command, std::vector<std::vector<uint8_t>>& answers)>;

    ~SimulatedUsbPrinter();
    SimulatedUsbPrinter(const SimulatedUsbPrinter&) = delete;
    SimulatedUsbPrinter& operator=(const SimulatedUsbPrinter&) = delete;

    // Canonical sysfs path of the device, e.g. "/sys/devices/1-1".
    std::string sysfsPath() const;
    const UsbPrinterModel& model() const { return m_model; }

    // --- control answers ---
    // The id text; the prefix becomes its length + 2 unless programmed.
    void setDeviceId(const std::string& text);
    // Prefix sent in answers to requests of at most 256 bytes.
    void setDeviceIdPrefix(uint16_t prefix);
    // Prefix sent in answers to requests longer than 256 bytes.
    void setSecondDeviceIdPrefix(uint16_t prefix);
    // The status while awake, and while asleep.
    void setStatus(const std::vector<uint8_t>& eightBytes);
    void setPowerSaveStatus(const std::vector<uint8_t>& eightBytes);
    void setPowerSave(bool sleeping);
    bool powerSave() const;
    // Answers of 0xC1/0xE0 with value 0x100 and 0x1010: the bytes as given.
    void setCapabilityTokens(const std::string& bytes);
    void setStateTokens(const std::string& bytes);
    // A capability document, and the total its size request announces
    // instead of its size (0, 0xFFFFFFFF, ...).
    void setCapabilityXml(UsbCapabilityXml which, const std::string& bytes);
    void setCapabilityXmlTotal(UsbCapabilityXml which, uint32_t total);
    // Answer of a 0xC1 vendor request with this request number and value,
    // in place of any built-in answer.
    void setVendorAnswer(uint8_t request, uint16_t value, const std::vector<uint8_t>& answer);
    // Answer of any control request with this type and number (and value,
    // when given), in place of any built-in answer; e.g. a stalling
    // GET_DEVICE_ID: setControlAnswer(0xA1, 0, std::nullopt, ControlAnswer::Stall()),
    // a stalling second capability block: setControlAnswer(0xC1, 0x0D, 2, ControlAnswer::Stall()).
    void setControlAnswer(uint8_t requestType, uint8_t request, std::optional<uint16_t> value, ControlAnswer answer);
    void setControlHook(ControlHook hook);

    // --- bulk answers ---
    void setReport(const std::string& bytes);
    // The length step 1 announces instead of the report's size.
    void setReportLength(uint32_t announced);
    // Every bulk IN transfer carries at most this many bytes (0: no limit);
    // the rest of an answer stays for the next read.
    void setBulkInLimit(size_t bytes);
    // The header byte the printer answers (0x23 or 0x24) instead of the one
    // its capability tokens advertise; no value returns to the tokens' choice.
    void setWirelessVariant(std::optional<uint8_t> headerByte);
    // The XML a wireless query (0xF0, 0xF1, 0xF3, 0xF9) answers, and the
    // length its size answer announces instead of the XML's size.
    void setWirelessXml(uint8_t code, const std::string& xml);
    void setWirelessLength(uint8_t code, uint32_t announced);
    // Set and cancel commands answered as refused.
    void setWirelessNak(bool nak);
    void setBulkHook(BulkHook hook);
    // Puts an answer on a bulk IN pipe directly (0: the first printer
    // interface's IN pipe).
    void queueBulkAnswer(const std::vector<uint8_t>& answer, uint8_t endpoint = 0);

    // --- faults ---
    // The fault hits the target's transfers after `after` more good ones.
    // Gone and BusyClaim act at once and on everything.
    void setFault(UsbFault fault, UsbFaultTarget target = UsbFaultTarget::All, unsigned after = 0);
    void clearFaults();

    // --- logs ---
    std::vector<UsbSetupPacket> setupLog() const;
    std::vector<std::vector<uint8_t>> bulkWrites() const;
    // Endpoint address of every bulk transfer submitted, IN and OUT, in order.
    std::vector<uint8_t> bulkEndpoints() const;
    std::vector<UsbWirelessSet> wirelessSets() const;
    int claimCount() const;      // successful interface claims
    int releaseCount() const;    // interface releases
    int detachCount() const;     // kernel printer driver detached
    int pendingUrbCount() const; // submitted and not yet reaped
    void clearLogs();

private:
    friend class UsbTestbed;
    friend struct UsbPrinterHandler;
    struct State;
    SimulatedUsbPrinter(UsbTestbed& owner, const UsbPrinterModel& model);

    UsbTestbed& m_owner;
    UsbPrinterModel m_model;
    std::unique_ptr<State> m_state;
};

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // True when the process runs under umockdev-wrapper.
    static bool InMockEnvironment();

    // Destroy the testbed only after every handle on its devices is closed:
    // a request to a device whose handler has gone never returns.

    // Adds a device; the handler is attached before the device appears.
    // Returns null when umockdev refuses the device.
    SimulatedUsbPrinter* add(const UsbPrinterModel& model);

    // Root folder of the testbed (holds sys/ and dev/).
    std::string rootDir() const;

    // The descriptors attribute content for a model (device + configuration).
    static std::vector<uint8_t> Descriptors(const UsbPrinterModel& model);

private:
    friend class SimulatedUsbPrinter;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::unique_ptr<SimulatedUsbPrinter>> m_printers;
};

} // namespace vf::testbed
