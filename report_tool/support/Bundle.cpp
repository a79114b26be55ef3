/*
 * Locates the bundle folder and answers questions about what lies in it. One mutex-guarded state
 * holds the chosen folder and the last Info.plist read; InfoValue gets its answer through
 * InfoDictionary, which reads the file again only when the folder has changed. LocalizedString
 * shares just the folder and reads its table from disk on every call. Describe stands apart from
 * the state and walks a value tree recursively.
 */
#include "report_tool/support/Bundle.h"

#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/paths/Paths.h"

namespace Quillon::Bundle {

namespace {

struct State {
    std::mutex mutex;
    std::string directory;     // chosen by SetDirectory; empty: the executable's folder
    std::string infoDirectory; // the folder `info` was read from
    bool infoRead = false;
    vf::plist::Value info;
};

// The state is never destroyed, so calls made from static destructors at exit still find a live
// mutex.
State& Shared()
{
    static State* state = new State; // kept until the process ends
    return *state;
}

std::string ExecutableDirectory()
{
    char resolved[PATH_MAX];
    // On failure the folder becomes ".", which makes later paths relative to the working
    // directory.
    if (realpath("/proc/self/exe", resolved) == nullptr) {
        return ".";
    }
    return vf::paths::ParentDirectory(resolved);
}

// The caller must hold the state's mutex. InfoDictionary uses this instead of Directory(), because
// locking the non-recursive mutex twice on one thread would be undefined behaviour.
std::string DirectoryLocked(State& state)
{
    return state.directory.empty() ? ExecutableDirectory() : state.directory;
}

// The user's language without codeset and modifier ("de_DE.UTF-8@euro" gives
// "de_DE"); empty for none, "C" and "POSIX".
std::string UserLanguage()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset, so the next one is asked.
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const std::string_view whole(value);
        const std::string language(whole.substr(0, whole.find_first_of(".@")));
        // "C" ends the search: LC_ALL=C gives no language even when LANG is "de_DE.UTF-8".
        // "C.UTF-8" has already been cut to "C" here.
        if (language == "C" || language == "POSIX") {
            return std::string();
        }
        return language;
    }
    return std::string();
}

bool IsPlainWord(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    // The unsigned type matters: std::isalnum is undefined for negative values other than EOF,
    // which bytes of UTF-8 text could give as plain char.
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Empty text comes out as a pair of quotes, so it stays visible in the log; a"b becomes "a\"b".
std::string Quoted(const std::string& text)
{
    if (IsPlainWord(text)) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

void SetDirectory(const std::string& directory)
{
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.directory = directory;
}

std::string Directory()
{
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return DirectoryLocked(state);
}

std::string ResourcePath()
{
    return Directory() + "/Resources";
}

vf::plist::Value InfoDictionary()
{
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string directory = DirectoryLocked(state);
    // The folder is compared as well as the flag, so SetDirectory needs no reset of its own to
    // make the next call read the new file.
    if (!state.infoRead || state.infoDirectory != directory) {
        vf::plist::Value value;
        int error = 0;
        if (vf::plist::Read(directory + "/Info.plist", value, error) != vf::plist::ReadStatus::Ok ||
            !value.isDictionary()) {
            // Callers can rely on a dictionary whatever the file held. The empty one is remembered
            // like a successful read, so a missing file is not tried again while the folder stays
            // the same.
            value = vf::plist::Value::Dictionary();
        }
        state.info = value;
        state.infoDirectory = directory;
        state.infoRead = true;
    }
    return state.info;
}

std::optional<vf::plist::Value> InfoValue(const std::string& key)
{
    // The local dictionary must outlive the pointer that find returns into it; the result is
    // copied out before it goes.
    const vf::plist::Value info = InfoDictionary();
    const vf::plist::Value* value = info.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

std::optional<std::string> LocalizedString(const std::string& key)
{
    const std::string language = UserLanguage();
    if (language.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> candidates{language};
    const size_t underscore = language.find('_');
    // "de_DE" has its underscore at 2 and adds "de" as second candidate; a leading underscore
    // would add an empty name and is left out.
    if (underscore != std::string::npos && underscore > 0) {
        candidates.push_back(language.substr(0, underscore));
    }
    const std::string resources = ResourcePath();
    for (const std::string& candidate : candidates) {
        const std::string folder = candidate + ".lproj";
        // The name comes from the environment and becomes part of a path, so one that IsSafeName
        // refuses is dropped before any read.
        if (!vf::paths::IsSafeName(folder)) {
            continue;
        }
        vf::plist::Value table;
        int error = 0;
        if (vf::plist::Read(resources + "/" + folder + "/Localizable.strings", table, error) !=
            vf::plist::ReadStatus::Ok) {
            continue;
        }
        if (const std::string* text = table.findString(key)) {
            return *text;
        }
        // The first table that can be read decides: a key missing from "de_DE.lproj" is not looked
        // up in "de.lproj".
        return std::nullopt;
    }
    return std::nullopt;
}

std::string Describe(const vf::plist::Value& value)
{
    using Type = vf::plist::Value::Type;
    switch (value.type()) {
    case Type::Boolean: return value.asBoolean().value_or(false) ? "1" : "0";
    case Type::Integer:
        // Unsigned values take their own accessor, so that large ones are not printed through the
        // signed type.
        if (value.isUnsignedInteger()) {
            return std::to_string(value.asUnsigned().value_or(0));
        }
        return std::to_string(value.asInteger().value_or(0));
    case Type::Real: return std::to_string(value.asReal().value_or(0.0));
    case Type::String: return Quoted(*value.asString());
    case Type::Data: return std::string("<").append(std::to_string(value.asData()->size())).append(" bytes>");
    case Type::Date: return std::to_string(value.asDate().value_or(0.0));
    case Type::Array: {
        std::string out = "(";
        bool first = true;
        for (const vf::plist::Value& item : value.items()) {
            out += first ? "" : ", ";
            out += Describe(item);
            first = false;
        }
        return out + ")";
    }
    case Type::Dictionary: {
        std::string out = "{";
        for (const vf::plist::Value::Entry& entry : value.entries()) {
            // Each entry brings its own "; ", so the last one has it too: {a = 1; b = (1, 2); }.
            out += Quoted(entry.first) + " = " + Describe(entry.second) + "; ";
        }
        return out + "}";
    }
    }
    return std::string();
}

} // namespace Quillon::Bundle
