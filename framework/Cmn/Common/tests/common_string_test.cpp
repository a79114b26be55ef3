// TVFString: the empty state, block reuse and exact capacities, assignment
// from its own buffer, allocation failure; and the locale and UTF
// conversions of VFStringConversion.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/Cmn/Common/TVFString.h"

using namespace VelmoraFramework;

namespace {

// Counts live blocks and can be told to fail.
struct AllocationLog {
    // One log serves the char and the wchar_t allocator alike, because it is no template. It
    // counts successful allocations only and never goes down, so a difference between two readings
    // tells whether a block was reused.
    static inline int allocations = 0;
    static inline int live = 0;
    static inline bool fail = false;
    static void reset()
    {
        allocations = 0;
        live = 0;
        fail = false;
    }
};

// Wraps the normal allocator and keeps the log in step with it. Failures and null blocks are left
// out on both sides, so live is exactly the number of blocks handed out and not yet returned.
template <class T>
struct CountingAllocator {
    static T* allocate(size_t n)
    {
        // Leaves before anything is counted, so a simulated failure does not upset the balance of
        // live blocks.
        if (AllocationLog::fail) return nullptr;
        T* block = TVFCharAllocator<T>::allocate(n);
        if (block != nullptr) {
            ++AllocationLog::allocations;
            ++AllocationLog::live;
        }
        return block;
    }
    static void deallocate(T* block)
    {
        if (block != nullptr) --AllocationLog::live;
        TVFCharAllocator<T>::deallocate(block);
    }
};

template <class T>
using CountedString = TVFString<T, TVFCharTraits<T>, CountingAllocator<T>>;

// Runs every typed test once for char and once for wchar_t. TearDown comes after the test's
// strings are destroyed, so any block still live there was leaked.
template <class T>
class StringTest : public ::testing::Test {
protected:
    void SetUp() override { AllocationLog::reset(); }
    void TearDown() override { EXPECT_EQ(0, AllocationLog::live) << "a block was not given back"; }

