/*
 * Turns a parsed download list into the rows offered to the running system, and into the texts
 * built from such data: the model answer, sizes, query addresses and a printable form of a value.
 * ReadDownloadList gathers the rows, and FilterRows passes them through four helpers in a fixed
 * order, each returning a new vector and leaving its input alone. Later helpers see just what
 * earlier ones kept, so their order affects the result. Nothing is shared between calls, and
 * missing elements travel as null pointers or empty optionals instead of errors.
 */
#include "plugins/fetchwell/core/DownloadList.h"

#include <algorithm>
#include <charconv>

#include "platform/system/SystemFacts.h"
#include "plugins/fetchwell/core/Components.h"

namespace fetchwell {

namespace {

using vf::plist::Value;

// The rows under `container` named `name`: one dictionary or an array of them.
void AppendRows(const Value* container, std::string_view name, Rows& rows)
{
    // ReadDownloadList hands over the result of ChildDictionary unchecked, so a list without
    // DRIVERS or APPLICATIONS arrives here as null and adds no rows.
    if (container == nullptr) return;
    const Value* entry = container->find(name);
    if (entry == nullptr) return;
    if (entry->isDictionary()) {
        rows.push_back(*entry);
    } else if (entry->isArray()) {
        for (const Value& item : entry->items()) {
            if (item.isDictionary()) rows.push_back(item);
        }
    }
}

// Gives at least one part: an empty text yields one empty part, and "a,,b" yields "a", "" and "b".
// The last piece is added before the loop ends, because substr with npos takes all that is left.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    while (true) {
        const size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Items are not trimmed, so "10.4, 10.5" holds " 10.5", which does not match "10.5". A missing
// OSINFO gives an empty list, which names no system.
std::vector<std::string> OSList(const Value& row)
{
    const std::optional<std::string> text = ChildText(row, "OSINFO");
    return text ? Split(*text, ',') : std::vector<std::string>();
}

bool Names(const std::vector<std::string>& list, std::string_view os)
{
    return std::find(list.begin(), list.end(), os) != list.end();
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Rows MacRows(const Rows& rows, const FilterHooks& hooks)
{
    Rows kept;
    for (const Value& row : rows) {
        const std::optional<std::string> family = ChildAttribute(row, "OSINFO", "type");
        const std::optional<std::string> type = ChildText(row, "TYPE");
        // The emptiness tests come first because the optionals are dereferenced further along the
        // same condition.
        if (!family || Lower(*family) != "mac" || !type || !ComponentTypeForText(*type)) continue;
        kept.push_back(row);
        if (hooks.macRowKept) hooks.macRowKept(kept);
    }
    return kept;
}

// Rows are only marked while pairs are compared, so indexes stay valid and a marked row still
// competes with later ones. With versions 1.0, 1.2 and 1.1 of one type, the first row is marked
// twice, the third loses to the second, and 1.2 is left.
Rows WithoutDuplicates(const Rows& rows, const std::optional<std::string>& runningOS, const FilterHooks& hooks)
{
    std::vector<bool> marked(rows.size(), false);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::optional<std::string> typeI = ChildText(rows[i], "TYPE");
        for (size_t j = i + 1; j < rows.size(); ++j) {
            const std::optional<std::string> typeJ = ChildText(rows[j], "TYPE");
            if (typeI && typeJ && *typeI == *typeJ) {
                if (hooks.sameType) hooks.sameType();
                // Uses the plain ParseVersion, without the extra 0 of OfferedVersion, so 3.10.0
                // counts as newer than 3.10 here. A missing VERSION becomes an empty version,
                // older than one with parts.
                const int order = CompareVersions(ParseVersion(ChildText(rows[i], "VERSION").value_or("")),
                                                  ParseVersion(ChildText(rows[j], "VERSION").value_or("")));
                bool iHasOS = false, jHasOS = false;
                if (runningOS) {
                    iHasOS = Names(OSList(rows[i]), *runningOS);
                    jHasOS = Names(OSList(rows[j]), *runningOS);
                }
                if (order > 0) {
                    // Example with 10.6 running: row i is 2.0 for "10.7" and row j is 1.9 for
                    // "10.6". Row i is newer but does not list 10.6 while j does, so i is marked
                    // and 1.9 stays.
                    marked[runningOS && !iHasOS && jHasOS ? i : j] = true;
                } else if (order < 0) {
                    marked[runningOS && !jHasOS && iHasOS ? j : i] = true;
                } else {
                    // Equal versions ignore the OS lists: the later row stays even if only the
                    // earlier one names the running system.
                    marked[i] = true;
                }
            }
            // Needs no version or OS check, and holds even if the Pellucid row is itself marked.
            // An Orvanta row placed before the Pellucid row is not touched, so the row order
            // matters.
            if (typeI == std::optional<std::string>("Pellucid") && typeJ == std::optional<std::string>("Orvanta")) {
                marked[j] = true;
            }
        }
    }
    Rows kept;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!marked[i]) kept.push_back(rows[i]);
    }
    return kept;
}

