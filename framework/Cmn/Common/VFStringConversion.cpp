/*
 * Converts text between the C locale's multibyte encoding, wide characters and UTF-8. The locale
 * conversions into a TVFString run the C library twice, first to count the output and then to
 * write it, while the UTF-8 ones reserve room for the worst case and convert once. The terminator
 * is then written by hand, because TVFString measures its length up to it. The overloads without a
 * length measure the source and pass on to the counted ones.
 */
#include <climits>
#include <cstdlib>
#include <cwchar>

#include "framework/Cmn/Common/ConvertUTF.h"
#include "framework/Cmn/Common/TVFString.h"

// The UTF-8 conversions reinterpret wchar_t buffers as UTF32 arrays, which needs both types to
// have the same size.
static_assert(sizeof(wchar_t) == sizeof(UTF32), "wide characters are UTF-32 code units");

namespace VelmoraFramework {

namespace {
// The C library's failure value. As a source length it is refused too, since len + 1 would wrap to
// 0.
const size_t kConversionError = static_cast<size_t>(-1);

// Grows dst to at least n elements keeping its content; on failure dst is
// left empty.
template <class T>
bool Reserve(TVFString<T>& dst, size_t n)
{
    if (dst.reserve(n)) return true;
    dst.clear();
    return false;
}
} // namespace

size_t VFStringConversion::Wide2Ansi(char* dst, const wchar_t* src, size_t max)
{
    if (src == nullptr || max == 0) return kConversionError;
    return std::wcstombs(dst, src, max);
}

// With a null dst the C library only counts, and max merely has to be non-zero. A result equal to
// max means that no terminator was written.
size_t VFStringConversion::Ansi2Wide(wchar_t* dst, const char* src, size_t max)
{
    if (src == nullptr || max == 0) return kConversionError;
    return std::mbstowcs(dst, src, max);
}

bool VFStringConversion::Wide2AString(TVFString<char>& dst, const wchar_t* src, size_t n)
{
    if (n == 0) {
        dst.clear();
        return true;
    }
    if (src == nullptr) return false;

    // Only the first n characters are looked at, even when src has no
    // terminator within them.
    const size_t chars = wcsnlen(src, n);
    std::mbstate_t state{};
    const wchar_t* p = src;
    // Counting pass: text that the locale cannot represent fails here, before dst is touched.
    const size_t count = wcsnrtombs(nullptr, &p, chars, 0, &state);
    if (count == kConversionError) return false;
    if (count == 0) {
        dst.clear();
        return true;
    }
    if (!Reserve(dst, count + 1)) return false;

    // The second pass starts from a fresh shift state. Its limit is the exact count, which leaves
    // the last reserved element for the terminator.
    state = std::mbstate_t{};
    p = src;
    if (wcsnrtombs(dst.data(), &p, chars, count, &state) == kConversionError) return false;
    dst.data()[count] = '\0';
    return true;
}

bool VFStringConversion::Wide2AString(TVFString<char>& dst, const wchar_t* src)
{
    if (src == nullptr) return false;
    return Wide2AString(dst, src, std::wcslen(src));
}

bool VFStringConversion::Ansi2WString(TVFString<wchar_t>& dst, const char* src, size_t len)
{
    if (src == nullptr || len == kConversionError) return false;
    if (len == 0) {
        dst.clear();
        return true;
    }

    // The C library reads up to a terminator: without one among the len
    // bytes, convert a terminated copy so nothing past them is read.
    TVFString<char> copy;
    const char* text = src;
    if (src[len - 1] != '\0') {
        if (!copy.allocBuffer(len + 1)) return false;
        std::memcpy(copy.data(), src, len);
        copy.data()[len] = '\0';
        text = copy.c_str();
    }

    const size_t count = Ansi2Wide(nullptr, text, len);
    if (count == kConversionError) return false;
    // Leaving here matters: Ansi2Wide treats a limit of 0 as an error.
    if (count == 0) {
        dst.clear();
        return true;
    }
    if (!Reserve(dst, count + 1)) return false;
    if (Ansi2Wide(dst.data(), text, count) == kConversionError) return false;
    dst.data()[count] = L'\0';
    return true;
}

bool VFStringConversion::Ansi2WString(TVFString<wchar_t>& dst, const char* src)
{
    if (src == nullptr) return false;
    // The terminator is counted in, so the other overload converts src directly without a copy.
    return Ansi2WString(dst, src, std::strlen(src) + 1);
}

bool VFStringConversion::Utf82WString(TVFString<wchar_t>& dst, const char* src, size_t len)
{
    if (src == nullptr || len == kConversionError) {
        dst.clear();
        return false;
    }
    // len bytes of UTF-8 never hold more than len code points.
    if (!Reserve(dst, len + 1)) return false;

    const UTF8* source = reinterpret_cast<const UTF8*>(src);
    // At least one element was reserved, so even for len 0 the terminator lands in an owned block
    // and not in the shared empty text.
    UTF32* const begin = reinterpret_cast<UTF32*>(dst.data());
    UTF32* target = begin;
    const ConversionResult result = ConvertUTF8toUTF32(&source, source + len, &target, begin + len, strictConversion);
    if (result != conversionOK) {
        dst.clear();
        return false;
    }
    *target = 0;
    return true;
}

bool VFStringConversion::Utf82WString(TVFString<wchar_t>& dst, const char* src)
{
    if (src == nullptr) return false;
    return Utf82WString(dst, src, std::strlen(src));
}

bool VFStringConversion::Wide2Utf8String(TVFString<char>& dst, const wchar_t* src, size_t n)
{
    if ((src == nullptr && n != 0) || n > (SIZE_MAX - 2) / 4) {
        dst.clear();
        return false;
    }
    // A code point takes at most 4 bytes in UTF-8. For n = 2 the block has 10 bytes, of which the
    // converter may fill 9, so the terminator fits.
    const size_t bytes = 4 * n + 2;
    if (!dst.resize(bytes)) {
        dst.clear();
        return false;
    }

    const UTF32* source = reinterpret_cast<const UTF32*>(src);
    UTF8* const begin = reinterpret_cast<UTF8*>(dst.data());
    UTF8* target = begin;
    const ConversionResult result =
        ConvertUTF32toUTF8(&source, source + n, &target, begin + bytes - 1, strictConversion);
    if (result != conversionOK) {
        dst.clear();
        return false;
    }
    *target = 0;
    return true;
}

bool VFStringConversion::Wide2Utf8String(TVFString<char>& dst, const wchar_t* src)
{
    if (src == nullptr) return false;
    return Wide2Utf8String(dst, src, std::wcslen(src));
}

} // namespace VelmoraFramework
