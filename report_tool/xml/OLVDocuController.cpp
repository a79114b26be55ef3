/*
 * Turns printer status XML into dictionaries and status codes, settings dictionaries into XML, and
 * serves localized texts and bundle options. The XML itself is read and written by OLVXMLParser, a
 * fresh one for each call, while the code here picks the file, checks field sizes and maps names
 * to numbers. An absent optional stands for a failed as well as an empty result.
 * parseLocalizationData has to succeed before getLocalStringForKey can give a text, as both share
 * dicLocalization; fDebug reaches only the parser of parseTLXXMLWithData.
 */
#include "report_tool/xml/OLVDocuController.h"

#include <sys/stat.h>
#include <cctype>
#include <climits>
#include <cstring>

#include "platform/paths/Paths.h"
#include "report_tool/support/Bundle.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

// The pointer leads into the dictionary, so it must not be used after the dictionary is gone or
// the entry removed.
const std::string* Find(const XMLDictionary& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    return found != dictionary.end() ? &found->second : nullptr;
}

// A text's integer value: leading blanks skipped, an optional sign, the digits
// up to the first other character; 0 when there are none; clamped to int.
int IntValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps long inputs from overflowing. The limit is one above
        // INT_MAX so that -2147483648 still comes out exactly, while 2147483648 without a sign is
        // brought down to 2147483647 below.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// Copies `text` into a zeroed field; false when it does not fit with its end.
template <size_t N>
bool CopyField(char (&field)[N], const std::string* text)
{
    if (text == nullptr) {
        return true;
    }
    // A text of N bytes is refused too, since the field needs one byte for the ending zero that
    // the earlier clearing left in place. A missing text counts as success and leaves the field
    // empty.
    if (text->size() >= N) {
        return false;
    }
    std::memcpy(field, text->data(), text->size());
    return true;
}

// A missing text and an unknown one get separate values, as for AUTH, where an unknown name gives
// 1 and a missing one 0. Names must match exactly, including case.
uint8_t Choice(const std::string* text, std::initializer_list<std::pair<const char*, uint8_t>> table, uint8_t other,
               uint8_t missing)
{
    if (text == nullptr) {
        return missing;
    }
    for (const auto& [name, value] : table) {
        if (*text == name) {
            return value;
        }
    }
    return other;
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class T>
std::optional<T> NonEmpty(std::optional<T> result)
{
    if (result && result->empty()) {
        return std::nullopt;
    }
    return result;
}

} // namespace

void OLVDocuController::setDebugValue(bool)
{
    fDebug = true;
}

bool OLVDocuController::parseLocalizationData()
{
    std::string code = Bundle::LocalizedString("Localization").value_or("");
    // The code becomes part of a file name, so one that is empty or fails the name check is
    // replaced by EN. With DE, say, STR_DE.xml is tried first and STR_EN.xml if that is no regular
    // file.
    if (code.empty() || !vf::paths::IsSafeName("STR_" + code + ".xml")) {
        code = "EN";
    }
    const std::string resources = Bundle::ResourcePath();
    std::string path = resources + "/STR_" + code + ".xml";
    if (!IsFile(path)) {
        path = resources + "/STR_EN.xml";
        if (!IsFile(path)) {
            return false;
        }
    }
    OLVXMLParser parser;
    std::optional<XMLDictionary> table = parser.parsingLocalizationWithPath(path);
    if (!table || table->empty()) {
        // A file that gives no entries drops the table loaded before, whereas the return above for
        // a missing file leaves it as it was.
        dicLocalization.reset();
        return false;
    }
    dicLocalization = std::move(table);
    return true;
}

std::optional<std::string> OLVDocuController::getLocalStringForKey(const std::string& key) const
{
    if (!dicLocalization) {
        return std::nullopt;
    }
    const std::string* text = Find(*dicLocalization, key.c_str());
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    return *text;
}

std::optional<vf::plist::Value> OLVDocuController::getOptionValueForKey(const std::string& key) const
{
    const vf::plist::Value info = Bundle::InfoDictionary();
    QLOG("==============>[%s]", Bundle::Describe(info).c_str());
    const vf::plist::Value* value = info.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Returned as a copy, because `value` points into the local dictionary, which ends with this
    // call.
    return *value;
}

std::optional<XMLDictionary>
OLVDocuController::parseCurrentStatusXMLWithData(const std::optional<std::string>& text) const
{
    return NonEmpty(OLVXMLParser().parsingCurrentStatusWithData(text));
}

std::optional<XMLDictionary>
OLVDocuController::parseConnectionStatusXMLWithData(const std::optional<std::string>& text) const
{
    return NonEmpty(OLVXMLParser().parsingCurrentStatusWithData(text));
}

std::optional<XMLDictionaryList>
OLVDocuController::parseSearchListXMLWithData(const std::optional<std::string>& text) const
{
    return NonEmpty(OLVXMLParser().parsingSearchListWithData(text));
}

