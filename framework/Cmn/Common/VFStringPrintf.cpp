/*
 * Formats printf-style text for char and wchar_t callers, into buffers, streams or standard
 * output. A public function picks the output target and hands it to Format, the single parser,
 * which copies literal text and sends each argument to a printer. Printers write through the
 * target's put(), which returns false when it can take no more. Results count the characters that
 * put() accepted, not the length the full text would need.
 */
#include "framework/Cmn/Common/VFStringPrintf.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace VFStringRoutines {
namespace Inner {

namespace {
// Decimal digits of a finite, non-negative, integral double; returns the
// count. out must hold 310 characters.
size_t FormatIntegerPart(double value, char* out)
{
    char reversed[320];
    size_t n = 0;
    if (value < 18446744073709551616.0) {
        uint64_t u = static_cast<uint64_t>(value);
        do {
            reversed[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
    } else {
        // value = mantissa * 2^shift exactly, with a 53-bit mantissa: build
        // that product in 32-bit limbs and divide it down by 10^9.
        int exponent = 0;
        // frexp gives a fraction in [0.5, 1), and scaling by 2^53 makes it an exact integer.
        // Values here are at least 2^64, so the exponent is at least 65 and shift is at least 12.
        const double fraction = std::frexp(value, &exponent);
        const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        const int shift = exponent - 53;
        uint32_t limbs[40] = {};
        const int limbShift = shift / 32;
        const int bitShift = shift % 32;
        // Shifted by up to 31 bits, the mantissa has at most 84 bits and fits three limbs. The
        // largest double has shift 971, so no index above 32 is used.
        const unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << bitShift;
        int count = limbShift + 3;
        limbs[limbShift] = static_cast<uint32_t>(wide);
        limbs[limbShift + 1] = static_cast<uint32_t>(wide >> 32);
        limbs[limbShift + 2] = static_cast<uint32_t>(wide >> 64);
        while (count > 0 && limbs[count - 1] == 0) --count;
        // Each round divides the whole number by 10^9, high limb first, and the remainder is its
        // lowest nine digits. For 2^64 the remainders are 709551616, 446744073 and 18.
        while (count > 0) {
            uint64_t remainder = 0;
            for (int i = count - 1; i >= 0; --i) {
                const uint64_t current = (remainder << 32) | limbs[i];
                limbs[i] = static_cast<uint32_t>(current / 1000000000u);
                remainder = current % 1000000000u;
            }
            while (count > 0 && limbs[count - 1] == 0) --count;
            for (int d = 0; d < 9; ++d) {
                // Lower groups keep their leading zeros because more digits follow. Only the
                // topmost group stops early, so 18 gives two digits and not nine.
                if (count == 0 && remainder == 0 && d > 0) break;
                reversed[n++] = static_cast<char>('0' + remainder % 10);
                remainder /= 10;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}
} // namespace

size_t FormatFixed(double magnitude, size_t precision, char* out)
{
    if (std::isnan(magnitude)) {
        out[0] = 'n', out[1] = 'a', out[2] = 'n', out[3] = '\0';
        return 3;
    }
    if (std::isinf(magnitude)) {
        out[0] = 'i', out[1] = 'n', out[2] = 'f', out[3] = '\0';
        return 3;
    }
    // The cap keeps the longest result inside kFixedTextSize: 309 integer digits, a point, 83
    // fraction digits and the terminator make 394.
    if (precision > kMaxFixedPrecision) precision = kMaxFixedPrecision;

    const double integral = std::trunc(magnitude);
    double fraction = magnitude - integral;
    size_t n = FormatIntegerPart(integral, out);
    if (precision > 0) {
        out[n++] = '.';
        for (size_t i = 0; i + 1 < precision; ++i) {
            fraction *= 10.0;
            const int digit = static_cast<int>(fraction);
            out[n++] = static_cast<char>('0' + digit);
            fraction -= digit;
        }
        // Two more digits are taken and rounded half up: 2.75 with precision 1 gives 75, then 80 /
        // 10 = 8, so the text is 2.8. A result of 10 needs a carry.
        const int last = (static_cast<int>(fraction * 100.0) + 5) / 10;
        if (last < 10) {
            out[n++] = static_cast<char>('0' + last);
        } else {
            // Carry into the earlier digits, over the point.
            out[n++] = '0';
            // For 9.96875 with precision 1 the last digit comes to 10 and is written as 0, giving
            // 9.0. The carry skips the point and turns the 9 into 0, still unplaced.
            size_t i = n - 1;
            bool carry = true;
            while (carry && i > 0) {
                --i;
                if (out[i] == '.') continue;
                if (out[i] == '9') {
                    out[i] = '0';
                } else {
                    ++out[i];
                    carry = false;
                }
            }
            // The carry ran off the front: the text moves one place right, from its end so that
            // nothing is overwritten, and 0.0 becomes 10.0.
            if (carry) {
                for (size_t j = n; j > 0; --j) out[j] = out[j - 1];
                out[0] = '1';
                ++n;
            }
        }
    }
    out[n] = '\0';
    return n;
}

namespace {
// String arguments: narrow ones (%s and %ts in every engine) and wide ones
// (%ls), written by the char engines.
template <class Traits>
size_t PrintNarrowString(Traits& traits, char, const char* text, size_t width, int flags)
{
    // The unnamed char parameter only selects the overload for the engine's character type. A null
    // text prints (null) for %s but nothing for %ts, not even padding.
    if (flags & kFlagNarrow) {
        // %ts: nothing at all for a null or empty text.
        if (text == nullptr || text[0] == '\0') return 0;
        return PrintString(traits, text, width, flags);
    }
    return PrintString(traits, text != nullptr ? text : "(null)", width, flags);
}

// Null or unconvertible text writes nothing, padding included. The width counts UTF-8 bytes:
// U+00E9 takes two, so a width of 3 adds one pad character.
template <class Traits>
size_t PrintWideString(Traits& traits, char, const wchar_t* text, size_t width, int flags)
{
    TVFString<char> utf8;
    if (text == nullptr || !VFStringConversion::Wide2Utf8String(utf8, text)) return 0;
    return PrintString(traits, utf8.c_str(), width, flags);
}

template <class Traits>
size_t PrintCharArgument(Traits& traits, char, int value, size_t width, int flags)
{
    if ((flags & kFlagNarrow) || !(flags & kFlagWide))
        return PrintChar(traits, static_cast<char>(value & 0xFF), width, flags);
    const wchar_t wide = static_cast<wchar_t>(value);
    TVFString<char> utf8;
    if (!VFStringConversion::Wide2Utf8String(utf8, &wide, 1)) return 0;
    return PrintString(traits, utf8.c_str(), width, flags);
}

// The same for the wchar_t engines.
template <class Traits>
size_t PrintNarrowString(Traits& traits, wchar_t, const char* text, size_t width, int flags)
{
    TVFString<wchar_t> wide;
    if (text == nullptr || !VFStringConversion::Ansi2WString(wide, text)) return 0;
    return PrintString(traits, wide.c_str(), width, flags);
}

template <class Traits>
size_t PrintWideString(Traits& traits, wchar_t, const wchar_t* text, size_t width, int flags)
{
    return PrintString(traits, text != nullptr ? text : L"(null)", width, flags);
}

template <class Traits>
size_t PrintCharArgument(Traits& traits, wchar_t, int value, size_t width, int flags)
{
    if ((flags & kFlagNarrow) || !(flags & kFlagWide)) {
        // The byte is converted as a terminated string. One that is no complete character in the
        // current locale writes nothing.
        const char text[2] = {static_cast<char>(value & 0xFF), '\0'};
        TVFString<wchar_t> wide;
        if (!VFStringConversion::Ansi2WString(wide, text)) return 0;
        return PrintString(traits, wide.c_str(), width, flags);
    }
    return PrintChar(traits, static_cast<wchar_t>(value), width, flags);
}

// FormatFixed takes a magnitude, so the sign is split off first and survives rounding to zero:
// -0.001 with %.1f prints -0.0. The narrow text is then widened one element at a time, terminator
// included.
template <class Traits>
size_t PrintFixedArgument(Traits& traits, double value, size_t width, size_t precision, int flags)
{
    typedef typename Traits::char_type T;
    T sign = 0;
    if (value < 0) {
        value = -value;
        sign = T('-');
    } else if (flags & kFlagPlus) {
        sign = T('+');
    }
    if (!std::isfinite(value)) flags &= ~kFlagZero; // "nan" and "inf" are padded with blanks
    char narrow[kFixedTextSize];
    const size_t length = FormatFixed(value, precision, narrow);
    T text[kFixedTextSize];
    for (size_t i = 0; i <= length; ++i) text[i] = T(narrow[i]);
    return PrintSigned(traits, sign, text, width, flags);
}

template <class T>
bool IsDigit(T ch)
{
    return ch >= T('0') && ch <= T('9');
}

// The one format parser, shared by all engines.
template <class Traits>
size_t Format(Traits& traits, const typename Traits::char_type* format, va_list args)
{
    typedef typename Traits::char_type T;
    // A failed put() in literal text ends the formatting. A printer that fails only returns its
    // short count, and parsing goes on.
    size_t written = 0;
    if (format == nullptr) return 0;
    const T* p = format;
    while (*p != T(0)) {
        if (*p != T('%')) {
            if (!traits.put(*p)) return written;
            ++written;
            ++p;
            continue;
        }
        ++p; // past '%'
        if (*p == T(0)) return written;
        if (*p == T('%')) {
            if (!traits.put(*p)) return written;
            ++written;
            ++p;
            continue;
        }

        // Flags are read in this order, once each, with '0' alone repeatable. One out of order is
        // taken for the conversion character and echoed.
        int flags = 0;
        if (*p == T('-')) flags |= kFlagLeft, ++p;
        if (*p == T('+')) flags |= kFlagPlus, ++p;
        if (*p == T('#')) flags |= kFlagAlternate, ++p;
        while (*p == T('0')) flags |= kFlagZero, ++p;

        size_t width = 0;
        size_t precision = 0;
        bool inPrecision = false;
        // %8.3f gives width 8 and precision 3. Each '.' starts the precision again from 0, and
        // only 'f' uses it.
        while (IsDigit(*p) || *p == T('.')) {
            if (*p == T('.')) {
                inPrecision = true;
                precision = 0;
            } else if (inPrecision) {
                precision = precision * 10 + static_cast<size_t>(*p - T('0'));
                flags |= kFlagPrecision;
            } else {
                width = width * 10 + static_cast<size_t>(*p - T('0'));
            }
            ++p;
        }
        if (*p == T('t')) flags |= kFlagNarrow, ++p;
        if (*p == T('l')) flags |= kFlagWide, ++p;

        // The end is tested before stepping on, otherwise the loop would read beyond the
        // terminator.
        const T conversion = *p;
        if (conversion == T(0)) return written; // the format ends inside a conversion
        ++p;
        switch (conversion) {
        case T('d'):
        case T('i'): written += PrintInteger(traits, va_arg(args, int), true, width, flags); break;
        case T('u'):
            // PrintInteger turns the int back into unsigned: 4294967295 arrives as -1 and, with
            // isSigned false, prints in full without a minus.
            written += PrintInteger(traits, static_cast<int>(va_arg(args, unsigned int)), false, width, flags);
            break;
        case T('x'): written += PrintHex(traits, va_arg(args, unsigned int), width, flags, T('a')); break;
        case T('X'): written += PrintHex(traits, va_arg(args, unsigned int), width, flags, T('A')); break;
        case T('o'):
        case T('O'): written += PrintOctal(traits, va_arg(args, unsigned int), width, flags); break;
        case T('f'):
            // Without a '.' six fraction digits follow; a '.' without digits
            // is a precision of 0.
            written += PrintFixedArgument(traits, va_arg(args, double), width,
                                          inPrecision ? precision : kDefaultFixedPrecision, flags);
            break;
        case T('s'):
            // 't' wins over 'l': only a lone 'l' takes a wide string.
            if ((flags & kFlagNarrow) || !(flags & kFlagWide))
                written += PrintNarrowString(traits, T(0), va_arg(args, const char*), width, flags);
            else
                written += PrintWideString(traits, T(0), va_arg(args, const wchar_t*), width, flags);
            break;
        case T('c'): written += PrintCharArgument(traits, T(0), va_arg(args, int), width, flags); break;
        default: {
            // Unknown: echoed, no argument taken.
            const T echo[3] = {T('%'), conversion, T(0)};
            written += PrintText(traits, echo, 2);
            break;
        }
        }
    }
    return written;
}

int ToResult(size_t count)
{
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

// The caller's buffer must hold the whole text and its terminator. A null format still leaves an
// empty string.
template <class T>
int DoVSprintf(T* buffer, const T* format, va_list args)
{
    if (buffer == nullptr) return 0;
    SPrintF_Traits<T> traits{buffer};
    const size_t count = Format(traits, format, args);
    *traits.pos = T(0);
    return ToResult(count);
}

// One element is set aside for the terminator: with size 4, %d of 12345 stores 123 and returns 3.
// Size 0 leaves the buffer untouched.
template <class T>
int DoVSnprintf(T* buffer, size_t size, const T* format, va_list args)
{
    if (buffer == nullptr || size == 0) return 0;
    SNPrintF_Traits<T> traits{buffer, size - 1};
    const size_t count = Format(traits, format, args);
    *traits.pos = T(0);
    return ToResult(count);
}

template <class T>
int DoVFprintf(FILE* stream, const T* format, va_list args)
{
    if (stream == nullptr) return 0;
    FprintF_Traits<T> traits{stream};
    return ToResult(Format(traits, format, args));
}

template <class T>
int DoVPrintf(const T* format, va_list args)
{
    PrintF_Traits<T> traits;
    return ToResult(Format(traits, format, args));
}
} // namespace

} // namespace Inner

// The arguments are used up by the call; a caller who needs them again must make a va_copy first.
int VSprintf(char* buffer, const char* format, va_list args)
{
    return Inner::DoVSprintf(buffer, format, args);
}

int VSprintf(wchar_t* buffer, const wchar_t* format, va_list args)
{
    return Inner::DoVSprintf(buffer, format, args);
}

int VSnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    return Inner::DoVSnprintf(buffer, size, format, args);
}

int VSnprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args)
{
    return Inner::DoVSnprintf(buffer, size, format, args);
}

int VFprintf(FILE* stream, const char* format, va_list args)
{
    return Inner::DoVFprintf(stream, format, args);
}

// A C stream takes its byte or wide orientation from its first operation, so narrow and wide calls
// should not be mixed on one stream.
int VFprintf(FILE* stream, const wchar_t* format, va_list args)
{
    return Inner::DoVFprintf(stream, format, args);
}

int VPrintf(const char* format, va_list args)
{
    return Inner::DoVPrintf(format, args);
}

int VPrintf(const wchar_t* format, va_list args)
{
    return Inner::DoVPrintf(format, args);
}

// The result is kept in a local so that va_end runs before the return.
int Sprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VSprintf(buffer, format, args);
    va_end(args);
    return result;
}

int Snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VSnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int Fprintf(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VFprintf(stream, format, args);
    va_end(args);
    return result;
}

} // namespace VFStringRoutines
} // namespace VelmoraFramework
