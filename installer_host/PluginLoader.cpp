/*
 * Opens a bundle's library, has its entry function make the principal-class object, and hands that
 * object out under shared ownership with a delayed delete. When the last owner lets go, the object
 * is wrapped in a QObject and queued with deleteLater(). The waiting wrappers are listed in one
 * set, through which FlushRetiredPlugins() can delete them without an event loop.
 */
#include "installer_host/PluginLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include <QCoreApplication>
#include <QObject>

namespace tamsin {

namespace {

class RetiredPlugin final : public QObject {
public:
    explicit RetiredPlugin(Plugin* plugin) : m_plugin(plugin) {}
    ~RetiredPlugin() override;

private:
    Plugin* m_plugin;
};

std::set<RetiredPlugin*>& Retired()
{
    // Allocated and never freed, so the set still exists for wrappers destroyed late in the
    // program's exit.
    static std::set<RetiredPlugin*>* retired = new std::set<RetiredPlugin*>();
    return *retired;
}

RetiredPlugin::~RetiredPlugin()
{
    Retired().erase(this);
    delete m_plugin;
}

void Retire(Plugin* plugin)
{
    if (plugin == nullptr) {
        return;
    }
    // Without an application object no event loop would carry out the delayed delete.
    if (QCoreApplication::instance() == nullptr) {
        delete plugin;
        return;
    }
    auto* holder = new RetiredPlugin(plugin);
    Retired().insert(holder);
    holder->deleteLater();
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void* OpenLibrary(const Bundle& bundle, bool report)
{
    const std::string library = bundle.executablePath();
    if (library.empty()) {
        if (report) {
            std::fprintf(stderr, "tamsin: %s: the bundle names no executable\n", bundle.bundlePath().c_str());
        }
        return nullptr;
    }
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && report) {
        const char* reason = ::dlerror();
        std::fprintf(stderr, "tamsin: %s: %s\n", bundle.bundlePath().c_str(),
                     reason != nullptr ? reason : "cannot load");
    }
    return handle;
}

} // namespace

PluginCreation CreatePluginObject(const std::string& bundlePath)
{
    PluginCreation result;
    // A default result already says MissingBundle, so the early returns here and below set a
    // status only when it differs.
    if (bundlePath.empty() || !IsFolder(bundlePath)) {
        return result;
    }
    const Bundle bundle(bundlePath);
    const std::string principal = bundle.principalClass();
    if (principal.empty()) {
        result.status = PluginCreation::Status::NoPrincipalClass;
        return result;
    }
    void* handle = OpenLibrary(bundle, true);
    if (handle == nullptr) {
        return result;
    }
    auto create = reinterpret_cast<PluginCreateFunction>(::dlsym(handle, kPluginEntryName));
    if (create == nullptr) {
        std::fprintf(stderr, "tamsin: %s: no entry %s\n", bundlePath.c_str(), kPluginEntryName);
        return result;
    }
    Plugin* object = create(kPluginApiVersion, principal.c_str(), bundle);
    if (object == nullptr) {
        std::fprintf(stderr, "tamsin: %s: the library refused version %d or class %s\n", bundlePath.c_str(),
                     kPluginApiVersion, principal.c_str());
        return result;
    }
    result.status = PluginCreation::Status::Ok;
    result.object = AdoptPlugin(object);
    return result;
}

void LoadPluginCode(const std::string& bundlePath)
{
    if (IsFolder(bundlePath)) {
        OpenLibrary(Bundle(bundlePath), false);
    }
}

std::shared_ptr<Plugin> AdoptPlugin(Plugin* plugin)
{
    // A shared_ptr runs its deleter for a null pointer too; Retire() ignores that case.
    return std::shared_ptr<Plugin>(plugin, [](Plugin* p) { Retire(p); });
}

void FlushRetiredPlugins()
{
    // Deleting one plug-in may release the last owner of another and so add to the set, hence the
    // loop until it is empty.
    while (!Retired().empty()) {
        delete *Retired().begin(); // the destructor leaves the set
    }
}

} // namespace tamsin
