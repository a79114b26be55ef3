// The USB device port and the IO manager against simulated printers through
// the real libusb (runs under umockdev-wrapper), and slow writes on the fake
// back end.
#include "report_tool/usb/IOManager.h"
#include "report_tool/usb/UsbDevicePort.h"

#include "platform/usb/FakeUsb.h"
#include "platform/usb/UsbPlatform.h"
#include "testbed/support/SimulatedUsbPrinterTest.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quillon;
using vf::testbed::SimulatedUsbPrinter;
using vf::testbed::UsbFault;
using vf::testbed::UsbFaultTarget;
using vf::testbed::UsbPrinterModel;
using vf::testbed::UsbSetupPacket;
using vf::testbed::UsbTestbed;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects what a callback is handed.
class Recorder : public IOCallback {
public:
    // Copies the bytes, so that the chunks can be compared after the transfer, whatever happens to
    // the buffer they came from.
    void Progress(const void* data, unsigned count) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        chunks.emplace_back(bytes, bytes + count);
    }
    std::vector<Bytes> chunks;
};

// A printer whose bulk pipe answers a command beginning with 'Q' with
// `answer`, and takes anything else silently.
void AnswerQueries(SimulatedUsbPrinter& printer, Bytes answer)
{
    // The hook runs long after this function has returned, so it holds its own copy of the answer.
    printer.setBulkHook([answer](const std::vector<uint8_t>& command, std::vector<std::vector<uint8_t>>& answers) {
        if (!command.empty() && command[0] == 'Q') {
            answers.push_back(answer);
        }
        return true;
    });
}

// Bytes 1, 8, 15 and so on, modulo 256. As 7 is odd, no value comes twice within 256 bytes, so a
// chunk that is shifted, repeated or out of order does not compare equal: byte 100 is 701 mod 256
// = 189, not 1.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return b;
}

// The testbed, the list of printers and the object baseline come from the base fixture; the tests
// here plug in their printers through add().
class PortTest : public vf::test::SimulatedUsbPrinterTest {
protected:
    SimulatedUsbPrinter* add(const UsbPrinterModel& model) { return watch(m_testbed->add(model)); }
};

