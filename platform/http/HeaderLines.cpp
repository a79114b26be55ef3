/*
 * Classifies and takes apart single HTTP header lines without keeping state between calls.
 * SplitHeaderField leaves the cleaning of the value to TrimHeaderValue, and the caller has to
 * remember the previous field to join a continuation line to it.
 */
#include "platform/http/HeaderLines.h"

namespace vf::http {

std::optional<long> StatusOfLine(std::string_view line)
{
    if (line.substr(0, 5) != "HTTP/") {
        return std::nullopt;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        // Zero, unlike nullopt, still tells the caller that a new answer begins.
        return 0L;
    }
    long status = 0;
    size_t digits = 0;
    for (size_t i = blank + 1; i < line.size() && digits < 3; ++i, ++digits) {
        const char c = line[i];
        if (c < '0' || c > '9') {
            break;
        }
        status = status * 10 + (c - '0');
    }
    const size_t after = blank + 1 + digits;
    // A fourth digit voids the code: for "HTTP/1.1 2000" `digits` is 3, `after` stands on the last
    // 0, and the result is 0.
    const bool moreDigits = after < line.size() && line[after] >= '0' && line[after] <= '9';
    // A status code starts with 1 to 9; "HTTP/1.1 007" carries none.
    return digits == 3 && !moreDigits && status >= 100 ? status : 0L;
}

bool IsEndOfHeaders(std::string_view line)
{
    return line == "\r\n" || line == "\n";
}

bool IsContinuationLine(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TrimHeaderValue(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    // Nothing but line ends after the blanks; else the last such character
    // stands at or after `begin`.
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, end - begin + 1));
}

bool SplitHeaderField(std::string_view line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    name.assign(line.substr(0, colon));
    // With the colon last, the substring starts at the line's size, which gives an empty value.
    value = TrimHeaderValue(line.substr(colon + 1));
    return true;
}

} // namespace vf::http
