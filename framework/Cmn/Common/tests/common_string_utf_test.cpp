// The UTF conversion routines against glibc's iconv over every code point,
// the RFC 3629 examples, and the result codes and pointer positions that
// iconv cannot check.

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Cmn/Common/ConvertUTF.h"
#include "framework/Cmn/Common/TVFString.h"

using namespace VelmoraFramework;

namespace {

// Converts bytes with iconv; false when iconv refuses the input.
bool Iconv(const char* to, const char* from, const std::string& input, std::string& output)
{
    // An encoding pair that iconv does not know gives the same false as input it refuses.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The worst growth is UTF-8 to UTF-32LE, where one ASCII byte becomes four. The 16 spare bytes
    // keep the buffer from being empty when the input is.
    output.assign(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    const size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // A sequence cut off at the end also makes iconv return -1, so truncated input counts as
    // refused.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return false;
    output.resize(output.size() - outLeft);
    return true;
}

// Gives the units in host byte order. The tests name UTF-32LE and UTF-16LE to iconv, so the
// comparisons hold on a little-endian host; the explicit LE names also keep iconv from writing a
// byte order mark.
template <class T>
std::string AsBytes(const std::vector<T>& units)
{
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(T));
}

// The inverse of AsBytes. It copies instead of casting, so the alignment of the string's buffer
// does not matter; leftover bytes too few for a whole unit are dropped.
template <class T>
std::vector<T> FromBytes(const std::string& bytes)
{
    std::vector<T> units(bytes.size() / sizeof(T));
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(T));
    return units;
}

// Gives 0x110000 - 0x800 = 1,112,064 values in rising order with U+0000 first, which the string
// part of the next test relies on when it skips one element.
std::vector<UTF32> AllScalarValues()
{
    std::vector<UTF32> values;
    for (UTF32 c = 0; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) values.push_back(c);
    }
    return values;
}

// Runs convert strictly over all of in into room units; expects success with
// the whole source consumed and returns what was written.
template <class From, class To>
std::vector<To> ConvertAll(ConversionResult (*convert)(const From**, const From*, To**, To*, ConversionFlags),
                           const std::vector<From>& in, size_t room)
{
    std::vector<To> out(room);
    const From* src = in.data();
    To* dst = out.data();
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. After a failure the caller still gets the units written so far.
    EXPECT_EQ(conversionOK, convert(&src, in.data() + in.size(), &dst, out.data() + out.size(), strictConversion));
    EXPECT_EQ(in.data() + in.size(), src);
    out.resize(dst - out.data());
    return out;
}

// Builds the UTF-8 and UTF-16 references from one UTF-32 list with iconv, then checks the six
// routines against them in pairs: 32 to 8 and back, 32 to 16 and back, 8 to 16 and back. Each way
// back takes the output of the way out.
TEST(UtfConversion, EveryCodePointMatchesIconvBothWays)
{
    const std::vector<UTF32> all = AllScalarValues();
    std::string utf8Reference, utf16Reference;
    // ASSERT ends the test here, since nothing below means anything without the references.
    ASSERT_TRUE(Iconv("UTF-8", "UTF-32LE", AsBytes(all), utf8Reference));
    ASSERT_TRUE(Iconv("UTF-16LE", "UTF-32LE", AsBytes(all), utf16Reference));
    const std::vector<UTF16> utf16Units = FromBytes<UTF16>(utf16Reference);

    // Four bytes is the longest UTF-8 form of a code point and two units the longest in UTF-16, so
    // the rooms below cannot run out.
    const std::vector<UTF8> utf8 = ConvertAll(ConvertUTF32toUTF8, all, all.size() * 4);
    // Comparing inside EXPECT_TRUE makes a mismatch print just false and not megabytes of text.
    EXPECT_TRUE(AsBytes(utf8) == utf8Reference);
    EXPECT_TRUE(ConvertAll(ConvertUTF8toUTF32, utf8, all.size()) == all);

    const std::vector<UTF16> units = ConvertAll(ConvertUTF32toUTF16, all, all.size() * 2);
    EXPECT_TRUE(units == utf16Units);
    EXPECT_TRUE(ConvertAll(ConvertUTF16toUTF32, units, all.size()) == all);

    const std::vector<UTF16> unitsFrom8 = ConvertAll(ConvertUTF8toUTF16, utf8, all.size() * 2);
    EXPECT_TRUE(unitsFrom8 == utf16Units);
    EXPECT_TRUE(AsBytes(ConvertAll(ConvertUTF16toUTF8, unitsFrom8, all.size() * 4)) == utf8Reference);

    // The string conversions, from U+0001 on (U+0000 ends a text).
    {
        // Puts each code point in one wchar_t, which needs the 32-bit wchar_t that glibc platforms
        // have.
        std::wstring wide(all.begin() + 1, all.end());
        TVFString<char> narrow;
        ASSERT_TRUE(VFStringConversion::Wide2Utf8String(narrow, wide.c_str(), wide.size()));
        // U+0000 takes one zero byte in UTF-8, so dropping one byte lines the reference up with
        // the text from U+0001.
        EXPECT_TRUE(std::string(narrow.c_str()) == utf8Reference.substr(1));
        TVFString<wchar_t> back;
        ASSERT_TRUE(VFStringConversion::Utf82WString(back, narrow.c_str()));
        EXPECT_TRUE(std::wstring(back.c_str()) == wide);
    }
}

