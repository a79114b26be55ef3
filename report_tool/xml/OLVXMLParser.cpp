/*
 * Turns XML texts into dictionaries of element names and texts, and builds the outgoing XML by
 * joining strings. A text reader parses its text and, while the document is still held, hands the
 * root to the matching tree reader, which looks up its starting element by name and collects
 * values below it. The status and search readers take "current" attributes, while the firmware and
 * localisation readers take child nodes. The makers share the escaping call and a few joining
 * helpers. No call leaves state behind that affects a later result, so the methods can be used in
 * any order.
 */
#include "report_tool/xml/OLVXMLParser.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/files/AtomicFile.h"
#include "report_tool/xml/entities/XmlEntities.h"

namespace Quillon {

namespace {

using vf::xml::Node;

// Opens three elements that kSettingsTail closes in reverse order, so the two constants have to
// change together. The settings and WPS documents use the pair; the Wi-Fi Direct text is a bare
// element without it.
constexpr const char* kSettingsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><PRINTERSETTINGSINFO><INFORMATION>";
constexpr const char* kSettingsTail = "</INFORMATION></PRINTERSETTINGSINFO></root>";

// The largest localisation file read.
constexpr size_t kLocalizationLimit = size_t(4) << 20;

// Nodes that count as a tree's nodes: elements, texts and CDATA blocks.
bool Counts(const Node& node)
{
    // Comments, processing instructions and entity references fall outside these three kinds,
    // which is how the readers pass over them.
    const Node::Kind kind = node.kind();
    return kind == Node::Kind::Element || kind == Node::Kind::Text || kind == Node::Kind::CData;
}

// An element's name or a text's content.
std::string NodeString(const Node& node)
{
    // An element yields its own name and not the text inside it: for a first child <v>3</v> the
    // result is "v".
    return node.isElement() ? node.name() : node.content();
}

// Gives a null node when there are no children or when none of them counts, for example when there
// is only a comment.
Node FirstCountingChild(const Node& node)
{
    for (Node child = node.firstChild(); child; child = child.next()) {
        if (Counts(child)) {
            return child;
        }
    }
    return Node();
}

// Lets the tree readers tell an element with something in it from an empty one, which they answer
// with no result.
bool HasCountingChild(const Node& node)
{
    return static_cast<bool>(FirstCountingChild(node));
}

// A missing text and one that does not parse both come out as null, so callers need a single
// check. The caller owns the document and keeps it in a local until its tree reader has returned;
// what the readers hand back is made of strings, not nodes.
std::unique_ptr<vf::xml::Document> ParseText(const std::optional<std::string>& text)
{
    if (!text) {
        return nullptr;
    }
    vf::xml::ParseOptions options;
    // Drops the blank texts between indented elements, which would otherwise count as children and
    // make an element holding nothing but line breaks look filled.
    options.noBlanks = true;
    options.ignoreEncoding = true; // the text is UTF-8 whatever its declaration says
    return vf::xml::Document::Parse(*text, options);
}

// The non-empty string under `key` of a dictionary value.
const std::string* Present(const vf::plist::Value& dictionary, const char* key)
{
    // Null stands for missing and for empty alike, so a maker leaves the element out in both
    // cases.
    const std::string* text = dictionary.findString(key);
    return text != nullptr && !text->empty() ? text : nullptr;
}

// The pieces joined (appending avoids building texts from the front).
std::string Cat(std::initializer_list<std::string_view> pieces)
{
    // The pieces are views, so a temporary string passed in lives just until the end of the
    // calling expression. The text is therefore copied into an owned string here, and a list of
    // pieces must not be stored for later.
    std::string out;
    for (std::string_view piece : pieces) {
        out.append(piece);
    }
    return out;
}

// A zero-terminated text inside a fixed field (never read past the field).
std::string FieldText(const char* field, size_t size)
{
    // With no zero inside the field the length is the field's size: a 50-byte field filled to its
    // last byte gives 50 characters.
    return std::string(field, strnlen(field, size));
}

} // namespace

void OLVXMLParser::setDebugValue(bool)
{
    fDebug = true;
}

// Uses an explicit stack of nodes still to visit. A null tree leaves the stack empty and falls
// through to the null node at the end.
Node OLVXMLParser::getTreeRefForNodeName(std::string_view name, Node tree) const
{
    // Depth-first pre-order without recursion: documents may nest deeply.
    std::vector<Node> pending;
    if (tree) {
        pending.push_back(tree);
    }
    while (!pending.empty()) {
        const Node node = pending.back();
        pending.pop_back();
        if (node.isElement() && node.name() == name) {
            return node;
        }
        // The children go on the stack last to first, so the first child is popped next and its
        // whole subtree is searched before its siblings. For <a><b/><c/></a> the stack gets c,
        // then b, and b is visited first. Pushing them in document order would make the last match
        // win.
        std::vector<Node> children = node.children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (it->isElement()) {
                pending.push_back(*it);
            }
        }
    }
    return Node();
}

