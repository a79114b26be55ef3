/*
 * Checks two conversions of the libusb back end with fixed inputs, without opening a device:
 * libusb results to IOKit codes, and UTF-8 text to escaped ASCII in a caller's buffer. The tables
 * pin exact outputs, and the last test pins the buffer's limits.
 */
#include "platform/usb/LibusbBackend.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>

using namespace vf::usb;

// Zero and positive results both mean success, as libusb also returns counts; hence 5 maps to 0. A
// negative value that libusb does not define, such as -77, gets the same code as
// LIBUSB_ERROR_OTHER.
TEST(UsbPlatformErrors, LibusbErrorsBecomeIOKitCodes)
{
    const struct {
        int libusb;
        uint32_t expected;
    } cases[] = {
        {LIBUSB_SUCCESS, 0},
        {5, 0},
        {LIBUSB_ERROR_IO, 0xE00002CA},
        {LIBUSB_ERROR_INVALID_PARAM, 0xE00002C2},
        {LIBUSB_ERROR_ACCESS, 0xE00002C1},
        {LIBUSB_ERROR_NO_DEVICE, 0xE00002C0},
        {LIBUSB_ERROR_NOT_FOUND, 0xE00002C0},
        {LIBUSB_ERROR_BUSY, 0xE00002C5},
        {LIBUSB_ERROR_TIMEOUT, 0xE0004051},
        {LIBUSB_ERROR_OVERFLOW, 0xE00002E8},
        {LIBUSB_ERROR_PIPE, 0xE000404F},
        {LIBUSB_ERROR_INTERRUPTED, 0xE00002EB},
        {LIBUSB_ERROR_NO_MEM, 0xE00002BD},
        {LIBUSB_ERROR_NOT_SUPPORTED, 0xE00002C7},
        {LIBUSB_ERROR_OTHER, 0xE00002BC},
        {-77, 0xE00002BC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(FromLibusbError(c.libusb)), c.expected) << c.libusb;
    }
}

TEST(UsbPlatformStrings, NonLossyAsciiEscapesAndStaysReversible)
{
    const struct {
        std::string utf8;
        std::string ascii;
    } cases[] = {
        {"Velmora EP-100", "Velmora EP-100"},
        {"", ""},
        {"Caf\xC3\xA9", "Caf\\351"},            // U+00E9
        {"\xC2\x80|\xC3\xBF", "\\200|\\377"},   // U+0080, U+00FF
        {"\xE2\x82\xAC 5", "\\u20ac 5"},        // U+20AC, lower-case hex
        {"\xF0\x9F\x96\xA8", "\\ud83d\\udda8"}, // U+1F5A8 as a surrogate pair
        {"a\\b", "a\\\\b"},                     // a literal backslash
        {"\\u20ac", "\\\\u20ac"},               // text that looks like an escape
        {"x\xFFy", "x\\ufffdy"},                // invalid byte
        {"\xE2\x82", "\\ufffd\\ufffd"},         // truncated sequence
        {"\xC0\xAF", "\\ufffd\\ufffd"},         // overlong form
    };
    for (const auto& c : cases) {
        char buf[1024];
        ASSERT_TRUE(ToNonLossyAscii(c.utf8, buf, sizeof buf)) << c.ascii;
        EXPECT_EQ(std::string(buf), c.ascii);
    }
}

TEST(UsbPlatformStrings, NonLossyAsciiRefusesWhatDoesNotFit)
{
    // The terminator needs a byte too, so 1023 characters are the most that fit.
    char buf[1024];
    EXPECT_TRUE(ToNonLossyAscii(std::string(1023, 'a'), buf, sizeof buf));
    EXPECT_EQ(std::string(buf).size(), 1023u);
    EXPECT_FALSE(ToNonLossyAscii(std::string(1024, 'a'), buf, sizeof buf));
    // A refusal leaves an empty string, not a truncated one.
    EXPECT_STREQ(buf, "");
    // 255 two-byte characters fit (1020 bytes), one escape more does not.
    std::string latin;
    for (int i = 0; i < 255; ++i) {
        latin += "\xC3\xA9";
    }
    // 1020 + 3 = 1023 characters plus the terminator fill the buffer exactly; with another
    // four-character escape it would be 1024, leaving no room for the terminator.
    EXPECT_TRUE(ToNonLossyAscii(latin + "abc", buf, sizeof buf));
    EXPECT_FALSE(ToNonLossyAscii(latin + "\xC3\xA9", buf, sizeof buf));
}
