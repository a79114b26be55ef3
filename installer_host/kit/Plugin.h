// tamsin::Plugin: the protocol between the installer host and a plug-in's
// principal class.
//
// A plug-in bundle <Name>.plugin holds a shared library
// (Contents/MacOS/<CFBundleExecutable>) that exports one C entry,
// TamsinPluginCreate. The host loads the library by file name
// (dlopen RTLD_NOW | RTLD_LOCAL, never unloaded), calls the entry with
// kPluginApiVersion and the bundle's NSPrincipalClass, and drives the object
// it gets through the virtual functions below. Host and plug-ins never link
// each other; both link libtamsinkit.so.
//
// Every message has a default equal to a plug-in that does not answer it, so
// a plug-in overrides only what it needs. All messages arrive on the GUI
// thread and must not throw (they are noexcept).
//
// Order of one load: model() of the outgoing plug-in; construction (which
// must do nothing but store the bundle); initWithModel(); isPluginValid();
// contentView() and, after Back, reloadPreviousViewSettings(). A step run
// without a pane gets performButton1Action() and model() in place of
// contentView(). Then the buttons: performButton1Action() (Cancel confirmed,
// just before the installer ends), performButton2Action() (Next),
// performButton3Action() (Back), needToShowQuitSheet() (Cancel, close button,
// Quit).
//
// The host owns the object (it deletes it through the virtual destructor,
// never inside one of the object's own calls) and may keep it in its cache
// to re-use it on Back. The content view stays the plug-in's: the host only
// places it in its pane and takes it out again; delete it in the destructor.
//
// Declaring a plug-in's entry:
//
//   class CIStartInterface : public tamsin::Plugin {
//   public:
//       explicit CIStartInterface(const tamsin::Bundle& bundle) : Plugin(bundle) {}
//       ...
//   };
//   TAMSIN_PLUGIN(CIStartInterface)
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "installer_host/kit/Bundle.h"
#include "platform/plist/PList.h"

class QWidget;

namespace tamsin {

class Model;

inline constexpr int kPluginApiVersion = 1;
inline constexpr const char* kPluginEntryName = "TamsinPluginCreate";

// Texts of the quit confirmation a plug-in may supply. A button left out is
// not shown.
struct QuitSheetTexts {
    std::string title;
    std::string description;
    std::string defaultButton;
    std::optional<std::string> alternateButton1;
    std::optional<std::string> alternateButton2;
};

class Plugin {
public:
    explicit Plugin(const Bundle& bundle);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The plug-in's own bundle (its resources, images and localisation).
    const Bundle& bundle() const { return m_bundle; }

    // Set-up with the shared model. False: the host discards the object and
    // goes back one step. Default: true.
    virtual bool initWithModel(const std::shared_ptr<Model>& model) noexcept;
    // True ("YES") lets the host show the pane; false: the host drops the
    // object and goes back one step. Default: false.
    virtual bool isPluginValid() noexcept { return false; }
    // The pane (owned by the plug-in). Null: nothing is shown.
    virtual QWidget* contentView() noexcept { return nullptr; }
    // After Back has shown this pane again.
    virtual void reloadPreviousViewSettings() noexcept {}
    // Cancel confirmed (the installer then ends), or the step runs without a
    // pane (do the step's work now).
    virtual void performButton1Action() noexcept {}
    // Next / Back: true keeps the pane, false lets the host move on. Default:
    // false.
    virtual bool performButton2Action() noexcept { return false; }
    virtual bool performButton3Action() noexcept { return false; }
    // The plug-in's contribution to the model, asked when the next plug-in is
    // about to load: a dictionary (merged by the host's rules) or an array
    // (the "SoftwareList"). Default: none.
    virtual std::optional<vf::plist::Value> model() noexcept { return std::nullopt; }
    // Whether Cancel, the close button and Quit must ask the user first.
    virtual bool needToShowQuitSheet() noexcept = 0;
    // Texts of the close button's quit sheet. Default: none (the host's own).
    virtual std::optional<QuitSheetTexts> stringsForQuitSheet() noexcept { return std::nullopt; }

private:
    Bundle m_bundle;
};

// The entry every plug-in library exports (see TAMSIN_PLUGIN). Null when
// `apiVersion` is not the library's kPluginApiVersion or `principalClass`
// names no class of the library.
using PluginCreateFunction = Plugin* (*)(int apiVersion, const char* principalClass, const Bundle& bundle);

// The object for `principalClass` when it is `className` and the versions
// match (used by TAMSIN_PLUGIN; a library with several classes calls it once
// per class).
template <class T>
Plugin* CreatePluginIfNamed(int apiVersion, const char* principalClass, const char* className, const Bundle& bundle)
{
    if (apiVersion != kPluginApiVersion || principalClass == nullptr || std::strcmp(principalClass, className) != 0) {
        return nullptr;
    }
    return new (std::nothrow) T(bundle);
}

} // namespace tamsin

#define TAMSIN_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the library's TamsinPluginCreate for one principal class, which
// must have a constructor taking `const tamsin::Bundle&`.
#define TAMSIN_PLUGIN(ClassName)                                                                                       \
    TAMSIN_PLUGIN_EXPORT tamsin::Plugin* TamsinPluginCreate(int apiVersion, const char* principalClass,                \
                                                            const tamsin::Bundle& bundle)                              \
    {                                                                                                                  \
        return tamsin::CreatePluginIfNamed<ClassName>(apiVersion, principalClass, #ClassName, bundle);                 \
    }
