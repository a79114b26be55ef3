/*
 * Resolves paths, Info.plist values, resources and localised texts of a bundle folder, reading
 * from disk only when asked. The path is fixed at construction, while the Info.plist, the chosen
 * language and the string tables are each kept after first use in a block that all copies of a
 * Bundle share. A text look-up first settles the language, which may in turn need the Info.plist,
 * and then loads the table. The mutex of the shared block is not recursive, so methods that build
 * on each other must not hold it while calling.
 */
#include "installer_host/kit/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include <QImageReader>
#include <QString>

#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tamsin {

// The state shared by copies. Only constructors write the path, so it is read without the lock;
// the lock guards everything below it.
struct Bundle::Data {
    std::string path;
    std::mutex lock;
    bool infoRead = false;
    vf::plist::Value info;
    bool localizationChosen = false;
    std::string localization;
    std::map<std::string, vf::plist::Value, std::less<>> tables;
};

namespace {

// Guards g_main, since replacing its shared pointer while another thread copies it would be a data
// race.
std::mutex g_mainLock;
Bundle g_main;

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "de_DE.UTF-8@euro" -> "de_DE"
std::string StripLocale(std::string value)
{
    const size_t cut = value.find_first_of(".@");
    if (cut != std::string::npos) {
        value.resize(cut);
    }
    return value;
}

} // namespace

Bundle::Bundle() : m_data(std::make_shared<Data>()) {}

Bundle::Bundle(std::string path) : m_data(std::make_shared<Data>())
{
    // Drops trailing slashes so that appended parts join with a single one: "/a/b//" becomes
    // "/a/b", while "/" alone is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    m_data->path = std::move(path);
}

std::optional<Bundle> Bundle::forExecutable()
{
    char buffer[PATH_MAX];
    if (::realpath("/proc/self/exe", buffer) == nullptr) {
        return std::nullopt;
    }
    const std::string exe = buffer;
    const std::string macos = vf::paths::ParentDirectory(exe);
    const std::string contents = vf::paths::ParentDirectory(macos);
    // The size tests come first because size() - 6 or size() - 9 would wrap around on a shorter
    // string and make compare() throw. For "/opt/Tamsin.app/Contents/MacOS/host" both endings
    // match and the bundle is "/opt/Tamsin.app".
    if (macos.size() < 6 || macos.compare(macos.size() - 6, 6, "/MacOS") != 0 || contents.size() < 9 ||
        contents.compare(contents.size() - 9, 9, "/Contents") != 0) {
        return std::nullopt;
    }
    return Bundle(vf::paths::ParentDirectory(contents));
}

Bundle Bundle::main()
{
    std::lock_guard<std::mutex> guard(g_mainLock);
    return g_main;
}

void Bundle::setMain(const Bundle& bundle)
{
    std::lock_guard<std::mutex> guard(g_mainLock);
    g_main = bundle;
}

bool Bundle::isValid() const
{
    return !m_data->path.empty() && IsFolder(m_data->path);
}

const std::string& Bundle::bundlePath() const
{
    return m_data->path;
}

std::string Bundle::contentsPath() const
{
    return m_data->path.empty() ? std::string() : m_data->path + "/Contents";
}

std::string Bundle::resourcePath() const
{
    return m_data->path.empty() ? std::string() : m_data->path + "/Contents/Resources";
}

std::string Bundle::pluginsPath() const
{
    return m_data->path.empty() ? std::string() : m_data->path + "/Contents/Plugins";
}

std::string Bundle::frameworksPath() const
{
    return m_data->path.empty() ? std::string() : m_data->path + "/Contents/Frameworks";
}

std::string Bundle::executablePath() const
{
    const std::optional<std::string> name = infoString("CFBundleExecutable");
    // The name comes from a file and is joined into a path, so one that fails the check gives an
    // empty result.
    if (!name || !vf::paths::IsSafeName(*name) || m_data->path.empty()) {
        return {};
    }
    return m_data->path + "/Contents/MacOS/" + *name;
}