// One old name is enough to drop a row, even beside newer ones: "10.2,10.6" goes. Items are
// compared whole, so "10.10" is not taken for "10.1". A row without OSINFO stays.
Rows WithoutOldSystems(const Rows& rows)
{
    static const char* const kOld[] = {"8.6", "8.7", "8.8", "8.9", "9.0", "9.1", "9.2", "10.1", "10.2"};
    Rows kept;
    for (const Value& row : rows) {
        const std::vector<std::string> list = OSList(row);
        if (std::none_of(std::begin(kOld), std::end(kOld), [&](const char* os) { return Names(list, os); })) {
            kept.push_back(row);
        }
    }
    return kept;
}

Rows WithoutExcludedSystems(const Rows& rows)
{
    Rows kept;
    for (const Value& row : rows) {
        const std::optional<std::string> text = ChildText(row, "OSINFO");
        const std::optional<std::string> code = ChildAttribute(row, "OSINFO", "CDOperSystem");
        // Compares the entire text, not its comma-separated items, so "NA,10.6" would stay. A
        // missing text or code does not exclude the row.
        if (text == std::optional<std::string>("NA")) continue;
        if (code && (*code == "300" || *code == "913")) continue;
        kept.push_back(row);
    }
    return kept;
}

// An empty text is refused so that Quoted shows it as a visible pair of quotes.
bool IsPlainWord(const std::string& text)
{
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_$./:-").find(c) != std::string_view::npos;
    });
}

