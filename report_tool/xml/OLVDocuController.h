// One method per document of the tool over OLVXMLParser, with the tool's
// localisation table and its Info.plist options.
#pragma once

#include <optional>
#include <string>

#include "platform/plist/PList.h"
#include "report_tool/xml/OLVXMLParser.h"

namespace Quillon {

class OLVDocuController {
public:
    OLVDocuController() = default;

    // Leaves debugging on whatever it is given.
    void setDebugValue(bool value);

    // Reads "STR_<code>.xml" from the bundle's resource folder (the code is the
    // localised string "Localization", "EN" when there is none), else
    // "STR_EN.xml"; true when the table has at least one entry.
    bool parseLocalizationData();
    // The table's text for `key` when it is non-empty.
    std::optional<std::string> getLocalStringForKey(const std::string& key) const;
    // The Info.plist value for `key` (the whole Info dictionary is logged first).
    std::optional<vf::plist::Value> getOptionValueForKey(const std::string& key) const;

    // The parser's result when it has at least one entry.
    std::optional<XMLDictionary> parseCurrentStatusXMLWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionary> parseConnectionStatusXMLWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionaryList> parseSearchListXMLWithData(const std::optional<std::string>& text) const;
    std::optional<XMLDictionary> parseTLXXMLWithData(const std::optional<std::string>& text) const;

    // LINK_STAUTS: "Connected" 1, "Connecting" 3, anything else or no
    // dictionary 2, no text 0.
    int getConnectionStatusWithData(const std::optional<std::string>& text) const;
    // WWSCONFIRM_STATUS: "not started" 1, "not yet" 2, "canceled" 3,
    // "time out" 4, "confirmed" 5, "default" 6, anything else 0.
    int getWWSConfirmStatusWithData(const std::optional<std::string>& text) const;

    // The wireless settings document for a settings dictionary; empty when a
    // text does not fit its field of the settings record.
    std::optional<std::string> makeXMLWithElement(const XMLDictionary& settings) const;
    std::optional<std::string> makeXMLWithWIFIDirectOption(const XMLDictionary& options) const;
    std::optional<std::string> makeWPSXMLWithMODE(const std::string& mode) const;

    std::string replaceString(const std::string& text, const std::string& target, const std::string& replacement) const;

    // The settings record for a settings dictionary; false when a text does
    // not fit its field.
    static bool MakeSettingRecord(const XMLDictionary& settings, OLVSettingRecord& record);

private:
    bool fDebug = true;
    std::optional<XMLDictionary> dicLocalization;
};

} // namespace Quillon
