/*
 * Parses XML into nested dictionaries through parser events, with a second reading as Mac OS Roman
 * for download lists that fail the first. Build makes a new TreeBuilder for each parse, lets the
 * parser drive it, and then takes the finished root. The builder keeps a stack of open elements
 * and one text buffer shared by them, so the result depends on start, text and end events arriving
 * in document order. A value that cannot be stored does not stop the parse, but makes it fail at
 * the end.
 */
#include "plugins/fetchwell/core/PrinterXML.h"

#include <iconv.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/xml/Xml.h"

namespace fetchwell {

namespace {

using vf::plist::Value;

// True when `text` ends (or, with `atFront`, starts) with one of the line
// separators that the text trimming removes; `length` gets its byte count.
bool LineSeparatorAt(std::string_view text, bool atFront, size_t& length)
{
    // The last three are the UTF-8 forms of U+0085, U+2028 and U+2029. Whole sequences are
    // compared, so another character that shares some of these bytes is not cut apart.
    static const std::string_view kSeparators[] = {
        "\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
    };
    for (std::string_view s : kSeparators) {
        if (text.size() < s.size()) continue;
        const std::string_view part = atFront ? text.substr(0, s.size()) : text.substr(text.size() - s.size());
        if (part == s) {
            length = s.size();
            return true;
        }
    }
    return false;
}

// Blanks and tabs are kept: a line break, two blanks and "Foo" give "Foo" with the two blanks
// still in front.
std::string ElementText(const std::string& buffer)
{
    std::string text;
    text.reserve(buffer.size());
    for (char c : buffer) {
        if (c != '\n') text.push_back(c);
    }
    std::string_view view(text);
    size_t length = 0;
    while (!view.empty() && LineSeparatorAt(view, true, length)) view.remove_prefix(length);
    while (!view.empty() && LineSeparatorAt(view, false, length)) view.remove_suffix(length);
    return std::string(view);
}

// Builds the tree from the parser's events. Each open element is a value of
// its own on the stack; an element joins its parent when it ends (siblings
// never overlap, so the order is that of their starts).
class TreeBuilder : public vf::xml::EventHandler {
public:
    // The bottom entry is the nameless root. It gives the document element a parent to join, and
    // endElement does not pop it.
    TreeBuilder() { m_stack.emplace_back(std::string(), Value::Dictionary()); }

    void startElement(std::string_view name, const vf::xml::Attributes& attributes) override
    {
        Value element = Value::Dictionary();
        for (const auto& [key, value] : attributes) {
            if (!element.set(key, Value::String(value))) m_unwritable = true;
        }
        m_stack.emplace_back(std::string(name), std::move(element));
    }

    void endElement(std::string_view) override
    {
        if (m_stack.size() < 2) return;
        // The pair is moved into locals before pop_back destroys the stack's entry; after that,
        // back() is the parent.
        auto [name, element] = std::move(m_stack.back());
        m_stack.pop_back();
        if (!m_buffer.empty()) {
            // Stored after attributes and children, so character data takes over an entry already
            // named "text".
            if (!element.set("text", Value::String(ElementText(m_buffer)))) m_unwritable = true;
            m_buffer.clear();
        }
        Value& parent = m_stack.back().second;
        // For three DRIVER elements, the first is stored as a dictionary, the second turns the
        // entry into an array of two, and the third is appended. An attribute with the same name
        // also counts as existing and becomes the array's first item.
        Value* existing = parent.find(name);
        bool stored = false;
        if (existing == nullptr) {
            stored = parent.set(name, std::move(element));
        } else if (existing->isArray()) {
            stored = existing->append(std::move(element));
        } else {
            Value pair = Value::Array();
            // The existing value is copied into the array before parent.set replaces the entry
            // that the pointer refers to.
            stored = pair.append(*existing) && pair.append(std::move(element)) && parent.set(name, std::move(pair));
        }
        if (!stored) m_unwritable = true;
    }

    void characters(std::string_view text) override { m_buffer.append(text); }
    void cdata(std::string_view) override {} // dropped on purpose
    void error(std::string_view message) override { m_error = message; }

    // Moves the root out, so it can be called once per builder. The error text is written only on
    // failure, and a parser message is preferred over the general one.
    std::optional<Value> take(bool parsed, std::string* error)
    {
        if (!parsed || m_unwritable || m_stack.size() != 1) {
            if (error != nullptr) {
                *error = !m_error.empty() ? m_error : std::string("the document holds text that cannot be kept");
            }
            return std::nullopt;
        }
        return std::move(m_stack.front().second);
    }

private:
    std::vector<std::pair<std::string, Value>> m_stack;
    std::string m_buffer;
    std::string m_error;
    bool m_unwritable = false;
};

std::optional<Value> Build(std::string_view bytes, const vf::xml::ParseOptions& options, std::string* error)
{
    TreeBuilder builder;
    const bool parsed = vf::xml::ParseEvents(bytes, builder, options);
    return builder.take(parsed, error);
}

} // namespace

std::optional<vf::plist::Value> DictionaryForXMLData(std::string_view bytes, std::string* error)
{
    return Build(bytes, vf::xml::ParseOptions(), error);
}

std::optional<vf::plist::Value> DictionaryForXMLString(std::string_view utf8, std::string* error)
{
    vf::xml::ParseOptions options;
    options.ignoreEncoding = true;
    return Build(utf8, options, error);
}

std::optional<vf::plist::Value> DictionaryForDownloadList(std::string_view bytes, std::string* error)
{
    std::string first;
    std::optional<vf::plist::Value> tree = DictionaryForXMLData(bytes, &first);
    if (tree) return tree;
    // The second reason is not collected, since it would describe the converted text and not the
    // bytes received. If the conversion gives an empty text, this parse fails too and the first
    // reason is reported.
    tree = DictionaryForXMLString(MacRomanToUtf8(bytes));
    if (!tree && error != nullptr) *error = first;
    return tree;
}

std::string MacRomanToUtf8(std::string_view bytes)
{
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    // Every byte is one character of at most three UTF-8 bytes.
    out.resize(bytes.size() * 3);
    // The iconv interface takes a non-const pointer, although the input is only read.
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // Each call advances both pointers and lowers both counts, so after a skipped byte the
        // loop resumes where it stopped. Any other failure ends the loop and keeps what was
        // converted so far.
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL) {
                // Not expected for this table; keep the rest readable.
                ++in;
                --inLeft;
                continue;
            }
            break;
        }
    }
    // outLeft is the unused room: 5 input bytes reserve 15, and if 6 are written, 9 are left and
    // the text is cut to 6.
    out.resize(out.size() - outLeft);
    iconv_close(cd);
    return out;
}

std::string ReplaceFirstNewLine(std::string_view text)
{
    std::string out(text);
    const size_t at = out.find('\n');
    if (at != std::string::npos) out.erase(at, 1);
    return out;
}

} // namespace fetchwell
