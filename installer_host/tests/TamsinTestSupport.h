// Test fixtures of the installer host: a Tamsin.app assembled in a temporary
// folder from the built pieces, with journaling stub plug-ins under the names
// a flow needs, and small readers of the journal and the settings file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PList.h"
#include "testbed/support/VFTestTools.h"

namespace TamsinTest {

namespace fs = std::filesystem;

inline std::string BuiltApp()
{
    return TAMSIN_APP_BUILD_DIR;
}

inline std::string BuiltTestPlugins()
{
    return TAMSIN_TEST_PLUGINS_DIR;
}

// A step dictionary of a flow file.
inline vf::plist::Value Step(const std::string& title, const std::string& plugin,
                             std::vector<vf::plist::Value> subSteps = {})
{
    vf::plist::Value step = vf::plist::Value::Dictionary();
    step.set("Title", vf::plist::Value::String(title));
    step.set("PluginName", vf::plist::Value::String(plugin));
    step.set("hasUI", vf::plist::Value::Boolean(true));
    step.set("needToLoad", vf::plist::Value::Boolean(true));
    step.set("isPluginHasFRE", vf::plist::Value::Boolean(false));
    if (!subSteps.empty()) {
        step.set("Sub Steps", vf::plist::Value::Array(std::move(subSteps)));
    }
    return step;
}

inline vf::plist::Value Flow(std::vector<vf::plist::Value> steps)
{
    vf::plist::Value root = vf::plist::Value::Dictionary();
    root.set("InstallerSteps", vf::plist::Value::Array(std::move(steps)));
    return root;
}

inline bool WritePlist(const std::string& path, const vf::plist::Value& value)
{
    int error = 0;
    return vf::plist::WriteXmlFile(path, value, 0644, error);
}

inline std::optional<vf::plist::Value> ReadPlist(const std::string& path)
{
    vf::plist::Value value;
    int error = 0;
    if (vf::plist::Read(path, value, error) != vf::plist::ReadStatus::Ok) {
        return std::nullopt;
    }
    return value;
}

// Answers of a journaling stub (see testbed/plugins/journal/JournalStub.cpp).
struct Answers {
    vf::plist::Value dict = vf::plist::Value::Dictionary();
    Answers& set(const std::string& key, vf::plist::Value value)
    {
        dict.set(key, std::move(value));
        return *this;
    }
    Answers& flag(const std::string& key, bool value) { return set(key, vf::plist::Value::Boolean(value)); }
    Answers& actions(const std::string& key, const std::vector<std::string>& list)
    {
        std::vector<vf::plist::Value> items;
        for (const std::string& item : list) {
            items.push_back(vf::plist::Value::String(item));
        }
        return set(key, vf::plist::Value::Array(std::move(items)));
    }
};

// A Tamsin.app under `root`, made of the built resources (the flow may be
// replaced), an Info.plist with changes, and plug-ins.
class AppBundle {
public:
    explicit AppBundle(const std::string& root) : m_path(root + "/Tamsin.app")
    {
        std::error_code ignored;
        fs::create_directories(contents() + "/Resources", ignored);
        fs::create_directories(contents() + "/Plugins", ignored);
        fs::create_directories(contents() + "/MacOS", ignored);
        for (const auto& entry : fs::directory_iterator(BuiltApp() + "/Contents/Resources", ignored)) {
            const std::string name = entry.path().filename();
            if (name == "checkPluginandTLX") {
                continue;
            }
            fs::copy(entry.path(), contents() + "/Resources/" + name,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
        }
        m_info = ReadPlist(BuiltApp() + "/Contents/Info.plist").value_or(vf::plist::Value::Dictionary());
        writeInfo();
        // The programs find libtamsinkit through $ORIGIN/../Frameworks.
        fs::create_directory_symlink(BuiltApp() + "/Contents/Frameworks", contents() + "/Frameworks", ignored);
    }

    const std::string& path() const { return m_path; }
    std::string contents() const { return m_path + "/Contents"; }
    std::string resources() const { return contents() + "/Resources"; }
    std::string plugins() const { return contents() + "/Plugins"; }

    void setInfo(const std::string& key, const std::string& value)
    {
        m_info.set(key, vf::plist::Value::String(value));
        writeInfo();
    }

    void setFlow(const vf::plist::Value& flow) { WritePlist(resources() + "/InstallerSteps.itemsteps", flow); }
    void removeFlow()
    {
        std::error_code ignored;
        fs::remove(resources() + "/InstallerSteps.itemsteps", ignored);
    }

    // A journaling stub named <name>.plugin with these answers. Its library
    // is a link to the built one (loaded once per process).
    void addJournalPlugin(const std::string& name, const Answers& answers = Answers(), bool withPrincipal = true)
    {
        const std::string bundle = plugins() + "/" + name + ".plugin";
        std::error_code ignored;
        fs::create_directories(bundle + "/Contents/MacOS", ignored);
        fs::create_directories(bundle + "/Contents/Resources", ignored);
        vf::plist::Value info = ReadPlist(BuiltTestPlugins() + "/Journal.plugin/Contents/Info.plist")
                                    .value_or(vf::plist::Value::Dictionary());
        if (!withPrincipal) {
            info.erase("NSPrincipalClass");
        }
        WritePlist(bundle + "/Contents/Info.plist", info);
        fs::create_symlink(BuiltTestPlugins() + "/Journal.plugin/Contents/MacOS/Journal.so",
                           bundle + "/Contents/MacOS/Journal.so", ignored);
        WritePlist(bundle + "/Contents/Resources/Answers.plist", answers.dict);
    }

    // One of the built stubs (ConnectionType, OLV_10_6, Finish, ...), linked.
    void addBuiltPlugin(const std::string& name)
    {
        std::error_code ignored;
        fs::create_directory_symlink(BuiltApp() + "/Contents/Plugins/" + name + ".plugin",
                                     plugins() + "/" + name + ".plugin", ignored);
    }

    // The programs, copied (realpath(/proc/self/exe) must lie in this bundle).
    void addPrograms()
    {
        std::error_code ignored;
        for (const char* program : {"tamsin", "tamsin-autopilot"}) {
            fs::copy_file(BuiltApp() + "/Contents/MacOS/" + program, contents() + "/MacOS/" + program,
                          fs::copy_options::overwrite_existing, ignored);
        }
    }

private:
    void writeInfo() { WritePlist(contents() + "/Info.plist", m_info); }

    std::string m_path;
    vf::plist::Value m_info;
};

// A temporary folder of the test's own ("<parent>/tmp", 0700) as TMPDIR of
// this process, and so of the installers it starts, while the object lives
// (the earlier value comes back after): the runs' copies of the plug-ins
// and the user options land in its TemporaryItems, never in one that tests
// running side by side share.
class OwnTemporaryFolder {
public:
    explicit OwnTemporaryFolder(const std::string& parent)
        : m_path(Made(parent + "/tmp")), m_environment("TMPDIR", m_path)
    {}

    const std::string& path() const { return m_path; }
    // The entry for an environment built from nothing.
    std::string environment() const { return "TMPDIR=" + m_path; }

private:
    static std::string Made(const std::string& path)
    {
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    std::string m_path;
    VFTest::ScopedEnvironment m_environment;
};

// The journal's lines, optionally only those of one bundle name.
inline std::vector<std::string> JournalLines(const std::string& path, const std::string& only = "")
{
    std::vector<std::string> lines;
    const std::string text = VFTest::ReadText(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (only.empty() || line.rfind(only + "#", 0) == 0) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

} // namespace TamsinTest
