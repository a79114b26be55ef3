/*
 * Finds the operating system's version text. OSVersion() tries the property list under the system
 * root and, when a step of that yields nothing usable, scans an os-release file line by line. The
 * path of that file is process-wide state behind a mutex; it is copied under the lock, and the
 * file is read after the lock is released.
 */
#include "platform/system/SystemFacts.h"

#include <mutex>
#include <string_view>

#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"

namespace vf::system {

namespace {

std::mutex& SeamMutex()
{
    static std::mutex m;
    return m;
}

std::string& OsReleasePath()
{
    static std::string path = "/etc/os-release";
    return path;
}

// A value of os-release: unquoted as a shell would read a single word in
// single or double quotes (backslash escapes \" \\ \$ \` inside double quotes).
std::string Unquote(std::string_view v)
{
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    // The size check keeps a lone quote character from counting as both opening and closing quote.
    // A value with unmatched quotes is returned as it stands.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char quote = v.front();
        v = v.substr(1, v.size() - 2);
        if (quote == '\'') return std::string(v);
        std::string out;
        // Skipping the backslash lets the next character be copied as plain text: a\"b becomes
        // a"b, while the backslash in a\nb stays.
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos)
                ++i;
            out.push_back(v[i]);
        }
        return out;
    }
    return std::string(v);
}

std::string VersionFromOsRelease()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(SeamMutex());
        path = OsReleasePath();
    }
    std::string text;
    int error = 0;
    if (!vf::files::ReadFile(path, text, error, size_t(1) << 20)) return {};
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Without a final newline `end` is npos, and npos + 1 would wrap to 0 and scan the same
        // text forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        constexpr std::string_view kKey = "VERSION_ID=";
        // The key includes the equals sign and must start the line, so VERSION_ID_LIKE=8 does not
        // match. The first match wins.
        if (line.substr(0, kKey.size()) == kKey) return Unquote(line.substr(kKey.size()));
    }
    return {};
}

} // namespace

std::string OSVersion()
{
    std::string path;
    if (vf::paths::SystemPath("/System/Library/CoreServices/SystemVersion.plist", path)) {
        vf::plist::Value root;
        int error = 0;
        if (vf::plist::Read(path, root, error) == vf::plist::ReadStatus::Ok) {
            const std::string* version = root.findString("ProductVersion");
            if (version != nullptr && !version->empty()) return *version;
        }
    }
    return VersionFromOsRelease();
}

void SetOsReleasePathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(SeamMutex());
    OsReleasePath() = path.empty() ? std::string("/etc/os-release") : path;
}

} // namespace vf::system
