// Unpacking a component's archive into its folder, in process with libarchive
// (every format and filter it reads: zip, cpio, tar, gzip, bzip2, xz, ...).
//
// Entries keep their relative names: the unpacking thread has a working
// folder of its own (unshare(CLONE_FS), then fchdir to the destination), and
// libarchive writes with ARCHIVE_EXTRACT_SECURE_SYMLINKS, _SECURE_NODOTDOT,
// _SECURE_NOABSOLUTEPATHS and _TIME; never _OWNER or _PERM, so entries belong
// to the user, the umask 022 applies and setuid, setgid and sticky bits drop.
// Before that, each entry's name and hardlink target are checked: an empty
// one, an absolute one, or one with a ".." component refuses the entry (one
// console line on standard error, the rest goes on). Entries under
// "__MACOSX/" and entries whose name starts with "._" are skipped; an entry
// naming the destination itself ("./") is passed over. A damaged or truncated
// archive ends the unpacking as a failure (what came before stays).
//
// Nothing throws.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brightwork {

struct UnpackResult {
    bool ok = false;
    std::string error;                // why it failed (empty when ok)
    std::vector<std::string> refused; // the entries refused, with the reason
    size_t written = 0;               // entries written
};

// One thread that unpacks archives one after the other, in the order they
// were posted, with its own working folder.
class UnpackWorker {
public:
    using Done =
        std::function<void(const std::string& archive, const std::string& destination, const UnpackResult& result)>;

    UnpackWorker();
    // Drops the jobs not yet begun and waits for the running one.
    ~UnpackWorker();
    UnpackWorker(const UnpackWorker&) = delete;
    UnpackWorker& operator=(const UnpackWorker&) = delete;

    // Unpacks `archive` into the folder `destination` (made 0700 when
    // missing; it must not be a link), then calls `done` on the worker's
    // thread.
    void post(std::string archive, std::string destination, Done done);

private:
    struct Job {
        std::string archive;
        std::string destination;
        Done done;
    };
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// Unpacks one archive on a worker of its own and waits for it.
UnpackResult UnpackArchive(const std::string& archive, const std::string& destination);

// Whether an entry name (or hardlink target) may be written: not empty, not
// absolute, no ".." component.
bool IsAcceptableEntryName(const std::string& name);

// Where the unpacking's console lines go (default: standard error; empty
// restores it). For the fuzz target, which would drown in them.
void SetUnpackConsoleForTesting(std::function<void(const std::string& line)> console);

} // namespace brightwork
