/*
 * Reads JSON by recursive descent into a tree of Json values, and converts strings for writing
 * JSON and for recovering raw bytes. ParseJson() runs a Reader over the text; value() picks a
 * branch by the first character, and the object and array branches call it again for their
 * contents. One shared position moves forward through the text, and the first failure recorded
 * ends the parse. Lookups on the finished tree go through Json::get().
 */
#include "testbed/web/Json.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text/Utf8.h"

namespace VFTestbed {

namespace {

// Holds only a view, so the text must outlive the reader. One instance serves one parse, as
// neither the position nor the error is ever reset.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool document(Json& out)
    {
        blanks();
        if (!value(out, 0)) {
            return false;
        }
        blanks();
        return m_pos == m_text.size() || fail("text after the value");
    }

    std::string error;

private:
    // Keeps the first message, which is the most precise one: a bad escape inside a member name
    // stays "bad escape" although objectValue() then fails with "member name expected". Returning
    // false lets callers write return fail(...).
    bool fail(const char* what)
    {
        if (error.empty()) {
            error = std::string(what) + " at offset " + std::to_string(m_pos);
        }
        return false;
    }

    void blanks()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    bool literal(std::string_view word)
    {
        // substr clamps at the end of the text, so a cut-off "tru" compares unequal instead of
        // reading past the end.
        if (m_text.substr(m_pos, word.size()) != word) {
            return fail("unknown literal");
        }
        m_pos += word.size();
        return true;
    }

    bool value(Json& out, int depth)
    {
        // Bounds the recursion and with it the stack use. The outermost value has depth 0, so a
        // value at depth 201 is refused.
        if (depth > 200) {
            return fail("nesting too deep");
        }
        if (m_pos >= m_text.size()) {
            return fail("value expected");
        }
        const char c = m_text[m_pos];
        if (c == '{') {
            return objectValue(out, depth);
        }
        if (c == '[') {
            return arrayValue(out, depth);
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return stringValue(out.string);
        }
        if (c == 't') {
            out.type = Json::Type::Bool;
            out.boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            out.type = Json::Type::Bool;
            out.boolean = false;
            return literal("false");
        }
        if (c == 'n') {
            out.type = Json::Type::Null;
            return literal("null");
        }
        // Any other character lands here, including a stray ']' or ','; numberValue() then
        // consumes nothing and reports "value expected".
        return numberValue(out);
    }

    bool objectValue(Json& out, int depth)
    {
        out.type = Json::Type::Object;
        ++m_pos;
        blanks();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            blanks();
            std::string key;
            // Also rejects a trailing comma: after {"a":1, the loop comes back here and finds '}'
            // instead of a quote.
            if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !stringValue(key)) {
                return fail("member name expected");
            }
            blanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') {
                return fail("':' expected");
            }
            ++m_pos;
            blanks();
            Json member;
            if (!value(member, depth + 1)) {
                return false;
            }
            // Members are appended without a check for duplicates; get() later finds the first of
            // them.
            out.object.emplace_back(std::move(key), std::move(member));
            blanks();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool arrayValue(Json& out, int depth)
    {
        out.type = Json::Type::Array;
        ++m_pos;
        blanks();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            blanks();
            Json item;
            // For [1,] the loop returns here after the comma, and value() fails on the ']'.
            if (!value(item, depth + 1)) {
                return false;
            }
            out.array.push_back(std::move(item));
            blanks();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    // Reads exactly four hex digits, the first being the highest: 00e9 gives 0xE9. The length is
    // checked up front so that the loop can index freely.
    bool hex4(uint32_t& out)
    {
        if (m_pos + 4 > m_text.size()) {
            return fail("short \\u escape");
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            out <<= 4;
            if (h >= '0' && h <= '9') {
                out |= static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                out |= static_cast<uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                out |= static_cast<uint32_t>(h - 'A' + 10);
            } else {
                return fail("bad \\u escape");
            }
        }
        return true;
    }

    // Expects the position on the opening quote and leaves it just after the closing one. It
    // appends to out, so callers pass an empty string. Unescaped bytes are copied as they are,
    // which keeps UTF-8 input intact.
    bool stringValue(std::string& out)
    {
        ++m_pos; // the opening quote
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) {
                break;
            }
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) {
                    return false;
                }
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.substr(m_pos, 2) == "\\u") {
                    m_pos += 2;
                    uint32_t low = 0;
                    if (!hex4(low)) {
                        return false;
                    }
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The second escape is not a low surrogate, so the two are separate
                        // characters: the first is emitted here and the second by the shared call
                        // below.
                        vf::text::AppendUtf8(cp, out);
                        cp = low;
                    }
                }
                vf::text::AppendUtf8(cp, out);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }

    bool numberValue(Json& out)
    {
        const size_t start = m_pos;
        // Takes the longest run of number characters and leaves the syntax to strtod. The filter
        // keeps out the other forms strtod accepts, such as inf, nan and hexadecimal.
        while (m_pos < m_text.size() &&
               std::string_view("+-0123456789.eE").find(m_text[m_pos]) != std::string_view::npos) {
            ++m_pos;
        }
        if (m_pos == start) {
            return fail("value expected");
        }
        // strtod needs a terminated string, which a view into the text does not give.
        const std::string digits(m_text.substr(start, m_pos - start));
        char* end = nullptr;
        out.type = Json::Type::Number;
        out.number = std::strtod(digits.c_str(), &end);
        // strtod must use up the whole run: for 1-2 it stops at the '-', and the number is
        // refused.
        return (end != nullptr && *end == '\0') || fail("bad number");
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

// The pointer leads into this object and is valid only while the tree lives unchanged.
const Json* Json::get(std::string_view key) const
{
    if (type != Type::Object) {
        return nullptr;
    }
    for (const auto& [name, value] : object) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

std::string Json::text(std::string_view key, const std::string& fallback) const
{
    const Json* v = get(key);
    return v != nullptr && v->type == Type::String ? v->string : fallback;
}

int64_t Json::integer(std::string_view key, int64_t fallback) const
{
    const Json* v = get(key);
    // The cast drops the fraction, so 2.9 gives 2.
    return v != nullptr && v->type == Type::Number ? static_cast<int64_t>(v->number) : fallback;
}

bool ParseJson(std::string_view text, Json& out, std::string* error)
{
    Reader reader(text);
    // Parsing goes into a local value, so on failure the caller's out keeps its old content and
    // not a half-built tree.
    Json value;
    if (!reader.document(value)) {
        if (error != nullptr) {
            *error = reader.error;
        }
        return false;
    }
    out = std::move(value);
    return true;
}

std::string JsonQuote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters; the unsigned copy prevents that.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string Latin1Bytes(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // In UTF-8, U+0080 to U+00FF are exactly the two-byte sequences led by 0xC2 or 0xC3. C3 A9
        // gives (3 << 6) | 0x29 = 0xE9. Everything else, including a lead byte at the very end, is
        // copied unchanged.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace VFTestbed
