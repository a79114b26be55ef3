// Unpacking a component's archive into its folder, in process with libarchive
// (every format and filter it reads: zip, cpio, tar, gzip, bzip2, xz, ...).
//
// Entries keep their relative names: the unpacking thread has a working
// folder of its own (unshare(CLONE_FS), then fchdir to the destination), and
// libarchive writes with ARCHIVE_EXTRACT_SECURE_SYMLINKS, _SECURE_NODOTDOT,
// _SECURE_NOABSOLUTEPATHS and _TIME; never _OWNER or _PERM, so entries belong
// to the user, the umask 022 applies and setuid, setgid and sticky bits drop.
// Folders always keep read, write and search rights for their owner, so an
// unpacked tree can be removed again.
//
// Names are read as UTF-8 whatever the process locale (the thread runs in a
// UTF-8 locale of its own). Only folders, regular files, hard links and
// symbolic links that stay inside the destination land; each other entry is
// refused (or skipped, for device nodes, FIFOs and sockets) with one console
// line on standard error, and the rest goes on:
//  - a name (or hard link target) that is not valid UTF-8, empty, absolute,
//    or with a ".." component;
//  - a symbolic link whose target is absolute, or climbs above the
//    destination, or names ".." after its first other component;
//  - a device node, FIFO, socket or entry of another type.
// Entries under "__MACOSX/" and entries whose name starts with "._" are
// skipped silently; an entry naming the destination itself ("./") is passed
// over. A damaged or truncated archive ends the unpacking as a failure (what
// came before stays); so does an archive that unpacks to more than its limit
// (UnpackLimit): nothing past the limit is written.
//
// Nothing throws.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brightwork {

struct UnpackResult {
    bool ok = false;
    std::string error;                // why it failed (empty when ok)
    std::vector<std::string> refused; // the entries refused or skipped, with the reason
    size_t written = 0;               // entries written
    int64_t unpackedBytes = 0;        // the sizes of the files written, added up
};

// The most an archive of `archiveBytes` bytes may unpack to: 4 GiB, or 200
// times the archive's size, whichever is smaller.
inline constexpr int64_t kUnpackCeiling = int64_t(4) << 30;
inline constexpr int64_t kUnpackRatio = 200;
int64_t UnpackLimit(int64_t archiveBytes);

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
// Whether a symbolic link named `name` (an acceptable entry name) with the
// target `target` resolves inside the destination: a relative target whose
// ".." components all come first and climb no higher than the folder holding
// the link. (A ".." after a link inside could lead anywhere.)
bool LinkStaysInside(const std::string& name, const std::string& target);
// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, no
// code point past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Where the unpacking's console lines go (default: standard error; empty
// restores it). For the fuzz target, which would drown in them.
void SetUnpackConsoleForTesting(std::function<void(const std::string& line)> console);

} // namespace brightwork
