// A small JSON reader and quoting helper for the tests: reads the web peers'
// ready line and request records, and quotes texts for the tables the tests
// hand them. Strings come out as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VFTestbed {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> object; // in document order

    // The member `key` of an object; nullptr when absent or not an object.
    const Json* get(std::string_view key) const;
    // Conveniences with a fallback for a missing member or another type.
    std::string text(std::string_view key, const std::string& fallback = {}) const;
    int64_t integer(std::string_view key, int64_t fallback = 0) const;
};

// Parses one JSON text (surrounding blanks allowed). False with a reason on
// malformed input.
bool ParseJson(std::string_view text, Json& out, std::string* error = nullptr);

// `text` as a JSON string literal, quotes included (control characters and
// the quote and backslash escaped; other bytes kept).
std::string JsonQuote(std::string_view text);

// A text whose characters are all below U+0100 (as the peers write raw
// header bytes) back to those bytes; characters above are kept as UTF-8.
std::string Latin1Bytes(std::string_view utf8);

} // namespace VFTestbed
