// The licence texts' RTF reader: a real producer's output read word for word
// as unrtf reads it, a hand-written document with what unrtf cannot show
// (code pages, \u with fallbacks, skipped destinations, formatting), and
// hostile inputs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plugins/start/core/RtfReader.h"
#include "testbed/support/VFTestTools.h"

using namespace start::rtf;

namespace {

const std::string kHere = START_TESTS_DIR;

// Splits at any run of white space, so that unrtf and the reader may wrap lines and space
// paragraphs differently and still compare equal.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// unrtf's text without its header (everything up to its dashed line).
std::string UnrtfText(const std::string& path)
{
    const VFTest::RunResult run = VFTest::Run({"unrtf", "--text", path});
    // EXPECT rather than ASSERT here and below: ASSERT returns without a value, which a function
    // returning a string can't do.
    EXPECT_EQ(run.status, 0);
    const size_t dashes = run.out.find("\n-----------------\n");
    EXPECT_NE(dashes, std::string::npos) << run.out;
    // 19 is the length of the marker searched for, with its two newlines, so the text begins right
    // after the dashed line.
    return dashes == std::string::npos ? std::string() : run.out.substr(dashes + 19);
}

// Gives one string for each paragraph with its runs joined, so a difference in how the text is cut
// into runs doesn't show here; the runs are compared separately.
std::vector<std::string> Texts(const Document& d)
{
    std::vector<std::string> out;
    for (const Paragraph& p : d.paragraphs) {
        std::string t;
        for (const Run& r : p.runs) t += r.text;
        out.push_back(t);
    }
    return out;
}

} // namespace

TEST(RtfReaderTest, AsciiTextReadsWordForWordAsUnrtfReadsIt)
{
    for (const std::string& path : {kHere + "/data/pandoc.rtf", kHere + "/../resources/LICENSE_EN.rtf",
                                    kHere + "/../resources/WEB_LICENSE_EN.rtf"}) {
        SCOPED_TRACE(path);
        const std::string text = PlainText(Read(VFTest::ReadText(path)));
        // Two empty word lists would compare equal, so an empty reading has to fail on its own.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(Words(text), Words(UnrtfText(path)));
    }
}

TEST(RtfReaderTest, HandWrittenDocument)
{
    const Document d = Read(VFTest::ReadText(kHere + "/data/hand.rtf"));
    // One entry for each paragraph: a line break inside one stays as a newline in its text, and a
    // table row is one paragraph with a tab after each cell. Literals are split where a hex escape
    // meets a letter from a to f, since in C++ the escape would take that letter as a further
    // digit.
    const std::vector<std::string> expected = {
        "Caf\xC3\xA9 cr\xC3\xA8me",
        "It\xE2\x80\x99s here",
        "Dash\xE2\x80\x94"
        "end",
        "Two\xE2\x80\x9C"
        "fallbacks\xE2\x80\x9D",
        "Emoji \xF0\x9F\x98\x80 ok",
        "Plain underlined and red and blue underlined",
        "Tab\tand\xC2\xA0nbsp and { } \\ and line\nbreak",
        "Visible",
        "Picture gone",
        "Binary  after",
        "A1\tB1\t",
        "A2\tB2\t",
        "Mac \xC3\xA9\xE2\x80\x99 text",
    };
    EXPECT_EQ(Texts(d), expected);

    // Only underline and the text colour survive, in runs of their own.
    ASSERT_GE(d.paragraphs.size(), 6u);
    // Index 5 is the sixth paragraph, the "Plain underlined" one, which the size check before has
    // shown to exist.
    const std::vector<start::rtf::Run> runs = d.paragraphs[5].runs;
    const Color red{255, 0, 0}, blue{0, 0, 255};
    const std::vector<start::rtf::Run> expectedRuns = {
        {"Plain ", false, std::nullopt}, {"underlined", true, std::nullopt},
        {" and ", false, std::nullopt},  {"red", false, red},
        {" and ", false, std::nullopt},  {"blue underlined", true, blue},
    };
    EXPECT_EQ(runs, expectedRuns);
}

TEST(RtfReaderTest, CodePagesFallbacksAndHostileInput)
{
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    } cases[] = {
        {"1252 without a code page", R"({\rtf1 \'80\'e9})", "\xE2\x82\xAC\xC3\xA9"},
        {"another code page", R"({\rtf1\ansi\ansicpg1251 \'c0\'e1})", "\xD0\x90\xD0\xB1"},
        {"an unknown code page is 1252", R"({\rtf1\ansi\ansicpg99999 \'e9})", "\xC3\xA9"},
        {"double-byte characters across two escapes", R"({\rtf1\ansi\ansicpg932 \'82\'a0})", "\xE3\x81\x82"},
        {"a byte the code page lacks", R"({\rtf1\ansi\ansicpg1252 \'81x})",
         "\xEF\xBF\xBD"
         "x"},
        {"raw 8-bit text goes through the code page", "{\\rtf1\\ansi\\ansicpg1252 caf\xE9}", "caf\xC3\xA9"},
        {"a bad hex escape is dropped", R"({\rtf1 a\'zzb\'})", "azzb"},
        {"negative \\u", R"({\rtf1 \u-4064?})", "\xEF\x80\xA0"},
        {"a lone high surrogate", R"({\rtf1 \u-10179?x})",
         "\xEF\xBF\xBD"
         "x"},
        {"a lone low surrogate", R"({\rtf1 \u-8704?x})",
         "\xEF\xBF\xBD"
         "x"},
        {"\\uc resets with its group", R"({\rtf1 {\uc0 \u233 x}\u233 y})", "\xC3\xA9x\xC3\xA9"},
        {"the fallback ends at a group", R"({\rtf1\uc3 \u233 a{b}})",
         "\xC3\xA9"
         "b"},
        {"\\u0 and control characters are dropped", "{\\rtf1 a\\u0?\\u7?b\x01}", "ab"},
        {"\\bin beyond the data", R"({\rtf1 a\bin999999 xyz})", "a"},
        {"negative \\bin skips nothing", R"({\rtf1 a\bin-5 xyz})", "axyz"},
        {"unbalanced closing braces", R"(}}{\rtf1 a}}}b)", "ab"},
        {"an unclosed document", R"({\rtf1 {\b a{\i b)", "ab"},
        {"a huge parameter", R"({\rtf1 \uc99999999999 \u233 abc})", "\xC3\xA9"},
        {"a trailing backslash", "{\\rtf1 a\\", "a"},
        {"a backslash line end is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlainText(Read(c.rtf)), c.text);
    }
}

TEST(RtfReaderTest, DeepNestingNeedsNoStack)
{
    // 200,000 groups inside the outer one, all closed again. A reader that called itself for each
    // group would be likely to exhaust the stack here.
    std::string rtf = "{\\rtf1 ";
    rtf += std::string(200000, '{') + "deep" + std::string(200000, '}') + "}";
    EXPECT_EQ(PlainText(Read(rtf)), "deep");
}
