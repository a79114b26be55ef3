/*
 * Turns text into numbers and compares or searches text without regard to case, for narrow and
 * wide characters. The public integer parsers forward to a signed and an unsigned template, and
 * both leave the digit loop and the limit test to ParseDigits; a rejected text yields 0, the same
 * result as a parsed zero. The comparisons settle null and identical pointers in CompareNulls
 * first and then reduce their result to -1, 0 or 1. No state is kept between calls, but strtod and
 * the case mapping follow the current C locale.
 */
#include "framework/Cmn/Common/VFStringRoutines.h"

#include <strings.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace VelmoraFramework {
namespace VFStringRoutines {

namespace {
template <class T>
struct DigitTable;
template <>
struct DigitTable<char> {
    static constexpr const char* digits = "0123456789ABCDEF";
};
template <>
struct DigitTable<wchar_t> {
    static constexpr const wchar_t* digits = L"0123456789ABCDEF";
};

// Value of ch in the digit table, or -1 when it is no digit.
template <class T>
int DigitValue(T ch)
{
    if (ch == T(0)) return -1;
    for (int i = 0; i < 16; ++i) {
        if (DigitTable<T>::digits[i] == ch) return i;
    }
    return -1;
}

// Parses the digits of [text, text + count) (count = SIZE_MAX: up to the
// terminator) into value, which must stay at most limit. At least one
// digit is required, and every digit must be below the base.
template <class T>
bool ParseDigits(const T* text, size_t count, unsigned base, unsigned long long limit, unsigned long long& value)
{
    value = 0;
    size_t i = 0;
    for (; i < count; ++i) {
        // With an explicit count a zero character is no end: it reaches DigitValue, gets -1 and
        // fails the parse.
        if (count == SIZE_MAX && text[i] == T(0)) break;
        const int digit = DigitValue(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return false; // not a digit of this base
        // Testing the limit after each digit keeps the 64-bit value from wrapping, as it is at
        // most 32 bits wide before each step. In base 16 "100000000" reaches 4294967296 on its
        // ninth digit and is refused.
        value = value * base + static_cast<unsigned>(digit);
        if (value > limit) return false;
    }
    return i > 0;
}

int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Null texts (and a text compared with itself) are ordered without being
// read: a null one after any other.
bool CompareNulls(const void* a, const void* b, int& result)
{
    if (a != nullptr && b != nullptr && a != b) return false;
    result = a == b ? 0 : (a == nullptr ? 1 : -1);
    return true;
}
} // namespace

template <class T>
int StrToSInt32Impl(const T* text, size_t length, unsigned char base)
{
    if (text == nullptr || base == 0 || base > 16) return 0;
    bool negative = false;
    if (text[0] == T('-')) {
        negative = true;
        ++text;
        // Length 0 means "up to the terminator", so a length used up by the sign must not be
        // passed on: "-75" with length 1 gives 0, not -75.
        if (length != 0) {
            --length;
            if (length == 0) return 0; // only the sign
        }
    }
    unsigned long long value;
    if (!ParseDigits(text, length == 0 ? SIZE_MAX : length, base, 2147483647ULL, value)) return 0;
    // The limit makes both the cast and the negation fit an int; "-2147483648" is therefore out of
    // range and gives 0.
    const int magnitude = static_cast<int>(value);
    return negative ? -magnitude : magnitude;
}

template <class T>
unsigned int StrToUInt32Impl(const T* text, size_t length, unsigned char base)
{
    if (text == nullptr || base == 0 || base > 16) return 0;
    unsigned long long value;
    if (!ParseDigits(text, length == 0 ? SIZE_MAX : length, base, 4294967295ULL, value)) return 0;
    return static_cast<unsigned int>(value);
}

// The header only declares the templates, so other translation units link against these four
// instantiations.
template int StrToSInt32Impl<char>(const char*, size_t, unsigned char);
template int StrToSInt32Impl<wchar_t>(const wchar_t*, size_t, unsigned char);
template unsigned int StrToUInt32Impl<char>(const char*, size_t, unsigned char);
template unsigned int StrToUInt32Impl<wchar_t>(const wchar_t*, size_t, unsigned char);

int StrToSInt32(const char* text, size_t length, unsigned char base)
{
    return StrToSInt32Impl(text, length, base);
}

int StrToSInt32(const wchar_t* text, size_t length, unsigned char base)
{
    return StrToSInt32Impl(text, length, base);
}

unsigned int StrToUInt32(const char* text, size_t length, unsigned char base)
{
    return StrToUInt32Impl(text, length, base);
}

unsigned int StrToUInt32(const wchar_t* text, size_t length, unsigned char base)
{
    return StrToUInt32Impl(text, length, base);
}

bool StrToDouble(const char* text, double& value)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    // strtod skips leading blanks and stops at the first character it cannot use, so "1.5x"
    // succeeds with 1.5. An overflow stores an infinity in value before false is returned.
    value = std::strtod(text, &end);
    if (end == text) return false;
    return !std::isinf(value);
}

int CompareCaseInsensitive(const char* a, const char* b)
{
    int result;
    if (CompareNulls(a, b, result)) return result;
    return Sign(strcasecmp(a, b));
}

int CompareCaseInsensitive(const char* a, const char* b, size_t count)
{
    int result;
    if (CompareNulls(a, b, result)) return result;
    return Sign(strncasecmp(a, b, count));
}

namespace {
int CompareWide(const wchar_t* a, const wchar_t* b, size_t count)
{
    int result;
    if (CompareNulls(a, b, result)) return result;
    for (size_t i = 0; i < count; ++i) {
        const wint_t ca = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t cb = std::towlower(static_cast<wint_t>(b[i]));
        // wint_t can be unsigned, so the difference is taken in long long to keep its sign. A text
        // that ends first is the smaller: "ab" against "ABC" compares 0 with 'c' and gives -1.
        if (ca != cb) return static_cast<long long>(ca) - static_cast<long long>(cb) < 0 ? -1 : 1;
        if (a[i] == L'\0') return 0;
    }
    return 0;
}
} // namespace

int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b)
{
    return CompareWide(a, b, SIZE_MAX);
}

int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b, size_t count)
{
    return CompareWide(a, b, count);
}

const char* FindSubstrInsensitive(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr) return pattern == nullptr ? text : nullptr;
    return strcasestr(text, pattern);
}

const wchar_t* FindSubstrInsensitive(const wchar_t* text, const wchar_t* pattern)
{
    if (text == nullptr || text[0] == L'\0') return nullptr;
    if (pattern == nullptr || pattern[0] == L'\0') return text;
    for (const wchar_t* start = text; *start != L'\0'; ++start) {
        size_t i = 0;
        while (pattern[i] != L'\0' && start[i] != L'\0' &&
               std::towupper(static_cast<wint_t>(start[i])) == std::towupper(static_cast<wint_t>(pattern[i])))
            ++i;
        // Tested before the end of the text, so that a match reaching the last character counts.
        if (pattern[i] == L'\0') return start;
        if (start[i] == L'\0') return nullptr; // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

} // namespace VFStringRoutines
} // namespace VelmoraFramework
