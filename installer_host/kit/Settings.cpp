#include "installer_host/kit/Settings.h"

#include "platform/paths/Paths.h"

namespace tamsin {

namespace {

std::optional<vf::plist::Value> ReadDictionary(const std::string& path)
{
    vf::plist::Value root;
    int error = 0;
    if (path.empty() || vf::plist::Read(path, root, error) != vf::plist::ReadStatus::Ok || !root.isDictionary()) {
        return std::nullopt;
    }
    return root;
}

bool UpdateString(const std::string& path, std::string_view key, std::string_view value)
{
    std::optional<vf::plist::Value> dict = ReadDictionary(path);
    if (!dict || !dict->set(key, vf::plist::Value::String(std::string(value)))) {
        return false;
    }
    int error = 0;
    return vf::plist::WriteXmlFile(path, *dict, 0600, error);
}

} // namespace

std::string tmpFilePath(const char* name)
{
    std::string path;
    vf::paths::TmpPath(name, path);
    return path;
}

std::string userSettingsPath()
{
    return tmpFilePath(kUserSettingsFile);
}

std::optional<vf::plist::Value> loadUserSettingsFile()
{
    return ReadDictionary(userSettingsPath());
}

bool writeUserSettingsFile(const vf::plist::Value& settings)
{
    int error = 0;
    return vf::plist::WriteXmlFile(userSettingsPath(), settings, 0600, error);
}

bool updateUserSettings(std::string_view key, std::string_view value)
{
    return UpdateString(userSettingsPath(), key, value);
}

bool removeUserSettings(const std::vector<std::string>& keys)
{
    const std::string path = userSettingsPath();
    std::optional<vf::plist::Value> dict = ReadDictionary(path);
    if (!dict) {
        return false;
    }
    bool changed = false;
    for (const std::string& key : keys) {
        changed = dict->erase(key) || changed;
    }
    if (!changed) {
        return true;
    }
    int error = 0;
    return vf::plist::WriteXmlFile(path, *dict, 0600, error);
}

std::string userOptionsPath()
{
    std::string folder;
    if (!vf::paths::UserTemporaryDirectory(folder)) {
        return {};
    }
    return folder + "/" + kUserOptionsFolder + "/" + kUserOptionsFile;
}

bool updateUserOptions(std::string_view key, std::string_view value)
{
    return UpdateString(userOptionsPath(), key, value);
}

} // namespace tamsin
