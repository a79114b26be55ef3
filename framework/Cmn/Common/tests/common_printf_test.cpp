// The framework's printf engine: one table of formats, arguments and
// expected texts (including every place where it differs from C), run
// through the buffer, bounded and stream forms; glibc's snprintf as the
// reference for the subset both share; the bounded and stream edge rules.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "framework/Cmn/Common/VFStringRoutines.h"

using namespace VelmoraFramework;

namespace {

// One format run through Sprintf, Snprintf (large enough) and Fprintf.
struct Run {
    std::string format;
    std::string sprintfText, snprintfText, fprintfText;
    int sprintfResult = -1, snprintfResult = -1, fprintfResult = -1;
};

template <class... A>
Run RunAll(const char* format, A... args)
{
    Run run;
    run.format = format;
    char buffer[1024];
    std::memset(buffer, 0x7f, sizeof buffer);
    run.sprintfResult = VFStringRoutines::Sprintf(buffer, format, args...);
    run.sprintfText = buffer;

    std::memset(buffer, 0x7f, sizeof buffer);
    run.snprintfResult = VFStringRoutines::Snprintf(buffer, sizeof buffer, format, args...);
    run.snprintfText = buffer;

    FILE* stream = std::tmpfile();
    if (stream != nullptr) {
        run.fprintfResult = VFStringRoutines::Fprintf(stream, format, args...);
        std::rewind(stream);
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stream);
        run.fprintfText.assign(buffer, n);
        std::fclose(stream);
    }
    return run;
}

struct Case {
    std::string expected;
    Run run;
};

const char* kNullText = nullptr;
const wchar_t* kNullWide = nullptr;

