// Strict integer parsers, the double parser and the case-insensitive
// comparison and search routines, narrow and wide.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/Cmn/Common/VFStringRoutines.h"

using namespace VelmoraFramework;

namespace {

// Checks the strict integer parsers through tables of cases, and the double parser and the
// case-insensitive routines through direct expectations. Each table row passes through
// ExpectNarrowAndWide, which hands the text to a generic lambda twice, once as char and once as a
// widened copy, so both overloads must give the same number. A refused text is expected as 0, so a
// row expecting 0 cannot tell a refusal from a parsed zero. The tests share no state and can run
// in any order.
template <class V>
struct ParseCase {
    const char* text;
    // 0 means the text runs up to its terminator; any other value is the exact number of
    // characters to parse, so {"65", 1} gives 6.
    size_t length;
    unsigned char base;
    V expected;
};

// Runs every case through the narrow and the wide form of parse.
template <class V, size_t N, class Parse>
void ExpectNarrowAndWide(const ParseCase<V> (&cases)[N], Parse parse)
{
    for (const ParseCase<V>& c : cases) {
        // to_string promotes the unsigned char base to int, so a failure shows "base 10"; appended
        // directly, it would print as a control character.
        SCOPED_TRACE(std::string(c.text) + " length " + std::to_string(c.length) + " base " + std::to_string(c.base));
        EXPECT_EQ(c.expected, parse(c.text, c.length, c.base));
        // Widens one char to one wchar_t, which is right only while the rows hold plain ASCII. The
        // whole text is copied, not just c.length characters, so the wide parser also meets what
        // follows the length and the terminator.
        const std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(c.expected, parse(wide.c_str(), c.length, c.base));
    }
}

TEST(IntegerParsing, UnsignedNarrowAndWideAgree)
{
    // Limits are tested on both sides: 4294967295 is the largest 32-bit value and 4294967296 is
    // refused. The twenty nines exceed even 64 bits, so an overflow has to be noticed while digits
    // are being added. Worked values: 777 in base 8 is 7*64 + 7*8 + 7 = 511, and 1011 in base 2 is
    // 8 + 2 + 1 = 11.
    const ParseCase<unsigned int> cases[] = {
        {"8080", 0, 10, 8080},
        {"8080x", 0, 10, 0},
        {"65", 1, 10, 6},     // only the first character is read
        {"65xyz", 2, 10, 65}, // nothing after length is looked at
        {"0", 0, 10, 0},
        {"4294967295", 0, 10, 4294967295u},
        {"4294967296", 0, 10, 0},
        {"99999999999999999999", 0, 10, 0},
        {"FF", 0, 16, 255},
        {"ff", 0, 16, 0}, // lower-case letters are no digits
        {"FFFFFFFF", 0, 16, 4294967295u},
        {"100000000", 0, 16, 0},
        {"777", 0, 8, 511},
        {"1011", 0, 2, 11},
        {"1A", 0, 10, 0}, // a digit must be below the base
        {"12", 0, 2, 0},
        {"8", 0, 8, 0},
        {"0", 0, 1, 0},
        {"", 0, 10, 0},
        {"-1", 0, 10, 0}, // no sign for the unsigned parser
        {"+1", 0, 10, 0},
        {" 1", 0, 10, 0},
        {"1 ", 0, 10, 0},
        {"0x10", 0, 16, 0},
        {"12", 3, 10, 0}, // the terminator is not a digit
        {"12", 0, 0, 0},
        {"12", 0, 17, 0},
    };
    // The auto parameter lets one lambda reach both overloads: it is instantiated for const char*
    // and for const wchar_t*.
    ExpectNarrowAndWide(cases, [](auto text, size_t length, unsigned char base) {
        return VFStringRoutines::StrToUInt32(text, length, base);
    });
    // The casts choose the overload, since a bare nullptr would fit both.
    EXPECT_EQ(0u, VFStringRoutines::StrToUInt32(static_cast<const char*>(nullptr), 0, 10));
    EXPECT_EQ(0u, VFStringRoutines::StrToUInt32(static_cast<const wchar_t*>(nullptr), 0, 10));
}

TEST(IntegerParsing, SignedNarrowAndWideAgree)
{
    // The length counts the sign: "-42" cut to 2 leaves "-4", and cut to 1 leaves a sign without
    // digits, which is refused.
    const ParseCase<int> cases[] = {
        {"-42", 0, 10, -42},
        {"-42", 3, 10, -42},
        {"-42", 2, 10, -4},
        {"-", 0, 10, 0},
        {"-", 1, 10, 0}, // the length covers only the sign
        {"-42", 1, 10, 0},
        {"+42", 0, 10, 0},
        {"--4", 0, 10, 0},
        {"2147483647", 0, 10, 2147483647},
        {"-2147483647", 0, 10, -2147483647},
        {"2147483648", 0, 10, 0},
        {"-2147483648", 0, 10, 0}, // the magnitude must fit a positive int
        {"-7FFFFFFF", 0, 16, -2147483647},
        {"-7f", 0, 16, 0},
        {"12", 0, 0, 0},
        {"12", 0, 17, 0},
        {"4-2", 0, 10, 0},
    };
    ExpectNarrowAndWide(cases, [](auto text, size_t length, unsigned char base) {
        return VFStringRoutines::StrToSInt32(text, length, base);
    });
}

TEST(IntegerParsing, UnterminatedTextIsReadOnlyToItsLength)
{
    // The characters after the given length are not part of the buffer:
    // sanitizers catch any read past it.
    char* text = new char[3]{'1', '2', '3'};
    // The block ends right after '3', so the parser has to compare its position with the length
    // before it reads the next character.
    EXPECT_EQ(123u, VFStringRoutines::StrToUInt32(text, 3, 10));
    EXPECT_EQ(123, VFStringRoutines::StrToSInt32(text, 3, 10));
    delete[] text;
}

TEST(DoubleParsing, FollowsStrtodAndRefusesInfinities)
{
    // One variable serves all calls, so each check of it sees what the latest call stored.
    double value = 0;
    // Text after the number is accepted here, and leading blanks are too, unlike in the integer
    // parsers.
    EXPECT_TRUE(VFStringRoutines::StrToDouble("2.5abc", value));
    EXPECT_EQ(2.5, value);
    EXPECT_TRUE(VFStringRoutines::StrToDouble("  -1e3", value));
    EXPECT_EQ(-1000.0, value);
    EXPECT_FALSE(VFStringRoutines::StrToDouble("abc", value));
    // The variable held -1000 before this call, so a failed parse does overwrite it with 0.
    EXPECT_EQ(0.0, value);
    EXPECT_FALSE(VFStringRoutines::StrToDouble("", value));
    EXPECT_FALSE(VFStringRoutines::StrToDouble("1e999", value));
    // Overflow is reported as failure, yet the infinity is still stored; callers must look at the
    // return value first.
    EXPECT_TRUE(std::isinf(value));
    EXPECT_FALSE(VFStringRoutines::StrToDouble("-inf", value));
    EXPECT_TRUE(VFStringRoutines::StrToDouble("nan", value));
    // NaN is unequal even to itself, so isnan is needed instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(VFStringRoutines::StrToDouble("1e-999", value)); // underflow is a number
}

TEST(CaseInsensitive, ComparisonGivesMinusOneZeroOrOne)
{
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive("ABC", "abd"));
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive("abz", "ABC"));
    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive("MFG", "mfg"));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive("ab", "abc"));
    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive("abcX", "ABCy", 3));
    // Folding decides this one: y sorts after x, while the raw codes would put 'Y' (0x59) before
    // 'x' (0x78).
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive("abcY", "ABCx", 4));
    // Null ranks after text, the reverse of a short string, which ranks before a longer one that
    // it begins.
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive(nullptr, "a"));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive("a", nullptr, 1));

    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive(L"Abc", L"aBC"));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive(L"ABC", L"abd"));
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive(L"abd", L"ABC"));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive(L"ab", L"abc"));
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive(L"abc", L"ab"));
    EXPECT_EQ(1, VFStringRoutines::CompareCaseInsensitive(nullptr, L"a"));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive(L"a", nullptr));
    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive(static_cast<const wchar_t*>(nullptr), nullptr));
    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive(L"abX", L"ABy", 2));
    EXPECT_EQ(-1, VFStringRoutines::CompareCaseInsensitive(L"abX", L"ABy", 3));
    // With a limit of 0 no character is compared, so different texts count as equal.
    EXPECT_EQ(0, VFStringRoutines::CompareCaseInsensitive(L"x", L"y", 0));
}

