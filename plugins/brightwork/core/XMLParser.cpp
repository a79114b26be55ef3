/*
 * Turns two kinds of XML into string dictionaries by walking the parsed tree by hand. The two
 * public parsing methods each parse their input, pass the root to a parse method and hand on its
 * result; none means that the input could not be used. Status values are found by element name
 * through getTreeRefForNodeName, while the localization table is read by position, level by level,
 * through CountingChildren. The parser keeps no state between calls except the debug flag, so
 * calls may come in any order.
 */
#include "plugins/brightwork/core/XMLParser.h"

#include <unistd.h>

#include <memory>

#include "platform/files/AtomicFile.h"
#include "report_tool/xml/entities/XmlEntities.h"

namespace brightwork {

namespace {

using vf::xml::Node;

// The largest localization file read.
constexpr size_t kLocalizationLimit = size_t(4) << 20;

// White space here is just space, tab, line feed and carriage return; a no-break space counts as
// content. An empty string passes the loop untouched and so is blank.
bool IsBlank(const std::string& text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// The nodes of the tree: elements, and texts and CDATA blocks that hold more
// than white space.
bool Counts(const Node& node)
{
    // Comments, processing instructions and other kinds fall to the default and are dropped, so
    // they never shift the positions that parseLocalMessage reads.
    switch (node.kind()) {
    case Node::Kind::Element: return true;
    case Node::Kind::Text:
    case Node::Kind::CData: return !IsBlank(node.content());
    default: return false;
    }
}

std::string NodeString(const Node& node)
{
    return node.isElement() ? node.name() : node.content();
}

// The children in document order, filtered by Counts. Indentation between elements would otherwise
// appear as extra entries and become the "first child" of a field.
std::vector<Node> CountingChildren(const Node& node)
{
    std::vector<Node> children;
    for (Node child = node.firstChild(); child; child = child.next()) {
        if (Counts(child)) children.push_back(child);
    }
    return children;
}

std::string Describe(const XMLDictionaryList& list)
{
    std::string out = "(\n";
    for (size_t i = 0; i < list.size(); ++i) {
        out += "    {\n";
        for (const auto& [key, value] : list[i]) out += "        \"" + key + "\" = \"" + value + "\";\n";
        // Dictionaries are separated by commas, with none after the last; an empty list gives just
        // the two brackets.
        out += i + 1 < list.size() ? "    },\n" : "    }\n";
    }
    return out + ")";
}

} // namespace

void XMLParser::log(const std::string& line) const
{
    // The text and its line feed go out in one write, so a line is not assembled from several
    // calls.
    if (!m_debug) return;
    const std::string text = line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::optional<XMLDictionary> XMLParser::parsingCurrentStatusWithData(const std::optional<std::string>& text) const
{
    // No text at all is told apart from an empty text, which goes on to the XML parser.
    if (!text) {
        log("data xml nil.");
        return std::nullopt;
    }
    log("XML Data Size " + std::to_string(text->size()));
    vf::xml::ParseOptions options;
    options.ignoreEncoding = true; // the text is UTF-8 whatever its declaration says
    const std::unique_ptr<vf::xml::Document> doc = vf::xml::Document::Parse(*text, options);
    if (!doc) {
        log("CFXMLTreeCreateFromData fails");
        return std::nullopt;
    }
    std::optional<XMLDictionary> result = parseCurrentStatusXML(doc->root());
    if (!result) log("parse current status XML fails");
    return result;
}

std::optional<XMLDictionaryList> XMLParser::parsingLocalizationWithPath(const std::string& path) const
{
    std::string bytes;
    int error = 0;
    // A file that cannot be read within kLocalizationLimit (4 << 20 = 4194304 bytes) gives none,
    // as a parse failure does.
    if (!vf::files::ReadFile(path, bytes, error, kLocalizationLimit)) {
        log("Read File to Data fail.");
        return std::nullopt;
    }
    log("XML Data Size " + std::to_string(bytes.size()));
    // Parsed with the default options, unlike the status text, whose encoding declaration is
    // ignored.
    const std::unique_ptr<vf::xml::Document> doc = vf::xml::Document::Parse(bytes);
    if (!doc) {
        log("CFXMLTreeCreateFromData fails");
        return std::nullopt;
    }
    std::optional<XMLDictionaryList> result = parseLocalXML(doc->root());
    if (!result) log("parseLocalXML fails");
    return result;
}

Node XMLParser::getTreeRefForNodeName(std::string_view name, Node tree) const
{
    // Depth-first pre-order without recursion: documents may nest deeply.
    std::vector<Node> pending;
    if (tree) pending.push_back(tree);
    while (!pending.empty()) {
        const Node node = pending.back();
        pending.pop_back();
        if (node.isElement() && node.name() == name) return node;
        const std::vector<Node> children = node.childElements();
        // Pushed in reverse because the stack pops the last one first: for children A, B the stack
        // gets B, A, so A and everything below it are searched before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return Node();
}

std::optional<XMLDictionary> XMLParser::parseCurrentStatusXML(Node tree) const
{
    if (!tree) return std::nullopt;
    std::optional<XMLDictionary> result;
    // The dictionary comes into being with the first value, so a document without one yields none
    // rather than an empty dictionary. A later element of the same name overwrites the earlier
    // value.
    auto store = [&](const Node& element, const std::string& value) {
        if (!result) result.emplace();
        (*result)[element.name()] = xmlentities::UpdateHTMLStringForSSID(value, true);
    };
    const Node version = getTreeRefForNodeName("OLVVersion", tree);
    if (version) {
        const vf::xml::Attributes attributes = version.attributes();
        // Only the first attribute is looked at: an OLVVersion with "current" in second place
        // stores nothing.
        if (!attributes.empty() && attributes.front().first == "current") {
            log("Key: " + version.name());
            log("Value: " + attributes.front().second);
            store(version, attributes.front().second);
        }
    }
    const Node information = getTreeRefForNodeName("INFORMATION", tree);
    if (!information) {
        log("Cant find INFORMATION");
        // A version found above is still returned; without one this is none.
        return result;
    }
    log("xmlInfoTree: " + information.name());
    for (const Node& child : information.childElements()) {
        for (const auto& [name, value] : child.attributes()) {
            if (name == "current") store(child, value);
        }
        for (const Node& grandchild : child.childElements()) {
            for (const auto& [name, value] : grandchild.attributes()) {
                if (name == "current") store(grandchild, value);
            }
        }
    }
    return result;
}

std::optional<XMLDictionaryList> XMLParser::parseLocalXML(Node tree) const
{
    // The document's top-level nodes: its one element is the table when it
    // is DATA.
    std::vector<Node> nodes;
    for (Node node = tree; node; node = node.next()) {
        if (Counts(node)) nodes.push_back(node);
    }
    log("wChildCount = " + std::to_string(nodes.size()));
    Node data;
    for (const Node& node : nodes) {
        log("vvvv_szNodeName = " + NodeString(node));
        // The first DATA element wins. The loop still runs to the end so that the log names every
        // top-level node.
        if (!data && node.isElement() && node.name() == "DATA") data = node;
    }
    if (!data) return std::nullopt;
    return parseLocalMessage(data);
}

std::optional<XMLDictionaryList> XMLParser::parseLocalMessage(Node data) const
{
    const std::vector<Node> children = CountingChildren(data);
    log("parseLocalMessage:wChildCount: " + std::to_string(children.size()));
    XMLDictionaryList list;
    // Three levels are read below DATA. For <Menu><Item><Text>Hi</Text></Item></Menu> the group is
    // "Menu", the entry "Item" and the field "Text", which gives {"Menu": "Item", "Text": "Hi"}.
    for (const Node& child : children) {
        const std::string group = NodeString(child);
        for (const Node& entry : CountingChildren(child)) {
            XMLDictionary message;
            message[group] = NodeString(entry);
            for (const Node& field : CountingChildren(entry)) {
                const std::vector<Node> inner = CountingChildren(field);
                // A field without content leaves no key. A field named like its group replaces the
                // entry's string set above, and of two fields with one name the later stays.
                if (!inner.empty()) message[NodeString(field)] = NodeString(inner.front());
            }
            list.push_back(std::move(message));
        }
    }
    log("arrRet = " + Describe(list));
    return list;
}

} // namespace brightwork