TEST(PrintfEngine, FormatsTheTableOfCases)
{
    const std::string big300 = [] {
        // 1e300 as a double is not a round number: its exact integer part.
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", 1e300);
        return std::string(text);
    }();

    const std::vector<Case> cases = {
        // Plain text, percent signs and the end of the format.
        {"", RunAll("")},
        {"plain text", RunAll("plain text")},
        {"100%", RunAll("100%%")},
        {"100", RunAll("100%")},  // a trailing lone % writes nothing
        {"ab", RunAll("ab%-08")}, // the format ends inside a conversion
        {"192.168.0.1", RunAll("%u.%u.%u.%u", 192, 168, 0, 1)},

        // Integers, width and flags.
        {"  0a", RunAll("  %02x", 10)},
        {"  00", RunAll("  %02x", 0)},
        {"   42", RunAll("%5d", 42)},
        {"42   |", RunAll("%-5d|", 42)},
        {"+7", RunAll("%+d", 7)},
        {"0", RunAll("%+d", 0)}, // zero never takes a sign
        {"-7", RunAll("%i", -7)},
        {"-2147483648", RunAll("%d", INT_MIN)},
        {"2147483647", RunAll("%d", INT_MAX)},
        {"4294967295", RunAll("%u", -1)},
        {"  -42", RunAll("%5d", -42)},
        {"-0042", RunAll("%05d", -42)},
        {"-42  |", RunAll("%-5d|", -42)},
        {"    7", RunAll("%5.2d", 7)}, // no precision for integers
        {"0xff", RunAll("%#x", 255)},
        {"0XFF", RunAll("%#X", 255)},
        {"deadbeef", RunAll("%x", 0xdeadbeefu)},
        {"0X0", RunAll("%#X", 0)}, // C writes 0
        {"0x0", RunAll("%#x", 0)},
        {"010", RunAll("%#o", 8)},
        {"00", RunAll("%#o", 0)}, // C writes 0
        {"17", RunAll("%O", 15)},
        {"7", RunAll("%ld", 7)},                   // 'l' does not widen integers
        {"4294967295|2", RunAll("%lu|%u", -1, 2)}, // a 32-bit argument each

        // The '0' flag pads with zeros on either side and before prefixes.
        {"42000", RunAll("%-05d", 42)}, // C writes "42   "
        {"-4200", RunAll("%-05d", -42)},
        {"000xff", RunAll("%#06x", 255)}, // C writes 0x00ff
        {"00abc", RunAll("%05s", "abc")},
        {"ab000", RunAll("%-05s", "ab")},
        {"+5", RunAll("%+u", 5)}, // C has no sign for %u
        {"5", RunAll("%+x", 5)},

        // Flags in any other order, and unknown conversions, are echoed with
        // no argument taken; what was read before the echoed character is
        // dropped.
        {"%q", RunAll("%q")},
        {"%q", RunAll("%-5q")},
        {"%-5d", RunAll("%+-5d", 7)},
        {"%-5d", RunAll("%0-5d", 7)},
        {"%hd7", RunAll("%hd%d", 7)},
        {"%ld", RunAll("%lld", 7)},
        {"%*d", RunAll("%*d", 5)},
        {"%e%g", RunAll("%e%g")},
        {"% d", RunAll("% d")},
        {"%z3", RunAll("%z%d", 3)},
        {"%%|%%", RunAll("%5%|%-%")}, // only a bare "%%" is one percent sign

        // Strings and characters.
        {"abc", RunAll("%s", "abc")},
        {"(null)", RunAll("%s", kNullText)},
        {"", RunAll("%ts", kNullText)},
        {"||", RunAll("|%5ts|", kNullText)}, // nothing at all, no padding
        {"||", RunAll("|%5ts|", "")},
        {"abc", RunAll("%ts", "abc")},
        {"ab   |", RunAll("%-5ts|", "ab")},
        {"abc", RunAll("%.2s", "abc")}, // no precision for strings
        {"  abc", RunAll("%5s", "abc")},
        {"abcdef", RunAll("%3s", "abcdef")},
        {"A", RunAll("%c", 'A')},
        {"A", RunAll("%c", 0x141)}, // the low byte
        {"x", RunAll("%tc", 'x')},
        {"", RunAll("%c", 0)},
        {"   ", RunAll("%3c", 0)}, // a zero byte: only the padding
        {"  Z", RunAll("%3c", 'Z')},
        {"\xC3\xA9", RunAll("%ls", L"\u00e9")},
        {"a\xC3\xA9\xE2\x82\xAC", RunAll("%ls", L"a\u00e9\u20ac")},
        {"", RunAll("%ls", kNullWide)},
        {"", RunAll("%ls", L"a\xD800")}, // not convertible to UTF-8
        {"abc", RunAll("%tls", "abc")},  // 't' wins over 'l'
        {"\xE2\x82\xAC", RunAll("%lc", 0x20AC)},
        {"\xF0\x9F\x98\x80", RunAll("%lc", 0x1F600)},
        {"", RunAll("%lc", 0xD800)},
        {"", RunAll("%lc", 0x110000)},
        {"A", RunAll("%lc", 'A')},

        // Fixed point.
        {"3.14", RunAll("%.2f", 3.14159)},
        {"2", RunAll("%.0f", 2.75)},     // truncated, not rounded
        {"+1.3", RunAll("%+.1f", 1.25)}, // the last digit is rounded from the next
        {"1.0", RunAll("%.1f", 0.96)},   // rounding carries
        {"10.00", RunAll("%.2f", 9.999)},
        {"-100.0", RunAll("%.1f", -99.96)},
        {"-0.3", RunAll("%.1f", -0.25)},
        {"0.5", RunAll("%.1f", 0.5)},
        {"1.500000", RunAll("%f", 1.5)}, // no precision: six digits
        {"1", RunAll("%.f", 1.25)},      // a '.' alone is a precision of 0
        {"   -1", RunAll("%5.f", -1.75)},
        {"  -2.5", RunAll("%6.1f", -2.5)},
        {"-002.5", RunAll("%06.1f", -2.5)},
        {"2.5   |", RunAll("%-6.1f|", 2.5)},
        {"4294967296.0", RunAll("%.1f", 4294967296.0)},
        {"100000000000000000000.0", RunAll("%.1f", 1e20)},
        {big300, RunAll("%.0f", 1e300)},
        {"nan", RunAll("%f", NAN)},
        {"inf", RunAll("%.2f", INFINITY)},
        {"-inf", RunAll("%f", -INFINITY)},
        {"  inf", RunAll("%05f", INFINITY)}, // padded with blanks
        {"0." + std::string(83, '0'), RunAll("%.90f", 0.0)},
        {"0.5" + std::string(82, '0'), RunAll("%.99f", 0.5)},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE("format \"" + c.run.format + "\"");
        const int length = static_cast<int>(c.expected.size());
        EXPECT_EQ(c.expected, c.run.sprintfText);
        EXPECT_EQ(length, c.run.sprintfResult);
        EXPECT_EQ(c.expected, c.run.snprintfText);
        EXPECT_EQ(length, c.run.snprintfResult);
        EXPECT_EQ(c.expected, c.run.fprintfText);
        EXPECT_EQ(length, c.run.fprintfResult);
    }
}

