// A simulated USB printer for tests, built on umockdev.
//
// UsbTestbed creates a umockdev testbed in the calling process (which must run
// under `umockdev-wrapper`). Every device added to it gets sysfs attributes
// (idVendor, idProduct, busnum, devnum, serial, product, manufacturer,
// bConfigurationValue, a binary `descriptors` attribute), a /dev/bus/usb/BBB/DDD
// node and an ioctl handler answering the usbdevfs requests that libusb sends,
// so libusb-1.0 sees a real device.
//
// The printer answers:
//   * GET_DEVICE_ID (request type 0xA1, request 0): a two-byte big-endian
//     length prefix and the IEEE 1284 id text. The prefix is normally the text
//     length + 2 and can be programmed separately for the first request (up to
//     256 bytes) and for longer requests; never more bytes than wLength are sent.
//   * Vendor requests with request type 0xC1: request 0x02 gives the 8-byte
//     status (FF AA AA AA 00 00 00 00 while the printer sleeps), request 0x99
//     wakes it. Further answers are added with setVendorAnswer() or a control
//     hook; anything unknown stalls, as real printers do.
//   * A 16-byte bulk command 1B 91 .. (byte 11 = step): step 1 queues a 16-byte
//     answer with the report length big-endian in bytes 12 to 15, step 2 queues
//     the report text. Further commands are handled by a bulk hook. Each queued
//     answer is one transfer on the bulk IN pipe; a read shorter than the answer
//     leaves the rest for the next read, a longer one ends with a short packet.
//
// Fault switches make transfers stall, never answer (until the host cancels
// them), babble, fail because the device is gone, or make interface claims
// fail as busy. Every setup packet, every bulk OUT transfer and the endpoint of
// every bulk transfer are logged.
//
// The ioctl handler runs on umockdev's worker thread; all state is guarded by
// one mutex, so the test thread may program and inspect the printer at any time.
// The control and bulk hooks run on that thread with the mutex held: they must
// not call the printer's own methods (that would deadlock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vf::testbed {

struct UsbEndpointModel {
    uint8_t address;        // bit 7 set: IN
    uint8_t attributes;     // transfer type in bits 0-1 (2 = bulk, 3 = interrupt)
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

struct UsbPrinterModel {
    uint16_t vendorId = 0x04b8;
    uint16_t productId = 0x1101;
    std::optional<std::string> serial = std::string("VLM0001");
    std::optional<std::string> product = std::string("Velmora Simulated Printer");
    std::optional<std::string> manufacturer = std::string("Velmora");
    uint8_t busNumber = 1;
    uint8_t deviceAddress = 2;
    std::string portPath = "1";  // sysfs name "<bus>-<portPath>", e.g. "1-2.3"
    uint8_t configurationValue = 1;
    std::vector<UsbInterfaceModel> interfaces;

    // A printer: interface 0, class 7/1/2, bulk OUT 0x01 and bulk IN 0x82.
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
    Stall,      // transfers end with a stalled pipe (EPIPE)
    NoAnswer,   // transfers never complete; the host's time-out cancels them
    Babble,     // transfers end with an overflow (EOVERFLOW)
    Gone,       // the device is unplugged: every request fails with ENODEV, opens fail
    BusyClaim,  // claiming an interface fails with EBUSY
};

// Where a transfer fault applies.
enum class UsbFaultTarget { Control, BulkOut, BulkIn, All };

class UsbTestbed;
struct UsbPrinterHandler;

class SimulatedUsbPrinter {
public:
    // An answer to a control request: the data stage bytes (device to host),
    // or a stall.
    struct ControlAnswer {
        std::vector<uint8_t> data;
        bool stall = false;
    };
    // Extension hooks for further printer answers. The control hook is asked
    // first; it returns no value to leave the request to the built-in answers.
    // `outData` holds the data stage of a host-to-device request.
    using ControlHook = std::function<std::optional<ControlAnswer>(const UsbSetupPacket& setup,
                                                                   const std::vector<uint8_t>& outData)>;
    // Called for every bulk OUT transfer; returns true when it handled the
    // command, appending the answers to queue on the bulk IN pipe.
    using BulkHook = std::function<bool(const std::vector<uint8_t>& command,
                                        std::vector<std::vector<uint8_t>>& answers)>;

    ~SimulatedUsbPrinter();
    SimulatedUsbPrinter(const SimulatedUsbPrinter&) = delete;
    SimulatedUsbPrinter& operator=(const SimulatedUsbPrinter&) = delete;

    // Canonical sysfs path of the device, e.g. "/sys/devices/1-1".
    std::string sysfsPath() const;
    // The device node, e.g. "/dev/bus/usb/001/002".
    std::string deviceNode() const;
    const UsbPrinterModel& model() const { return m_model; }

    // --- answers ---
    // The id text; the prefix becomes its length + 2 unless programmed.
    void setDeviceId(const std::string& text);
    // Prefix sent in answers to requests of at most 256 bytes.
    void setDeviceIdPrefix(uint16_t prefix);
    // Prefix sent in answers to requests longer than 256 bytes.
    void setSecondDeviceIdPrefix(uint16_t prefix);
    void setStatus(const std::vector<uint8_t>& eightBytes);
    void setPowerSave(bool sleeping);
    bool powerSave() const;
    // Answer of a 0xC1 vendor request with this request number and value.
    void setVendorAnswer(uint8_t request, uint16_t value, const std::vector<uint8_t>& answer);
    void setReport(const std::string& text);
    void setControlHook(ControlHook hook);
    void setBulkHook(BulkHook hook);
    // Puts an answer on the bulk IN pipe directly.
    void queueBulkAnswer(const std::vector<uint8_t>& answer);

    // --- faults ---
    void setFault(UsbFault fault, UsbFaultTarget target = UsbFaultTarget::All);
    void clearFaults();

    // --- logs ---
    std::vector<UsbSetupPacket> setupLog() const;
    std::vector<std::vector<uint8_t>> bulkWrites() const;
    // Endpoint address of every bulk transfer submitted, IN and OUT, in order.
    std::vector<uint8_t> bulkEndpoints() const;
    int claimCount() const;     // successful interface claims
    int releaseCount() const;   // interface releases
    int detachCount() const;    // kernel printer driver detached
    int pendingUrbCount() const;  // submitted and not yet reaped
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

}  // namespace vf::testbed