// ----- readers -----

namespace {

// The unescaped value of every "current" attribute of `element`, stored under
// its name (the last one wins).
void StoreCurrentValue(const OLVXMLParser& parser, const Node& element, std::optional<XMLDictionary>& result)
{
    // The dictionary is created at the first "current" found, so a result that is still empty
    // means that no element carried one. Values are keyed by element name alone: elements of the
    // same name at different places share one entry, and the later one replaces the earlier.
    for (const auto& [name, value] : element.attributes()) {
        if (name == "current") {
            if (!result) {
                result.emplace();
            }
            (*result)[element.name()] = parser.updateHTMLStringForSSID(value, true);
        }
    }
}

} // namespace

std::optional<XMLDictionary> OLVXMLParser::parsingCurrentStatusWithData(const std::optional<std::string>& text) const
{
    const std::unique_ptr<vf::xml::Document> doc = ParseText(text);
    return doc ? parseCurrentStatusXML(doc->root()) : std::nullopt;
}

std::optional<XMLDictionary> OLVXMLParser::parsingConnectionStatusWithData(const std::optional<std::string>& text) const
{
    const std::unique_ptr<vf::xml::Document> doc = ParseText(text);
    return doc ? parseConnectionStatusXML(doc->root()) : std::nullopt;
}

std::optional<XMLDictionaryList> OLVXMLParser::parsingSearchListWithData(const std::optional<std::string>& text) const
{
    const std::unique_ptr<vf::xml::Document> doc = ParseText(text);
    return doc ? parseSearchListXML(doc->root()) : std::nullopt;
}

std::optional<XMLDictionary> OLVXMLParser::parsingTLXWithData(const std::optional<std::string>& text) const
{
    const std::unique_ptr<vf::xml::Document> doc = ParseText(text);
    return doc ? parseTLXXML(doc->root()) : std::nullopt;
}

// Collects the version and the "current" values of two levels below INFORMATION. Elements nested
// deeper than grandchildren are not read.
std::optional<XMLDictionary> OLVXMLParser::parseCurrentStatusXML(Node tree) const
{
    if (!tree) {
        return std::nullopt;
    }
    std::optional<XMLDictionary> result;
    const Node version = getTreeRefForNodeName("OLVVersion", tree);
    if (version) {
        const vf::xml::Attributes attributes = version.attributes();
        // The version counts only when "current" is the element's first attribute; with x="1"
        // before it, the entry is left out.
        if (!attributes.empty() && attributes.front().first == "current") {
            result.emplace();
            (*result)["OLVVersion"] = updateHTMLStringForSSID(attributes.front().second, true);
        }
    }
    const Node information = getTreeRefForNodeName("INFORMATION", tree);
    // This also drops a version already stored above: a document with OLVVersion but without a
    // filled INFORMATION has no result.
    if (!information || !HasCountingChild(information)) {
        return std::nullopt;
    }
    for (const Node& child : information.childElements()) {
        StoreCurrentValue(*this, child, result);
        for (const Node& grandchild : child.childElements()) {
            StoreCurrentValue(*this, grandchild, result);
        }
    }
    return result;
}

