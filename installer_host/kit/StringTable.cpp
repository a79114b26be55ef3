/*
 * Turns an XML string table into key and text pairs while the parser runs. Reader receives the
 * parser's events, gathers trimmed text in one buffer and stores it in the caller's table when an
 * element ends. The table is filled directly during the parse, so entries stored before a failure
 * remain. ReplaceAll is independent of the parser and fills placeholders in a text afterwards.
 */
#include "installer_host/kit/StringTable.h"

#include <optional>

#include "platform/xml/Xml.h"

namespace tamsin {

namespace {

bool IsContainer(std::string_view name)
{
    return name == "MESSAGES" || name == "VERSION";
}

// Length in bytes of the line-break character starting at text[i], or 0.
size_t LineBreakAt(std::string_view text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        return 2; // U+0085
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        return 3; // U+2028, U+2029
    }
    return 0;
}

// Length of the line-break character ending at text[end - 1], or 0.
size_t LineBreakBefore(std::string_view text, size_t end)
{
    if (end >= 1) {
        const unsigned char c = static_cast<unsigned char>(text[end - 1]);
        if (c >= 0x0A && c <= 0x0D) {
            return 1;
        }
    }
    // A multi-byte break is found by stepping back its length and reading forwards. The length
    // must match exactly: in "\nx" the step back by 2 finds a one-byte break at the start, which
    // does not end at `end` and so is not counted.
    if (end >= 2 && LineBreakAt(text, end - 2) == 2) {
        return 2;
    }
    if (end >= 3 && LineBreakAt(text, end - 3) == 3) {
        return 3;
    }
    return 0;
}

std::string_view TrimLineBreaks(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end) {
        const size_t n = LineBreakAt(text, begin);
        if (n == 0 || begin + n > end) {
            break;
        }
        begin += n;
    }
    // Stopping at `begin` keeps the two trims from overlapping; a text made only of breaks has
    // begin == end here and gives an empty view.
    while (end > begin) {
        const size_t n = LineBreakBefore(text, end);
        if (n == 0 || end - n < begin) {
            break;
        }
        end -= n;
    }
    return text.substr(begin, end - begin);
}

void StraightenQuotes(std::string& text)
{
    // Both curly quotes start with these two bytes, so a text without them is left alone and not
    // copied.
    if (text.find("\xE2\x80") == std::string::npos) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
            (text[i + 2] == '\x9C' || text[i + 2] == '\x9D')) {
            out.push_back('"');
            // Skips two bytes here and the third through the loop's ++i, so E2 80 9C becomes one
            // '"'.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    text.swap(out);
}

class Reader final : public vf::xml::EventHandler {
public:
    explicit Reader(StringTable& table) : m_table(table) {}

    void startElement(std::string_view name, const vf::xml::Attributes&) override
    {
        if (!IsContainer(name)) {
            // Container tags leave the buffer alone; another start tag empties it, so text in
            // front of a child element is lost to the parent.
            m_content.reset();
        }
    }

    void endElement(std::string_view name) override
    {
        // The buffer is not emptied after storing. For <A>x<B>y</B></A>, B gets "y", and A then
        // gets "y" too, because B's start dropped the "x".
        if (!IsContainer(name) && m_content && !m_content->empty()) {
            m_table[std::string(name)] = *m_content;
        }
    }

    void characters(std::string_view text) override
    {
        const std::string_view chunk = TrimLineBreaks(text);
        if (!m_content) {
            m_content.emplace(chunk);
        } else {
            m_content->append(chunk);
        }
        StraightenQuotes(*m_content);
    }

private:
    StringTable& m_table;
    std::optional<std::string> m_content;
};

} // namespace

bool ParseStringTable(std::string_view bytes, StringTable& table)
{
    Reader reader(table);
    return vf::xml::ParseEvents(bytes, reader);
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with)
{
    size_t at = 0;
    // An empty `what` would match at every position and the loop would not end.
    while (!what.empty() && (at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Moves past the inserted text so that it is not searched again: replacing "a" by "aa" in
        // "a" gives "aa" and stops.
        at += with.size();
    }
}

} // namespace tamsin
