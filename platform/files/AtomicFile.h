// Files: the suite's one way to write a file, a bounded whole-file read and a
// folder listing.
//
// WriteFileAtomically() writes `bytes` to a temporary file created in the
// target's folder (O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, the given mode),
// fsyncs it, renames it over `path` and fsyncs the folder. A reader sees the
// old file or the new one, never a mix. A link planted at `path` is replaced
// by the new file, never followed. The folder must exist. On failure the old
// file is untouched, the temporary is gone and `error` holds the errno.
//
// Every file the suite writes goes through this writer: settings and
// hand-over property lists, the key-store file, the report, trace logs.
// Nothing throws; no dependency on the framework.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vf::files {

bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, int& error);

// Reads the whole regular file at `path` into `out` (replaced only on
// success). Refuses (EFBIG) a file larger than `limit` bytes. `error` gets
// the errno of a failure.
bool ReadFile(const std::string& path, std::string& out, int& error, size_t limit = size_t(64) << 20);

// The rest of the file open at `fd` (not closed), read the same way: `size`
// is its size as fstat gave it (0 when unknown), refused (EFBIG) past
// `limit` before anything is read; a file that grows past `limit` while it
// is read is refused too.
bool ReadOpenFile(int fd, off_t size, std::string& out, int& error, size_t limit);

// The names of the entries in `folder` (without "." and ".."), sorted
// bytewise. False (names empty) when the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// Test seam: called with the temporary's path after it has been written and
// flushed, just before the rename. Empty by default.
void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook);

} // namespace vf::files
