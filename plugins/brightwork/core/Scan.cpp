/*
 * Lists an unpacked folder tree and decides from an item's exact name and last extension what is
 * to be done with it. ListTree gives the paths, Decide judges one file name, and the name sets it
 * asks overlap, so one package can be both a scanner package and installable. UninstallerCandidate
 * only builds a path, and CopyTree does the copying. The functions share no state, and names are
 * compared case-sensitively.
 */
#include "plugins/brightwork/core/Scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files/AtomicFile.h"
#include "plugins/brightwork/core/Rows.h"

namespace brightwork {

namespace {

// A folder 128 levels below the root is still read; a deeper one is listed itself, but its
// contents are left out without an error.
constexpr int kDeepest = 128;

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void ListInto(const std::string& root, const std::string& relative, int depth, std::vector<std::string>& out)
{
    if (depth > kDeepest) return;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> names;
    if (!vf::files::ListFolder(folder, names)) return;
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        out.push_back(path);
        struct stat st {};
        // lstat describes a link itself, so a link to a folder cannot lead the recursion in
        // circles.
        if (::lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ListInto(root, path, depth + 1, out);
        }
    }
}

} // namespace

std::vector<std::string> ListTree(const std::string& root)
{
    std::vector<std::string> out;
    ListInto(root, "", 0, out);
    return out;
}

bool IsScannerPackage(std::string_view name)
{
    return OneOf(name, {"Quorrel.pkg", "Veyra.pkg", "ICDM.pkg", "Veyrow.pkg"});
}

bool IsInstallablePackage(std::string_view name)
{
    return OneOf(name, {"Orvanta.pkg", "Printer Driver.pkg", "ICDM.pkg", "Veyra.pkg", "Quorrel.pkg", "Veyrow.pkg",
                        "Fax.pkg", "Scrivane.pkg"});
}

bool IsCountedPackage(std::string_view name)
{
    return OneOf(name, {"Orvanta.pkg", "Printer Driver.pkg", "Fax.pkg", "Scrivane.pkg"});
}

bool IsNeverCopiedApplication(std::string_view name)
{
    return OneOf(name, {"Velmora Scanner.app", "Set IP.app", "SetIP.app"});
}

ItemDecision Decide(const std::string& name, bool regularFile)
{
    ItemDecision decision;
    const std::string extension = Extension(name);
    if (extension == "pkg") {
        decision.marker = 4;
        decision.scanner = IsScannerPackage(name) && regularFile;
        // Fax.pkg as a regular file gives Install; as a folder it falls through to Copy. Among
        // packages only the uninstaller ends with Nothing.
        if (IsInstallablePackage(name) && regularFile) {
            decision.action = ItemAction::Install;
        } else if (name != kUninstallerPackage) {
            decision.action = ItemAction::Copy;
        }
    } else if (extension == "mpkg") {
        decision.marker = 8;
        decision.action = ItemAction::Copy;
    } else if (extension == "app") {
        decision.marker = 9;
        if (!IsNeverCopiedApplication(name)) decision.action = ItemAction::Copy;
    } else if (extension.empty()) {
        decision.marker = 11;
        if (name == kKDLInstaller) decision.action = ItemAction::CopyAlways;
    }
    return decision;
}

std::string UninstallerCandidate(const std::string& packagePath, const std::string& packageName)
{
    std::filesystem::path base = std::filesystem::path(packagePath).parent_path();
    // "/tmp/a/Fax.pkg" and "/tmp/a/b/Veyra.pkg" both give "/tmp/a/Uninstaller.pkg".
    if (!IsCountedPackage(packageName)) base = base.parent_path();
    return (base / kUninstallerPackage).string();
}

bool CopyTree(const std::string& from, const std::string& to, bool replace, std::string& error)
{
    std::error_code ec;
    auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks;
    // Without this option a file already at the destination is an error, not skipped.
    if (replace) options |= std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy(from, to, options, ec);
    if (ec) error = ec.message();
    return !ec;
}

} // namespace brightwork
