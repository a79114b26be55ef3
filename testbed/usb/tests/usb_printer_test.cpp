// The simulated USB printer as the suite's code sees it: plain libusb-1.0
// against the umockdev devices (runs under umockdev-wrapper). Unprogrammed it
// is the identity's printer; every programmed behaviour shows on the wire.
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbCapabilityXml;
using vf::testbed::UsbFault;
using vf::testbed::UsbFaultTarget;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbSetupPacket;
using vf::testbed::UsbTestbed;
using VFTest::Bytes;
using VFTest::FromHex;
using VFTest::ToHex;

namespace {

using ControlAnswer = SimulatedUsbPrinter::ControlAnswer;
using Clock = std::chrono::steady_clock;

// Expected values come from this one identity rather than literals, so a changed identity carries
// through the tests that compare against it.
const VFTestbed::PrinterIdentity& Id()
{
    return VFTestbed::Identity();
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Built from the iterator pair, so zero bytes inside a reply stay in the string; the wireless test
// relies on that when it searches an answer for a zero.
std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The 16-byte report command of one step.
Bytes ReportCommand(uint8_t step)
{
    // The whole command is zeroed first, so bytes other than the four set below go out as 0. Step
    // 1 asks for the 16-byte header that announces the length, step 2 for the report text.
    Bytes c(16, 0);
    c[0] = 0x1B;
    c[1] = 0x91;
    c[7] = 0x06;
    c[11] = step;
    return c;
}

// A wireless header: 1B variant code phase 00 00 00 00.
Bytes WirelessHeader(uint8_t variant, uint8_t code, uint8_t phase)
{
    return {0x1B, variant, code, phase, 0, 0, 0, 0};
}

// A wireless set command: 1B variant code, 24-bit length, the XML.
Bytes WirelessSet(uint8_t variant, uint8_t code, const std::string& xml)
{
    Bytes c(6 + xml.size());
    c[0] = 0x1B;
    c[1] = variant;
    c[2] = code;
    // The length is split high byte first: 300 bytes of XML give 00 01 2C. Three bytes hold at
    // most FFFFFF, so the XML must stay shorter than 16 MiB.
    c[3] = static_cast<uint8_t>(xml.size() >> 16);
    c[4] = static_cast<uint8_t>(xml.size() >> 8);
    c[5] = static_cast<uint8_t>(xml.size());
    std::copy(xml.begin(), xml.end(), c.begin() + 6);
    return c;
}

// Reads four bytes, high byte first: 00 00 01 2C gives 300. Nothing is bounds-checked, so a caller
// makes sure that at + 4 bytes were received. The casts come before the shifts because a plain
// byte would be promoted to a signed int, and shifting that by 24 can reach the sign bit.
uint32_t Big32(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The result of a transfer that brings data in. A negative rc is the libusb error, and 0 is a
// transfer that succeeded without moving a byte.
struct Reply {
    int rc = 0; // bytes moved, or a libusb error
    Bytes data;
};

// One open device through plain libusb, with a context of its own: libusb
// lists the devices present when the context is made.
class Device {
public:
    // Nothing is thrown when a step fails: the handle just stays null, so a test asserts open()
    // before it uses any method that needs the handle.
    explicit Device(const SimulatedUsbPrinter& printer)
    {
        if (libusb_init(&m_ctx) != 0) {
            // A null context tells the destructor to skip libusb_exit, which would otherwise act
            // on libusb's default context.
            m_ctx = nullptr;
            return;
        }
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        // On failure n is negative, so the loop body never runs and the list pointer stays null
        // for the check below.
        for (ssize_t i = 0; i < n; ++i) {
            // The device is picked by bus and address, not by vendor and product id, because one
            // testbed can hold two printers with the same ids.
            if (libusb_get_bus_number(list[i]) == printer.model().busNumber &&
                libusb_get_device_address(list[i]) == printer.model().deviceAddress) {
                m_openResult = libusb_open(list[i], &m_handle);
            }
        }
        if (list != nullptr) {
            // The 1 also drops the list's reference on each device. A device opened above
            // survives, since its handle holds a reference of its own.
            libusb_free_device_list(list, 1);
        }
        if (m_handle != nullptr) {
            // With this set, a claim detaches a bound kernel driver first and a release attaches
            // it again. Claims on interfaces that have a driver depend on it, and so does the
            // detach count checked further down.
            libusb_set_auto_detach_kernel_driver(m_handle, 1);
        }
    }
    // The order matters: interfaces are released while the handle is open, the handle is closed
    // while its context lives, and the context goes last.
    ~Device()
    {
        if (m_handle != nullptr) {
            for (int itf : m_claimed) {
                libusb_release_interface(m_handle, itf);
            }
            libusb_close(m_handle);
        }
        if (m_ctx != nullptr) {
            libusb_exit(m_ctx);
        }
    }
    bool open() const { return m_handle != nullptr; }
    // Needs an open device, as the null handle is not checked. The descriptor comes from libusb's
    // cached copy, so the call adds no request to the printer's setup log.
    libusb_device_descriptor descriptor() const
    {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(libusb_get_device(m_handle), &d);
        return d;
    }
    int openResult() const { return m_openResult; }

    // An interface is remembered only once its claim has succeeded, so the destructor releases
    // exactly what this device holds.
    bool claim(int itf)
    {
        if (libusb_claim_interface(m_handle, itf) != 0) {
            return false;
        }
        m_claimed.push_back(itf);
        return true;
    }

    // Meant for device-to-host requests, those with the top bit of type set, such as 0xA1 and
    // 0xC1. The buffer starts at the full wLength and is then cut to the bytes that arrived, so an
    // error leaves it empty. The time-out is in milliseconds.
    Reply control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  unsigned timeout = 1000)
    {
        Reply r;
        r.data.assign(length, 0);
        r.rc = libusb_control_transfer(m_handle, type, request, value, index, r.data.data(), length, timeout);
        r.data.resize(r.rc > 0 ? static_cast<size_t>(r.rc) : 0);
        return r;
    }

    // The data is taken by value because libusb wants a non-const buffer even for an OUT transfer.
    // The result is the byte count or a negative error; bytes moved before an error are not
    // reported.
    int write(uint8_t endpoint, Bytes data, unsigned timeout = 1000)
    {
        int done = 0;
        const int rc =
            libusb_bulk_transfer(m_handle, endpoint, data.data(), static_cast<int>(data.size()), &done, timeout);
        return rc == 0 ? done : rc;
    }

    // The data is cut to the bytes that arrived even when the transfer failed, so an error in rc
    // can come with a partial answer in data.
    Reply read(uint8_t endpoint, int length, unsigned timeout = 1000)
    {
        Reply r;
        r.data.assign(static_cast<size_t>(length), 0);
        int done = 0;
        const int rc = libusb_bulk_transfer(m_handle, endpoint, r.data.data(), length, &done, timeout);
        r.rc = rc == 0 ? done : rc;
        r.data.resize(static_cast<size_t>(done));
        return r;
    }

    // One bulk write, then one bulk read, as the report and wireless commands go.
    Reply exchange(const Bytes& command, int length, uint8_t out = 0x01, uint8_t in = 0x82, unsigned timeout = 1000)
    {
        // A failed or short write ends the exchange without a read. A short write has no libusb
        // error of its own, so it is returned as LIBUSB_ERROR_IO and cannot pass for an empty
        // answer.
        const int written = write(out, command, timeout);
        if (written != static_cast<int>(command.size())) {
            return {written < 0 ? written : LIBUSB_ERROR_IO, {}};
        }
        return read(in, length, timeout);
    }

private:
    libusb_context* m_ctx = nullptr;
    libusb_device_handle* m_handle = nullptr;
    int m_openResult = LIBUSB_ERROR_NOT_FOUND;
    std::vector<int> m_claimed;
};

class UsbPrinterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test opens devices outside the
    // mock environment. The testbed member is constructed earlier, together with the fixture.
    void SetUp() override { ASSERT_TRUE(UsbTestbed::InMockEnvironment()) << "run under umockdev-wrapper"; }

    // A fresh testbed with one printer of this model.
    SimulatedUsbPrinter* fresh(const UsbPrinterModel& model = UsbPrinterModel::Printer())
    {
        // The old testbed is destroyed before the new one is built; assigning directly would have
        // both alive for a moment. Printer pointers from an earlier call dangle afterwards, so
        // devices open on them are closed first.
        testbed.reset();
        testbed = std::make_unique<UsbTestbed>();
        return testbed->add(model);
    }

    // The pointer is never null, even when the device could not be opened; success shows only in
    // open(). Each call makes a new context and so takes a new look at the devices present.
    static std::unique_ptr<Device> open(const SimulatedUsbPrinter& printer)
    {
        return std::make_unique<Device>(printer);
    }

    // Being a fixture member, it outlives the locals of a test body, so devices opened there are
    // closed before the testbed goes. A test that needs several devices adds them to it directly
    // instead of calling fresh().
    std::unique_ptr<UsbTestbed> testbed = std::make_unique<UsbTestbed>();
};

// A missing attribute file reads as an empty string, not as an error. The trailing newline of a
// sysfs value is kept, which is why expectations end in one.
std::string Attribute(const SimulatedUsbPrinter& printer, const std::string& name)
{
    std::ifstream in(printer.sysfsPath() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ---------------------------------------------------------------------------
// The identity's printer

TEST_F(UsbPrinterTest, UnprogrammedItIsTheIdentitysPrinter)
{
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    // Two ids of four hex digits with a newline each take 10 characters and the terminator, which
    // fits in 16.
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x\n%04x\n", Id().usbVendorId, Id().usbProductId);
    EXPECT_EQ(Attribute(*printer, "idVendor") + Attribute(*printer, "idProduct"), ids);
    EXPECT_EQ(Attribute(*printer, "serial"), Id().serialNumber + "\n");
    EXPECT_EQ(Attribute(*printer, "product"), Id().modelName + "\n");
    EXPECT_EQ(Attribute(*printer, "manufacturer"), Id().vendor + "\n");

    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    const libusb_device_descriptor desc = dev->descriptor();
    EXPECT_EQ(desc.idVendor, Id().usbVendorId);
    EXPECT_EQ(desc.idProduct, Id().usbProductId);

    // The reply starts with a two-byte length, high byte first, that counts itself as well, hence
    // the + 2. The 512 is only an upper limit; a longer id would be cut there.
    Reply id = dev->control(0xA1, 0, 0, 0, 512);
    ASSERT_EQ(id.rc, static_cast<int>(Id().deviceId.size() + 2));
    EXPECT_EQ(size_t(id.data[0]) << 8 | id.data[1], Id().deviceId.size() + 2);
    EXPECT_EQ(AsText(Bytes(id.data.begin() + 2, id.data.end())), Id().deviceId);
    EXPECT_NE(Id().deviceId.find("EXT"), std::string::npos);

    Reply status = dev->control(0xC1, 0x02, 0, 0, 8);
    ASSERT_EQ(status.rc, 8);
    EXPECT_FALSE(status.data[1] == 0xAA && status.data[2] == 0xAA && status.data[3] == 0xAA) << "asleep";
    // Token answers carry neither a length field nor a terminator; the transfer count alone gives
    // their length.
    EXPECT_EQ(AsText(dev->control(0xC1, 0xE0, 0x100, 0, 255).data), Id().capabilityTokens);
    EXPECT_NE(Id().capabilityTokens.find("TLX"), std::string::npos);
    EXPECT_EQ(AsText(dev->control(0xC1, 0xE0, 0x1010, 0, 255).data), "READY WLN");

    // The control requests above ran without a claim. The bulk pipes belong to the interface, so
    // it is claimed before the first bulk transfer.
    ASSERT_TRUE(dev->claim(0));
    Reply header = dev->exchange(ReportCommand(1), 16);
    ASSERT_EQ(header.rc, 16);
    // Bytes 12 to 15 of the step 1 answer announce how long the report text is that step 2
    // delivers.
    EXPECT_EQ(Big32(header.data, 12), Id().reportXml.size());
    Reply report = dev->exchange(ReportCommand(2), static_cast<int>(Id().reportXml.size()));
    EXPECT_EQ(AsText(report.data), Id().reportXml);

    // The wire as the printer saw it.
    const std::vector<UsbSetupPacket> setups = printer->setupLog();
    // One entry for each control request sent above, in order: device id, status, capability
    // tokens, state tokens. Index 2 is therefore the capability request. Bulk traffic is logged
    // separately.
    ASSERT_EQ(setups.size(), 4u);
    EXPECT_EQ(setups[2].request, 0xE0);
    EXPECT_EQ(setups[2].value, 0x100);
    EXPECT_EQ(setups[2].length, 255);
    EXPECT_EQ(printer->bulkWrites(), (std::vector<Bytes>{ReportCommand(1), ReportCommand(2)}));
    // Each exchange touches the OUT pipe and then the IN pipe, so two exchanges leave two pairs.
    EXPECT_EQ(printer->bulkEndpoints(), (Bytes{0x01, 0x82, 0x01, 0x82}));
    EXPECT_EQ(printer->pendingUrbCount(), 0);
}

// ---------------------------------------------------------------------------
// Control answers

TEST_F(UsbPrinterTest, ProgrammedControlAnswers)
{
    // The answer fills the 255-byte request completely, so there is no terminator to find and its
    // end must come from the transfer count.
    const std::string noZero = std::string(252, 'x') + "OLV"; // 255 bytes, no zero among them
    // Each row programs a fresh printer, sends one request and states the result. A row that
    // expects a libusb error has an empty answer, because control() drops its buffer on failure.
    const struct {
        const char* name;
        std::function<void(SimulatedUsbPrinter&)> program;
        UsbSetupPacket request;
        int rc;
        std::string answer; // hex
        int before = 0;     // status requests sent first, all answered
    } cases[] = {
        {"tokens without TLX",
         [](SimulatedUsbPrinter& p) { p.setCapabilityTokens("OLV WPS"); },
         {0xC1, 0xE0, 0x100, 0, 255},
         7,
         ToHex(Text("OLV WPS"))},
        {"255 token bytes without a zero",
         [&](SimulatedUsbPrinter& p) { p.setCapabilityTokens(noZero); },
         {0xC1, 0xE0, 0x100, 0, 255},
         255,
         ToHex(Text(noZero))},
        {"tokens cut to wLength",
         [](SimulatedUsbPrinter&) {},
         {0xC1, 0xE0, 0x100, 0, 3},
         3,
         ToHex(Text(Id().capabilityTokens.substr(0, 3)))},
        {"state READY",
         [](SimulatedUsbPrinter& p) { p.setStateTokens("READY"); },
         {0xC1, 0xE0, 0x1010, 0, 255},
         5,
         ToHex(Text("READY"))},
        {"state BUSY WLN",
         [](SimulatedUsbPrinter& p) { p.setStateTokens("BUSY WLN"); },
         {0xC1, 0xE0, 0x1010, 0, 255},
         8,
         ToHex(Text("BUSY WLN"))},
        {"other 0xE0 value stalls", [](SimulatedUsbPrinter&) {}, {0xC1, 0xE0, 0x200, 0, 255}, LIBUSB_ERROR_PIPE, ""},
        {"asleep", [](SimulatedUsbPrinter& p) { p.setPowerSave(true); }, {0xC1, 0x02, 0, 0, 8}, 8, "ffaaaaaa00000000"},
        {"asleep with its own status",
         [](SimulatedUsbPrinter& p) {
             // The sleeping answer can be programmed apart from the sleep state: it starts with FF
             // in the row above and with 00 here, while the three AA bytes stay the same.
             p.setPowerSave(true);
             p.setPowerSaveStatus(FromHex("00 AA AA AA 00 00 00 00"));
         },
         {0xC1, 0x02, 0, 0, 8},
         8,
         "00aaaaaa00000000"},
        {"awake status",
         [](SimulatedUsbPrinter& p) { p.setStatus(FromHex("AA AA AA 00 00 00 00 00")); },
         {0xC1, 0x02, 0, 0, 8},
         8,
         "aaaaaa0000000000"},
        {"stalling device id",
         [](SimulatedUsbPrinter& p) { p.setControlAnswer(0xA1, 0, std::nullopt, ControlAnswer::Stall()); },
         {0xA1, 0, 0, 0, 512},
         LIBUSB_ERROR_PIPE,
         ""},
        {"silent device id",
         [](SimulatedUsbPrinter& p) { p.setControlAnswer(0xA1, 0, std::nullopt, ControlAnswer::Silent()); },
         {0xA1, 0, 0, 0, 512},
         LIBUSB_ERROR_TIMEOUT,
         ""},
        {"vendor answer",
         [](SimulatedUsbPrinter& p) {
             p.setVendorAnswer(0x02, 0, {1, 2, 3});
         },
         {0xC1, 0x02, 0, 0, 8},
         3,
         "010203"},
        {"unknown request stalls", [](SimulatedUsbPrinter&) {}, {0xC1, 0x42, 0, 0, 8}, LIBUSB_ERROR_PIPE, ""},
        {"control stall after one good request",
         [](SimulatedUsbPrinter& p) { p.setFault(UsbFault::Stall, UsbFaultTarget::Control, 1); },
         {0xC1, 0xE0, 0x1010, 0, 255},
         LIBUSB_ERROR_PIPE,
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = fresh();
        ASSERT_NE(printer, nullptr);
        c.program(*printer);
        auto dev = open(*printer);
        ASSERT_TRUE(dev->open());
        // Needed by the fault that lets one request through: with before at 1, the status request
        // is answered and the request under test is the one that stalls.
        for (int i = 0; i < c.before; ++i) {
            EXPECT_EQ(dev->control(0xC1, 0x02, 0, 0, 8).rc, 8);
        }
        // The 300 ms limit keeps the silent row short, since that row always runs into its
        // time-out.
        const Reply r = dev->control(c.request.requestType, c.request.request, c.request.value, c.request.index,
                                     c.request.length, 300);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(ToHex(r.data), c.answer);
        // After a time-out libusb cancels the transfer; a count above 0 would mean the simulated
        // device still holds it.
        EXPECT_EQ(printer->pendingUrbCount(), 0);
    }
}

// Reading the status leaves the printer asleep, and request 0x99 is what wakes it. Power save is
// therefore checked after each of the two, and the last status shows that the answer changed with
// the state.
TEST_F(UsbPrinterTest, WakeRequestEndsPowerSave)
{
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    printer->setPowerSave(true);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    EXPECT_EQ(ToHex(dev->control(0xC1, 0x02, 0, 0, 8).data), "ffaaaaaa00000000");
    EXPECT_TRUE(printer->powerSave());
    EXPECT_EQ(dev->control(0xC1, 0x99, 0, 0, 8).rc, 8);
    EXPECT_FALSE(printer->powerSave());
    EXPECT_EQ(ToHex(dev->control(0xC1, 0x02, 0, 0, 8).data), "0010000000000000");
}

// Value 0 asks for the size, and values from 1 up ask for numbered blocks of at most 255 bytes. A
// document of 300 bytes comes as 255 + 45, one of 510 as 255 + 255, and the next block is empty.
TEST_F(UsbPrinterTest, CapabilityDocumentsInBlocks)
{
    std::string doc300;
    // The letters repeat every 26 bytes, which does not divide 255: the second block starts at
    // offset 255 with 'v', not 'a'. A repeated or shifted block would thus show in the joined
    // text.
    for (int i = 0; i < 300; ++i) {
        doc300.push_back(static_cast<char>('a' + i % 26));
    }
    const std::string doc510(510, 'S');
    const struct {
        const char* name;
        UsbCapabilityXml which;
        std::string doc;
        std::optional<uint32_t> total;
        std::string sizeAnswer;         // hex of the 8-byte size answer
        std::vector<size_t> blockSizes; // answers to values 1, 2, ...
    } cases[] = {
        {"300 bytes of print capability", UsbCapabilityXml::Print, doc300, {}, "00000000012c0000", {255, 45, 0}},
        {"510 bytes of scan capability", UsbCapabilityXml::Scan, doc510, {}, "0000000001fe0000", {255, 255, 0}},
        {"announced total 0", UsbCapabilityXml::Print, doc300, 0u, "0000000000000000", {255, 45}},
        {"announced total FFFFFFFF", UsbCapabilityXml::Scan, doc300, 0xFFFFFFFFu, "0000ffffffff0000", {255, 45, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = fresh();
        ASSERT_NE(printer, nullptr);
        printer->setCapabilityXml(c.which, c.doc);
        // This changes only the announced size. The blocks still come from the document, so a
        // total of 0 is followed by 255 and 45 bytes all the same.
        if (c.total) {
            printer->setCapabilityXmlTotal(c.which, *c.total);
        }
        auto dev = open(*printer);
        ASSERT_TRUE(dev->open());
        const uint8_t request = static_cast<uint8_t>(c.which);
        Reply size = dev->control(0xC1, request, 0, 0, 8);
        ASSERT_EQ(size.rc, 8);
        EXPECT_EQ(ToHex(size.data), c.sizeAnswer);
        std::string joined;
        for (size_t block = 0; block < c.blockSizes.size(); ++block) {
            // Blocks count from 1 on the wire, since value 0 is the size request.
            Reply r = dev->control(0xC1, request, static_cast<uint16_t>(block + 1), 0, 255);
            EXPECT_EQ(r.rc, static_cast<int>(c.blockSizes[block])) << "block " << block;
            joined += AsText(r.data);
        }
        // The expected text is cut to the joined length because a row need not read to the end;
        // the block sizes checked in the loop show how much had to arrive.
        EXPECT_EQ(joined, c.doc.substr(0, joined.size()));
    }

    // Unprogrammed, both documents name the identity's model; a stalling block.
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    // The stall is bound to request 0x0D with value 2. The size request, block 1 and all of
    // request 0x1D keep their normal answers.
    printer->setControlAnswer(0xC1, 0x0D, 2, ControlAnswer::Stall());
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    for (uint8_t request : {0x0D, 0x1D}) {
        Reply size = dev->control(0xC1, request, 0, 0, 8);
        ASSERT_EQ(size.rc, 8);
        const uint32_t total = Big32(size.data, 2);
        // More than 255 bytes means a second block exists, which the final check on request 0x1D
        // needs in order to see data.
        EXPECT_GT(total, 255u);
        Reply first = dev->control(0xC1, request, 1, 0, 255);
        EXPECT_NE(AsText(first.data).find(Id().modelName), std::string::npos);
    }
    EXPECT_EQ(dev->control(0xC1, 0x0D, 2, 0, 255).rc, LIBUSB_ERROR_PIPE);
    EXPECT_GT(dev->control(0xC1, 0x1D, 2, 0, 255).rc, 0) << "only the print document's block stalls";
}

// Printer requests are refused with a stall, so the caller gets an error at once and not a
// time-out. Refused requests are logged too, which gives the count of 3.
TEST_F(UsbPrinterTest, AMouseAnswersNoPrinterRequest)
{
    SimulatedUsbPrinter* mouse = fresh(UsbPrinterModel::NonPrinter());
    ASSERT_NE(mouse, nullptr);
    auto dev = open(*mouse);
    ASSERT_TRUE(dev->open());
    EXPECT_EQ(dev->control(0xA1, 0, 0, 0, 512).rc, LIBUSB_ERROR_PIPE);
    EXPECT_EQ(dev->control(0xC1, 0x02, 0, 0, 8).rc, LIBUSB_ERROR_PIPE);
    EXPECT_EQ(dev->control(0xC1, 0xE0, 0x100, 0, 255).rc, LIBUSB_ERROR_PIPE);
    EXPECT_EQ(Attribute(*mouse, "serial"), "");
    EXPECT_EQ(mouse->setupLog().size(), 3u);
}

// ---------------------------------------------------------------------------
// The report over the bulk pipes

TEST_F(UsbPrinterTest, ReportExchangesAndTheirFaults)
{
    const std::string report = Id().reportXml;
    const int n = static_cast<int>(report.size());
    // A fault with a count of 1 lets the step 1 read pass and hits the step 2 read. The babble row
    // has no count, so both reads overflow, while the writes go through because only the IN side
    // is targeted.
    const struct {
        const char* name;
        std::function<void(SimulatedUsbPrinter&)> program;
        int headerRc;       // step 1: bytes read or error
        uint32_t announced; // length in bytes 12-15
        int reportRc;       // step 2
        std::string text;   // what step 2 delivered
    } cases[] = {
        {"plain", [](SimulatedUsbPrinter&) {}, 16, uint32_t(n), n, report},
        {"programmed report", [](SimulatedUsbPrinter& p) { p.setReport("<TLX>x</TLX>"); }, 16, 12, 12, "<TLX>x</TLX>"},
        {"length FFFFFFFF", [](SimulatedUsbPrinter& p) { p.setReportLength(0xFFFFFFFF); }, 16, 0xFFFFFFFF, n, report},
        {"report shorter than announced", [&](SimulatedUsbPrinter& p) { p.setReportLength(uint32_t(n + 100)); }, 16,
         uint32_t(n + 100), n, report},
        {"short reads of 100 bytes", [](SimulatedUsbPrinter& p) { p.setBulkInLimit(100); }, 16, uint32_t(n), 100,
         report.substr(0, 100)},
        {"step 2 stalls", [](SimulatedUsbPrinter& p) { p.setFault(UsbFault::Stall, UsbFaultTarget::BulkIn, 1); }, 16,
         uint32_t(n), LIBUSB_ERROR_PIPE, ""},
        {"step 2 unanswered", [](SimulatedUsbPrinter& p) { p.setFault(UsbFault::NoAnswer, UsbFaultTarget::BulkIn, 1); },
         16, uint32_t(n), LIBUSB_ERROR_TIMEOUT, ""},
        {"step 1 babbles", [](SimulatedUsbPrinter& p) { p.setFault(UsbFault::Babble, UsbFaultTarget::BulkIn); },
         LIBUSB_ERROR_OVERFLOW, 0, LIBUSB_ERROR_OVERFLOW, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedUsbPrinter* printer = fresh();
        ASSERT_NE(printer, nullptr);
        c.program(*printer);
        auto dev = open(*printer);
        ASSERT_TRUE(dev->open());
        ASSERT_TRUE(dev->claim(0));
        // The short time-out bounds the unanswered row; the remaining rows finish without reaching
        // it.
        Reply header = dev->exchange(ReportCommand(1), 16, 0x01, 0x82, 300);
        EXPECT_EQ(header.rc, c.headerRc);
        // Big32 needs all 16 bytes, so a row whose header fails never has its announced value
        // looked at.
        if (header.rc == 16) {
            EXPECT_EQ(Big32(header.data, 12), c.announced);
        }
        // The read always asks for the identity's report length, whatever was announced. A shorter
        // answer ends the transfer early: the programmed report gives 12 bytes, the 100-byte limit
        // gives 100.
        Reply text = dev->exchange(ReportCommand(2), n, 0x01, 0x82, 300);
        EXPECT_EQ(text.rc, c.reportRc);
        EXPECT_EQ(AsText(text.data), c.text);
        EXPECT_EQ(printer->pendingUrbCount(), 0) << "a transfer was left behind";
    }
}

TEST_F(UsbPrinterTest, TransfersAfterATimeOutAreAnsweredAgain)
{
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(0));
    // The fault is set only after opening and claiming, so that part of the setup runs
    // undisturbed.
    printer->setFault(UsbFault::NoAnswer, UsbFaultTarget::All);
    const auto start = Clock::now();
    EXPECT_EQ(dev->control(0xC1, 0x02, 0, 0, 8, 200).rc, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(dev->write(0x01, ReportCommand(1), 200), LIBUSB_ERROR_TIMEOUT);
    // Two time-outs of 200 ms add up to about 400 ms; the 2 s bound leaves room for a slow machine
    // and still catches a transfer that ignores its limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(printer->pendingUrbCount(), 0);
    printer->clearFaults();
    EXPECT_EQ(dev->control(0xC1, 0x02, 0, 0, 8).rc, 8);
    EXPECT_EQ(dev->exchange(ReportCommand(1), 16).rc, 16);
    // A read waiting for an answer takes one queued later.
    std::thread late([printer] {
        // The delay gives the read below time to start waiting, so the answer arrives for a
        // pending transfer and is not found already queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printer->queueBulkAnswer(Text("late"));
    });
    Reply r = dev->read(0x82, 64, 2000);
    // Joined before the check, so the thread has finished with the printer by the time the test
    // ends.
    late.join();
    EXPECT_EQ(AsText(r.data), "late");
}

TEST_F(UsbPrinterTest, UnplugEndsAWaitingReadAndRefusesTheRest)
{
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(0));
    std::thread unplug([printer] {
        // The pause lets the read get under way, so the device disappears while a transfer is
        // pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        printer->setFault(UsbFault::Gone);
    });
    const auto start = Clock::now();
    Reply r = dev->read(0x82, 16, 5000);
    unplug.join();
    EXPECT_EQ(r.rc, LIBUSB_ERROR_NO_DEVICE);
    // The read may wait 5 s, so ending within 3 s shows that the unplug ended it and not the
    // time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "the read waited for its time-out";
    EXPECT_EQ(dev->control(0xC1, 0x02, 0, 0, 8).rc, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(printer->pendingUrbCount(), 0);
    // The old handle is closed first. The new device then makes its own context, which looks for
    // the printer again and must not be able to open it.
    dev.reset();
    EXPECT_FALSE(open(*printer)->open());
}

TEST_F(UsbPrinterTest, EachPrinterInterfaceAnswersOnItsOwnPipes)
{
    SimulatedUsbPrinter* printer = fresh(UsbPrinterModel::TwoPrinterInterfaces());
    ASSERT_NE(printer, nullptr);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(1));
    ASSERT_TRUE(dev->claim(2));
    // One driver detach for each claimed interface, done by libusb through the auto-detach
    // setting.
    EXPECT_EQ(printer->detachCount(), 2);
    // Both commands go out before either answer is read, and the answers are then read in the
    // opposite order. This passes only if each interface queues its answers on its own pipe; a
    // shared queue would hand the 16-byte header to the first read.
    EXPECT_EQ(dev->write(0x03, ReportCommand(1)), 16);
    EXPECT_EQ(dev->write(0x05, ReportCommand(2)), 16);
    // The report has to fit into 4096 bytes for this comparison to hold. It also arrives here
    // although this interface never got a step 1 command.
    EXPECT_EQ(AsText(dev->read(0x86, 4096).data), Id().reportXml);
    EXPECT_EQ(dev->read(0x84, 64).rc, 16);
    EXPECT_EQ(printer->bulkEndpoints(), (Bytes{0x03, 0x05, 0x86, 0x84}));
    // A pipe the device does not have is refused.
    EXPECT_EQ(dev->write(0x01, ReportCommand(1), 200), LIBUSB_ERROR_IO);
    // Closed before fresh() destroys the testbed this device belongs to.
    dev.reset();

    SimulatedUsbPrinter* oneWay = fresh(UsbPrinterModel::NoBulkIn());
    ASSERT_NE(oneWay, nullptr);
    auto plain = open(*oneWay);
    ASSERT_TRUE(plain->open());
    ASSERT_TRUE(plain->claim(0));
    EXPECT_EQ(plain->write(0x01, ReportCommand(1)), 16);
    // The write is accepted and logged even though the model has no pipe to answer on; only the
    // read is refused.
    EXPECT_EQ(plain->read(0x82, 16, 200).rc, LIBUSB_ERROR_IO);
    EXPECT_EQ(oneWay->bulkWrites().size(), 1u);
}

TEST_F(UsbPrinterTest, PrintersWithTheSameIdsAreTwoDevices)
{
    // The positions must differ, because Device finds its printer by bus and address. The serial
    // numbers tell the two printers apart in sysfs.
    SimulatedUsbPrinter* first = testbed->add(UsbPrinterModel::Printer().at(1, 2, "1").withSerial("VLM-A"));
    SimulatedUsbPrinter* second = testbed->add(UsbPrinterModel::Printer().at(1, 3, "2").withSerial("VLM-B"));
    SimulatedUsbPrinter* mouse = testbed->add(UsbPrinterModel::NonPrinter().at(1, 4, "3"));
    ASSERT_TRUE(first && second && mouse);
    first->setCapabilityTokens("OLV");
    second->setReport("<TLX>second</TLX>");
    EXPECT_EQ(Attribute(*first, "serial"), "VLM-A\n");
    EXPECT_EQ(Attribute(*second, "serial"), "VLM-B\n");

    auto a = open(*first);
    auto b = open(*second);
    ASSERT_TRUE(a->open() && b->open());
    EXPECT_EQ(a->descriptor().idProduct, b->descriptor().idProduct);
    EXPECT_EQ(AsText(a->control(0xC1, 0xE0, 0x100, 0, 255).data), "OLV");
    EXPECT_EQ(AsText(b->control(0xC1, 0xE0, 0x100, 0, 255).data), Id().capabilityTokens);
    ASSERT_TRUE(b->claim(0));
    // The 64 bytes asked for are only a limit; the 17-byte report ends the read early.
    EXPECT_EQ(b->exchange(ReportCommand(2), 64).data, Text("<TLX>second</TLX>"));
    // The traffic sent to the second printer must not show up in the first one's logs: no bulk
    // write there, and one control request on each.
    EXPECT_TRUE(first->bulkWrites().empty());
    EXPECT_EQ(first->setupLog().size(), 1u);
    EXPECT_EQ(second->setupLog().size(), 1u);
}

// ---------------------------------------------------------------------------
// The wireless-setup command family

TEST_F(UsbPrinterTest, WirelessQueriesInTheAdvertisedVariant)
{
    // The second token contains the letters OLV as well, so a plain search for OLV would pick 0x23
    // for both rows. Here it must select 0x24 alone.
    const struct {
        const char* name;
        std::string tokens;
        uint8_t answered; // header byte answered; the other one is not
    } variants[] = {
        {"OLV speaks #", "TLX OLV WPS", 0x23},
        {"ORVOLV speaks $", "ORVOLV WPS", 0x24},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        SimulatedUsbPrinter* printer = fresh();
        ASSERT_NE(printer, nullptr);
        printer->setCapabilityTokens(v.tokens);
        // Replaces the answer to code 0xF3 only; the other codes keep their default documents.
        printer->setWirelessXml(0xF3, "<root><INFORMATION><LINK_STAUTS current=\"Connecting\"/></INFORMATION></root>");
        auto dev = open(*printer);
        ASSERT_TRUE(dev->open());
        ASSERT_TRUE(dev->claim(0));
        const uint8_t other = v.answered == 0x23 ? 0x24 : 0x23;
        // A command in the wrong variant is accepted but never answered, so the exchange fails in
        // its read, after 200 ms.
        EXPECT_EQ(dev->exchange(WirelessHeader(other, 0xF0, 0), 8, 0x01, 0x82, 200).rc, LIBUSB_ERROR_TIMEOUT);

        for (uint8_t code : {0xF0, 0xF1, 0xF3, 0xF9}) {
            SCOPED_TRACE(static_cast<int>(code));
            Reply size = dev->exchange(WirelessHeader(v.answered, code, 0), 8);
            ASSERT_EQ(size.rc, 8);
            // The size answer repeats the first four bytes of the command, phase included, and
            // carries the length in bytes 4 to 7. Phase 1 then fetches that many bytes.
            EXPECT_EQ(ToHex(Bytes(size.data.begin(), size.data.begin() + 4)), ToHex({0x1B, v.answered, code, 0}));
            const uint32_t length = Big32(size.data, 4);
            Reply xml = dev->exchange(WirelessHeader(v.answered, code, 1), static_cast<int>(length));
            ASSERT_EQ(xml.rc, static_cast<int>(length));
            // A result of 0 from rfind with start 0 means the text begins with "<". Together with
            // the next check it shows XML without zero padding.
            EXPECT_EQ(AsText(xml.data).rfind("<", 0), 0u);
            EXPECT_EQ(AsText(xml.data).find('\0'), std::string::npos);
            if (code == 0xF3) {
                EXPECT_NE(AsText(xml.data).find("Connecting"), std::string::npos);
            }
        }
        // A quick scan asks the size with phase 2.
        Reply quick = dev->exchange(WirelessHeader(v.answered, 0xF1, 2), 8);
        ASSERT_EQ(quick.rc, 8);
        // The phase is echoed as sent, so it is 2 here and not the 0 of a normal size query.
        EXPECT_EQ(quick.data[3], 2);
        EXPECT_GT(Big32(quick.data, 4), 0u);
    }

    // Announced lengths as programmed, and no variant without an OLV token.
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    // Only the announced lengths change. The test stops after the size answers: passed on as a
    // read length, FFFFFFFF would turn into -1 as an int.
    printer->setWirelessLength(0xF0, 0x100001);
    printer->setWirelessLength(0xF9, 0xFFFFFFFF);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(0));
    EXPECT_EQ(Big32(dev->exchange(WirelessHeader(0x23, 0xF0, 0), 8).data, 4), 0x100001u);
    EXPECT_EQ(Big32(dev->exchange(WirelessHeader(0x23, 0xF9, 0), 8).data, 4), 0xFFFFFFFFu);
    // Programming takes effect on a device that is already open. Without an OLV token the printer
    // stays silent, until the variant set below makes it answer regardless of the tokens.
    printer->setCapabilityTokens("TLX");
    EXPECT_EQ(dev->exchange(WirelessHeader(0x23, 0xF0, 0), 8, 0x01, 0x82, 200).rc, LIBUSB_ERROR_TIMEOUT);
    printer->setWirelessVariant(0x24);
    EXPECT_EQ(dev->exchange(WirelessHeader(0x24, 0xF0, 0), 8).rc, 8);
}

TEST_F(UsbPrinterTest, WirelessSetCommandsAreAcknowledgedOrRefused)
{
    // The tags take 34 characters: 21 for the declaration, 6 for the opening and 7 for the closing
    // tag. The filler makes up the remaining 266.
    const std::string xml300 = "<?xml version=\"1.0\"?><root>" + std::string(300 - 34, 'w') + "</root>";
    ASSERT_EQ(xml300.size(), 300u);
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(0));

    const Bytes set = WirelessSet(0x23, 0xF2, xml300);
    // Six header bytes and 300 of XML. The length field counts the XML alone, so it reads 00 01
    // 2C.
    ASSERT_EQ(set.size(), 306u);
    EXPECT_EQ(ToHex(Bytes(set.begin() + 3, set.begin() + 6)), "00012c");
    EXPECT_EQ(ToHex(dev->exchange(set, 8).data), "1b23f20000020000");

    // A set command over two writes is answered once it is whole.
    const Bytes wps = WirelessSet(0x23, 0xF6, "<WPS_METHOD current=\"PBC\" />");
    // These 10 bytes are the header and 4 of the 28 XML bytes. The length field tells the printer
    // that 24 are still to come, so the read below must time out.
    EXPECT_EQ(dev->write(0x01, Bytes(wps.begin(), wps.begin() + 10)), 10);
    EXPECT_EQ(dev->read(0x82, 8, 200).rc, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(ToHex(dev->exchange(Bytes(wps.begin() + 10, wps.end()), 8).data), "1b23f60000020000");
    // Code 0xF7 goes out as a bare header without XML, and is acknowledged like a set command.
    EXPECT_EQ(ToHex(dev->exchange(WirelessHeader(0x23, 0xF7, 0), 8).data), "1b23f70000020000");

    // The refusal stays on for every following command, so both 0xF8 and 0xF7 are turned down. An
    // acknowledgement ends in 00 02 00 00, a refusal in 00 00 00 01.
    printer->setWirelessNak(true);
    const Reply nak = dev->exchange(WirelessSet(0x23, 0xF8, "<WIFIDIRECT current=\"OFF\" />"), 8);
    ASSERT_EQ(nak.rc, 8);
    EXPECT_EQ(ToHex(nak.data), "1b23f80000000001");
    EXPECT_EQ(ToHex(dev->exchange(WirelessHeader(0x23, 0xF7, 0), 8).data), "1b23f70000000001");

    const std::vector<vf::testbed::UsbWirelessSet> sets = printer->wirelessSets();
    // The refused 0xF8 is recorded as well, the command split over two writes counts once, and the
    // bare 0xF7 headers are not listed.
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].code, 0xF2);
    EXPECT_EQ(sets[0].xml, xml300);
    EXPECT_EQ(sets[1].code, 0xF6);
    EXPECT_EQ(sets[1].xml, "<WPS_METHOD current=\"PBC\" />");
    EXPECT_EQ(sets[2].code, 0xF8);
    EXPECT_EQ(printer->bulkWrites().front(), set);
}

TEST_F(UsbPrinterTest, BulkHookAnswersFirst)
{
    SimulatedUsbPrinter* printer = fresh();
    ASSERT_NE(printer, nullptr);
    printer->setBulkHook([](const Bytes& command, std::vector<Bytes>& answers) {
        // The size is tested first so that byte 11 is never read from a shorter command.
        if (command.size() == 16 && command[11] == 1) {
            answers.push_back(FromHex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05"));
            return true;
        }
        // Returning false hands the command to the printer's built-in answers. Step 2 therefore
        // still delivers the full report, although the hook's header announced only 5 bytes.
        return false;
    });
    auto dev = open(*printer);
    ASSERT_TRUE(dev->open());
    ASSERT_TRUE(dev->claim(0));
    EXPECT_EQ(Big32(dev->exchange(ReportCommand(1), 16).data, 12), 5u);
    EXPECT_EQ(AsText(dev->exchange(ReportCommand(2), 4096).data), Id().reportXml);
}
