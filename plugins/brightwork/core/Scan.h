// The scan of an unpacked component: which items it holds, and what the pane
// does with each (install it, count it as a scanner package, copy the
// component for the user to install by hand, or nothing).
//
// Nothing throws; no Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brightwork {

// Every item below `root` as a path relative to it: siblings sorted by their
// names' bytes, each folder followed at once by its contents (depth first),
// application bundles (".app") entered too; links are listed, never followed.
std::vector<std::string> ListTree(const std::string& root);

// The package names the pane knows.
bool IsScannerPackage(std::string_view name);     // Quorrel, Veyra, ICDM, Veyrow
bool IsInstallablePackage(std::string_view name); // installed through the system's installer
bool IsCountedPackage(std::string_view name);     // Orvanta, Printer Driver, Fax, Scrivane
bool IsNeverCopiedApplication(std::string_view name);
inline constexpr const char* kUninstallerPackage = "Uninstaller.pkg";
inline constexpr const char* kKDLInstaller = "Velmora KDL2 Installer";

// What the scan makes of one item.
enum class ItemAction {
    Nothing,
    Install,    // an installable package (a regular file): an install request
    Copy,       // the component goes to the desktop folder (when not there yet)
    CopyAlways, // the component goes to the desktop folder, replacing what is there
};
struct ItemDecision {
    ItemAction action = ItemAction::Nothing;
    bool scanner = false; // counts as one scanner package
    int marker = 0;       // the console marker of the kind (4 pkg, 8 mpkg, 9 app, 11 no extension)
};
// `name` is the item's file name, `regularFile` whether it is a regular file
// (not a folder, not a link).
ItemDecision Decide(const std::string& name, bool regularFile);

// Where an uninstaller for the package at `packagePath` is looked for: the
// package's folder for the four counted names, else the folder above it;
// then "<that folder>/Uninstaller.pkg".
std::string UninstallerCandidate(const std::string& packagePath, const std::string& packageName);

// Copies the folder `from` to `to` (recursively, links as links, never
// following one; files already at `to` are replaced when `replace`); false
// with the reason.
bool CopyTree(const std::string& from, const std::string& to, bool replace, std::string& error);

} // namespace brightwork