TEST(UtfConversion, SurrogatesAndValuesBeyondUnicodeAreRefusedLikeIconv)
{
    std::string ignored;
    // The first and last high surrogate, the first and last low surrogate, and the first value
    // past U+10FFFF.
    for (UTF32 c : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u}) {
        // The braces make a vector holding the one element c; parentheses would make one of c
        // zeros.
        const std::vector<UTF32> one{c};
        EXPECT_FALSE(Iconv("UTF-8", "UTF-32LE", AsBytes(one), ignored)) << std::hex << c;
        UTF8 out[8];
        const UTF32* src = one.data();
        UTF8* dst = out;
        EXPECT_EQ(sourceIllegal, ConvertUTF32toUTF8(&src, src + 1, &dst, out + 8, strictConversion)) << std::hex << c;
    }
}

// The legality of every short UTF-8 sequence agrees with iconv's decoder.
TEST(UtfConversion, SequenceLegalityMatchesIconv)
{
    // Varies the first two bytes over all values and holds any further ones at 0x80, so the legal
    // range of the second byte is probed for each lead without trying every longer combination.
    std::vector<std::string> sequences;
    for (int a = 0; a < 256; ++a) {
        const char lead = static_cast<char>(a);
        const int extra = trailingBytesForUTF8[a];
        for (int b = 0; b < 256; ++b) {
            const char second = static_cast<char>(b);
            if (extra == 0) {
                // A lead without trailing bytes does not depend on b, so it is added once and not
                // 256 times.
                if (b == 0) sequences.push_back(std::string(1, lead));
            } else if (extra == 1)
                sequences.push_back(std::string{lead, second});
            else if (extra == 2)
                sequences.push_back(std::string{lead, second, '\x80'});
            else
                sequences.push_back(std::string{lead, second, '\x80', '\x80', '\x80', '\x80'}.substr(0, extra + 1));
        }
    }
    int legal = 0;
    for (const std::string& s : sequences) {
        // U+0000 is left to the code point test above.
        if (s == std::string(1, '\0')) continue;
        std::string ignored;
        const bool iconvAccepts = Iconv("UTF-32LE", "UTF-8", s, ignored);
        const UTF8* begin = reinterpret_cast<const UTF8*>(s.data());
        const UTF8* end = begin + s.size();
        EXPECT_EQ(iconvAccepts, isLegalUTF8Sequence(begin, end) != 0)
            << std::hex << int(UTF8(s[0])) << " " << int(UTF8(s.size() > 1 ? s[1] : 0));

        UTF32 out[8];
        const UTF8* src = begin;
        UTF32* dst = out;
        const ConversionResult r = ConvertUTF8toUTF32(&src, end, &dst, out + 8, strictConversion);
        // Each sequence has the full length its lead asks for in the table, so a refusal must be
        // sourceIllegal and not sourceExhausted.
        EXPECT_EQ(iconvAccepts ? conversionOK : sourceIllegal, r);
        legal += iconvAccepts;
    }
    // Guards against an iconv that refuses everything, where agreement would prove little. The
    // two-byte forms alone give 30 leads (C2 to DF) times 64 second bytes, 1920 legal sequences.
    EXPECT_GT(legal, 1000);
}

