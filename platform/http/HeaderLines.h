// Reading the header lines of an HTTP answer, one line at a time, as libcurl
// hands them to its header callback (each with its line end).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vf::http {

// The status of a status line ("HTTP/1.1 302 Found\r\n"): its three digits
// (100 to 999), 0 when they are missing or start with a zero; nullopt for a line that is not a status line.
std::optional<long> StatusOfLine(std::string_view line);

// The blank line that ends the header block.
bool IsEndOfHeaders(std::string_view line);

// A folded line (starting with a blank or a tab) that continues the previous
// field's value.
bool IsContinuationLine(std::string_view line);

// "Name: value" split at the first colon, the value without leading blanks and
// tabs or trailing blanks, tabs and line ends. False (outputs unchanged) for a
// line without a colon.
bool SplitHeaderField(std::string_view line, std::string& name, std::string& value);

// `text` without leading blanks and tabs and without trailing blanks, tabs and
// line ends.
std::string TrimHeaderValue(std::string_view text);

} // namespace vf::http