// Opens each model through the manager. Where that should work, one query shows which endpoints
// carry the traffic; 0x82 is endpoint 2 with the IN bit 0x80 set. Where it should not, the test
// checks that nothing stays claimed. With two printer interfaces the traffic must use 0x03 and
// 0x84, a pair from a single interface, since the port takes both pipes from the same one.
TEST_F(PortTest, OpensOnlyAPrinterInterfaceWithBothBulkPipes)
{
    struct Case {
        const char* name;
        UsbPrinterModel model;
        bool byIds;
        bool opens;
        uint8_t out, in; // the pipes its traffic uses
    } cases[] = {
        {"printer", UsbPrinterModel::Printer(), true, true, 0x01, 0x82},
        {"two printer interfaces", UsbPrinterModel::TwoPrinterInterfaces(), true, true, 0x03, 0x84},
        {"mouse", UsbPrinterModel::NonPrinter(), true, false, 0, 0},
        {"no bulk IN", UsbPrinterModel::NoBulkIn(), true, false, 0, 0},
        {"other ids", UsbPrinterModel::Printer(), false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is emptied before the testbed goes, so that it keeps no printer of a testbed
        // that is gone. The explicit reset() destroys the old testbed first; the assignment alone
        // would build the new one while the old still existed.
        m_printers.clear();
        m_testbed.reset();
        m_testbed = std::make_unique<UsbTestbed>();
        SimulatedUsbPrinter* printer = add(c.model);
        ASSERT_NE(printer, nullptr);
        AnswerQueries(*printer, {'O', 'K'});

        IOManager io;
        char name[16] = "unchanged";
        // The other ids are both non-zero, so the port filters by them; a 0 in either would let
        // any printer match.
        const unsigned short vid = c.byIds ? c.model.vendorId : 0x0ABC;
        const unsigned short pid = c.byIds ? c.model.productId : 0x0DEF;
        EXPECT_EQ(io.Open(vid, pid, name), c.opens);
        // The name is written only after a successful open, so a failed one must leave the
        // caller's text alone.
        EXPECT_STREQ(name, c.opens ? "USB" : "unchanged");
        if (c.opens) {
            unsigned done = 0;
            EXPECT_TRUE(io.Write("Q", 1, &done));
            Bytes answer(2);
            EXPECT_TRUE(io.Read(answer.data(), 2, &done));
            EXPECT_EQ(answer, (Bytes{'O', 'K'}));
            EXPECT_EQ(printer->bulkEndpoints(), (std::vector<uint8_t>{c.out, c.in}));
            EXPECT_FALSE(io.Open(vid, pid, nullptr)) << "already open";
            EXPECT_TRUE(io.Close());
            // Still 1 after the second Open(), so the refused call claimed nothing.
            EXPECT_EQ(printer->claimCount(), 1);
        } else {
            // The model without bulk IN has to be claimed before its pipes can be looked at, and
            // is then given back. For a device without a printer interface both counts may be 0,
            // which is equal too.
            EXPECT_EQ(printer->claimCount(), printer->releaseCount()) << "a claimed interface is given back";
            EXPECT_TRUE(printer->bulkEndpoints().empty());
        }
        EXPECT_EQ(vf::usb::LiveObjectCount(), m_baseline);
    }
}

// With ids 0 and 0 the mouse is a candidate as well and comes first in the list. It has no class 7
// interface, so the port closes it again and goes on to the printer.
TEST_F(PortTest, AnyIdsPassOverAMouseListedFirst)
{
    SimulatedUsbPrinter* mouse = add(UsbPrinterModel::NonPrinter().at(1, 2, "1"));
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer().at(1, 3, "2"));
    ASSERT_TRUE(mouse && printer);
    IOManager io;
    ASSERT_TRUE(io.Open(0, 0, nullptr));
    Bytes id(64);
    unsigned done = 0;
    EXPECT_TRUE(io.GetDeviceID(id.data(), static_cast<unsigned>(id.size()), &done));
    // The mouse saw no control request and the printer exactly one, the device id: opening the
    // port adds none to the log.
    EXPECT_TRUE(mouse->setupLog().empty());
    EXPECT_EQ(printer->setupLog().size(), 1u);
    EXPECT_EQ(mouse->claimCount(), 0);
    // The destructor closes the port.
}

// Checks the return value, the count and the setup packet of each control request. Asking for more
// than the printer has gives false, although the bytes that came are in the buffer and counted:
// the 7 bytes of "OLV TLX" fail a request for 255 and satisfy one for 7.
TEST_F(PortTest, ControlRequestsSendTheirSetupPackets)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    printer->setCapabilityTokens("OLV TLX");
    std::unique_ptr<DevicePort> port(CreateDevicePort());
    ASSERT_TRUE(port->open(0, 0, nullptr));

    uint8_t buffer[512];
    // A value no request here should give, so a counter that is not written shows up.
    unsigned done = 99;
    EXPECT_TRUE(port->status(buffer, 8, &done, 5000));
    EXPECT_EQ(done, 8u);
    EXPECT_FALSE(port->getdeviceid(buffer, 512, &done, 5000)) << "the id is shorter than asked";
    // A printer's device id begins with a two-byte length, so more than 2 bytes means that some
    // text followed it.
    EXPECT_GT(done, 2u);
    // The answer comes without a closing zero; clearing the buffer first lets the string
    // comparison below end after the 7 bytes.
    std::memset(buffer, 0, sizeof(buffer));
    EXPECT_FALSE(port->getcontrolrequest(buffer, 255, &done, 5000, 0xC1, 0xE0, 0x100, 0));
    EXPECT_EQ(done, 7u);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "OLV TLX");
    EXPECT_TRUE(port->getcontrolrequest(buffer, 7, &done, 5000, 0xC1, 0xE0, 0x100, 0));

    // One byte above the largest control transfer. The vector really has that size, so only the
    // limit itself can be the reason for the refusal.
    std::vector<uint8_t> large(65536);
    EXPECT_FALSE(port->getcontrolrequest(large.data(), 65536, &done, 5000, 0xC1, 0xE0, 0x100, 0));
    EXPECT_EQ(done, 0u);

    // The wanted packets are in the order of the calls above. The lengths are those asked for (8,
    // 512, 255, 7), not those received.
    const std::vector<UsbSetupPacket> log = printer->setupLog();
    ASSERT_EQ(log.size(), 4u) << "the refused request is never sent";
    struct Want {
        uint8_t type, request;
        uint16_t value, index, length;
    } want[] = {{0xC1, 0x02, 0, 0, 8}, {0xA1, 0x00, 0, 0, 512}, {0xC1, 0xE0, 0x100, 0, 255}, {0xC1, 0xE0, 0x100, 0, 7}};
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].requestType, want[i].type);
        EXPECT_EQ(log[i].request, want[i].request);
        EXPECT_EQ(log[i].value, want[i].value);
        EXPECT_EQ(log[i].index, want[i].index);
        EXPECT_EQ(log[i].length, want[i].length);
    }
    EXPECT_TRUE(port->close());
    EXPECT_FALSE(port->status(buffer, 8, &done, 5000)) << "closed";
}

