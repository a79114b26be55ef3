// The header lines of an answer, as libcurl hands them over: status lines,
// fields, folded lines and the end of the block, including malformed ones a
// hostile server could send.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http/HeaderLines.h"

using namespace vf::http;

TEST(HttpHeaderLines, StatusLinesGiveTheirThreeDigits)
{
    // The two failure forms differ: nullopt means the line is no status line at all (the "HTTP/"
    // prefix counts in upper case only), while 0 means a status line without a usable code.
    // "99999" gives 0, not a cut-down 999, and "001" gives 0 although it has three digits.
    const struct {
        const char* line;
        std::optional<long> status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200L},
        {"HTTP/2 404\r\n", 404L},
        {"HTTP/1.0 302 Found\n", 302L},
        {"HTTP/1.1 -5 Odd\r\n", 0L},
        {"HTTP/1.1 99999\r\n", 0L},
        {"HTTP/1.1 20\r\n", 0L},
        {"HTTP/1.1\r\n", 0L},
        {"HTTP/1.0 001 Odd\r\n", 0L},
        {"Location: x\r\n", std::nullopt},
        {"http/1.1 200\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOfLine(c.line), c.status) << c.line;
    }
}

TEST(HttpHeaderLines, FieldsSplitAtTheFirstColonAndLoseTheirBlanks)
{
    const struct {
        const char* line;
        bool field;
        const char* name;
        const char* value;
    } cases[] = {
        {"Content-Length: 12\r\n", true, "Content-Length", "12"},
        {"Location:  http://h/a:b \t\r\n", true, "Location", "http://h/a:b"},
        {"X-Empty:\r\n", true, "X-Empty", ""},
        {"X-Blank: \t \r\n", true, "X-Blank", ""},
        {"X-Cr: \r", true, "X-Cr", ""},
        {":no name\r\n", true, "", "no name"},
        {"no colon at all\r\n", false, "", ""},
    };
    for (const auto& c : cases) {
        // The marker text shows that a line without a colon leaves the caller's strings as they
        // were, so a caller can't take the old content for a parsed field. An empty name, as in
        // ":no name", still counts as a field.
        std::string name = "unchanged", value = "unchanged";
        EXPECT_EQ(SplitHeaderField(c.line, name, value), c.field) << c.line;
        if (c.field) {
            EXPECT_EQ(name, c.name) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(name, "unchanged");
        }
    }
}

TEST(HttpHeaderLines, TheBlockEndsAtABlankLineAndFoldedLinesContinue)
{
    EXPECT_TRUE(IsEndOfHeaders("\r\n"));
    EXPECT_TRUE(IsEndOfHeaders("\n"));
    // A blank before the line end makes this a line with content of its own, so the block of
    // headers goes on after it.
    EXPECT_FALSE(IsEndOfHeaders(" \r\n"));
    EXPECT_TRUE(IsContinuationLine(" more\r\n"));
    EXPECT_TRUE(IsContinuationLine("\tmore\r\n"));
    EXPECT_FALSE(IsContinuationLine("Name: v\r\n"));
    EXPECT_FALSE(IsContinuationLine(""));
    // Trimming takes blanks from the two ends; the one between "a" and "b" belongs to the value.
    EXPECT_EQ(TrimHeaderValue("\t a b \r\n"), "a b");
    EXPECT_EQ(TrimHeaderValue("\r\n"), "");
}
