// The folder that holds a run's copy of the plug-ins,
// "<user temporary folder>/TemporaryItems/Installer Plugins <time>", and the
// lock that marks it as in use.
//
// Beside each folder F lies its lock file ".F.lock", held (flock, exclusive)
// by the running host for as long as it lives. The lock comes first: it is
// made under a temporary name, locked, then linked to its name, so a lock
// file of that name is always locked when it appears; only then is the
// folder made. A folder whose lock file is missing or can be taken belongs
// to no running host: an earlier run that ended abnormally left it, and
// removeAbandoned() removes it with its lock file. The host removes its own
// folder, then its lock, when it ends.
//
// The lock's descriptor is close-on-exec: programs the host starts (the
// device-report tool outlives it) never hold it.
#pragma once

#include <string>

namespace tamsin {

inline constexpr const char* kPluginFolderPrefix = "Installer Plugins ";

class TemporaryPluginFolder {
public:
    TemporaryPluginFolder() = default;
    ~TemporaryPluginFolder();
    TemporaryPluginFolder(const TemporaryPluginFolder&) = delete;
    TemporaryPluginFolder& operator=(const TemporaryPluginFolder&) = delete;

    // Removes, inside `parent`, every "Installer Plugins ..." folder and lock
    // file that no running host holds. Folders of running hosts stay.
    static void removeAbandoned(const std::string& parent);

    // Makes "<parent>/Installer Plugins <time>" (or, when that name is taken,
    // the same with " 2", " 3", ... after it), 0700, under a held lock. False
    // when no folder could be made (nothing is left behind).
    bool create(const std::string& parent, long long time);

    // The folder ("" before create() or after remove()).
    const std::string& path() const { return m_path; }

    // Removes the folder with its contents, then the lock file, and lets the
    // lock go. Nothing happens without a folder.
    void remove();

private:
    std::string m_path;
    std::string m_lockPath;
    int m_lockFd = -1;
};

} // namespace tamsin