TEST(UtfConversion, Rfc3629Examples)
{
    struct Example {
        std::u32string text;
        std::string utf8;
    };
    // In the first example U+2262 splits into the bits 0010, 001001 and 100010, which gives E2 89
    // A2. The last begins with U+FEFF, which must come through as an ordinary character and not be
    // stripped as a byte order mark.
    const Example examples[] = {
        {U"A\u2262\u0391.", "\x41\xE2\x89\xA2\xCE\x91\x2E"},
        {U"\uD55C\uAD6D\uC5B4", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {U"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {U"\uFEFF\U000233B4", "\xEF\xBB\xBF\xF0\xA3\x8E\xB4"},
    };
    for (const Example& e : examples) {
        // char32_t and UTF32 are distinct types, as are char and UTF8, so the elements are
        // converted one by one into the vectors the routines take.
        const std::vector<UTF32> text(e.text.begin(), e.text.end());
        const std::vector<UTF8> utf8(e.utf8.begin(), e.utf8.end());
        EXPECT_EQ(utf8, ConvertAll(ConvertUTF32toUTF8, text, 64));
        EXPECT_EQ(text, ConvertAll(ConvertUTF8toUTF32, utf8, 16));
    }
}

// On a stop, the source pointer must rest at the start of the sequence that was not converted and
// the target pointer just after the last unit written, so a caller can go on from there. The one
// exception is a UTF-32 value beyond Unicode, which is consumed.
TEST(UtfConversion, ResultCodesAndPointerPositions)
{
    struct Utf8Case {
        const char* name;
        std::string input;
        // Counted in target units; at most 8, the size of the out array in the loop.
        size_t targetRoom;
        ConversionFlags flags;
        ConversionResult result;
        size_t sourceUsed; // bytes consumed
        std::u32string output;
    };
    // In "cut sequence" E2 asks for three bytes and finds two, so the source stays at offset 1. In
    // "target full" the letters a and b use both units and C3 stays unread at offset 2. The
    // zero-byte case passes its length, as a plain literal would end at the zero.
    const Utf8Case utf8Cases[] = {
        {"complete", "a\xC3\xA9", 8, strictConversion, conversionOK, 3, U"a\u00e9"},
        {"cut sequence", "a\xE2\x82", 8, strictConversion, sourceExhausted, 1, U"a"},
        {"target full", "ab\xC3\xA9", 2, strictConversion, targetExhausted, 2, U"ab"},
        {"illegal continuation", "a\xC3\x41", 8, strictConversion, sourceIllegal, 1, U"a"},
        {"encoded surrogate", "a\xED\xA0\x80z", 8, strictConversion, sourceIllegal, 1, U"a"},
        // second bytes outside 80..BF after the leads ED and F4
        {"ED with an ASCII byte", "\xED\x41\x80", 8, strictConversion, sourceIllegal, 0, U""},
        {"F4 with a zero byte", std::string("\xF4\x00\x80\x80", 4), 8, strictConversion, sourceIllegal, 0, U""},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 8, lenientConversion, sourceIllegal, 0, U""},
        {"empty", "", 8, strictConversion, conversionOK, 0, U""},
    };
    for (const Utf8Case& c : utf8Cases) {
        SCOPED_TRACE(c.name);
        UTF32 out[8] = {};
        const UTF8* begin = reinterpret_cast<const UTF8*>(c.input.data());
        const UTF8* src = begin;
        UTF32* dst = out;
        EXPECT_EQ(c.result, ConvertUTF8toUTF32(&src, begin + c.input.size(), &dst, out + c.targetRoom, c.flags));
        EXPECT_EQ(c.sourceUsed, static_cast<size_t>(src - begin));
        EXPECT_EQ(c.output, std::u32string(reinterpret_cast<char32_t*>(out), dst - out));
    }

    struct Utf32Case {
        const char* name;
        std::u32string input;
        size_t targetRoom;
        ConversionFlags flags;
        ConversionResult result;
        size_t sourceUsed;
        std::string output;
    };
    // In "no room for three bytes" the letter a leaves two of three bytes, too few for E2 82 AC,
    // and no part of it is written. The last literal is split because the hex escape would
    // otherwise take in the b.
    const Utf32Case utf32Cases[] = {
        {"complete", U"a\u20ac", 8, strictConversion, conversionOK, 2, "a\xE2\x82\xAC"},
        {"no room for three bytes", U"a\u20ac", 3, strictConversion, targetExhausted, 1, "a"},
        {"strict surrogate", std::u32string{U'a', char32_t(0xD800), U'b'}, 8, strictConversion, sourceIllegal, 1, "a"},
        {"lenient surrogate", std::u32string{char32_t(0xD800)}, 8, lenientConversion, conversionOK, 1, "\xED\xA0\x80"},
        // beyond U+10FFFF: the replacement character, reported, and the
        // conversion goes on
        {"beyond Unicode", std::u32string{char32_t(0x110000), U'b'}, 8, strictConversion, sourceIllegal, 2,
         "\xEF\xBF\xBD"
         "b"},
    };
    for (const Utf32Case& c : utf32Cases) {
        SCOPED_TRACE(c.name);
        UTF8 out[8] = {};
        const UTF32* begin = reinterpret_cast<const UTF32*>(c.input.data());
        const UTF32* src = begin;
        UTF8* dst = out;
        EXPECT_EQ(c.result, ConvertUTF32toUTF8(&src, begin + c.input.size(), &dst, out + c.targetRoom, c.flags));
        EXPECT_EQ(c.sourceUsed, static_cast<size_t>(src - begin));
        EXPECT_EQ(c.output, std::string(reinterpret_cast<char*>(out), dst - out));
    }

    // UTF-16: a pair needs two units of room, a high surrogate at the end
    // waits for more, an unpaired one is illegal unless lenient.
    {
        // U+1F600 less 0x10000 is 0xF600, which makes the pair D83D DE00. With room for one unit
        // neither pointer may move, as half a pair would be broken output.
        const UTF32 in[] = {0x1F600};
        UTF16 out[2];
        const UTF32* src = in;
        UTF16* dst = out;
        EXPECT_EQ(targetExhausted, ConvertUTF32toUTF16(&src, in + 1, &dst, out + 1, strictConversion));
        EXPECT_EQ(in, src);
        EXPECT_EQ(out, dst);
    }
    {
        // The letter a takes the first unit; F0 9F 98 80 is U+1F600 and needs two, so the second
        // unit stays unused.
        const UTF8 in[] = {0x61, 0xF0, 0x9F, 0x98, 0x80};
        UTF16 out[2];
        const UTF8* src = in;
        UTF16* dst = out;
        EXPECT_EQ(targetExhausted, ConvertUTF8toUTF16(&src, in + 5, &dst, out + 2, strictConversion));
        EXPECT_EQ(in + 1, src);
        EXPECT_EQ(out + 1, dst);
    }
    {
        const UTF16 in[] = {0x61, 0xD83D};
        UTF32 out[4];
        const UTF16* src = in;
        UTF32* dst = out;
        EXPECT_EQ(sourceExhausted, ConvertUTF16toUTF32(&src, in + 2, &dst, out + 4, strictConversion));
        EXPECT_EQ(in + 1, src);
        EXPECT_EQ(out + 1, dst);
    }
    {
        // A low surrogate with no high one before it. Strict conversion stops on it, lenient
        // passes it through as the value 0xDC00.
        const UTF16 in[] = {0xDC00, 0x61};
        UTF32 out[4];
        const UTF16* src = in;
        UTF32* dst = out;
        EXPECT_EQ(sourceIllegal, ConvertUTF16toUTF32(&src, in + 2, &dst, out + 4, strictConversion));
        EXPECT_EQ(in, src);
        src = in;
        dst = out;
        EXPECT_EQ(conversionOK, ConvertUTF16toUTF32(&src, in + 2, &dst, out + 4, lenientConversion));
        EXPECT_EQ(0xDC00u, out[0]);
        EXPECT_EQ(out + 2, dst);
    }

    // isLegalUTF8Sequence judges only the sequence at the start, and never
    // reads past the end.
    const UTF8 mixed[] = {0xC3, 0xA9, 0xFF};
    // C3 A9 is legal and the FF behind it is not looked at. C3 alone is cut short, an empty range
    // holds no sequence, and FF cannot begin one.
    EXPECT_TRUE(isLegalUTF8Sequence(mixed, mixed + 3));
    EXPECT_FALSE(isLegalUTF8Sequence(mixed, mixed + 1));
    EXPECT_FALSE(isLegalUTF8Sequence(mixed, mixed));
    EXPECT_FALSE(isLegalUTF8Sequence(mixed + 2, mixed + 3));
}

} // namespace