// Reads one level below INFORMATION, unlike the current-status reader, so a value wrapped in a
// further element is not found here.
std::optional<XMLDictionary> OLVXMLParser::parseConnectionStatusXML(Node tree) const
{
    const Node information = getTreeRefForNodeName("INFORMATION", tree);
    if (!information || !HasCountingChild(information)) {
        return std::nullopt;
    }
    std::optional<XMLDictionary> result;
    for (const Node& child : information.childElements()) {
        StoreCurrentValue(*this, child, result);
    }
    return result;
}

// Gives one dictionary per INFORMATION child, in document order. When the list element has
// children but none of that name, the result is an empty list and not a missing one.
std::optional<XMLDictionaryList> OLVXMLParser::parseSearchListXML(Node tree) const
{
    const Node list = getTreeRefForNodeName("PRINTERSETTINGSINFO", tree);
    if (!list || !HasCountingChild(list)) {
        return std::nullopt;
    }
    XMLDictionaryList result;
    for (const Node& entry : list.childElements()) {
        if (entry.name() != "INFORMATION") {
            continue;
        }
        std::optional<XMLDictionary> values;
        for (const Node& child : entry.childElements()) {
            StoreCurrentValue(*this, child, values);
        }
        // An entry without "current" values still takes its place as an empty dictionary, so
        // positions match the entries of the document.
        result.push_back(values.value_or(XMLDictionary()));
    }
    return result;
}

std::optional<XMLDictionary> OLVXMLParser::parseTLXXML(Node tree) const
{
    const Node ampv = getTreeRefForNodeName("AMPV", tree);
    if (!ampv || !HasCountingChild(ampv)) {
        return std::nullopt;
    }
    std::optional<XMLDictionary> result;
    for (const Node& child : ampv.childElements()) {
        const std::string name = child.name();
        // These two names are also the keys of the result; other children of AMPV are ignored.
        if (name != "SystemFirmwareVersion" && name != "SystemInstalledDate") {
            continue;
        }
        // Takes the first node that counts and nothing after it. An element without one, such as
        // <SystemFirmwareVersion/>, makes no entry, and if neither element has a value there is no
        // result at all.
        const Node first = FirstCountingChild(child);
        if (!first) {
            continue;
        }
        if (!result) {
            result.emplace();
        }
        (*result)[name] = updateHTMLStringForSSID(NodeString(first), true);
    }
    return result;
}

std::optional<XMLDictionary> OLVXMLParser::parsingLocalizationWithPath(const std::string& path) const
{
    std::string bytes;
    int error = 0;
    if (!vf::files::ReadFile(path, bytes, error, kLocalizationLimit)) {
        return std::nullopt;
    }
    // Unlike ParseText, this leaves ignoreEncoding unset, because the bytes come from a file that
    // may be UTF-16. Setting it would make the parser take such a file for UTF-8.
    vf::xml::ParseOptions options;
    options.noBlanks = true; // the encoding comes from the byte-order mark or the declaration
    const std::unique_ptr<vf::xml::Document> doc = vf::xml::Document::Parse(bytes, options);
    if (!doc) {
        return std::nullopt;
    }
    return parseLocalXML(doc->root());
}

std::optional<XMLDictionary> OLVXMLParser::parseLocalXML(Node tree) const
{
    // The document has one element at its top: the table when it is MESSAGES.
    if (!tree || !tree.isElement() || tree.name() != "MESSAGES") {
        return std::nullopt;
    }
    return parseLocalMessage(tree);
}

