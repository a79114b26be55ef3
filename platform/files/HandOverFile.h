// Hand-over files: the files with a fixed name in /tmp that one of the suite's
// programs writes and another reads ("ZEAUserSettings.plist",
// "ZEAOLVInfo.plist", "SelectedInput.plist", "Input.xml", "result.xml",
// "pluginError.txt", ...). Any user may put something at such a name in the
// shared /tmp, so every reader takes the file only when it is
//
//   * a regular file (never a link, folder, FIFO, socket or device; a link is
//     not followed, whatever it points to),
//   * owned by the reading (effective) user or by root; a reader running as
//     root takes root's files only,
//   * not writable by group or others,
//   * of one name only (a hard link is someone's second name for a file
//     they may not have written),
//
// checked on the path first (so nothing special is ever opened) and again on
// the open descriptor (O_NOFOLLOW, then fstat), so a file swapped in between
// is refused too. Whatever fails these checks counts as missing; the result
// then carries one line naming the file, why it is not used and its owner,
// all from one look at the file (the descriptor's once it is open):
//
//   /tmp/ZEAOLVInfo.plist not used: not ours, owner nobody (uid 65534)
//
// The reader logs nothing itself: each program writes that line to its own
// log. No dependency on the framework; nothing throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vf::files {

enum class HandOverStatus {
    Ok,         // usable (and read, for ReadHandOverFile)
    Missing,    // nothing at the path
    NotRegular, // a link, folder, FIFO, socket or device
    NotOurs,    // owned by another user
    Writable,   // group or others may write it
    Linked,     // it has more than one name (hard links)
    TooLarge,   // longer than the reader's limit
    Unreadable, // it could not be examined, opened or read (`error` says why)
};

struct HandOverResult {
    HandOverStatus status = HandOverStatus::Missing;
    int error = 0; // the errno of a failure (ENOENT when missing)
    bool ownerKnown = false;
    uid_t owner = 0; // of what was found, when known
    std::string why; // the line above; empty for Ok and Missing

    bool ok() const { return status == HandOverStatus::Ok; }
    bool missing() const { return status == HandOverStatus::Missing; }
};

// The limit a hand-over file is read up to unless the reader gives another.
inline constexpr size_t kHandOverReadLimit = size_t(16) << 20;

// Reads the hand-over file at `path` whole into `out` (replaced only when the
// file is used).
HandOverResult ReadHandOverFile(const std::string& path, std::string& out, size_t limit = kHandOverReadLimit);

// The same checks without reading: whether the file is there and usable.
HandOverResult CheckHandOverFile(const std::string& path);

// Runs `hook` (when set) between the first look at a file and its opening,
// where another user may swap the file; an empty hook ends it.
void SetHandOverOpenHookForTesting(std::function<void()> hook);

// "nobody (uid 65534)", or "uid 4242" for a user without a name.
std::string OwnerText(uid_t uid);

// "<path> not used: <reason>, owner <owner>", for a reason a reader finds
// in a file it took (e.g. "malformed").
std::string NotUsedText(const std::string& path, std::string_view reason, uid_t owner);

// One line for a write of `path` that failed with `error` (WriteFileAtomically
// or a removal before it): "cannot replace <path>: <error text>, owner
// <owner>" while something is at the path (a file of another user in the
// shared /tmp cannot be replaced), else "cannot write <path>: <error text>".
std::string WriteFailureText(const std::string& path, int error);

} // namespace vf::files
