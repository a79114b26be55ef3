#pragma once

// Internals of the printf engine: the output targets and the element
// printers. Callers use the functions of VFStringRoutines.h.

#include <cstddef>
#include <cstdio>
#include <cwchar>

namespace VelmoraFramework {
namespace VFStringRoutines {
namespace Inner {

// Conversion flags.
enum : int {
    kFlagLeft = 1,       // '-': pad on the right
    kFlagZero = 2,       // '0': pad with '0' characters
    kFlagAlternate = 4,  // '#': octal and hexadecimal prefixes
    kFlagPlus = 8,       // '+': sign before non-negative numbers
    kFlagWide = 16,      // 'l': wide string or character argument
    kFlagNarrow = 32,    // 't': narrow string or character argument
    kFlagPrecision = 128 // a precision was given
};

// The largest number of fraction digits that %f writes.
constexpr size_t kMaxFixedPrecision = 83;
// Fraction digits of %f when the conversion has no '.'.
constexpr size_t kDefaultFixedPrecision = 6;

// Unbounded write into the caller's buffer.
template <class T>
struct SPrintF_Traits {
    typedef T char_type;
    T* pos;
    bool put(T ch)
    {
        *pos++ = ch;
        return true;
    }
};

// Bounded write into the caller's buffer: room starts at size - 1 (0 for a
// size of 0) so the terminator always fits.
template <class T>
struct SNPrintF_Traits {
    typedef T char_type;
    T* pos;
    size_t room;
    bool put(T ch)
    {
        if (room == 0) return false;
        *pos++ = ch;
        --room;
        return true;
    }
};

// Standard output.
template <class T>
struct PrintF_Traits;
template <>
struct PrintF_Traits<char> {
    typedef char char_type;
    bool put(char ch) { return std::putchar(static_cast<unsigned char>(ch)) != EOF; }
};
template <>
struct PrintF_Traits<wchar_t> {
    typedef wchar_t char_type;
    bool put(wchar_t ch) { return std::putwchar(ch) != WEOF; }
};

// A caller's stream.
template <class T>
struct FprintF_Traits;
template <>
struct FprintF_Traits<char> {
    typedef char char_type;
    FILE* stream;
    bool put(char ch) { return std::fputc(static_cast<unsigned char>(ch), stream) != EOF; }
};
template <>
struct FprintF_Traits<wchar_t> {
    typedef wchar_t char_type;
    FILE* stream;
    bool put(wchar_t ch) { return std::fputwc(ch, stream) != WEOF; }
};

// Writes count copies of ch; returns the number written (fewer when a write
// fails).
template <class Traits>
size_t PrintPadding(Traits& traits, typename Traits::char_type ch, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!traits.put(ch)) return i;
    }
    return count;
}

template <class Traits>
size_t PrintText(Traits& traits, const typename Traits::char_type* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (!traits.put(text[i])) return i;
    }
    return length;
}

template <class T>
size_t TextLength(const T* text)
{
    size_t n = 0;
    while (text[n] != T(0)) ++n;
    return n;
}

// text padded to width: with '0' when the zero flag is set, with blanks
// otherwise (also when left-justified); the padding follows the text when
// left-justified and precedes it otherwise.
template <class Traits>
size_t PrintString(Traits& traits, const typename Traits::char_type* text, size_t width, int flags)
{
    typedef typename Traits::char_type T;
    const size_t length = TextLength(text);
    const size_t pad = width > length ? width - length : 0;
    const T padChar = (flags & kFlagZero) ? T('0') : T(' ');
    size_t written = 0;
    if (flags & kFlagLeft) {
        written = PrintText(traits, text, length);
        if (written == length) written += PrintPadding(traits, padChar, pad);
    } else {
        written = PrintPadding(traits, padChar, pad);
        if (written == pad) written += PrintText(traits, text, length);
    }
    return written;
}

template <class Traits>
size_t PrintChar(Traits& traits, typename Traits::char_type ch, size_t width, int flags)
{
    const typename Traits::char_type text[2] = {ch, 0};
    return PrintString(traits, text, width, flags);
}

// A number's digits with an optional sign character (0: none). With
// left-justify the sign comes first and the digits are padded on the right
// to the width less one. Otherwise a '0'-padded number keeps its sign in
// front of the zeros and a blank-padded one has the blanks in front of the
// sign.
template <class Traits>
size_t PrintSigned(Traits& traits, typename Traits::char_type sign, const typename Traits::char_type* digits,
                   size_t width, int flags)
{
    if (sign == 0) return PrintString(traits, digits, width, flags);
    if ((flags & kFlagLeft) || (flags & kFlagZero)) {
        if (!traits.put(sign)) return 0;
        return 1 + PrintString(traits, digits, width > 0 ? width - 1 : 0, flags);
    }
    const size_t length = TextLength(digits) + 1;
    const size_t pad = width > length ? width - length : 0;
    size_t written = PrintPadding(traits, typename Traits::char_type(' '), pad);
    if (written < pad) return written;
    if (!traits.put(sign)) return written;
    ++written;
    return written + PrintText(traits, digits, length - 1);
}