// A line break is written as backslash and n, keeping a quoted text on one line. Other bytes,
// UTF-8 included, are copied unchanged.
std::string Quoted(const std::string& text)
{
    if (IsPlainWord(text)) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The caller has already written the indent before the value, so the opening bracket goes straight
// to the output; only inner lines and the closing bracket are indented here, four blanks per
// level.
void DescribeInto(const Value& value, int depth, std::string& out)
{
    const std::string indent(static_cast<size_t>(depth) * 4, ' ');
    const std::string inner(static_cast<size_t>(depth + 1) * 4, ' ');
    switch (value.type()) {
    case Value::Type::Dictionary:
        out += "{\n";
        for (const auto& [key, item] : value.entries()) {
            out += inner + Quoted(key) + " = ";
            DescribeInto(item, depth + 1, out);
            out += ";\n";
        }
        out += indent + "}";
        break;
    case Value::Type::Array: {
        out += "(\n";
        const auto& items = value.items();
        for (size_t i = 0; i < items.size(); ++i) {
            out += inner;
            DescribeInto(items[i], depth + 1, out);
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += indent + ")";
        break;
    }
    case Value::Type::String: out += Quoted(*value.asString()); break;
    case Value::Type::Integer:
        out += value.isUnsignedInteger() ? std::to_string(*value.asUnsigned()) : std::to_string(*value.asInteger());
        break;
    case Value::Type::Boolean: out += *value.asBoolean() ? "1" : "0"; break;
    case Value::Type::Real: {
        char buffer[64];
        // Without a format or precision, to_chars writes the shortest digits that read back as the
        // same number, with "." in any locale.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value.asReal());
        out.append(buffer, ec == std::errc() ? end : buffer);
        break;
    }
    case Value::Type::Data: out += "<data>"; break;
    case Value::Type::Date: out += "<date>"; break;
    }
}

} // namespace

// Drivers are added before applications, and FilterRows depends on that order: its duplicates rule
// treats the earlier and later row of a pair differently.
DownloadList ReadDownloadList(const Value& root)
{
    DownloadList list;
    const Value* data = ChildDictionary(root, "DATA");
    if (data == nullptr) return list;
    list.saleModel = ChildText(*data, "SALE_MODEL");
    AppendRows(ChildDictionary(*data, "DRIVERS"), "DRIVER", list.rows);
    AppendRows(ChildDictionary(*data, "APPLICATIONS"), "APPLICATION", list.rows);
    return list;
}

// "10.15.7" gives "10.15", while "10" gives nothing, which turns off the OS preference in the
// duplicates rule.
std::optional<std::string> ShortOSVersion(std::string_view productVersion)
{
    const std::vector<std::string> parts = Split(productVersion, '.');
    if (productVersion.empty() || parts.size() < 2) return std::nullopt;
    return parts[0] + "." + parts[1];
}

std::optional<std::string> RunningOSVersion()
{
    return ShortOSVersion(vf::system::OSVersion());
}

Rows FilterRows(const Rows& rows, const std::optional<std::string>& runningOS, const FilterHooks& hooks)
{
    Rows kept = MacRows(rows, hooks);
    if (hooks.beforeDuplicates) hooks.beforeDuplicates(kept);
    kept = WithoutDuplicates(kept, runningOS, hooks);
    if (hooks.afterDuplicates) hooks.afterDuplicates(kept);
    // The system rules run after the duplicates rule, so a row dropped here may already have
    // displaced another of its type. If the newer of two rows has "NA" as its OS text and no
    // running OS is known, the older goes as a duplicate, then the newer as excluded, and neither
    // is offered.
    kept = WithoutOldSystems(kept);
    return WithoutExcludedSystems(kept);
}

Value ModelAnswer(bool parsed, const std::optional<std::string>& listSaleModel, const Rows& rows,
                  const std::optional<std::string>& settingsSaleModel, const Value* olvInfo)
{
    Value answer = Value::Dictionary();
    if (!parsed) return answer;
    std::optional<std::string> saleModel = listSaleModel;
    // Each fallback treats an empty text like a missing one, so an empty SALE_MODEL element does
    // not hide a usable value further down.
    if (!saleModel || saleModel->empty()) saleModel = settingsSaleModel;
    if (!saleModel || saleModel->empty()) saleModel = StringEntry(olvInfo, "SALE_MODEL");
    if (!saleModel || saleModel->empty()) saleModel = StringEntry(olvInfo, "CODE");
    if (saleModel && !saleModel->empty()) answer.set("SALE_MODEL", Value::String(*saleModel));
    for (const Value& row : rows) {
        const std::optional<std::string> type = ChildText(row, "TYPE");
        const std::optional<std::string> version = ChildText(row, "VERSION");
        if (!type || type->empty() || !version || version->empty()) continue;
        answer.set(*type, Value::String(*version));
    }
    return answer;
}

// 1048576 is 1024 * 1024, so "1572864" gives "1.50 MB". The largest 64-bit count needs 13 digits
// before the point, well within the buffer.
std::string SizeText(std::string_view sizeText)
{
    const double megabytes = static_cast<double>(LongLongValue(sizeText)) / 1048576.0;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, megabytes, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "0.00 MB";
    return std::string(buffer, end) + " MB";
}

std::string EscapeQueryValue(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        // The unsigned copy keeps the table indexes in 0 to 15; a negative char would shift to a
        // negative index. Byte 0xC3 becomes "%C3".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

namespace {

// The result ends in "?", so callers append their parameters directly.
std::string ListPath(std::string_view base)
{
    if (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/TS/GetDownloadList.aspx?";
}

} // namespace

std::string DownloadListAddress(std::string_view base, const Value* olvInfo)
{
    // A CODE entry that is present but empty still selects this form and gives "CODE="; the serial
    // number is used only when there is no CODE string.
    if (const std::optional<std::string> code = StringEntry(olvInfo, "CODE")) {
        return ListPath(base) + "CODE=" + EscapeQueryValue(*code);
    }
    return ListPath(base) + "serial=" + EscapeQueryValue(StringEntry(olvInfo, "SerialNo").value_or(""));
}

std::string RetryAddress(std::string_view base, const Value* olvInfo)
{
    return ListPath(base) + "&MDL=" + EscapeQueryValue(StringEntry(olvInfo, "MDL").value_or(""));
}

// Accepts null, so callers can pass an absent OLVInfo straight through. The text is copied and
// does not depend on the dictionary's lifetime.
std::optional<std::string> StringEntry(const Value* dictionary, std::string_view key)
{
    if (dictionary == nullptr || !dictionary->isDictionary()) return std::nullopt;
    const std::string* text = dictionary->findString(key);
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::string Describe(const Value& value)
{
    std::string out;
    DescribeInto(value, 0, out);
    return out;
}

} // namespace fetchwell
