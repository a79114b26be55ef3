/*
 * Turns property lists into plain string maps and lists, either from a path or from a value that
 * is already parsed. ReadSettings and ReadOLV load the root through ReadDictionary and hand it to
 * SettingsFromValue and OLVFromValue. A root that cannot be used ends as an empty optional, while
 * a value of the wrong type deeper down is left out and the rest is kept.
 */
#include "report_tool/HandOver.h"

namespace Quillon::HandOver {

namespace {

Strings StringsOf(const vf::plist::Value& dictionary)
{
    Strings out;
    for (const vf::plist::Value::Entry& entry : dictionary.entries()) {
        // A value that is not a string leaves its key absent, not present with an empty text.
        if (const std::string* text = entry.second.asString()) {
            out[entry.first] = *text;
        }
    }
    return out;
}

std::optional<vf::plist::Value> ReadDictionary(const std::string& path)
{
    vf::plist::Value root;
    int error = 0;
    if (vf::plist::Read(path, root, error) != vf::plist::ReadStatus::Ok || !root.isDictionary()) {
        return std::nullopt;
    }
    return root;
}

} // namespace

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
        // Set for an empty array too, so a caller can tell an empty list from a missing one.
        out.hasSoftwareList = true;
        for (const vf::plist::Value& item : list->items()) {
            if (const std::string* text = item.asString()) {
                out.softwareList.push_back(*text);
            }
        }
    }
    return out;
}

std::optional<Strings> ReadSettings(const std::string& path)
{
    const std::optional<vf::plist::Value> root = ReadDictionary(path);
    return root ? SettingsFromValue(*root) : std::nullopt;
}

std::optional<OLVHandOver> ReadOLV(const std::string& path)
{
    const std::optional<vf::plist::Value> root = ReadDictionary(path);
    return root ? OLVFromValue(*root) : std::nullopt;
}

const std::string* Find(const std::optional<Strings>& strings, const std::string& key)
{
    if (!strings) {
        return nullptr;
    }
    const auto found = strings->find(key);
    // The pointer leads into the caller's map and holds only while that map and entry live.
    return found != strings->end() ? &found->second : nullptr;
}

} // namespace Quillon::HandOver
