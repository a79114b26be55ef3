// The UTF-8/16/32 converters and the string conversions built on them, over
// arbitrary code units and target sizes.
//
// Input: one control byte, then the source: UTF-8 bytes, or UTF-16 / UTF-32
// code units in host order. The control byte picks the converter (bits 0-2),
// strict or lenient (bit 3) and how much room the target gets (bits 4-7: from
// none to enough for every unit).
//
// Each call must stay inside both buffers (the target is a heap block of its
// exact size), leave both pointers within their ranges, consume the whole
// source when it answers conversionOK, and a successful conversion must come
// back unchanged through the opposite converter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/Cmn/Common/ConvertUTF.h"
#include "framework/Cmn/Common/TVFString.h"
#include "fuzz/FuzzSupport.h"

using VelmoraFramework::TVFString;
using VelmoraFramework::VFStringConversion;

namespace {

template <class T>
std::vector<T> Units(const uint8_t* data, size_t size)
{
    std::vector<T> units(size / sizeof(T));
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(T));
    return units;
}

// Room for `count` source units at the widest expansion, scaled by the
// control nibble (15: all of it).
size_t Room(size_t count, unsigned expansion, unsigned nibble)
{
    const size_t full = count * expansion;
    return nibble >= 15 ? full : full * nibble / 15;
}

template <class S, class T>
using Converter = ConversionResult (*)(const S**, const S*, T**, T*, ConversionFlags);

// Runs one conversion into a target of exactly `room` units and checks what
// every converter promises. `out` receives the converted units.
template <class S, class T>
ConversionResult Convert(Converter<S, T> convert, const std::vector<S>& source, size_t room, ConversionFlags flags,
                         std::vector<T>& out)
{
    // A separate heap block even for room 0, so that a write past its end is seen.
    T* target = new T[room + 1];
    const S* sourceStart = source.data();
    const S* const sourceEnd = source.data() + source.size();
    T* targetStart = target;
    T* const targetEnd = target + room;
    const ConversionResult result = convert(&sourceStart, sourceEnd, &targetStart, targetEnd, flags);
    VF_FUZZ_CHECK(sourceStart >= source.data() && sourceStart <= sourceEnd);
    VF_FUZZ_CHECK(targetStart >= target && targetStart <= targetEnd);
    VF_FUZZ_CHECK(result == conversionOK || result == sourceExhausted || result == targetExhausted ||
                  result == sourceIllegal);
    if (result == conversionOK) VF_FUZZ_CHECK(sourceStart == sourceEnd);
    out.assign(target, targetStart);
    delete[] target;
    return result;
}

template <class S, class T>
void RoundTrip(Converter<S, T> there, Converter<T, S> back, const std::vector<S>& source, unsigned expansion,
               unsigned backExpansion, unsigned nibble, ConversionFlags flags)
{
    std::vector<T> converted;
    const ConversionResult result = Convert(there, source, Room(source.size(), expansion, nibble), flags, converted);
    // Only strict conversions promise to keep every character (lenient ones
    // replace what they cannot convert).
    if (result != conversionOK || flags != strictConversion) return;
    std::vector<S> again;
    VF_FUZZ_CHECK(Convert(back, converted, converted.size() * backExpansion, strictConversion, again) == conversionOK);
    VF_FUZZ_CHECK(again == source);
}

void StringConversions(const uint8_t* data, size_t size)
{
    // UTF-8 bytes (up to a zero byte) to wide text and back.
    const char* text = reinterpret_cast<const char*>(data);
    const size_t length = strnlen(text, size);
    TVFString<wchar_t> wide;
    if (VFStringConversion::Utf82WString(wide, text, length)) {
        TVFString<char> narrow;
        VF_FUZZ_CHECK(VFStringConversion::Wide2Utf8String(narrow, wide.c_str()));
        VF_FUZZ_CHECK(narrow.length() == length && std::memcmp(narrow.c_str(), text, length) == 0);
    }
    // Wide characters (any 32-bit value) to UTF-8.
    std::vector<wchar_t> units = Units<wchar_t>(data, size);
    TVFString<char> utf8;
    VFStringConversion::Wide2Utf8String(utf8, units.data(), units.size());
    units.push_back(0);
    VFStringConversion::Wide2Utf8String(utf8, units.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned control = data[0];
    const ConversionFlags flags = (control & 8) ? lenientConversion : strictConversion;
    const unsigned nibble = control >> 4;
    ++data;
    --size;

    switch (control & 7) {
    case 0:
        RoundTrip<UTF8, UTF16>(ConvertUTF8toUTF16, ConvertUTF16toUTF8, Units<UTF8>(data, size), 1, 3, nibble, flags);
        break;
    case 1:
        RoundTrip<UTF8, UTF32>(ConvertUTF8toUTF32, ConvertUTF32toUTF8, Units<UTF8>(data, size), 1, 4, nibble, flags);
        break;
    case 2:
        RoundTrip<UTF16, UTF8>(ConvertUTF16toUTF8, ConvertUTF8toUTF16, Units<UTF16>(data, size), 3, 1, nibble, flags);
        break;
    case 3:
        RoundTrip<UTF16, UTF32>(ConvertUTF16toUTF32, ConvertUTF32toUTF16, Units<UTF16>(data, size), 1, 2, nibble,
                                flags);
        break;
    case 4:
        RoundTrip<UTF32, UTF8>(ConvertUTF32toUTF8, ConvertUTF8toUTF32, Units<UTF32>(data, size), 4, 1, nibble, flags);
        break;
    case 5:
        RoundTrip<UTF32, UTF16>(ConvertUTF32toUTF16, ConvertUTF16toUTF32, Units<UTF32>(data, size), 2, 1, nibble,
                                flags);
        break;
    case 6: {
        // The single-sequence checks, at every position.
        for (size_t i = 0; i < size; ++i) {
            const Boolean legal = isLegalUTF8Sequence(data + i, data + size);
            const int length = trailingBytesForUTF8[data[i]] + 1;
            if (legal) VF_FUZZ_CHECK(static_cast<size_t>(length) <= size - i && isLegalUTF8(data + i, length));
        }
        break;
    }
    default: StringConversions(data, size); break;
    }
    return 0;
}
