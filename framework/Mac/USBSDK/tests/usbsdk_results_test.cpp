/*
 * Pins down how USB status codes become SUSBRes results and readable texts, using tables of
 * expected values. Two families of codes are covered: platform codes go through TranslateError and
 * ToString, plug-in codes through TranslateHResult and HResultToString. The families are separate
 * number spaces, so a code has to go to the pair that matches the call it came from. The tests
 * share no state and need no USB device. A change to a mapping or a wording has to be made in
 * these tables too.
 */
#include "framework/Mac/USBSDK/SUSBRes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace VelmoraFramework::USBSDK;
using namespace VelmoraFramework::USBSDK::Inner;

namespace {
// Keeps the 32-bit pattern while changing the type: 0xE00002BC arrives at the translators as
// -536870212. The tables can then list codes in their usual hex form, which would be a narrowing
// error in a braced int field.
int Code(uint32_t c)
{
    return static_cast<int>(c);
}
} // namespace

TEST(USBResults, PlatformCodesMapToResults)
{
    // Code 0 is expected to give Error although its text is "OK", so TranslateError cannot be used
    // to detect success; callers have to test for 0 first.
    const struct {
        uint32_t code;
        SUSBRes::E result;
    } cases[] = {
        {0, SUSBRes::Error},
        {0xE00002BC, SUSBRes::Error},
        {0xE00002CB, SUSBRes::Error},
        {0xE0000001, SUSBRes::InvalidArgument},
        {0xE00002C2, SUSBRes::InvalidArgument},
        {0xE00002C7, SUSBRes::NotSupported},
        {0xE00002E6, SUSBRes::NotSupported},
        {0xE00002C1, SUSBRes::AccessDenied},
        {0xE00002E2, SUSBRes::AccessDenied},
        {0xE00002D6, SUSBRes::Timeout},
        {0xE0004051, SUSBRes::Timeout},
        {0xE00002C0, SUSBRes::NotFound},
        {0xE00002D1, SUSBRes::NotFound},
        {0xE00002D7, SUSBRes::NotFound},
        {0xE00002D8, SUSBRes::NotFound},
        {0xE00002D9, SUSBRes::NotFound},
        {0xE00002E4, SUSBRes::NotFound},
        {0xE00002ED, SUSBRes::NotFound},
        {0xE00002CA, SUSBRes::IOError},
        {0xE00002E9, SUSBRes::IOError},
        {0xE00002C3, SUSBRes::Busy},
        {0xE00002C4, SUSBRes::Busy},
        {0xE00002C5, SUSBRes::Busy},
        {0xE00002D5, SUSBRes::Busy},
        {0xE0004001, SUSBRes::PipeStall},
        {0xE0004002, SUSBRes::PipeStall},
        {0xE0004003, SUSBRes::PipeStall},
        {0xE0004006, SUSBRes::PipeStall},
        {0xE0004007, SUSBRes::PipeStall},
        {0xE000404F, SUSBRes::PipeStall},
        {0xE00002E7, SUSBRes::Overrun},
        {0xE00002E8, SUSBRes::Overrun},
        {0xE000400C, SUSBRes::Overrun},
        {0xE000400D, SUSBRes::Overrun},
        {0xE00002EB, SUSBRes::Error},
        {0xE00002BD, SUSBRes::Error},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the loop, so one run reports each wrong row, named by its code
        // in hex.
        EXPECT_EQ(TranslateError(Code(c.code)), c.result) << std::hex << c.code;
    }
}

TEST(USBResults, PlatformCodeTexts)
{
    const struct {
        uint32_t code;
        // Compared character by character, including the two spaces before "Only" in the workloop
        // text. Codes without a text of their own, such as 0x12345678, expect "unknown", not null.
        const char* text;
    } cases[] = {
        {0, "OK"},
        {0xE0000001, "invalid error"},
        {0xE00002BC, "general error"},
        {0xE00002C0, "no such device"},
        {0xE00002C1, "privilege violation"},
        {0xE00002C5, "exclusive access"},
        {0xE00002C8, "misc. VM failure"},
        {0xE00002CA, "General I/O error"},
        {0xE00002CB, "unknown"},
        {0xE00002DC, "unknown"},
        {0xE00002D1, "Media Error"},
        {0xE00002D5, "Device Busy"},
        {0xE00002E9, "the device is not working properly!"},
        {0xE00002EE, "isochronous I/O request for distant past!"},
        {0xE00002F0, "data was not found"},
        {0xE0004001, "Pipe stall, bad CRC"},
        {0xE000400C, "Buffer Overrun (Host hardware failure on data out, PCI busy?)"},
        {0xE000400E, "Transaction not sent"},
        {0xE000400F, "Transaction not sent"},
        {0xE000404A, "A synchronous USB request was made on the workloop thread (from a callback?).  Only async "
                     "requests are permitted in that case"},
        {0xE000404F, "Pipe has stalled, error needs to be cleared"},
        {0xE0004051, "Transaction timed out"},
        {0xE0004061, "Pipe ref not recognized"},
        {0xE0004062, "unknown"},
        {0x12345678, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ToString(Code(c.code)), c.text) << std::hex << c.code;
    }
}

TEST(USBResults, PlugInResultsAndTexts)
{
    // 0xE00002C0 shows the split between the families: NotFound and "no such device" as a platform
    // code, but Error and "Unknown" here. Both 0 and 1 give Error, so only the text tells them
    // apart.
    const struct {
        uint32_t hresult;
        SUSBRes::E result;
        const char* text;
    } cases[] = {
        {0, SUSBRes::Error, "Ok"},
        {1, SUSBRes::Error, "False result"},
        {2, SUSBRes::Error, "Unknown"},
        {0x80000001, SUSBRes::NotSupported, "Not implemented"},
        {0x80000002, SUSBRes::Error, "Out of memory"},
        {0x80000003, SUSBRes::InvalidArgument, "Invalid argument"},
        {0x80000004, SUSBRes::NotSupported, "Interface not found"},
        {0x80000009, SUSBRes::AccessDenied, "Access denied"},
        {0x8000FFFF, SUSBRes::Error, "Unexpected error"},
        {0xE00002C0, SUSBRes::Error, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateHResult(Code(c.hresult)), c.result) << std::hex << c.hresult;
        // Checked separately from the result, so a row with both wrong reports both. STREQ
        // compares the characters, where EXPECT_EQ would compare pointers.
        EXPECT_STREQ(HResultToString(Code(c.hresult)), c.text) << std::hex << c.hresult;
    }
}
