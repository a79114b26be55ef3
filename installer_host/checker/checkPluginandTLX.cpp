// checkPluginandTLX: the installer's plug-in check, run by the host before any
// window exists.
//
//   checkPluginandTLX -ZEACheckPath:<plug-in folder> -ZEAResourcePath:<resource folder>
//
// It removes a stale "/tmp/pluginError.txt", then checks every plug-in that
// the flow file (the first "*.itemsteps" resource by name) names, sub-steps
// included ("#Placeholder_KEY" stands for the printer picker and both
// connection plug-ins), and that Brightwork's Resources/QuillonNSURL resolves
// to an executable file. A plug-in is present when its bundle folder holds an
// Info.plist naming an executable that exists in Contents/MacOS. Every
// missing name goes on its own line into a new "/tmp/pluginError.txt"
// (created exclusively, never through a link, mode 0600) and the checker
// exits 1; with nothing missing it exits 0. Bad arguments exit 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "installer_host/ZEAInstallerListViewHandler.h"
#include "platform/files/HandOverFile.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"

namespace {

constexpr const char* kCheckPathOption = "-ZEACheckPath:";
constexpr const char* kResourcePathOption = "-ZEAResourcePath:";

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CollectNames(const vf::plist::Value& steps, int depthLeft, std::vector<std::string>& names)
{
    if (!steps.isArray() || depthLeft < 0) {
        return;
    }
    for (const vf::plist::Value& step : steps.items()) {
        if (!step.isDictionary()) {
            continue;
        }
        if (const std::string* name = step.findString(tamsin::kStepPluginNameKey); name != nullptr && !name->empty()) {
            if (*name == tamsin::kPlaceholderName) {
                names.emplace_back("ZEAPrinterPicker.plugin");
                names.emplace_back("OLV_10_6.plugin");
                names.emplace_back("OLV_10_7.plugin");
            } else {
                names.push_back(*name);
            }
        }
        if (const vf::plist::Value* sub = step.find(tamsin::kStepSubStepsKey)) {
            CollectNames(*sub, depthLeft - 1, names);
        }
    }
}

bool PluginPresent(const std::string& folder, const std::string& name)
{
    if (!vf::paths::IsSafeName(name)) {
        return false;
    }
    const std::string bundle = folder + "/" + name;
    vf::plist::Value info;
    int error = 0;
    if (vf::plist::Read(bundle + "/Contents/Info.plist", info, error) != vf::plist::ReadStatus::Ok ||
        !info.isDictionary()) {
        return false;
    }
    const std::string* executable = info.findString("CFBundleExecutable");
    return executable != nullptr && vf::paths::IsSafeName(*executable) &&
           IsFile(bundle + "/Contents/MacOS/" + *executable);
}

bool QuillonPresent(const std::string& folder)
{
    const std::string link = folder + "/Brightwork.plugin/Contents/Resources/QuillonNSURL";
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) {
        return false;
    }
    return IsFile(resolved) && ::access(resolved, X_OK) == 0;
}

bool WriteErrorFile(const std::string& path, const std::vector<std::string>& missing)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        std::fprintf(stderr, "checkPluginandTLX: %s\n", vf::files::WriteFailureText(path, error).c_str());
        return false;
    }
    std::string text;
    for (const std::string& name : missing) {
        text += name;
        text += "\n";
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == text.size();
}

} // namespace

int main(int argc, char** argv)
{
    std::string pluginFolder;
    std::string resourceFolder;
    bool havePlugins = false;
    bool haveResources = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kCheckPathOption, 0) == 0) {
            pluginFolder = arg.substr(std::strlen(kCheckPathOption));
            havePlugins = true;
        } else if (arg.rfind(kResourcePathOption, 0) == 0) {
            resourceFolder = arg.substr(std::strlen(kResourcePathOption));
            haveResources = true;
        }
    }
    if (!havePlugins || !haveResources) {
        std::fprintf(stderr, "usage: checkPluginandTLX %s<plug-in folder> %s<resource folder>\n", kCheckPathOption,
                     kResourcePathOption);
        return 2;
    }

    std::string errorFile;
    vf::paths::TmpPath("pluginError.txt", errorFile);
    // A stale file (or a link planted there) goes; one that cannot (another
    // user's) is named, and the host does not take it for this run's.
    if (::unlink(errorFile.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        std::fprintf(stderr, "checkPluginandTLX: %s\n", vf::files::WriteFailureText(errorFile, error).c_str());
    }

    std::vector<std::string> missing;
    std::vector<std::string> names;
    const std::string flowFile = tamsin::ZEAInstallerListViewHandler::findFlowFile(resourceFolder);
    vf::plist::Value root;
    int error = 0;
    if (flowFile.empty() || vf::plist::Read(flowFile, root, error) != vf::plist::ReadStatus::Ok) {
        missing.emplace_back("InstallerSteps.itemsteps");
    } else if (const vf::plist::Value* steps = root.find(tamsin::kInstallerStepsKey)) {
        CollectNames(*steps, tamsin::kMaxStepNesting, names);
    }
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (seen.insert(name).second && !PluginPresent(pluginFolder, name)) {
            missing.push_back(name);
        }
    }
    if (!QuillonPresent(pluginFolder)) {
        missing.emplace_back("Brightwork.plugin/Contents/Resources/QuillonNSURL");
    }
    if (missing.empty()) {
        return 0;
    }
    WriteErrorFile(errorFile, missing);
    return 1;
}
