/*
 * Turns the rows of components into what is shown, downloaded and handed over: software names,
 * sizes, progress, status keys and file names, and also builds the customer ID request and reads
 * its answer. Types are looked up in one constant table, which SoftwareList reaches through
 * TypeOfRow. DestinationNames relies on the extension helpers to keep archives and their unpacked
 * folders apart. The functions keep no changing state between calls.
 */
#include "plugins/brightwork/core/Rows.h"

#include <cctype>
#include <charconv>
#include <set>

#include "platform/paths/Paths.h"
#include "plugins/brightwork/core/Unpacker.h"
#include "plugins/fetchwell/core/Components.h"
#include "plugins/fetchwell/core/DownloadList.h"

namespace brightwork {

using vf::plist::Value;

namespace {

constexpr size_t kLongestName = 200;

bool AlphaNumeric(std::string_view text)
{
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    // Empty text is refused, so a name without an extension doesn't get a bare dot in
    // DestinationNames.
    return !text.empty();
}

// The folder an archive of this name unpacks into, inside "/tmp/Download".
std::string FolderFor(const std::string& name)
{
    // The folder must not have the archive's own name, as both lie side by side: "driver.zip"
    // gives "driver", but "driver" gives "driver.d".
    const std::string stem = WithoutExtension(name);
    return stem == name ? name + ".d" : stem;
}

} // namespace

const std::array<ComponentType, 6>& ComponentTypes()
{
    // Built once and kept for the whole run, so the pointers TypeForText returns into it stay
    // valid.
    static const std::array<ComponentType, 6> kTypes = {{
        {"Print Driver", "PrinterComponent", "Print Driver"},
        {"Scan Driver", "ScannerComponent", "Scan Driver"},
        {"Orvanta", "ORVComponent", "Orvanta"},
        {"PC fax Utility", "PCFAXComponent", "PC fax Utility"},
        {"Pellucid", "PelluceComponent", "Pellucid"},
        {"Scrivane", "SCVComponent", "Scrivane"},
    }};
    return kTypes;
}

const ComponentType* TypeForText(std::string_view typeText)
{
    for (const ComponentType& type : ComponentTypes()) {
        if (typeText == type.typeText) return &type;
    }
    return nullptr;
}

const ComponentType* TypeOfRow(const Value& row)
{
    const std::optional<std::string> text = fetchwell::ChildText(row, "TYPE");
    return text ? TypeForText(*text) : nullptr;
}

std::vector<std::string> SoftwareList(const Rows& rows)
{
    std::vector<std::string> names;
    for (const Value& row : rows) {
        // Rows of unknown type are skipped, so the positions in the result need not match those of
        // the rows. Repeated types stay repeated.
        if (const ComponentType* type = TypeOfRow(row)) names.emplace_back(type->softwareName);
    }
    return names;
}

std::string SizeText(std::string_view sizeText)
{
    // Bytes are divided by 1024 * 1024, so "5242880" gives "5.00 MB". to_chars ignores the locale,
    // which keeps the decimal point a point.
    const float megabytes = static_cast<float>(fetchwell::IntValue(sizeText)) * (1.0f / 1048576.0f);
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(megabytes), std::chars_format::fixed, 2);
    return std::string(buffer, ec == std::errc() ? end : buffer) + " MB";
}

std::optional<double> Percentage(int64_t received, int64_t expected)
{
    // There is no percentage when the total is unknown or has been reached. Otherwise 512 of 2048
    // gives 25.
    if (expected <= 0 || received >= expected) return std::nullopt;
    const float fraction = static_cast<float>(received) / static_cast<float>(expected);
    const float percent = fraction * 100.0f * 100.0f / 100.0f;
    return static_cast<double>(percent);
}