TEST(CaseInsensitive, SearchFindsTheFirstOccurrence)
{
    const char* narrow = "MFG:Acme;MDL:Jet 9;";
    // "MFG:Acme;" takes 4 + 4 + 1 = 9 characters, so the match starts at offset 9.
    EXPECT_EQ(narrow + 9, VFStringRoutines::FindSubstrInsensitive(narrow, "mdl:"));
    EXPECT_EQ(nullptr, VFStringRoutines::FindSubstrInsensitive(narrow, "CMD:"));
    EXPECT_EQ(nullptr, VFStringRoutines::FindSubstrInsensitive(static_cast<const char*>(nullptr), "a"));
    // A null search text counts as an empty one and matches at the start, whereas a null text to
    // search in gives no match.
    EXPECT_EQ(narrow, VFStringRoutines::FindSubstrInsensitive(narrow, static_cast<const char*>(nullptr)));

    const wchar_t* wide = L"aab";
    // The first 'a' matches but the second character does not, so the search has to start again at
    // offset 1 and not skip past what it compared.
    EXPECT_EQ(wide + 1, VFStringRoutines::FindSubstrInsensitive(wide, L"AB"));
    // Kept in a variable because the checks compare addresses, and two equal literals need not
    // share one.
    const wchar_t* abc = L"abc";
    EXPECT_EQ(abc, VFStringRoutines::FindSubstrInsensitive(abc, L""));
    EXPECT_EQ(abc, VFStringRoutines::FindSubstrInsensitive(abc, nullptr));
    EXPECT_EQ(nullptr, VFStringRoutines::FindSubstrInsensitive(L"", L"a"));
    EXPECT_EQ(nullptr, VFStringRoutines::FindSubstrInsensitive(static_cast<const wchar_t*>(nullptr), L"a"));
    // "BC" matches up to the end of the text; running out of text before the search text ends is
    // no match.
    EXPECT_EQ(nullptr, VFStringRoutines::FindSubstrInsensitive(L"abc", L"BCD"));
    EXPECT_EQ(abc + 2, VFStringRoutines::FindSubstrInsensitive(abc, L"C"));
}

} // namespace
