/*
 * Reads and rewrites the small property lists that the installer's parts share, each one addressed
 * by a path built here. Reads pass through readHandOverPlist, and the settings and options
 * functions also insist on a dictionary at the root. A change loads the whole dictionary, edits it
 * in memory and writes it back, so the update functions fail when there is no file to start from;
 * writeUserSettingsFile can write without reading first.
 */
#include "installer_host/kit/Settings.h"

#include <cstdio>

#include "platform/files/HandOverFile.h"
#include "platform/paths/Paths.h"

namespace tamsin {

namespace {

// One console line on standard error.
void Console(const std::string& line)
{
    std::fprintf(stderr, "tamsin: %s\n", line.c_str());
    std::fflush(stderr);
}

std::optional<vf::plist::Value> ReadDictionary(const std::string& path)
{
    std::optional<vf::plist::Value> root = readHandOverPlist(path);
    // A root of another kind, such as an array, is treated like a missing file, so callers can use
    // set and erase without checking the type.
    if (!root || !root->isDictionary()) {
        return std::nullopt;
    }
    return root;
}

// Writes `dict` to `path`; a failure (another user's file in the way) is one
// console line.
bool WriteDictionary(const std::string& path, const vf::plist::Value& dict)
{
    int error = 0;
    if (vf::plist::WriteXmlFile(path, dict, 0600, error)) {
        return true;
    }
    Console(vf::files::WriteFailureText(path, error));
    return false;
}

bool UpdateString(const std::string& path, std::string_view key, std::string_view value)
{
    std::optional<vf::plist::Value> dict = ReadDictionary(path);
    if (!dict || !dict->set(key, vf::plist::Value::String(std::string(value)))) {
        return false;
    }
    return WriteDictionary(path, *dict);
}

} // namespace

std::optional<vf::plist::Value> readHandOverPlist(const std::string& path)
{
    // The path builders return "" when they have no path. Stopping here lets the update functions
    // pass that on unchecked and fail without a console line.
    if (path.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    const vf::files::HandOverResult read = vf::files::ReadHandOverFile(path, bytes);
    if (!read.ok()) {
        // A missing file is an ordinary state and stays silent; other refusals print their reason,
        // since the caller sees the same empty result for both.
        if (!read.missing()) {
            Console(read.why);
        }
        return std::nullopt;
    }
    return vf::plist::Parse(bytes);
}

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
    const std::string path = userSettingsPath();
    // WriteDictionary does not check its path, so the empty one is refused here.
    return !path.empty() && WriteDictionary(path, settings);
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
        // The erase must stay left of the ||. With keys A and B both present, "changed || erase"
        // would skip B once A had set the flag.
        changed = dict->erase(key) || changed;
    }
    // Having nothing to remove counts as success, and the file is not rewritten.
    if (!changed) {
        return true;
    }
    return WriteDictionary(path, *dict);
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
