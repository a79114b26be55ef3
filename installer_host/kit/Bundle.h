// tamsin::Bundle: a bundle folder of the installer (the host's Tamsin.app or a
// plug-in's <Name>.plugin) and what it offers: its Info.plist, its resources,
// images and localised texts.
//
// Layout of a bundle at <path>:
//   <path>/Contents/Info.plist          CFBundleIdentifier, CFBundleExecutable,
//                                       NSPrincipalClass, CFBundleShortVersionString,
//                                       CFBundleDevelopmentRegion, ...
//   <path>/Contents/MacOS/<executable>  the program (host) or shared library (plug-in)
//   <path>/Contents/Resources/          resources; <lang>.lproj/<Table>.strings hold
//                                       localised texts as XML property lists
//   <path>/Contents/Plugins/            the host's plug-in bundles
//   <path>/Contents/Frameworks/         the host's shared libraries (libtamsinkit.so)
//
// Localisation: the language folder is the first of $LANGUAGE (each entry of
// its ":"-list), $LC_ALL, $LC_MESSAGES and $LANG that names an existing
// "<lang>.lproj" ("de_DE.UTF-8@euro" tries "de_DE", then "de"); otherwise the
// Info.plist's CFBundleDevelopmentRegion. A key missing from the table is
// reported as missing (std::nullopt): callers choose their default.
//
// A Bundle is a cheap value: copies share the lazily read Info.plist and
// string tables. Every operation is safe from any thread. Nothing throws.
#pragma once

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"

namespace tamsin {

class Bundle {
public:
    // No bundle (isValid() false, every look-up empty).
    Bundle();
    // The bundle folder at `path` (not checked; see isValid()).
    explicit Bundle(std::string path);

    // The bundle of the running executable: realpath(/proc/self/exe) is
    // <bundle>/Contents/MacOS/<program>. Empty when the program does not live
    // in a bundle.
    static std::optional<Bundle> forExecutable();
    // The host application's bundle for this process (set once by the host at
    // start; an invalid Bundle before that). Plug-ins reach the host's
    // resources through it.
    static Bundle main();
    static void setMain(const Bundle& bundle);

    // True when the folder exists.
    bool isValid() const;

    const std::string& bundlePath() const;
    std::string contentsPath() const;   // <path>/Contents
    std::string resourcePath() const;   // <path>/Contents/Resources
    std::string pluginsPath() const;    // <path>/Contents/Plugins
    std::string frameworksPath() const; // <path>/Contents/Frameworks
    // <path>/Contents/MacOS/<CFBundleExecutable>; empty when the Info.plist
    // names none or the name is not a plain file name.
    std::string executablePath() const;

    // The Info.plist's root dictionary (empty when missing or unreadable).
    vf::plist::Value infoDictionary() const;
    // A string of the Info.plist.
    std::optional<std::string> infoString(std::string_view key) const;
    std::string bundleIdentifier() const; // "" when missing
    std::string principalClass() const;   // NSPrincipalClass, "" when missing

    // The path of resource `name` with extension `type` ("" when `name`
    // carries it) when such a file exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type = {}) const;
    // Every resource file whose name ends in "." + `type`, sorted by name.
    std::vector<std::string> pathsForResourcesOfType(std::string_view type) const;

    // The image resource `name` (with or without its extension; png, tif,
    // tiff, gif, jpg, icns are tried in that order). Null when missing or
    // unreadable.
    QImage imageForResource(std::string_view name) const;

    // The chosen language folder's name without ".lproj" ("" when none).
    std::string localization() const;
    // The text under `key` in <localization>.lproj/<table>.strings.
    std::optional<std::string> localizedString(std::string_view key, std::string_view table = "Localizable") const;

private:
    struct Data;
    std::shared_ptr<Data> m_data;
};

} // namespace tamsin
