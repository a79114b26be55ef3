/*
 * Finds the first configuration file in the search order, checks its values and keeps one item for
 * the whole process. Load() only hands back what it finds, while LoadForProcess() and Current()
 * store it in a single State guarded by one mutex. LoadForProcess() replaces the stored item on
 * every call; Current() fills it only when nothing is stored yet. Files are read without the mutex
 * held. LoadForProcess() belongs before the first Current(), because it alone passes the system
 * root to the Paths layer.
 */
#include "platform/config/Config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"

namespace vf::config {

namespace {

std::mutex& StateMutex()
{
    static std::mutex m;
    return m;
}

struct State {
    std::string systemDirectory = "/etc/velmora";
    Config current;
    // Also true after a failed load, when `current` holds the defaults.
    bool loaded = false;
};

State& TheState()
{
    static State state;
    return state;
}

// A value quoted for a one-line message: control characters become "?".
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    // The cast keeps UTF-8 bytes above 0x7F from counting as negative and so as control
    // characters. Only the first 200 bytes are shown.
    for (char c : text.substr(0, 200)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    if (text.size() > 200) out.append("...");
    out.push_back('"');
    return out;
}

bool IsOneOf(std::string_view v, std::initializer_list<std::string_view> choices)
{
    for (std::string_view c : choices) {
        if (v == c) return true;
    }
    return false;
}

bool IsAbsolutePath(std::string_view v)
{
    // A path with a NUL inside would be cut short by any C call that takes it.
    return !v.empty() && v.front() == '/' && v.find('\0') == std::string_view::npos;
}

// Reads the item from `path` into `out` (defaults for missing keys). `found`
// is false when the file does not exist.
bool ReadItem(const std::string& path, Config& out, bool& found, std::string& error)
{
    // Stays true for every failure except NotFound, which is how Load() tells a bad file from a
    // missing one.
    found = true;
    vf::plist::Value root;
    int err = 0;
    switch (vf::plist::Read(path, root, err)) {
    case vf::plist::ReadStatus::Ok: break;
    case vf::plist::ReadStatus::NotFound:
        found = false;
        error = path + ": " + std::strerror(ENOENT);
        return false;
    case vf::plist::ReadStatus::IoError: error = path + ": cannot be read: " + std::strerror(err); return false;
    case vf::plist::ReadStatus::Empty: error = path + ": the file is empty"; return false;
    case vf::plist::ReadStatus::ParseError:
    case vf::plist::ReadStatus::NotDictionary: error = path + ": not a property list"; return false;
    }
    if (!root.isDictionary()) {
        error = path + ": the property list is not a dictionary";
        return false;
    }

    // Values are gathered in a local item and moved to `out` at the very end, so a failed read
    // leaves the caller's object as it was.
    Config item;
    item.source = path;
    struct Key {
        const char* name;
        std::string* target;
    };
    const Key keys[] = {
        {"ServiceBaseAddress", &item.serviceBaseAddress},
        {"ServiceCAFile", &item.serviceCAFile},
        {"SystemRoot", &item.systemRoot},
        {"PackageInstaller", &item.packageInstaller},
        {"URLOpener", &item.urlOpener},
    };
    for (const Key& key : keys) {
        const vf::plist::Value* v = root.find(key.name);
        if (v == nullptr) continue;
        if (!v->isString()) {
            error = path + ": " + key.name + " is not a string";
            return false;
        }
        *key.target = *v->asString();
    }

    std::string& base = item.serviceBaseAddress;
    const std::string given = base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const bool http = base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0;
    const size_t schemeEnd = base.find("://");
    bool clean = true;
    for (char c : base) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) clean = false;
    }
    if (!http || !clean || base.size() <= schemeEnd + 3) {
        error = path + ": ServiceBaseAddress must be an http:// or https:// address, not " + Quoted(given);
        return false;
    }
    if (!item.serviceCAFile.empty() && !IsAbsolutePath(item.serviceCAFile)) {
        error = path + ": ServiceCAFile must be empty or an absolute path, not " + Quoted(item.serviceCAFile);
        return false;
    }
    if (!IsAbsolutePath(item.systemRoot)) {
        error = path + ": SystemRoot must be an absolute path, not " + Quoted(item.systemRoot);
        return false;
    }
    while (item.systemRoot.size() > 1 && item.systemRoot.back() == '/') item.systemRoot.pop_back();
    if (!IsOneOf(item.packageInstaller, {"auto", "direct", "sandbox", "pkexec", "test"})) {
        error = path + ": PackageInstaller must be auto, direct, sandbox, pkexec or test, not " +
                Quoted(item.packageInstaller);
        return false;
    }
    const std::string_view opener = item.urlOpener;
    // "record:" has 7 characters, so substr(7) is the path. The prefix test must come first, as
    // substr(7) throws on a shorter text.
    if (opener != "system" && !(opener.rfind("record:", 0) == 0 && IsAbsolutePath(opener.substr(7)))) {
        error = path + ": URLOpener must be system or record:<absolute file>, not " + Quoted(item.urlOpener);
        return false;
    }
    out = std::move(item);
    return true;
}