// Sends the same query and the same read of 16 bytes for a 5-byte answer through both layers. Both
// count 5, but the port returns false because 5 is not 16, while the manager returns true because
// something arrived.
TEST_F(PortTest, ManagerCountsAnyByteWhereThePortWantsEvery)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    AnswerQueries(*printer, {'s', 'h', 'o', 'r', 't'});
    std::unique_ptr<DevicePort> port(CreateDevicePort());
    ASSERT_TRUE(port->open(0, 0, nullptr));
    unsigned done = 0;
    ASSERT_TRUE(port->write("Q", 1, &done, 5000));
    uint8_t buffer[16] = {0};
    EXPECT_FALSE(port->read(buffer, 16, &done, 5000));
    EXPECT_EQ(done, 5u);
    // An interface can be claimed by one user at a time, so the port has to let go before the
    // manager can open the same printer.
    port->close();

    IOManager io;
    ASSERT_TRUE(io.Open(0, 0, nullptr));
    ASSERT_TRUE(io.Write("Q", 1, &done));
    EXPECT_TRUE(io.Read(buffer, 16, &done));
    EXPECT_EQ(done, 5u);
    EXPECT_TRUE(io.isConnected());
    uint8_t status[8];
    EXPECT_TRUE(io.Status(status, 8, &done));
    EXPECT_TRUE(io.GetControlRequest(status, 8, &done, 0xC1, 0x02, 0, 0));
}

