// Unpacking a component's archive into its folder, in process with libarchive:
// zip, cpio and tar, plain or compressed with gzip, bzip2 or xz (see
// UnpackInput, which decompresses and watches the bytes libarchive reads).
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
// came before stays).
//
// Everything an archive creates counts against its bounds, before it is
// written: the destination folder a block (kUnpackBlock, never itself past
// the limit); every entry
// (whatever becomes of it, and every folder made for an entry's name) a block
// and its record in its folder (kUnpackRecord) plus its name and link target,
// and a file its bytes in whole blocks; all of it together may not pass the
// archive's limit (UnpackLimit), the entries may not number more than
// kUnpackEntryCeiling, their names and link targets not add up to more than
// kUnpackNameCeiling, and a compressed archive may not decompress to more
// than its limit and kUnpackStreamSlack. An archive that passes a bound, or
// whose headers ask for more memory than any archive needs (UnpackInput),
// fails, and what was unpacked of it is removed again.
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
    size_t entries = 0;               // entries counted (with the folders made for them)
    int64_t accountedBytes = 0;       // what they counted against the limit
};

// The most an archive of `archiveBytes` bytes may unpack to: 4 GiB, or 200
// times the archive's size, whichever is smaller.
inline constexpr int64_t kUnpackCeiling = int64_t(4) << 30;
inline constexpr int64_t kUnpackRatio = 200;
int64_t UnpackLimit(int64_t archiveBytes);
// What every entry costs at least, and the unit a file's bytes count in; and
// what its record in its folder costs beside its name (the record's header,
// padding and share of the folder's index).
inline constexpr int64_t kUnpackBlock = 4096;
inline constexpr int64_t kUnpackRecord = 64;
// The most entries any archive creates.
inline constexpr size_t kUnpackEntryCeiling = 100000;
size_t UnpackEntryCeiling(); // kUnpackEntryCeiling, unless a test lowered it
// The most bytes all names and link targets of an archive add up to.
inline constexpr int64_t kUnpackNameCeiling = int64_t(64) << 20;
// What a compressed archive may decompress to beyond its limit (headers and
// a block read ahead).
inline constexpr int64_t kUnpackStreamSlack = int64_t(1) << 20;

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
// Called on the unpacking thread with the destination when an archive has
// passed a bound, before what was unpacked of it goes (empty: none).
void SetUnpackCleanUpInspectorForTesting(std::function<void(const std::string& destination)> inspect);
// Lowers the entry ceiling (0 restores kUnpackEntryCeiling).
void SetUnpackEntryCeilingForTesting(size_t ceiling);

} // namespace brightwork