std::optional<XMLDictionary> OLVDocuController::parseTLXXMLWithData(const std::optional<std::string>& text) const
{
    OLVXMLParser parser;
    parser.setDebugValue(fDebug);
    return NonEmpty(parser.parsingTLXWithData(text));
}

int OLVDocuController::getConnectionStatusWithData(const std::optional<std::string>& text) const
{
    if (!text) {
        return 0;
    }
    const std::optional<XMLDictionary> status = parseConnectionStatusXMLWithData(text);
    const std::string* link = status ? Find(*status, "LINK_STAUTS") : nullptr;
    if (link != nullptr && *link == "Connected") {
        return 1;
    }
    if (link != nullptr && *link == "Connecting") {
        return 3;
    }
    // Reached for any other link text, and also when the XML gives no status or the key is absent,
    // so 2 does not prove that the printer reported a lost link.
    return 2;
}

int OLVDocuController::getWWSConfirmStatusWithData(const std::optional<std::string>& text) const
{
    if (!text) {
        return 0;
    }
    const std::optional<XMLDictionary> status = parseConnectionStatusXMLWithData(text);
    const std::string* confirm = status ? Find(*status, "WWSCONFIRM_STATUS") : nullptr;
    // Both fallbacks are 0, so the result for a missing or unknown status equals that for no text
    // at all.
    return Choice(
        confirm,
        {{"not started", 1}, {"not yet", 2}, {"canceled", 3}, {"time out", 4}, {"confirmed", 5}, {"default", 6}}, 0, 0);
}

bool OLVDocuController::MakeSettingRecord(const XMLDictionary& settings, OLVSettingRecord& record)
{
    // The clearing gives CopyField its ending zeros and leaves fields that are not set, such as
    // the addresses under DHCP, at zero. On false the record may be partly filled.
    std::memset(&record, 0, sizeof(record));
    if (!CopyField(record.ssid, Find(settings, "SSID"))) {
        return false;
    }
    record.opMode = Choice(Find(settings, "OPMODE"), {{"Infrastructure", 1}}, 2, 2);
    const std::string* channel = Find(settings, "CHANNEL");
    record.channel = static_cast<uint8_t>(channel != nullptr ? IntValue(*channel) : 1);
    record.security = Choice(Find(settings, "SECURITY"), {{"WEP", 2}, {"WPA", 3}, {"WPA2", 4}}, 1, 1);
    record.encryption =
        Choice(Find(settings, "ENCRYPTION"),
               {{"WEP64", 2}, {"WEP128", 3}, {"TKIP", 4}, {"AES", 5}, {"TKIP_AES", 6}, {"TKIP+AES", 6}}, 1, 1);
    const std::string* index = Find(settings, "WEP_KEY_INDEX");
    record.wepKeyIndex = static_cast<uint8_t>(index != nullptr ? IntValue(*index) : 1);
    if (!CopyField(record.wepKey, Find(settings, "WEP_KEY")) || !CopyField(record.wpaKey, Find(settings, "WPA_KEY"))) {
        return false;
    }
    record.authentication =
        Choice(Find(settings, "AUTH"),
               {{"Open System", 1}, {"Shared Key", 2}, {"WPA-Personal", 3}, {"WPA2-Personal", 4}}, 1, 0);
    // A missing type counts as DHCP, 2; a text other than DHCP gives 1, and then the three
    // addresses are copied and can make the call fail for being too long.
    record.ipSettingType = Choice(Find(settings, "IPSETTINGTYPE"), {{"DHCP", 2}}, 1, 2);
    if (record.ipSettingType == 1) {
        if (!CopyField(record.ipAddress, Find(settings, "IPADDRESS")) ||
            !CopyField(record.subnetMask, Find(settings, "SUBNET")) ||
            !CopyField(record.gateway, Find(settings, "GATEWAY"))) {
            return false;
        }
    }
    record.self = Choice(Find(settings, "SELF"), {{"ON", 1}}, 2, 2);
    return true;
}

std::optional<std::string> OLVDocuController::makeXMLWithElement(const XMLDictionary& settings) const
{
    OLVSettingRecord record;
    if (!MakeSettingRecord(settings, record)) {
        return std::nullopt;
    }
    return NonEmpty(std::optional<std::string>(OLVXMLParser().makeOLVSettingXMLWithElement(record)));
}

std::optional<std::string> OLVDocuController::makeXMLWithWIFIDirectOption(const XMLDictionary& options) const
{
    return NonEmpty(std::optional<std::string>(OLVXMLParser().makeWIFIDirectXMLWithDic(options)));
}

std::optional<std::string> OLVDocuController::makeWPSXMLWithMODE(const std::string& mode) const
{
    return NonEmpty(std::optional<std::string>(OLVXMLParser().makeWPSCmdXMLWithMode(mode)));
}

std::string OLVDocuController::replaceString(const std::string& text, const std::string& target,
                                             const std::string& replacement) const
{
    return OLVXMLParser().replaceString(text, target, replacement);
}

} // namespace Quillon