    // Both forms of a literal are passed in and the one matching T is returned. The branch for the
    // other type is discarded at compile time; the cast is needed because T is not known to be
    // exactly char or wchar_t.
    static const T* text(const char* narrow, const wchar_t* wide)
    {
        if constexpr (sizeof(T) == 1)
            return reinterpret_cast<const T*>(narrow);
        else
            return reinterpret_cast<const T*>(wide);
    }
};

using CharTypes = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(StringTest, CharTypes);

// Pastes an L onto its argument, so it takes string literals only, not variables.
#define TXT(s) TestFixture::text(s, L##s)

// The empty state all tests rely on: c_str() is never null and points to a terminator, while a
// capacity of 0 says that no block is owned. A reserved but unused buffer also reads as empty, yet
// has a capacity.
template <class S>
void ExpectEmpty(const S& s)
{
    ASSERT_NE(nullptr, s.c_str());
    EXPECT_EQ(0, s.c_str()[0]);
    EXPECT_EQ(0u, s.capacity());
    EXPECT_EQ(0u, s.length());
    EXPECT_TRUE(s.empty());
}

TYPED_TEST(StringTest, EveryEmptyStringReadsEmptyAndOwnsNoBlock)
{
    using S = CountedString<TypeParam>;
    S byDefault;
    ExpectEmpty(byDefault);

    S cleared(TXT("text"));
    cleared.clear();
    ExpectEmpty(cleared);

    S fromNull(TXT("text"));
    // Assigning null succeeds and empties the string; it is not reported as an error.
    EXPECT_TRUE(fromNull.assign(nullptr));
    ExpectEmpty(fromNull);

    S fromEmpty(TXT("text"));
    EXPECT_TRUE(fromEmpty.assign(TXT("")));
    ExpectEmpty(fromEmpty);

    // Copies and moves of empty strings stay valid empty strings.
    S copy(byDefault);
    ExpectEmpty(copy);
    S moved(std::move(copy));
    ExpectEmpty(moved);
    // copy has been moved from, and it must still be readable as an empty string.
    ExpectEmpty(copy);
    // All the strings are still in scope here, so a live count of 0 proves that none of them holds
    // a block.
    EXPECT_EQ(0, AllocationLog::live);
}

TYPED_TEST(StringTest, AssignReusesABlockOfTheSameLengthOnly)
{
    using S = CountedString<TypeParam>;
    S s(TXT("abcd"));
    // Four characters and the terminator.
    EXPECT_EQ(5u, s.capacity());
    const TypeParam* block = s.c_str();
    const int before = AllocationLog::allocations;

    EXPECT_TRUE(s.assign(TXT("wxyz")));
    EXPECT_EQ(block, s.c_str());
    EXPECT_EQ(before, AllocationLog::allocations);
    EXPECT_EQ(S(TXT("wxyz")), s);

    // Read again because the comparison string in the check above took a block of its own.
    const int afterReuse = AllocationLog::allocations;
    EXPECT_TRUE(s.assign(TXT("ab"))); // shorter: a new block of exactly 3
    EXPECT_EQ(3u, s.capacity());
    EXPECT_EQ(afterReuse + 1, AllocationLog::allocations);
    EXPECT_TRUE(s.assign(TXT("abcdefgh")));
    EXPECT_EQ(9u, s.capacity());
    // Each replaced block was given back, so only the current one is left.
    EXPECT_EQ(1, AllocationLog::live);

    // A copy gets its own block of exactly length + 1.
    S copy(s);
    EXPECT_NE(s.c_str(), copy.c_str());
    EXPECT_EQ(9u, copy.capacity());
    EXPECT_EQ(s, copy);
}

// The source lies inside the block being replaced, so the old block may be given back only after
// its text has been copied.
TYPED_TEST(StringTest, AssignFromItsOwnBuffer)
{
    using S = CountedString<TypeParam>;
    S s(TXT("hello world"));
    EXPECT_TRUE(s.assign(s.c_str()));
    EXPECT_EQ(S(TXT("hello world")), s);

    // Skipping 6 characters of "hello world" leaves "world", 5 characters and a terminator, hence
    // the capacity of 6 below.
    EXPECT_TRUE(s.assign(s, 6)); // the tail of itself
    EXPECT_EQ(S(TXT("world")), s);
    EXPECT_EQ(6u, s.capacity());

    // The source is a bare pointer into the middle of the string's own block, so comparing it with
    // the start of the block would not reveal the overlap.
    EXPECT_TRUE(s.assign(s.c_str() + 1));
    EXPECT_EQ(S(TXT("orld")), s);

    const S& self = s;
    s = self;
    EXPECT_EQ(S(TXT("orld")), s);
    // Appending needs a larger block while the old one is still the source: 4 + 4 characters give
    // "orldorld".
    s.append(s);
    EXPECT_EQ(S(TXT("orldorld")), s);
}

// A position equal to the length is valid and gives an empty tail; only one beyond it is refused.
TYPED_TEST(StringTest, AssignTailByPosition)
{
    using S = CountedString<TypeParam>;
    const S source(TXT("abc"));
    S s(TXT("keep"));
    EXPECT_TRUE(s.assign(source, 1));
    EXPECT_EQ(S(TXT("bc")), s);
    EXPECT_TRUE(s.assign(source, 3)); // the end: empty
    ExpectEmpty(s);

    s = TXT("keep");
    // A refused position leaves the old text alone, whereas a failed allocation, tested below,
    // empties the string.
    EXPECT_FALSE(s.assign(source, 4)); // beyond the end: unchanged
    EXPECT_EQ(S(TXT("keep")), s);
}

TYPED_TEST(StringTest, AllocationFailureLeavesAnEmptyString)
{
    using S = CountedString<TypeParam>;
    S s(TXT("abc"));
    AllocationLog::fail = true;
    EXPECT_TRUE(s.assign(TXT("xyz"))); // same length: no allocation needed
    // Six characters need a block of another size, and as that fails the old text is given up too;
    // callers cannot count on it after false.
    EXPECT_FALSE(s.assign(TXT("longer")));
    ExpectEmpty(s);

    S t(TXT("abc"));
    AllocationLog::fail = true;
    EXPECT_FALSE(t.allocBuffer(10));
    ExpectEmpty(t);
    AllocationLog::fail = false;
}

TYPED_TEST(StringTest, AllocBufferReservesExactly)
{
    using S = CountedString<TypeParam>;
    S s;
    // A request for 0 is refused, and below it also gives back the block held until then.
    EXPECT_FALSE(s.allocBuffer(0));
    ExpectEmpty(s);
    EXPECT_TRUE(s.allocBuffer(16));
    EXPECT_EQ(16u, s.capacity());
    // The new block starts with a terminator, so it reads as empty at once.
    EXPECT_TRUE(s.empty());
    const int before = AllocationLog::allocations;
    // Asking for the capacity already held keeps the block, just as assigning a text of equal
    // length does.
    EXPECT_TRUE(s.allocBuffer(16));
    EXPECT_EQ(before, AllocationLog::allocations);
    EXPECT_FALSE(s.allocBuffer(0));
    ExpectEmpty(s);
}

// The map exercises operator<. Byte values decide: 'B' is 0x42, 'a' 0x61, 'b' 0x62 and the last
// key starts with 0xC3, so the values come out as 1, 3, 2, 4. Case is not folded, so "b" and "B"
// are separate keys.
TEST(StringOrder, ComparesBytesLikeStrcmp)
{
    std::map<TVFString<char>, int> byName;
    byName[TVFString<char>("b")] = 2;
    byName[TVFString<char>("B")] = 1;
    byName[TVFString<char>("a")] = 3;
    byName[TVFString<char>("\xC3\xA9")] = 4; // bytes above 0x7F sort last
    std::vector<int> order;
    for (const auto& entry : byName) order.push_back(entry.second);
    EXPECT_EQ((std::vector<int>{1, 3, 2, 4}), order);

    std::vector<TVFString<char>> many;
    // No space is reserved, so the vector grows several times and has to relocate its strings;
    // each must still own its text afterwards.
    for (int i = 0; i < 100; ++i) many.emplace_back(std::to_string(i).c_str());
    many.emplace_back();
    EXPECT_EQ(TVFString<char>("57"), many[57]);
    EXPECT_TRUE(many.back().empty());
}

// Conversions ---------------------------------------------------------------

class Conversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a std::string at once, because a later setlocale call may overwrite the text
        // it returned.
        m_saved = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    }
    // The locale belongs to the whole process, and the C locale test at the end relies on finding
    // it as it was.
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

