/*
 * Reads the bytes once from front to back, as a state machine: braces save and restore the group
 * state, a backslash leads to control(), and the rest is text. Encoded bytes wait in m_bytes until
 * flushBytes() decodes them together. What is shown passes through text(), which extends the last
 * run or opens a new one when underline or colour differ. Waiting bytes must therefore be flushed
 * before the group state changes or other text is added, or they would land in the wrong run or
 * order.
 */
#include "plugins/start/core/RtfReader.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>

#include "platform/text/Utf8.h"

namespace start::rtf {

namespace {

constexpr const char* kDefaultCodePage = "CP1252";
constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// ASCII letters, whatever the locale. The plain comparison also copes with bytes of 0x80 and up,
// which may be negative as char and are not valid arguments for isalpha().
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1 when c is not a hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a group sets; a nested group starts as a copy of its parent.
struct GroupState {
    // Nested groups inherit it by the copy, so a whole skipped destination stays hidden however
    // deep it goes.
    bool skip = false;       // a destination whose text is not shown
    bool colorTable = false; // the colour table's group
    bool underline = false;
    int color = 0;       // \cf index
    int unicodeSkip = 1; // \uc
};

// iconv descriptors by code page, closed with the reader.
class Decoders {
public:
    ~Decoders()
    {
        for (auto& [name, cd] : m_open) {
            // Failed opens are kept in the map as well and must not be passed to iconv_close().
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    }
    iconv_t get(const std::string& name)
    {
        auto it = m_open.find(name);
        // A failure is cached like a success, so an unknown code page is tried once. The
        // descriptor stays owned by the map.
        if (it == m_open.end()) it = m_open.emplace(name, iconv_open("UTF-8", name.c_str())).first;
        return it->second;
    }
    bool usable(const std::string& name) { return get(name) != reinterpret_cast<iconv_t>(-1); }

private:
    std::map<std::string, iconv_t> m_open;
};

// Keeps a view of the input, which has to outlive the reader. read() moves the document out, so a
// Reader serves for one call.
class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}

    Document read()
    {
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                endFallback();
                flushBytes();
                m_stack.push_back(m_group);
            } else if (c == '}') {
                ++m_pos;
                endFallback();
                flushBytes();
                // A closing brace too many finds the stack empty and leaves the state as it is.
                if (!m_stack.empty()) {
                    m_group = m_stack.back();
                    m_stack.pop_back();
                }
            } else if (c == '\\') {
                ++m_pos;
                control();
            } else if (c == '\r' || c == '\n') {
                // Raw line ends are layout of the RTF source, not text. They neither flush the
                // waiting bytes nor count as a fallback character.
                ++m_pos;
            } else {
                ++m_pos;
                if (consumeFallback()) continue;
                const unsigned char byte = static_cast<unsigned char>(c);
                if (byte >= 0x80) {
                    m_bytes.push_back(c); // raw 8-bit text: the code page decides
                } else {
                    flushBytes();
                    // Each ";" closes one colour entry. The table's group is skipped, so the
                    // semicolon would not be shown in any case.
                    if (m_group.colorTable && c == ';') {
                        endColor();
                    } else if (byte >= 0x20 || c == '\t') {
                        text(std::string_view(&c, 1));
                    }
                }
            }
        }
        flushBytes();
        endSurrogate();
        // Text after the last break forms a paragraph of its own, while a document that ends in
        // \par gets no empty one added: "a\par" gives one paragraph.
        if (!m_paragraph.runs.empty()) m_document.paragraphs.push_back(std::move(m_paragraph));
        return std::move(m_document);
    }