template <class Traits>
size_t PrintInteger(Traits& traits, int value, bool isSigned, size_t width, int flags)
{
    typedef typename Traits::char_type T;
    if (value == 0) return PrintChar(traits, T('0'), width, flags);
    unsigned int magnitude = static_cast<unsigned int>(value);
    T sign = 0;
    if (isSigned && value < 0) {
        magnitude = 0u - magnitude;
        sign = T('-');
    } else if (flags & kFlagPlus) {
        sign = T('+');
    }
    T digits[16];
    size_t pos = sizeof(digits) / sizeof(digits[0]) - 1;
    digits[pos] = 0;
    while (magnitude != 0) {
        digits[--pos] = T('0' + magnitude % 10);
        magnitude /= 10;
    }
    return PrintSigned(traits, sign, digits + pos, width, flags);
}

// Hexadecimal (shift 4) and octal (shift 3) digits with the '#' prefix.
template <class Traits>
size_t PrintRadix(Traits& traits, unsigned int value, unsigned shift, size_t width, int flags,
                  typename Traits::char_type letterA)
{
    typedef typename Traits::char_type T;
    const bool hex = shift == 4;
    if (value == 0) {
        if (!(flags & kFlagAlternate)) return PrintChar(traits, T('0'), width, flags);
        const T zeroHex[4] = {T('0'), T(letterA + ('x' - 'a')), T('0'), 0};
        const T zeroOct[3] = {T('0'), T('0'), 0};
        return PrintString(traits, hex ? zeroHex : zeroOct, width, flags);
    }
    T digits[16];
    size_t pos = sizeof(digits) / sizeof(digits[0]) - 1;
    digits[pos] = 0;
    const unsigned mask = (1u << shift) - 1;
    while (value != 0) {
        const unsigned d = value & mask;
        digits[--pos] = d < 10 ? T('0' + d) : T(letterA + (d - 10));
        value >>= shift;
    }
    if (flags & kFlagAlternate) {
        if (hex) digits[--pos] = T(letterA + ('x' - 'a'));
        digits[--pos] = T('0');
    }
    return PrintString(traits, digits + pos, width, flags);
}

template <class Traits>
size_t PrintHex(Traits& traits, unsigned int value, size_t width, int flags, typename Traits::char_type letterA)
{
    return PrintRadix(traits, value, 4, width, flags, letterA);
}

template <class Traits>
size_t PrintOctal(Traits& traits, unsigned int value, size_t width, int flags)
{
    return PrintRadix(traits, value, 3, width, flags, typename Traits::char_type('a'));
}

// The char and wchar_t engines' printers.
template <class Traits>
size_t PrintIntegerA(Traits& traits, int value, bool isSigned, size_t width, int flags)
{
    return PrintInteger(traits, value, isSigned, width, flags);
}
template <class Traits>
size_t PrintIntegerW(Traits& traits, int value, bool isSigned, size_t width, int flags)
{
    return PrintInteger(traits, value, isSigned, width, flags);
}
template <class Traits>
size_t PrintHexA(Traits& traits, unsigned int value, size_t width, int flags, char letterA)
{
    return PrintHex(traits, value, width, flags, letterA);
}
template <class Traits>
size_t PrintHexW(Traits& traits, unsigned int value, size_t width, int flags, wchar_t letterA)
{
    return PrintHex(traits, value, width, flags, letterA);
}
template <class Traits>
size_t PrintOctalA(Traits& traits, unsigned int value, size_t width, int flags)
{
    return PrintOctal(traits, value, width, flags);
}
template <class Traits>
size_t PrintOctalW(Traits& traits, unsigned int value, size_t width, int flags)
{
    return PrintOctal(traits, value, width, flags);
}

// Fixed-point text of value (sign excluded) into out, which must hold
// kFixedTextSize characters: the full integer part, then, for a precision
// p > 0, '.' and p digits (at most kMaxFixedPrecision), the last one rounded
// from the digit after it with carry into the earlier digits. "nan" and
// "inf" for those values. Returns the length.
constexpr size_t kFixedTextSize = 400;
size_t FormatFixed(double magnitude, size_t precision, char* out);

} // namespace Inner
} // namespace VFStringRoutines
} // namespace VelmoraFramework