// Turns the result into a std::string, so that comparisons go by content and failures print the
// bytes.
std::string Bytes(const TVFString<char>& s)
{
    return std::string(s.c_str());
}

TEST_F(Conversion, Utf8ToWide)
{
    TVFString<wchar_t> dst(L"previous longer content");
    // Characters of one, two, three and four bytes in a row: 10 bytes become 4 wide characters, as
    // wchar_t holds a full code point here.
    EXPECT_TRUE(VFStringConversion::Utf82WString(dst, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(std::wstring(L"a\u00e9\u20ac\U0001F600"), dst.c_str());

    EXPECT_TRUE(VFStringConversion::Utf82WString(dst, ""));
    EXPECT_EQ(std::wstring(), dst.c_str());
    EXPECT_TRUE(VFStringConversion::Utf82WString(dst, "abcdef", 3)); // only len bytes
    EXPECT_EQ(std::wstring(L"abc"), dst.c_str());
    EXPECT_FALSE(VFStringConversion::Utf82WString(dst, static_cast<const char*>(nullptr)));

    // Each entry breaks another rule of UTF-8. The last one starts with valid text and shows that
    // a good beginning is not kept.
    const char* bad[] = {
        "\xC3",             // cut after the first byte
        "\xED\xA0\x80",     // the surrogate U+D800
        "\xC0\x80",         // overlong
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\x80",             // a lone continuation byte
        "ok\xFF",
    };
    for (const char* text : bad) {
        // Filled anew each time, so that an empty result can only come from the failed call.
        dst = L"filled";
        EXPECT_FALSE(VFStringConversion::Utf82WString(dst, text)) << text;
        EXPECT_EQ(0u, dst.capacity());
        EXPECT_EQ(std::wstring(), dst.c_str());
    }
}

TEST_F(Conversion, WideToUtf8)
{
    TVFString<char> dst("a previous text that is longer");
    // Has no terminator, so the conversion must go by the count of 3 alone.
    const wchar_t three[] = {0x61, 0xE9, 0x20AC};
    EXPECT_TRUE(VFStringConversion::Wide2Utf8String(dst, three, 3)); // no terminator needed
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC", Bytes(dst));
    EXPECT_EQ(14u, dst.capacity()); // four bytes per character and a terminator, exactly

    EXPECT_TRUE(VFStringConversion::Wide2Utf8String(dst, L"\U0001F600"));
    EXPECT_EQ("\xF0\x9F\x98\x80", Bytes(dst));
    EXPECT_TRUE(VFStringConversion::Wide2Utf8String(dst, L""));
    EXPECT_EQ("", Bytes(dst));

    // The valid 'a' comes first, so the failure arrives when something has already been converted,
    // and the result must still be empty.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
    // One above U+10FFFF, the last code point there is.
    const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
    for (const wchar_t* text : {surrogate, tooLarge}) {
        dst = "filled";
        EXPECT_FALSE(VFStringConversion::Wide2Utf8String(dst, text));
        EXPECT_EQ(0u, dst.capacity());
    }
    EXPECT_FALSE(VFStringConversion::Wide2Utf8String(dst, static_cast<const wchar_t*>(nullptr)));
}

TEST_F(Conversion, WideToLocaleText)
{
    TVFString<char> dst;
    // The bytes follow the current locale, which the fixture has set to UTF-8.
    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, L"a\u00e9"));
    EXPECT_EQ("a\xC3\xA9", Bytes(dst));

    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, L"abcdef", 3)); // at most n characters
    EXPECT_EQ("abc", Bytes(dst));

    // An unterminated source is read only up to n characters.
    wchar_t* unterminated = new wchar_t[3]{L'x', L'y', L'z'};
    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, unterminated, 3));
    EXPECT_EQ("xyz", Bytes(dst));
    delete[] unterminated;

    // The count is an upper limit: the terminator after two characters ends the text before 10 is
    // reached.
    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, L"ab", 10)); // stops at the terminator
    EXPECT_EQ("ab", Bytes(dst));
    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, L"abc", 0));
    EXPECT_EQ("", Bytes(dst));
    EXPECT_TRUE(VFStringConversion::Wide2AString(dst, L""));
    EXPECT_EQ("", Bytes(dst));
    EXPECT_FALSE(VFStringConversion::Wide2AString(dst, static_cast<const wchar_t*>(nullptr)));

    // A surrogate is not a character of its own, so the locale has no bytes for it.
    const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_FALSE(VFStringConversion::Wide2AString(dst, surrogate));

    // The low-level form reports errors as the largest size_t, as the C conversion functions do,
    // so a result must be compared with it before it is used as a length.
    EXPECT_EQ(static_cast<size_t>(-1), VFStringConversion::Wide2Ansi(nullptr, nullptr, 5));
    EXPECT_EQ(static_cast<size_t>(-1), VFStringConversion::Wide2Ansi(nullptr, L"a", 0));
    // With no destination the call measures: 1 byte for 'a' and 2 for the accented letter make 3,
    // without the terminator. The limit of 1 plays no part.
    EXPECT_EQ(3u, VFStringConversion::Wide2Ansi(nullptr, L"a\u00e9", 1)); // counts the whole text
}