TEST(PrintfEngine, LargeIntegerPartsAreExact)
{
    // %f writes the full integer part of any finite double.
    for (double value : {18446744073709551615.0, 18446744073709551616.0, 123456789012345678901234567890.0, 1e300,
                         -1e300, DBL_MAX, -DBL_MAX, 9007199254740993.0, 0.1}) {
        char reference[400];
        std::snprintf(reference, sizeof reference, "%.0f", std::trunc(value));
        char text[400];
        VFStringRoutines::Snprintf(text, sizeof text, "%.0f", value);
        EXPECT_STREQ(reference, text) << value;
    }
}

TEST(PrintfEngine, MatchesSnprintfOnTheSharedSubset)
{
    // Integers, strings and characters with width and flags, leaving out
    // the combinations that this engine documents differently.
    const std::vector<std::string> flagSets = {"", "-", "+", "#", "0", "-+", "-#", "+#", "+0", "#0", "-+#", "+#0"};
    const std::vector<std::string> widths = {"", "1", "5", "12"};
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 4096, 65535, 123456789, INT_MAX, INT_MIN};
    int compared = 0;
    // Formats arg with both and expects the same text and count.
    auto compare = [&compared](const std::string& format, auto arg) {
        char expected[64];
        char actual[64];
        std::snprintf(expected, sizeof expected, format.c_str(), arg);
        const int n = VFStringRoutines::Snprintf(actual, sizeof actual, format.c_str(), arg);
        EXPECT_STREQ(expected, actual) << format << " with " << arg;
        EXPECT_EQ(static_cast<int>(std::strlen(expected)), n) << format;
        ++compared;
    };
    for (const std::string& flags : flagSets) {
        for (const std::string& width : widths) {
            for (char conversion : {'d', 'i', 'u', 'x', 'X', 'o'}) {
                const bool isUnsigned = conversion != 'd' && conversion != 'i';
                const bool left = flags.find('-') != std::string::npos;
                const bool zero = flags.find('0') != std::string::npos;
                const bool alt = flags.find('#') != std::string::npos;
                const bool plus = flags.find('+') != std::string::npos;
                if (left && zero) continue; // zeros on the right here
                if (alt && conversion != 'x' && conversion != 'X' && conversion != 'o') continue; // undefined in C
                if (plus && conversion == 'u') continue;                                          // a sign for %u here
                for (int value : values) {
                    if (alt && value == 0) continue;         // 0x0 and 00 here
                    if (alt && zero && isUnsigned) continue; // zeros before the prefix here
                    if (plus && value == 0) continue;        // zero never takes a sign here
                    compare("[%" + flags + width + conversion + "]", value);
                }
            }
            for (const char* text : {"", "a", "abc", "a longer text"}) {
                if (flags != "" && flags != "-") continue;
                compare("[%" + flags + width + "s]", text);
            }
            for (int ch : {'a', 'Z', '%', ' '}) {
                if (flags != "" && flags != "-") continue;
                compare("[%" + flags + width + "c]", ch);
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

int WideSprintf(wchar_t* buffer, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VFStringRoutines::VSprintf(buffer, format, args);
    va_end(args);
    return n;
}

int WideSnprintf(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VFStringRoutines::VSnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

struct WideRun {
    std::wstring format, sprintfText, snprintfText;
    int sprintfResult, snprintfResult;
};

template <class... A>
WideRun RunWide(const wchar_t* format, A... args)
{
    WideRun run;
    run.format = format;
    wchar_t buffer[256];
    std::wmemset(buffer, L'#', 256);
    run.sprintfResult = WideSprintf(buffer, format, args...);
    run.sprintfText = buffer;
    std::wmemset(buffer, L'#', 256);
    run.snprintfResult = WideSnprintf(buffer, 256, format, args...);
    run.snprintfText = buffer;
    return run;
}

TEST(PrintfEngine, WideEnginesTakeNarrowStringsByDefault)
{
    struct WideCase {
        std::wstring expected;
        WideRun run;
    };
    const std::vector<WideCase> cases = {
        {L"abc", RunWide(L"%s", "abc")}, // %s takes a narrow string
        {L"abc", RunWide(L"%ts", "abc")},
        {L"", RunWide(L"%s", kNullText)},
        {L"||", RunWide(L"|%3ts|", kNullText)},
        {L"wide", RunWide(L"%ls", L"wide")},
        {L"(null)", RunWide(L"%ls", kNullWide)},
        {L"\u00e9\u20ac", RunWide(L"%ls", L"\u00e9\u20ac")},
        {L"  abc", RunWide(L"%5s", "abc")},
        {L"ab000", RunWide(L"%-05ls", L"ab")},
        {L"A", RunWide(L"%c", 'A')},
        {L"A", RunWide(L"%tc", 0x141)},
        {L"\u20ac", RunWide(L"%lc", 0x20AC)},
        {L"   ", RunWide(L"%3c", 0)},
        {L"   42", RunWide(L"%5d", 42)},
        {L"-0042", RunWide(L"%05d", -42)},
        {L"4294967295", RunWide(L"%u", -1)},
        {L"0XFF 0x0 010", RunWide(L"%#X %#x %#o", 255, 0, 8)},
        {L"3.14 1.0 2", RunWide(L"%.2f %.1f %.f", 3.14159, 0.96, 2.5)},
        {L"%q 100", RunWide(L"%q %d%", 100)},
        {L"x%", RunWide(L"x%%")},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(std::string(c.run.format.begin(), c.run.format.end()));
        const int length = static_cast<int>(c.expected.size());
        EXPECT_EQ(c.expected, c.run.sprintfText);
        EXPECT_EQ(length, c.run.sprintfResult);
        EXPECT_EQ(c.expected, c.run.snprintfText);
        EXPECT_EQ(length, c.run.snprintfResult);
    }
}

TEST(PrintfEngine, BoundedFormsStoreAtMostSizeCharacters)
{
    struct BoundCase {
        size_t size;
        const char* format;
        int argument;
        const char* expected; // null: the buffer is left untouched
        int result;
    };
    const BoundCase cases[] = {
        {0, "0123456789", 0, nullptr, 0},
        {1, "0123456789", 0, "", 0},
        {5, "0123456789", 0, "0123", 4}, // the count stored, not the full length
        {11, "0123456789", 0, "0123456789", 10},
        {4, "%d", 123456, "123", 3}, // cut inside a conversion
        {6, "ab%5dxyz", 7, "ab   ", 5},
        {8, "ab%5dxyz", 7, "ab    7", 7},
        {3, "%ls", 0, "\xE2\x82", 2}, // see below: a 3-byte character, cut
        {1, "", 0, "", 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " size " + std::to_string(c.size));
        char buffer[32];
        std::memset(buffer, 'Q', sizeof buffer);
        int n;
        if (std::strcmp(c.format, "%ls") == 0)
            n = VFStringRoutines::Snprintf(buffer, c.size, c.format, L"\u20ac"); // 3 bytes, room for 2
        else
            n = VFStringRoutines::Snprintf(buffer, c.size, c.format, c.argument);
        EXPECT_EQ(c.result, n);
        if (c.expected == nullptr) {
            EXPECT_EQ('Q', buffer[0]);
        } else {
            EXPECT_STREQ(c.expected, std::string(buffer, std::strlen(c.expected) + 1).c_str());
            EXPECT_EQ('\0', buffer[std::strlen(c.expected)]);
            EXPECT_EQ('Q', buffer[std::strlen(c.expected) + 1]); // nothing past the terminator
        }
    }

    wchar_t wide[8];
    std::wmemset(wide, L'Q', 8);
    EXPECT_EQ(3, WideSnprintf(wide, 4, L"%d", 123456));
    EXPECT_EQ(std::wstring(L"123"), std::wstring(wide));
    EXPECT_EQ(L'Q', wide[4]);
}

// A stream whose writes fail at chosen positions.
struct FailingSink {
    std::string written;
    std::vector<size_t> failAt; // indexes of write attempts that fail
    size_t attempts = 0;
};

ssize_t FailingWrite(void* cookie, const char* data, size_t size)
{
    FailingSink* sink = static_cast<FailingSink*>(cookie);
    size_t accepted = 0;
    for (; accepted < size; ++accepted) {
        const size_t attempt = sink->attempts++;
        for (size_t f : sink->failAt) {
            if (f == attempt) return accepted == 0 ? -1 : static_cast<ssize_t>(accepted);
        }
        sink->written += data[accepted];
    }
    return static_cast<ssize_t>(accepted);
}

TEST(PrintfEngine, StreamFormsCountOnlySuccessfulWrites)
{
    struct StreamCase {
        std::vector<size_t> failAt;
        const char* expected;
        int result;
    };
    // "A%3dB" with 7 writes A, two blanks, 7, B: five attempts 0..4.
    const StreamCase cases[] = {
        {{}, "A  7B", 5}, {{0}, "", 0},    // a failed ordinary character ends formatting
        {{4}, "A  7", 4}, {{2}, "A B", 3}, // a failed write ends only the conversion
        {{1}, "AB", 2},
    };
    for (const StreamCase& c : cases) {
        FailingSink sink;
        sink.failAt = c.failAt;
        cookie_io_functions_t functions{};
        functions.write = FailingWrite;
        FILE* stream = fopencookie(&sink, "w", functions);
        ASSERT_NE(nullptr, stream);
        setvbuf(stream, nullptr, _IONBF, 0);
        const int n = VFStringRoutines::Fprintf(stream, "A%3dB", 7);
        std::fclose(stream);
        EXPECT_EQ(c.result, n);
        EXPECT_EQ(c.expected, sink.written);
    }
}

TEST(PrintfEngine, StandardOutputFormWritesWithoutTerminator)
{
    testing::internal::CaptureStdout();
    auto print = [](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = VFStringRoutines::VPrintf(format, args);
        va_end(args);
        return n;
    };
    const int n = print("[%ts|%5d]", "name", -3);
    std::fflush(stdout);
    EXPECT_EQ("[name|   -3]", testing::internal::GetCapturedStdout());
    EXPECT_EQ(12, n);
}

} // namespace

namespace {
int WideFprintf(FILE* stream, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VFStringRoutines::VFprintf(stream, format, args);
    va_end(args);
    return n;
}

TEST(PrintfEngine, WideStreamFormWritesWideCharacters)
{
    FILE* stream = std::tmpfile();
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(9, WideFprintf(stream, L"%ts=%-4d|", "key", 12));
    std::rewind(stream);
    wchar_t line[32] = {};
    ASSERT_NE(nullptr, std::fgetws(line, 32, stream));
    std::fclose(stream);
    EXPECT_EQ(std::wstring(L"key=12  |"), line);
}
} // namespace