std::string StatusKey(const RowState& state)
{
    // Later checks overwrite earlier ones: progress, then installation, then cancelling, then the
    // error code. A row at 100 percent that is installing, with error -3003, ends as "Canceled".
    // With a negative percentage and nothing else set, the key stays empty.
    std::string key;
    if (state.percent >= 0 && state.percent < 1) {
        key = "Connecting";
    } else if (state.percent >= 1 && state.percent < 98) {
        key = "Downloading";
    } else if (state.percent >= 98) {
        key = "Downloaded";
    }
    if (state.installStatus == kInstalling) {
        key = "Installing";
    } else if (state.installStatus == kInstalled) {
        key = "Installed";
    } else if (state.installStatus == kInstallFailed) {
        key = "Fail";
    }
    if (state.cancelStatus == kCancelDownload) key = "Canceled";
    if (state.errorCode == -3003) {
        key = "Canceled";
    } else if (state.errorCode != 0) {
        key = "Fail";
    }
    return key;
}

std::string Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A leading or a final dot doesn't make an extension, so ".profile" and "name." have none.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

std::string WithoutExtension(const std::string& name)
{
    const std::string extension = Extension(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

std::vector<std::string> DestinationNames(const std::vector<std::string>& addresses)
{
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (size_t row = 0; row < addresses.size(); ++row) {
        const std::string& address = addresses[row];
        const size_t slash = address.rfind('/');
        std::string piece = slash == std::string::npos ? address : address.substr(slash + 1);
        // Both the file and its folder must be free: after "a.zip", "a.tar" would unpack into the
        // same "a", so in row 1 it becomes "component-1.tar". Names starting with "component-" are
        // refused because they could collide with another row's substitute.
        const bool usable = vf::paths::IsSafeName(piece) && piece[0] != '.' && piece.size() <= kLongestName &&
                            piece.rfind("component-", 0) != 0 && taken.count(piece) == 0 &&
                            taken.count(FolderFor(piece)) == 0;
        if (!usable) {
            const std::string extension = Extension(piece);
            piece = "component-" + std::to_string(row);
            if (AlphaNumeric(extension) && extension.size() <= 16) piece += "." + extension;
        }
        taken.insert(piece);
        taken.insert(FolderFor(piece));
        names.push_back(piece);
    }
    return names;
}

std::string CustomerIDAddress(std::string_view base, const std::optional<std::string>& stored)
{
    std::string address = std::string(base) + "/TS/GetCustomerID.aspx?CustomerID=";
    if (stored) {
        // A stored ID that is empty or all blanks counts as none, and the address then ends in
        // "CustomerID=".
        bool blank = true;
        for (char c : *stored) {
            if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
        }
        if (!blank) address += fetchwell::EscapeQueryValue(*stored);
    }
    return address;
}

std::optional<std::string> ParseCustomerID(std::string_view answer)
{
    static constexpr std::string_view kStart = "<CustomerID id=\"";
    static constexpr std::string_view kEnd = "\">";
    if (!IsValidUtf8(answer)) return std::nullopt;
    const size_t start = answer.find(kStart);
    if (start == std::string_view::npos) return std::nullopt;
    const size_t from = start + kStart.size();
    // The value runs to the first closing mark after the start, so <CustomerID id="42"> yields 42.
    const size_t end = answer.find(kEnd, from);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(answer.substr(from, end - from));
    if (!vf::plist::IsWritableText(value)) return std::nullopt;
    return value;
}

std::string PrinterLine(const Value* olvInfo)
{
    const std::optional<std::string> mfg = fetchwell::StringEntry(olvInfo, "MFG");
    const std::optional<std::string> mdl = fetchwell::StringEntry(olvInfo, "MDL");
    std::string printer = mfg.value_or("(null)") + " " + mdl.value_or("(null)");
    // CODE is used only when both names are missing. With just MFG missing and MDL "X1" the line
    // is "[ (null) X1 ]".
    if (printer == "(null) (null)") printer = fetchwell::StringEntry(olvInfo, "CODE").value_or("(null)");
    return "[ " + printer + " ]";
}

Value HandOver(const std::optional<Value>& olvInfo, const std::vector<std::string>& softwareList)
{
    Value dict = Value::Dictionary();
    // OLVInfo is left out unless it is a dictionary, while SoftwareList is set even when it is
    // empty.
    if (olvInfo && olvInfo->isDictionary()) dict.set("OLVInfo", *olvInfo);
    std::vector<Value> names;
    for (const std::string& name : softwareList) names.push_back(Value::String(name));
    dict.set("SoftwareList", Value::Array(std::move(names)));
    return dict;
}

} // namespace brightwork