TEST_F(Conversion, LocaleTextToWide)
{
    TVFString<wchar_t> dst;
    // Three bytes become two characters, so a byte length must not be taken for a character count.
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dst, "a\xC3\xA9"));
    EXPECT_EQ(std::wstring(L"a\u00e9"), dst.c_str());

    EXPECT_TRUE(VFStringConversion::Ansi2WString(dst, "abcdef", 3)); // exactly len bytes
    EXPECT_EQ(std::wstring(L"abc"), dst.c_str());

    char* unterminated = new char[3]{'x', 'y', 'z'};
    // The length covers the whole block, so the conversion may not look for a terminator behind
    // it.
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dst, unterminated, 3));
    EXPECT_EQ(std::wstring(L"xyz"), dst.c_str());
    delete[] unterminated;

    EXPECT_TRUE(VFStringConversion::Ansi2WString(dst, "", 1)); // a lone terminator
    EXPECT_EQ(std::wstring(), dst.c_str());
    // A length of 0 is a valid empty text here, while the low-level Ansi2Wide below treats it as
    // an error.
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dst, "abc", 0));
    EXPECT_EQ(std::wstring(), dst.c_str());
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dst, static_cast<const char*>(nullptr)));
    // The largest size_t leaves no room for a terminator, as adding 1 would wrap to 0; it is
    // refused even though the text is valid.
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dst, "abc", static_cast<size_t>(-1)));
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dst, "\xFF"));

    EXPECT_EQ(static_cast<size_t>(-1), VFStringConversion::Ansi2Wide(nullptr, nullptr, 5));
    EXPECT_EQ(static_cast<size_t>(-1), VFStringConversion::Ansi2Wide(nullptr, "a", 0));
}

TEST(ConversionInCLocale, NonAsciiIsUnconvertible)
{
    // The framework never changes the locale: a program that did not set
    // one converts only ASCII.
    TVFString<char> narrow;
    EXPECT_TRUE(VFStringConversion::Wide2AString(narrow, L"plain"));
    EXPECT_STREQ("plain", narrow.c_str());
    // A C program starts in the "C" locale, so this fails although the same letter converts under
    // the fixture's UTF-8 locale.
    EXPECT_FALSE(VFStringConversion::Wide2AString(narrow, L"\u00e9"));
}

} // namespace
