// XMLParser: the plug-in's reader of two small XML documents, over the XML
// layer's document tree.
//
//  * A device status document: the value of the first attribute of the first
//    OLVVersion element when that attribute is "current", and every "current"
//    attribute of the children and grandchildren of the first INFORMATION
//    element, by element name.
//  * A localization document whose document element is DATA: for every entry
//    E of every child C of DATA, one dictionary {C's name: E's string} plus,
//    for each child F of E that holds something, {F's name: the string of F's
//    first child}.
//
// A node's string is an element's name, or a text's or CDATA block's text.
// Look-ups by name match elements only; comments and processing instructions
// are passed over, and so are text nodes made only of white space (dropped
// here rather than by the XML parser's guess about blanks). Values taken from
// attributes are unescaped once more after the XML parser's decoding (the
// report tool's entity transform), so "&amp;lt;" reads as "<".
//
// Diagnostics go to standard error only while the debug flag is on. Nothing
// throws; no Qt.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml/Xml.h"

namespace brightwork {

using XMLDictionary = std::map<std::string, std::string>;
using XMLDictionaryList = std::vector<XMLDictionary>;

class XMLParser {
public:
    void setfDebug(bool debug) { m_debug = debug; }

    // A status document given as text (UTF-8, whatever its declaration says):
    // its dictionary, or none when the text does not parse or holds no value.
    std::optional<XMLDictionary> parsingCurrentStatusWithData(const std::optional<std::string>& text) const;
    // A localization file: its dictionaries, or none when it cannot be read,
    // does not parse, or has no DATA.
    std::optional<XMLDictionaryList> parsingLocalizationWithPath(const std::string& path) const;

    // The first element named `name` in depth-first pre-order, `tree` itself
    // first; a null node when there is none.
    vf::xml::Node getTreeRefForNodeName(std::string_view name, vf::xml::Node tree) const;
    // `tree`: a document's root element.
    std::optional<XMLDictionary> parseCurrentStatusXML(vf::xml::Node tree) const;
    std::optional<XMLDictionaryList> parseLocalXML(vf::xml::Node tree) const;
    std::optional<XMLDictionaryList> parseLocalMessage(vf::xml::Node data) const;

private:
    void log(const std::string& line) const;
    bool m_debug = false;
};

} // namespace brightwork
