// The configuration item: one property list that names what lies outside the
// suite (the maker's web service, its CA, the system root, the package
// installer back end, the URL opener).
//
// Search order: the file named by $VELMORA_CONFIG, else
// $HOME/.config/velmora/suite.plist, else /etc/velmora/suite.plist, else the
// built-in defaults. Child processes inherit $VELMORA_CONFIG, so every program
// of the suite sees the same item. A file that exists but cannot be read, is
// not a property list, has a root that is not a dictionary, or holds a known
// key with a value of the wrong type or an invalid value is an error, never a
// silent default. Unknown keys are ignored. A trailing "/" of
// ServiceBaseAddress is dropped; it must start with "https://" or "http://".
// ServiceCAFile, when given, and SystemRoot must be absolute paths.
#pragma once

#include <string>

namespace vf::config {

struct Config {
    // Base address of the maker's web service, no trailing "/"
    // (e.g. "https://127.0.0.1:8443").
    std::string serviceBaseAddress = "https://service.velmora.example";
    // CA file for the service's TLS certificate; empty: the system's trust store.
    std::string serviceCAFile;
    // Root under which the designed system locations resolve; absolute.
    std::string systemRoot = "/";
    // "auto", "direct", "sandbox", "pkexec" or "test".
    std::string packageInstaller = "auto";
    // "system" (xdg-open) or "record:<absolute file>".
    std::string urlOpener = "system";
    // The file the values came from; empty for the built-in defaults.
    std::string source;
};

// Finds and reads the item. False with a one-line reason in `error` (naming
// the file) when a file is found but unusable.
bool Load(Config& out, std::string& error);

// The process's item, loaded on first use. A program calls LoadForProcess()
// once at start; on an error it prints "<program>: configuration: <reason>"
// to standard error and returns false (the program then ends with a failure).
// It also sets the Paths layer's system root.
bool LoadForProcess(const char* programName);
// The item LoadForProcess() loaded. Used before it, it loads the item itself;
// an unusable file is then reported on standard error ("configuration:
// <reason>") and the built-in defaults stand in.
const Config& Current();

// Test seam: the folder searched instead of /etc/velmora; empty restores it.
void SetSystemConfigDirectoryForTesting(const std::string& dir);

} // namespace vf::config