private:
    void control()
    {
        if (m_pos >= m_in.size()) return;
        const char c = m_in[m_pos];
        if (!IsLetter(c)) {
            ++m_pos;
            symbol(c);
            return;
        }
        const size_t start = m_pos;
        while (m_pos < m_in.size() && IsLetter(m_in[m_pos])) ++m_pos;
        const std::string_view word = m_in.substr(start, m_pos - start);
        bool hasParameter = false;
        long long parameter = 0;
        bool negative = false;
        // A minus sign belongs to the parameter when a digit follows; otherwise it is left to be
        // read as text.
        if (m_pos < m_in.size() && m_in[m_pos] == '-' && m_pos + 1 < m_in.size() && IsDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_in.size() && IsDigit(m_in[m_pos])) {
            hasParameter = true;
            // Growth stops at INT_MAX, so the long long cannot overflow however many digits
            // follow. The largest value multiplied is 2147483646, and the result is cut back to
            // INT_MAX below. The remaining digits are still consumed.
            if (parameter < INT_MAX) parameter = parameter * 10 + (m_in[m_pos] - '0');
            ++m_pos;
        }
        if (parameter > INT_MAX) parameter = INT_MAX;
        if (negative) parameter = -parameter;
        // One blank ends the control word and belongs to it; a second one is text.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;
        controlWord(word, hasParameter, static_cast<int>(parameter));
    }

    void symbol(char c)
    {
        if (c == '\'') {
            const int high = m_pos < m_in.size() ? HexValue(m_in[m_pos]) : -1;
            const int low = m_pos + 1 < m_in.size() ? HexValue(m_in[m_pos + 1]) : -1;
            // Without two hex digits the position stays after the quote, and what follows is read
            // as ordinary input.
            if (high < 0 || low < 0) return;
            m_pos += 2;
            // A \'hh counts as one fallback character, the same as a plain one.
            if (consumeFallback()) return;
            m_bytes.push_back(static_cast<char>(high * 16 + low));
            return;
        }
        endFallback();
        flushBytes();
        switch (c) {
        case '\\':
        case '{':
        case '}': text(std::string_view(&c, 1)); break;
        case '~': text("\xC2\xA0"); break;
        case '*': m_group.skip = true; break;
        case '\n':
        case '\r': paragraphBreak(); break;
        case '\t': text("\t"); break;
        default: break; // \- and others carry nothing that is shown
        }
    }

    void controlWord(std::string_view word, bool hasParameter, int parameter)
    {
        // Handled before the waiting bytes and the fallback count are touched. The data may hold
        // braces and backslashes, which would upset the groups if they were read as RTF.
        if (word == "bin") {
            // Binary data: skipped, never beyond the end of the input.
            const size_t count = parameter > 0 ? static_cast<size_t>(parameter) : 0;
            m_pos += std::min(count, m_in.size() - m_pos);
            return;
        }
        endFallback();
        flushBytes();
        if (word == "u") {
            unicode(parameter < 0 ? parameter + 65536 : parameter);
            m_fallbackLeft = m_group.unicodeSkip;
            return;
        }
        endSurrogate();
        if (word == "par" || word == "sect" || word == "page" || word == "row") {
            paragraphBreak();
        } else if (word == "line") {
            text("\n");
        } else if (word == "tab" || word == "cell") {
            text("\t");
        } else if (word == "uc") {
            m_group.unicodeSkip = hasParameter && parameter > 0 ? parameter : 0;
        } else if (word == "ul") {
            m_group.underline = !hasParameter || parameter != 0;
        } else if (word == "ulnone") {
            m_group.underline = false;
        } else if (word == "cf") {
            m_group.color = hasParameter ? parameter : 0;
        } else if (word == "plain") {
            m_group.underline = false;
            m_group.color = 0;
        } else if (word == "ansi") {
            // The code page belongs to the reader, not to the group, so a closing brace does not
            // bring the former one back.
            m_codePage = kDefaultCodePage;
        } else if (word == "ansicpg") {
            const std::string name = "CP" + std::to_string(parameter);
            m_codePage = hasParameter && parameter > 0 && m_decoders.usable(name) ? name : kDefaultCodePage;
        } else if (word == "mac") {
            m_codePage = "MACINTOSH";
        } else if (word == "colortbl") {
            // skip hides the table's content, while colorTable turns ";" and the three colour
            // words into entries of m_colors.
            m_group.skip = true;
            m_group.colorTable = true;
            m_color = Color();
            m_colorHasValue = false;
        } else if (m_group.colorTable && (word == "red" || word == "green" || word == "blue")) {
            const uint8_t v = static_cast<uint8_t>(parameter < 0 ? 0 : parameter > 255 ? 255 : parameter);
            (word == "red" ? m_color.red : word == "green" ? m_color.green : m_color.blue) = v;
            // Tells black, given as three zeros, from an entry without a value, which means the
            // default colour.
            m_colorHasValue = true;
        } else if (word == "fonttbl" || word == "stylesheet" || word == "info" || word == "pict" || word == "header" ||
                   word == "headerl" || word == "headerr" || word == "headerf" || word == "footer" ||
                   word == "footerl" || word == "footerr" || word == "footerf") {
            m_group.skip = true;
        }
    }

    void unicode(int value)
    {
        const uint32_t cp = static_cast<uint32_t>(value);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            endSurrogate();
            m_highSurrogate = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (m_highSurrogate != 0) {
                // With 0xD83D waiting and 0xDE00 now: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                const uint32_t joined = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (cp - 0xDC00);
                m_highSurrogate = 0;
                codePoint(joined);
            } else {
                text(kReplacement);
            }
            return;
        }
        endSurrogate();
        codePoint(cp);
    }

    void codePoint(uint32_t cp)
    {
        // Zero, values beyond Unicode and control characters other than tab and line feed are
        // dropped. A strongly negative parameter ends up here as a huge unsigned value and is
        // dropped too.
        if (cp == 0 || cp > 0x10FFFF || (cp < 0x20 && cp != '\t' && cp != '\n')) return;
        std::string utf8;
        vf::text::AppendUtf8(cp, utf8);
        text(utf8);
    }

    // A high surrogate that no low one followed.
    void endSurrogate()
    {
        if (m_highSurrogate == 0) return;
        m_highSurrogate = 0;
        text(kReplacement);
    }

    // True when the character just read stands in for the \u before it.
    bool consumeFallback()
    {
        if (m_fallbackLeft <= 0) {
            // A character that is to be shown has arrived, so a waiting high surrogate can no
            // longer be completed. Its replacement has to come before that character.
            endSurrogate();
            return false;
        }
        --m_fallbackLeft;
        return true;
    }
    void endFallback() { m_fallbackLeft = 0; }

    void flushBytes()
    {
        if (m_bytes.empty()) return;
        std::string bytes;
        bytes.swap(m_bytes);
        iconv_t cd = m_decoders.get(m_codePage);
        // The page in use may be one that iconv does not know, as "MACINTOSH" is set without a
        // check.
        if (cd == reinterpret_cast<iconv_t>(-1)) cd = m_decoders.get(kDefaultCodePage);
        std::string out;
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            for (size_t i = 0; i < bytes.size(); ++i) out += kReplacement;
            text(out);
            return;
        }
        // The descriptor is reused between calls, so any shift state from earlier bytes has to be
        // cleared.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = bytes.data();
        size_t inLeft = bytes.size();
        std::string buffer(bytes.size() * 4 + 8, '\0');
        while (inLeft > 0) {
            char* dst = buffer.data();
            size_t outLeft = buffer.size();
            const size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
            out.append(buffer.data(), buffer.size() - outLeft);
            if (r == static_cast<size_t>(-1)) {
                // The output was full. What fitted is appended already, so the loop goes on with
                // an empty buffer.
                if (errno == E2BIG) continue;
                // A byte the code page does not map, or an incomplete sequence.
                out += kReplacement;
                // Stepping over one byte guarantees progress, and the rest of the bytes are still
                // decoded.
                ++in;
                --inLeft;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        text(out);
    }

    void endColor()
    {
        // An empty entry is stored too, because \cf counts by position.
        // "{\colortbl;\red255\green0\blue0;}" gives no colour at 0 and red at 1.
        m_colors.push_back(m_colorHasValue ? std::optional<Color>(m_color) : std::nullopt);
        m_color = Color();
        m_colorHasValue = false;
    }

    void text(std::string_view utf8)
    {
        if (m_group.skip || utf8.empty()) return;
        std::optional<Color> color;
        // Index 0 and indexes beyond the table mean the default colour. The lookup happens as text
        // arrives, so the table has to come before the text that uses it.
        if (m_group.color > 0 && static_cast<size_t>(m_group.color) < m_colors.size()) color = m_colors[m_group.color];
        if (m_paragraph.runs.empty() || m_paragraph.runs.back().underline != m_group.underline ||
            m_paragraph.runs.back().color != color) {
            m_paragraph.runs.push_back(Run{std::string(), m_group.underline, color});
        }
        m_paragraph.runs.back().text.append(utf8);
    }

    void paragraphBreak()
    {
        if (m_group.skip) return;
        // An empty paragraph is kept, as it is a blank line in the document.
        m_document.paragraphs.push_back(std::move(m_paragraph));
        m_paragraph = Paragraph();
    }

    std::string_view m_in;
    size_t m_pos = 0;
    GroupState m_group;
    std::vector<GroupState> m_stack;
    Document m_document;
    Paragraph m_paragraph;
    std::string m_bytes; // \'hh bytes not yet decoded
    std::string m_codePage = kDefaultCodePage;
    Decoders m_decoders;
    int m_fallbackLeft = 0;
    uint32_t m_highSurrogate = 0;
    std::vector<std::optional<Color>> m_colors;
    Color m_color;
    bool m_colorHasValue = false;
};

} // namespace

Document Read(std::string_view rtf)
{
    return Reader(rtf).read();
}

std::string PlainText(const Document& document)
{
    std::string out;
    for (size_t i = 0; i < document.paragraphs.size(); ++i) {
        // The separator goes between paragraphs, so the result has no extra line break at its end.
        if (i > 0) out.push_back('\n');
        for (const Run& run : document.paragraphs[i].runs) out += run.text;
    }
    return out;
}

} // namespace start::rtf
