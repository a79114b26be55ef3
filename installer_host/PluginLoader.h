// Loading plug-in bundles: the library named by the bundle's Info.plist is
// opened with dlopen(RTLD_NOW | RTLD_LOCAL) and never closed; its
// TamsinPluginCreate makes the principal class.
#pragma once

#include <memory>
#include <string>

#include "installer_host/kit/Plugin.h"

namespace tamsin {

struct PluginCreation {
    enum class Status {
        Ok,
        MissingBundle,    // no bundle folder, or a library that cannot be used
        NoPrincipalClass, // the Info.plist names no NSPrincipalClass
    };
    Status status = Status::MissingBundle;
    std::shared_ptr<Plugin> object; // set for Ok
};

// Makes the principal-class object of the bundle at `bundlePath`. A library
// that fails to load, lacks the entry, or refuses the version or the class
// counts as a missing bundle; the reason goes to standard error.
PluginCreation CreatePluginObject(const std::string& bundlePath);

// Loads the bundle's library without making an object (failures ignored).
void LoadPluginCode(const std::string& bundlePath);

// A shared owner of `plugin` whose last release deletes it from the event
// loop (never inside one of the object's own calls).
std::shared_ptr<Plugin> AdoptPlugin(Plugin* plugin);
// Deletes every plug-in object still waiting for the event loop (at exit).
void FlushRetiredPlugins();

} // namespace tamsin
