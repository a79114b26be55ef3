// A test over simulated USB printers through the real libusb (the test runs
// under umockdev-wrapper): each printer it watches must end with its interface
// claims released and no transfer pending, and no USB object may outlive the
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/usb/UsbPlatform.h"
#include "testbed/usb/SimulatedUsbPrinter.h"

namespace vf::test {

// Setup packets other than the USB SDK finder's own device-id reads (wLength 256).
inline std::vector<vf::testbed::UsbSetupPacket> ToolRequests(const vf::testbed::SimulatedUsbPrinter& printer)
{
    std::vector<vf::testbed::UsbSetupPacket> out;
    for (const vf::testbed::UsbSetupPacket& p : printer.setupLog()) {
        if (!(p.requestType == 0xA1 && p.request == 0 && p.length == 256)) {
            out.push_back(p);
        }
    }
    return out;
}

class SimulatedUsbPrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_testbed = std::make_unique<vf::testbed::UsbTestbed>();
        ASSERT_TRUE(vf::testbed::UsbTestbed::InMockEnvironment()) << "run under umockdev-wrapper";
        m_baseline = vf::usb::LiveObjectCount();
    }
    void TearDown() override
    {
        for (vf::testbed::SimulatedUsbPrinter* printer : m_printers) {
            EXPECT_EQ(printer->claimCount(), printer->releaseCount()) << "interface claims left open";
            EXPECT_EQ(printer->pendingUrbCount(), 0);
        }
        EXPECT_EQ(vf::usb::LiveObjectCount(), m_baseline) << "USB objects still referenced";
    }

    // One testbed at a time in the process: a fresh one replaces the last.
    vf::testbed::UsbTestbed& freshTestbed()
    {
        m_printers.clear();
        m_testbed.reset();
        m_testbed = std::make_unique<vf::testbed::UsbTestbed>();
        return *m_testbed;
    }

    // `printer` (when there is one) is checked at the end of the test.
    vf::testbed::SimulatedUsbPrinter* watch(vf::testbed::SimulatedUsbPrinter* printer)
    {
        if (printer != nullptr) {
            m_printers.push_back(printer);
        }
        return printer;
    }

    std::unique_ptr<vf::testbed::UsbTestbed> m_testbed;
    std::vector<vf::testbed::SimulatedUsbPrinter*> m_printers;
    long m_baseline = 0;
};

} // namespace vf::test