// The bounds lie around the rounded time-out, not the one asked for: 999 ms waits 1 second and
// 5000 ms waits 6. The lower bound of 5.9 would catch a port that waited only 5. The two waits
// make this test run for about 7 seconds.
TEST_F(PortTest, SilentTransfersEndAtTheirTimeOutAndAreReaped)
{
    struct Case {
        unsigned timeoutMs;
        double low, high; // seconds
    } cases[] = {{999, 0.9, 1.8}, {5000, 5.9, 7.0}};
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    AnswerQueries(*printer, {'O', 'K'});
    std::unique_ptr<DevicePort> port(CreateDevicePort());
    ASSERT_TRUE(port->open(0, 0, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        printer->setFault(UsbFault::NoAnswer, UsbFaultTarget::BulkIn);
        uint8_t buffer[8];
        unsigned done = 7;
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(port->read(buffer, 8, &done, c.timeoutMs));
        const double took = SecondsSince(start);
        EXPECT_GE(took, c.low);
        EXPECT_LE(took, c.high);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(printer->pendingUrbCount(), 0) << "the silent transfer is cancelled and reaped";

        // A cancelled read must not take the next answer. The query sent now has to bring its two
        // bytes to the new read, which returns false only because 8 were asked for.
        printer->clearFaults();
        ASSERT_TRUE(port->write("Q", 1, &done, 1000));
        EXPECT_FALSE(port->read(buffer, 8, &done, 1000));
        EXPECT_EQ(done, 2u) << "the next transfer is answered";
    }
}

// With a write chunk of 100 the 250 bytes go out as 100, 100 and 50; with a read chunk of 16 the
// 40 bytes come back as 16, 16 and 8. Each callback must see exactly the chunks that were moved,
// in order.
TEST_F(PortTest, ExecuteWritesAndReadsInChunksWithProgress)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    const Bytes answer = Pattern(40);
    printer->setBulkHook([answer](const std::vector<uint8_t>& command, std::vector<std::vector<uint8_t>>& answers) {
        // Only the last chunk is 50 bytes long, so the printer answers once, when the whole
        // command has arrived. Changing the command length or the write chunk means changing this
        // number too.
        if (command.size() == 50) {
            answers.push_back(answer); // after the last chunk of the command
        }
        return true;
    });
    IOManager io;
    ASSERT_TRUE(io.Open(0, 0, nullptr));
    Recorder writes;
    Recorder reads;
    ASSERT_TRUE(io.SetWriteCallback(&writes, 100));
    ASSERT_TRUE(io.SetReadCallback(&reads, 16));
    const Bytes command = Pattern(250);
    // Eight bytes longer than the answer and filled with 0xEE, so that a write past the 40 bytes
    // asked for can be seen at index 40.
    Bytes received(48, 0xEE);
    // Goes in as the number of bytes wanted and comes back as the number read.
    unsigned count = 40;
    EXPECT_TRUE(io.Execute(command.data(), 250, received.data(), &count));
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 40), answer);
    EXPECT_EQ(received[40], 0xEE);

    const std::vector<Bytes> sent = printer->bulkWrites();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Bytes(command.begin(), command.begin() + 100));
    EXPECT_EQ(sent[1], Bytes(command.begin() + 100, command.begin() + 200));
    EXPECT_EQ(sent[2], Bytes(command.begin() + 200, command.end()));
    EXPECT_EQ(writes.chunks, sent);
    ASSERT_EQ(reads.chunks.size(), 3u) << "16, 16 and 8 bytes";
    EXPECT_EQ(reads.chunks[0], Bytes(answer.begin(), answer.begin() + 16));
    EXPECT_EQ(reads.chunks[2], Bytes(answer.begin() + 32, answer.end()));
}