std::string SystemDirectory()
{
    // Returns a copy, so the caller reads files with the lock already released.
    std::lock_guard<std::mutex> lock(StateMutex());
    return TheState().systemDirectory;
}

} // namespace

bool Load(Config& out, std::string& error)
{
    error.clear();
    bool found = false;
    const char* named = std::getenv("VELMORA_CONFIG");
    if (named != nullptr && named[0] != '\0') {
        // A file named on purpose must be there.
        return ReadItem(named, out, found, error);
    }
    std::string user;
    if (vf::paths::UserPath(".config/velmora/suite.plist", user)) {
        // `error` is empty after a good read and filled after a bad one, so it gives the result in
        // both cases. Only a missing file falls through.
        if (ReadItem(user, out, found, error) || found) return error.empty();
    }
    // Drops the "No such file" text of the user's file; otherwise a good system file would be
    // returned as a failure.
    error.clear();
    if (ReadItem(SystemDirectory() + "/suite.plist", out, found, error) || found) return error.empty();
    error.clear();
    out = Config();
    return true;
}

bool LoadForProcess(const char* programName)
{
    Config item;
    std::string error;
    // Must run before the lock is taken: Load() locks the same mutex in SystemDirectory(), and
    // std::mutex is not recursive.
    const bool ok = Load(item, error);
    if (!ok) {
        std::fprintf(stderr, "%s: configuration: %s\n", programName != nullptr ? programName : "velmora",
                     error.c_str());
    } else {
        vf::paths::SetSystemRoot(item.systemRoot);
    }
    std::lock_guard<std::mutex> lock(StateMutex());
    State& state = TheState();
    // A failure stores the defaults, so a later Current() neither reads nor reports the bad file
    // again.
    state.current = ok ? item : Config();
    state.loaded = true;
    return ok;
}

// The reference points into the shared state, and a later LoadForProcess() changes the object
// behind it.
const Config& Current()
{
    {
        std::lock_guard<std::mutex> lock(StateMutex());
        if (TheState().loaded) return TheState().current;
    }
    Config item;
    std::string error;
    if (!Load(item, error)) {
        std::fprintf(stderr, "configuration: %s\n", error.c_str());
        item = Config();
    }
    std::lock_guard<std::mutex> lock(StateMutex());
    State& state = TheState();
    // Another thread may have stored an item while this one was reading. The first one stands, so
    // references already given out keep their values.
    if (!state.loaded) {
        state.current = item;
        state.loaded = true;
    }
    return state.current;
}

void SetSystemConfigDirectoryForTesting(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    TheState().systemDirectory = dir.empty() ? std::string("/etc/velmora") : dir;
}

} // namespace vf::config