vf::plist::Value Bundle::infoDictionary() const
{
    std::lock_guard<std::mutex> guard(m_data->lock);
    if (!m_data->infoRead) {
        // Set before reading, so a missing or malformed file is also remembered: it is not tried
        // again and the value stays as constructed.
        m_data->infoRead = true;
        vf::plist::Value root;
        int error = 0;
        if (!m_data->path.empty() &&
            vf::plist::Read(m_data->path + "/Contents/Info.plist", root, error) == vf::plist::ReadStatus::Ok &&
            root.isDictionary()) {
            m_data->info = std::move(root);
        }
    }
    // Returns a copy made while the lock is still held, so callers can use it without locking.
    return m_data->info;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const
{
    // Keeps the dictionary alive while findString's pointer into it is used; the text is copied
    // out before it goes.
    const vf::plist::Value info = infoDictionary();
    if (const std::string* text = info.findString(key)) {
        return *text;
    }
    return std::nullopt;
}

std::string Bundle::bundleIdentifier() const
{
    return infoString("CFBundleIdentifier").value_or(std::string());
}

std::string Bundle::principalClass() const
{
    return infoString("NSPrincipalClass").value_or(std::string());
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const
{
    std::string file(name);
    if (!type.empty()) {
        file += ".";
        file += type;
    }
    if (m_data->path.empty() || !vf::paths::IsSafeName(file)) {
        return std::nullopt;
    }
    std::string path = resourcePath() + "/" + file;
    if (!IsFile(path)) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> Bundle::pathsForResourcesOfType(std::string_view type) const
{
    const std::string folder = resourcePath();
    std::vector<std::string> names;
    vf::files::ListFolder(folder, names);
    std::string suffix(1, '.');
    suffix.append(type);
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // The strict size test leaves out a file whose whole name is the suffix, such as ".png"
        // for type "png".
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            IsFile(folder + "/" + name)) {
            paths.push_back(folder + "/" + name);
        }
    }
    return paths;
}

QImage Bundle::imageForResource(std::string_view name) const
{
    // The name as given goes first, so a caller's own extension wins over the list below.
    std::optional<std::string> path = pathForResource(name);
    if (!path) {
        for (const char* type : {"png", "tif", "tiff", "gif", "jpg", "icns"}) {
            path = pathForResource(name, type);
            if (path) {
                break;
            }
        }
    }
    if (!path) {
        return QImage();
    }
    QImageReader reader(QString::fromStdString(*path));
    return reader.read();
}

// Chooses once and keeps the result for all copies, so later changes to the environment have no
// effect. The lock is released while choosing because infoString() takes it too; two threads may
// therefore both choose, and the later one stores its result.
std::string Bundle::localization() const
{
    {
        std::lock_guard<std::mutex> guard(m_data->lock);
        if (m_data->localizationChosen) {
            return m_data->localization;
        }
    }
    const std::string resources = resourcePath();
    auto hasFolder = [&](const std::string& lang) {
        return !lang.empty() && vf::paths::IsSafeName(lang + ".lproj") && IsFolder(resources + "/" + lang + ".lproj");
    };
    std::string chosen;
    // Tests one locale entry and sets the choice on a match. The encoding is cut off before the
    // test for "C", so "C.UTF-8" is skipped as well.
    auto consider = [&](const std::string& raw) {
        const std::string value = StripLocale(raw);
        if (value.empty() || value == "C" || value == "POSIX") {
            return false;
        }
        if (hasFolder(value)) {
            chosen = value;
            return true;
        }
        const size_t underscore = value.find('_');
        if (underscore != std::string::npos && hasFolder(value.substr(0, underscore))) {
            chosen = value.substr(0, underscore);
            return true;
        }
        return false;
    };
    bool found = false;
    if (!resources.empty()) {
        for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            // An unset or empty variable passes the search on to the next one.
            if (value == nullptr || *value == '\0') {
                continue;
            }
            std::string list = value;
            size_t start = 0;
            // Splits at colons: for "fr:de", the first pass takes "fr" and sets start to 3, the
            // second finds no further colon, takes "de" and stops. An empty entry is turned down
            // by consider().
            while (!found && start <= list.size()) {
                const size_t colon = list.find(':', start);
                const std::string entry =
                    list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                found = consider(entry);
                if (colon == std::string::npos) {
                    break;
                }
                start = colon + 1;
            }
            if (found) {
                break;
            }
        }
    }
    if (!found) {
        chosen = infoString("CFBundleDevelopmentRegion").value_or(std::string());
        // Only the name is checked here, not that the folder exists; if it does not,
        // localizedString() finds no table and reports each key as missing.
        if (!vf::paths::IsSafeName(chosen + ".lproj")) {
            chosen.clear();
        }
    }
    std::lock_guard<std::mutex> guard(m_data->lock);
    m_data->localizationChosen = true;
    m_data->localization = chosen;
    return chosen;
}

std::optional<std::string> Bundle::localizedString(std::string_view key, std::string_view table) const
{
    // Must come before the lock below, since localization() takes the same mutex and would
    // deadlock.
    const std::string lang = localization();
    if (lang.empty() || m_data->path.empty()) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(m_data->lock);
    auto it = m_data->tables.find(table);
    if (it == m_data->tables.end()) {
        vf::plist::Value root;
        int error = 0;
        const std::string file = std::string(table) + ".strings";
        if (!vf::paths::IsSafeName(file) ||
            vf::plist::Read(resourcePath() + "/" + lang + ".lproj/" + file, root, error) != vf::plist::ReadStatus::Ok ||
            !root.isDictionary()) {
            // A table that cannot be read is stored as an empty dictionary, so later look-ups miss
            // at once without going back to the disk.
            root = vf::plist::Value::Dictionary();
        }
        it = m_data->tables.emplace(std::string(table), std::move(root)).first;
    }
    if (const std::string* text = it->second.findString(key)) {
        // Copies the text while the lock is held, as the pointer refers into the shared table.
        return *text;
    }
    return std::nullopt;
}

} // namespace tamsin