// Without a read buffer the result of Execute() is that of the write, and the count given as 16
// comes back as 0. The command does not begin with 'Q', so the printer leaves no answer waiting
// for a later read.
TEST_F(PortTest, ExecuteWithoutReadBufferGivesTheWriteResult)
{
    SimulatedUsbPrinter* printer = add(UsbPrinterModel::Printer());
    ASSERT_NE(printer, nullptr);
    AnswerQueries(*printer, {'O', 'K'});
    IOManager io;
    ASSERT_TRUE(io.Open(0, 0, nullptr));
    unsigned count = 16;
    EXPECT_TRUE(io.Execute("Xyz", 3, nullptr, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(printer->bulkWrites(), (std::vector<Bytes>{{'X', 'y', 'z'}}));

    // A write that stalls fails the transaction before any read.
    printer->setFault(UsbFault::Stall, UsbFaultTarget::BulkOut);
    io.SetWriteReadTimeouts(300, 300);
    uint8_t buffer[4];
    // Not 0 beforehand, so the 0 expected below must come from the failed call.
    count = 4;
    EXPECT_FALSE(io.Execute("Q", 1, buffer, &count));
    EXPECT_EQ(count, 0u);
    printer->clearFaults();
    EXPECT_TRUE(io.Close());
    EXPECT_TRUE(io.Close()) << "closing a closed manager";
}

// Slow writes on the fake back end: 1000 bytes with write time-out 0 allow
// 1000 / 50 + 500 = 520 ms; chunks of 100 bytes taking 200 ms each.
TEST(PortFakeTest, SlowWritesStopAtTheComputedTimeOut)
{
    // Taken before the block and compared after it, when the manager, the device and the fake back
    // end are all gone.
    const long baseline = vf::usb::LiveObjectCount();
    {
        vf::usb::ScopedFakeBackend fake;
        std::shared_ptr<vf::usb::FakeDevice> device = fake.backend.addPrinter();
        std::vector<uint32_t> sizes;
        // Takes each chunk whole after 200 ms, so only the time spent can end the transfer, not a
        // short write or an error.
        device->onWrite = [&sizes](uint8_t, const void*, uint32_t size, uint32_t& written) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sizes.push_back(size);
            written = size;
            return vf::usb::kIOReturnSuccess;
        };
        IOManager io;
        ASSERT_TRUE(io.Open(device->vendorId, device->productId, nullptr));
        Recorder writes;
        io.SetWriteReadTimeouts(0, 5000);
        io.SetWriteCallback(&writes, 100);
        const Bytes data = Pattern(1000);
        unsigned count = 0;
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(io.Execute(data.data(), 1000, nullptr, &count));
        const double took = SecondsSince(start);
        // The chunks start at about 0, 200 and 400 ms. At 600 ms the 520 ms are used up, so no
        // fourth one starts: 300 of the 1000 bytes are sent.
        EXPECT_EQ(sizes, (std::vector<uint32_t>{100, 100, 100}));
        EXPECT_EQ(writes.chunks.size(), 3u);
        // A chunk already begun is not cut off at 520 ms, so the call lasts three full chunks,
        // about 0.6 seconds. A fourth would take it to 0.8, which the list of sizes above would
        // show.
        EXPECT_GE(took, 0.55);
        EXPECT_LE(took, 0.9);
        // Each chunk's time-out is what is left of 520 ms, as a whole second.
        EXPECT_EQ(device->writeTimeouts, (std::vector<uint32_t>{1000, 1000, 1000}));
        EXPECT_TRUE(io.Close());
        EXPECT_EQ(device->openInterfaceCount, 0);
        EXPECT_EQ(device->openDeviceCount, 0);
    }
    EXPECT_EQ(vf::usb::LiveObjectCount(), baseline);
}

// A read that brings nothing is tried once more, and only once.
TEST(PortFakeTest, ReadTriesOnceMoreWhenNothingArrived)
{
    struct Case {
        const char* what;
        std::vector<Bytes> answers; // one per read; none left: nothing
        bool read;
        unsigned done;
        size_t reads;
    } cases[] = {
        {"at once", {{'a', 'b', 'c'}}, true, 3, 1},
        {"on the second try", {{}, {'x', 'y'}}, true, 2, 2},
        {"never", {}, false, 0, 2},
    };
    // Each case gets a fresh back end, device and read counter. An answer on the first read must
    // not lead to a second, and two empty reads must end the attempt with false and a count of 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vf::usb::ScopedFakeBackend fake;
        std::shared_ptr<vf::usb::FakeDevice> device = fake.backend.addPrinter();
        size_t reads = 0;
        device->onRead = [&](uint8_t, void* data, uint32_t& size) {
            // Past the end of the list each read brings nothing, so a third try would be counted
            // and not crash the test.
            const Bytes answer = reads < c.answers.size() ? c.answers[reads] : Bytes{};
            ++reads;
            // The size comes in as the room in the buffer and goes out as the bytes given, never
            // more than the room.
            size = static_cast<uint32_t>(std::min<size_t>(size, answer.size()));
            // An empty vector may have a null data pointer, which must not be handed to memcpy
            // even for 0 bytes.
            if (size != 0) {
                std::memcpy(data, answer.data(), size);
            }
            // Success even with no bytes: the repeat under test is caused by an empty read, not by
            // an error code.
            return vf::usb::kIOReturnSuccess;
        };
        IOManager io;
        ASSERT_TRUE(io.Open(device->vendorId, device->productId, nullptr));
        uint8_t buffer[8] = {0};
        unsigned done = 99;
        EXPECT_EQ(io.Read(buffer, sizeof(buffer), &done), c.read);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(reads, c.reads);
    }
}

// The cases sit on the edges of the rounding. For 4294967295 the formula gives 4294968000, which
// is more than 32 bits hold, so the result stays at 4294967295.
TEST(PortFakeTest, CompletionTimeOutIsTheNextWholeSecond)
{
    struct Case {
        unsigned in;
        uint32_t out;
    } cases[] = {{0, 1000}, {999, 1000}, {1000, 2000}, {5000, 6000}, {4294967295u, 4294967295u}};
    for (const Case& c : cases) {
        EXPECT_EQ(UsbDevicePort::CompletionTimeout(c.in), c.out) << c.in;
    }
}

} // namespace
