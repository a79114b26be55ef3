#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace VelmoraFramework {

// The framework's printf engine and small text utilities.
//
// Printf conversions: d i u x X o O f s c, "%%"; flags in the fixed order
// '-', '+', '#', '0'...; a decimal width; '.' and a decimal precision (used
// by f only); the modifiers 't' (narrow string or character argument) and
// 'l' (wide one), in that order. Integers are always 32-bit. "%ts" takes a
// narrow string in every engine and is the form for string arguments in the
// framework's log formats. Any other conversion character is written back
// as '%' and that character, and consumes no argument.
//
// Every printf form returns the number of characters it wrote (stored, for
// the bounded forms), terminator excluded.
namespace VFStringRoutines {

int VSprintf(char* buffer, const char* format, va_list args);
int VSprintf(wchar_t* buffer, const wchar_t* format, va_list args);

// Never writes more than size characters, terminator included (nothing at
// all when size is 0).
int VSnprintf(char* buffer, size_t size, const char* format, va_list args);
int VSnprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);

int VFprintf(FILE* stream, const char* format, va_list args);
int VFprintf(FILE* stream, const wchar_t* format, va_list args);

int VPrintf(const char* format, va_list args);
int VPrintf(const wchar_t* format, va_list args);

int Sprintf(char* buffer, const char* format, ...);
int Snprintf(char* buffer, size_t size, const char* format, ...);
int Fprintf(FILE* stream, const char* format, ...);

// Strict 32-bit integer parsers. Digits are "0123456789ABCDEF" (upper case
// only); no blanks, no '+', no prefix; only the signed form takes a leading
// '-'. length 0: the text runs to its terminator; otherwise exactly length
// characters are parsed. A base of 0 or above 16, a null or empty text, a
// character that is no digit of the base and an out-of-range value give 0.
// The signed range is -2147483647 to 2147483647.
int StrToSInt32(const char* text, size_t length, unsigned char base);
int StrToSInt32(const wchar_t* text, size_t length, unsigned char base);
unsigned int StrToUInt32(const char* text, size_t length, unsigned char base);
unsigned int StrToUInt32(const wchar_t* text, size_t length, unsigned char base);

template <class T>
int StrToSInt32Impl(const T* text, size_t length, unsigned char base);
template <class T>
unsigned int StrToUInt32Impl(const T* text, size_t length, unsigned char base);

// value receives strtod's result; false when nothing was converted or the
// result is an infinity.
bool StrToDouble(const char* text, double& value);

// -1, 0 or 1. Identical pointers (two nulls too) are equal, a null a gives
// 1 and a null b gives -1.
int CompareCaseInsensitive(const char* a, const char* b);
int CompareCaseInsensitive(const char* a, const char* b, size_t count);
int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b);
int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b, size_t count);

// First case-insensitive occurrence of pattern in text, or null. A null
// pattern gives text, a null text gives null; the wide form also gives null
// for an empty text and text itself for an empty pattern.
const char* FindSubstrInsensitive(const char* text, const char* pattern);
const wchar_t* FindSubstrInsensitive(const wchar_t* text, const wchar_t* pattern);

} // namespace VFStringRoutines

} // namespace VelmoraFramework
