// Reading and writing the tool's XML documents.
//
// OLVXMLParser parses XML text into dictionaries of element names and texts
// (the printer's report XML, its wireless status documents, the localisation
// table) and builds the report XML and the wireless-setup documents by
// concatenation. Every reader parses with blanks skipped, never fetching
// anything and never expanding entities; a node's string is an element's name
// or a text or CDATA node's text, and comments, processing instructions and
// entity references are passed over.
//
// Every value a maker inserts is escaped once (the five XML entities); what a
// reader takes from an attribute or a text is unescaped once more after the
// XML parser has decoded it, so "&amp;lt;" in a document reads as "<".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"
#include "platform/xml/Xml.h"

namespace Quillon {

// Element name to text.
using XMLDictionary = std::map<std::string, std::string>;
using XMLDictionaryList = std::vector<XMLDictionary>;

// The wireless settings record the wireless-setup commands exchange, 534 bytes,
// passed by value. Texts are zero-terminated inside their fields.
struct OLVSettingRecord {
    char ssid[256];
    uint8_t opMode; // 1 infrastructure, 2 ad hoc
    uint8_t channel;
    uint8_t security;    // 1 none, 2 WEP, 3 WPA, 4 WPA2
    uint8_t encryption;  // 1 none, 2 WEP 64, 3 WEP 128, 4 TKIP, 5 AES, 6 TKIP and AES
    uint8_t wepKeyIndex; // 0: none
    char wepKey[50];
    char wpaKey[70];
    uint8_t authentication; // 1 open system, 2 shared key, 3 WPA personal, 4 WPA2 personal, 0 none
    char ipAddress[50];
    char subnetMask[50];
    char gateway[50];
    uint8_t ipSettingType; // 1 static, 2 DHCP
    uint8_t self;          // 1 on, 2 off
};

static_assert(sizeof(OLVSettingRecord) == 534, "the settings record is 534 bytes");
static_assert(offsetof(OLVSettingRecord, opMode) == 256);
static_assert(offsetof(OLVSettingRecord, channel) == 257);
static_assert(offsetof(OLVSettingRecord, security) == 258);
static_assert(offsetof(OLVSettingRecord, encryption) == 259);
static_assert(offsetof(OLVSettingRecord, wepKeyIndex) == 260);
static_assert(offsetof(OLVSettingRecord, wepKey) == 261);
static_assert(offsetof(OLVSettingRecord, wpaKey) == 311);
static_assert(offsetof(OLVSettingRecord, authentication) == 381);
static_assert(offsetof(OLVSettingRecord, ipAddress) == 382);
static_assert(offsetof(OLVSettingRecord, subnetMask) == 432);
static_assert(offsetof(OLVSettingRecord, gateway) == 482);
static_assert(offsetof(OLVSettingRecord, ipSettingType) == 532);
static_assert(offsetof(OLVSettingRecord, self) == 533);

class OLVXMLParser {
public:
    OLVXMLParser() = default;

    // Kept for the callers; nothing reads it.
    void setDebugValue(bool value);

    // The first element named `name` in depth-first pre-order, `tree` itself
    // first; a null node when there is none.
    vf::xml::Node getTreeRefForNodeName(std::string_view name, vf::xml::Node tree) const;

    // Text readers: empty for no text, text that does not parse, or a document
    // without what the reader looks for.
    std::optional<XMLDictionary> parsingCurrentStatusWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionary> parsingConnectionStatusWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionaryList> parsingSearchListWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionary> parsingTLXWithData(const std::optional<std::string>& text) const;

    // Tree readers (`tree`: a document's root element).
    std::optional<XMLDictionary> parseCurrentStatusXML(vf::xml::Node tree) const;
    std::optional<XMLDictionary> parseConnectionStatusXML(vf::xml::Node tree) const;
    std::optional<XMLDictionaryList> parseSearchListXML(vf::xml::Node tree) const;
    std::optional<XMLDictionary> parseTLXXML(vf::xml::Node tree) const;

    // The localisation table of the file at `path` (UTF-8, or UTF-16 with a
    // byte-order mark): the texts of the children of the root element
    // MESSAGES, by element name.
    std::optional<XMLDictionary> parsingLocalizationWithPath(const std::string& path) const;
    std::optional<XMLDictionary> parseLocalXML(vf::xml::Node tree) const;
    std::optional<XMLDictionary> parseLocalMessage(vf::xml::Node messages) const;

    // Makers. The report is a dictionary of strings (and the array
    // "InstalledSoftware" of dictionaries); values of another type count as
    // missing.
    std::string makeUploadXMLWithDic(const vf::plist::Value& report) const;
    std::string makeOLVSettingXMLWithElement(const OLVSettingRecord& record) const;
    std::string makeWIFIDirectXMLWithDic(const XMLDictionary& options) const;
    std::string makeWPSCmdXMLWithMode(const std::string& mode) const;

    // The five XML entities escaped (reverse false) or unescaped (reverse
    // true), in the order & " < > ', each over the whole text.
    std::string updateHTMLStringForSSID(const std::string& text, bool reverse) const;
    // Every non-overlapping occurrence of `target`, left to right, replaced;
    // an empty target changes nothing.
    std::string replaceString(const std::string& text, const std::string& target, const std::string& replacement) const;

private:
    bool fDebug = true;
};

} // namespace Quillon
