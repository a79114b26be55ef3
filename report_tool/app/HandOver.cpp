/*
 * Reads the hand-over files into string maps and lists, dropping oversized or wrongly typed parts
 * on the way. ReadSettings and ReadOLV get the root from ReadDictionary, which reads the bytes,
 * parses them and checks the root's kind, and then pass it to SettingsFromValue or OLVFromValue.
 * Both converters apply WithinFieldLimit, so the size limit also holds for values that did not
 * come from a file.
 */
#include "report_tool/app/HandOver.h"

#include "platform/files/HandOverFile.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon::HandOver {

namespace {

Strings StringsOf(const vf::plist::Value& dictionary)
{
    Strings out;
    for (const vf::plist::Value::Entry& entry : dictionary.entries()) {
        const std::string* text = entry.second.asString();
        if (text == nullptr) {
            continue;
        }
        if (entry.first.size() > kMaxFieldBytes) {
            // Called for its log line alone: the size is already known to be too big, and the
            // fixed name keeps the key itself out of the log.
            WithinFieldLimit("a key", entry.first);
            continue;
        }
        if (WithinFieldLimit(entry.first, *text)) {
            out[entry.first] = *text;
        }
    }
    return out;
}

// The file's root dictionary; empty (with a log line when something was
// there) when it is not used, does not parse or holds something else.
std::optional<vf::plist::Value> ReadDictionary(const std::string& path, bool* found)
{
    // Reset first, so that each early return below leaves it false.
    if (found != nullptr) {
        *found = false;
    }
    std::string bytes;
    const vf::files::HandOverResult read = vf::files::ReadHandOverFile(path, bytes);
    // A missing file is an ordinary case and gets no log line, unlike a file that is refused.
    if (read.missing()) {
        return std::nullopt;
    }
    if (!read.ok()) {
        LogText(__FILE__, __LINE__, read.why);
        return std::nullopt;
    }
    // Set before parsing, so a malformed file still counts as found although the result is empty.
    if (found != nullptr) {
        *found = true;
    }
    std::optional<vf::plist::Value> root = vf::plist::Parse(bytes);
    if (!root) {
        LogText(__FILE__, __LINE__, vf::files::NotUsedText(path, "malformed", read.owner));
        return std::nullopt;
    }
    if (!root->isDictionary()) {
        LogText(__FILE__, __LINE__, vf::files::NotUsedText(path, "not a dictionary", read.owner));
        return std::nullopt;
    }
    return root;
}

} // namespace

bool WithinFieldLimit(const std::string& what, const std::string& text)
{
    // The limit itself passes: 65536 bytes are kept, 65537 are dropped.
    if (text.size() <= kMaxFieldBytes) {
        return true;
    }
    // A key too long is not repeated whole: the line names its start.
    const std::string name = what.size() > 64 ? what.substr(0, 64) + "..." : what;
    QLOG("%s longer than %zu bytes: dropped", name.c_str(), kMaxFieldBytes);
    return false;
}

std::optional<Strings> SettingsFromValue(const vf::plist::Value& root)
{
    if (!root.isDictionary()) {
        return std::nullopt;
    }
    return StringsOf(root);
}

std::optional<OLVHandOver> OLVFromValue(const vf::plist::Value& root)
{
    if (!root.isDictionary()) {
        return std::nullopt;
    }
    OLVHandOver out;
    if (const vf::plist::Value* info = root.find(kOLVInfo); info != nullptr && info->isDictionary()) {
        out.info = StringsOf(*info);
    }
    if (const vf::plist::Value* list = root.find(kSoftwareList); list != nullptr && list->isArray()) {
        // Stays true even when every item below is dropped, so an empty softwareList does not mean
        // the array was missing.
        out.hasSoftwareList = true;
        for (const vf::plist::Value& item : list->items()) {
            const std::string* text = item.asString();
            // Items have no key of their own, so the log line names the list.
            if (text != nullptr && WithinFieldLimit(kSoftwareList, *text)) {
                out.softwareList.push_back(*text);
            }
        }
    }
    return out;
}

std::optional<Strings> ReadSettings(const std::string& path, bool* found)
{
    const std::optional<vf::plist::Value> root = ReadDictionary(path, found);
    return root ? SettingsFromValue(*root) : std::nullopt;
}

std::optional<OLVHandOver> ReadOLV(const std::string& path, bool* found)
{
    const std::optional<vf::plist::Value> root = ReadDictionary(path, found);
    return root ? OLVFromValue(*root) : std::nullopt;
}

const std::string* Find(const std::optional<Strings>& strings, const std::string& key)
{
    if (!strings) {
        return nullptr;
    }
    const auto found = strings->find(key);
    // Borrowed from the caller's map; do not keep it beyond that map.
    return found != strings->end() ? &found->second : nullptr;
}

} // namespace Quillon::HandOver