// Returns a table even when it is empty, where the status readers give no result; a caller that
// needs entries has to check for them.
std::optional<XMLDictionary> OLVXMLParser::parseLocalMessage(Node messages) const
{
    XMLDictionary table;
    for (const Node& entry : messages.childElements()) {
        // Runs over all children, so the last one that counts stays: "a<!-- c -->b" stores "a" and
        // then replaces it with "b". An element without content makes no entry. The text is stored
        // as the XML parser decoded it, without the second unescaping the other readers do.
        for (Node child = entry.firstChild(); child; child = child.next()) {
            if (Counts(child)) {
                table[entry.name()] = NodeString(child);
            }
        }
    }
    return table;
}

// ----- makers -----

std::string OLVXMLParser::makeUploadXMLWithDic(const vf::plist::Value& report) const
{
    // Dereferences what Present returns, so it may be called only for a key that Present has just
    // accepted.
    auto value = [&](const char* key) { return updateHTMLStringForSSID(*Present(report, key), false); };
    // Takes the dictionary key and the element name separately because they can differ:
    // ConnectionType is written as ConnectType.
    auto element = [&](std::string& out, const char* key, const char* name) {
        if (Present(report, key)) {
            out += Cat({"<", name, " Value=\"", value(key), "\" />"});
        }
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT>";
    element(xml, "InstallerVersion", "InstallerVersion");
    element(xml, "CustomerID", "CustomerID");
    xml += "<HostEnvironment>";
    // The element needs both version numbers. With them, a missing OS or ProductType becomes an
    // empty attribute; without either one, the whole element is dropped even if OS is given.
    if (Present(report, "Major") && Present(report, "Minor")) {
        auto optional = [&](const char* key) { return Present(report, key) ? value(key) : std::string(); };
        xml += Cat({"<OSInfo OS=\"", optional("OS"), "\" Major=\"", value("Major"), "\" Minor=\"", value("Minor"),
                    "\" ProductType=\"", optional("ProductType"), "\"/>"});
    }
    element(xml, "ProcessorArchitecture", "ProcessorArchitecture");
    element(xml, "Language", "Language");
    if (Present(report, "Country")) {
        xml += Cat({"<Country String=\"", value("Country"), "\" Code=\" \"/>"});
    }
    xml += "</HostEnvironment><PrinterInfo>";
    element(xml, "SerialNum", "SerialNum");
    element(xml, "MDL", "MDL");
    element(xml, "ConnectionType", "ConnectType");
    // Written out here and not through `element`, which puts a blank before "/>" where this text
    // has none.
    if (Present(report, "SALE_MODEL")) {
        xml += Cat({"<SALE_MODEL Value=\"", value("SALE_MODEL"), "\"/>"});
    }
    element(xml, "FWVersion", "FWVersion");
    element(xml, "InstalledDate", "InstalledDate");
    element(xml, "ConnectType", "ConnectType");
    xml += "</PrinterInfo><InstalledSoftware>";
    if (const vf::plist::Value* software = report.find("InstalledSoftware")) {
        for (const vf::plist::Value& entry : software->items()) {
            const std::string* name = Present(entry, "SWName");
            const std::string* version = Present(entry, "SWVersion");
            // An entry needs both texts: one without a version, or with a version that is not a
            // string, is skipped and the rest of the list goes on.
            if (name != nullptr && version != nullptr) {
                xml += Cat({"<Software name=\"", updateHTMLStringForSSID(*name, false), "\" version=\"",
                            updateHTMLStringForSSID(*version, false), "\" />"});
            }
        }
    }
    xml += "</InstalledSoftware></RESULT>";
    return xml;
}

std::string OLVXMLParser::makeOLVSettingXMLWithElement(const OLVSettingRecord& record) const
{
    auto current = [&](std::string& out, const char* name, const std::string& text) {
        out += Cat({"<", name, " current=\"", updateHTMLStringForSSID(text, false), "\"/>"});
    };
    auto text = [&](std::string& out, const char* name, const char* field, size_t size) {
        const std::string value = FieldText(field, size);
        if (!value.empty()) {
            current(out, name, value);
        }
    };
    // Codes count from 1, so code 4 of the encryption list picks index 3, "TKIP". Zero and codes
    // past the end of the list write no element. The order of the names must therefore follow the
    // codes of OLVSettingRecord.
    auto choice = [&](std::string& out, const char* name, uint8_t value, std::initializer_list<const char*> names) {
        if (value >= 1 && value <= names.size()) {
            current(out, name, *(names.begin() + (value - 1)));
        }
    };

    std::string xml = kSettingsHead;
    text(xml, "SSID", record.ssid, sizeof(record.ssid));
    choice(xml, "OPMODE", record.opMode, {"Infrastructure", "Ad-Hoc"});
    // The channel is written whatever its value, with no range check. to_string receives the byte
    // as an int, so 11 becomes "11" and not a character.
    xml += Cat({"<CHANNEL current=\"", std::to_string(record.channel), "\"/>"});
    choice(xml, "SECURITY", record.security, {"None", "WEP", "WPA", "WPA2"});
    choice(xml, "ENCRYPTION", record.encryption, {"None", "WEP64", "WEP128", "TKIP", "AES", "TKIP+AES"});
    if (record.wepKeyIndex != 0) {
        xml += Cat({"<WEP_KEY_INDEX current=\"", std::to_string(record.wepKeyIndex), "\"/>"});
    }
    text(xml, "WEP_KEY", record.wepKey, sizeof(record.wepKey));
    text(xml, "WPA_KEY", record.wpaKey, sizeof(record.wpaKey));
    choice(xml, "AUTH", record.authentication, {"Open System", "Shared Key", "WPA-Personal", "WPA2-Personal"});
    // The three addresses depend on their own fields being filled and not on ipSettingType;
    // whoever fills the record decides whether they appear under DHCP.
    text(xml, "IPADDRESS", record.ipAddress, sizeof(record.ipAddress));
    text(xml, "SUBNET", record.subnetMask, sizeof(record.subnetMask));
    text(xml, "GATEWAY", record.gateway, sizeof(record.gateway));
    choice(xml, "IPSETTINGTYPE", record.ipSettingType, {"Static", "DHCP"});
    choice(xml, "SELF", record.self, {"ON", "OFF"});
    xml += kSettingsTail;
    return xml;
}

std::string OLVXMLParser::makeWIFIDirectXMLWithDic(const XMLDictionary& options) const
{
    const auto direct = options.find("WIFIDIRECT");
    // The comparison is exact: "on", an empty text or a missing key all give the OFF element, and
    // the other options are then ignored.
    if (direct == options.end() || direct->second != "ON") {
        return "<WIFIDIRECT current=\"OFF\" />";
    }
    std::string xml = "<WIFIDIRECT current=\"ON\">";
    for (const char* key : {"WIFI_DIRECT_SSID", "SECURITYKEY"}) {
        const auto found = options.find(key);
        // A missing option and an empty one both end up as an empty value, and their element is
        // left out.
        const std::string value = found != options.end() ? updateHTMLStringForSSID(found->second, false) : "";
        if (!value.empty()) {
            xml += Cat({"<", key, " current=\"", value, "\" />"});
        }
    }
    xml += "</WIFIDIRECT>";
    return xml;
}

std::string OLVXMLParser::makeWPSCmdXMLWithMode(const std::string& mode) const
{
    // The mode is escaped but not checked against a list; an empty one gives current="".
    return Cat({kSettingsHead, "<WPS_METHOD current=\"", updateHTMLStringForSSID(mode, false), "\" />", kSettingsTail});
}

// ----- texts -----

std::string OLVXMLParser::updateHTMLStringForSSID(const std::string& text, bool reverse) const
{
    return xmlentities::UpdateHTMLStringForSSID(text, reverse);
}

std::string OLVXMLParser::replaceString(const std::string& text, const std::string& target,
                                        const std::string& replacement) const
{
    return xmlentities::ReplaceString(text, target, replacement);
}

} // namespace Quillon
