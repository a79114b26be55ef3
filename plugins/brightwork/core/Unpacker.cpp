#include "plugins/brightwork/core/Unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <unordered_map>
#include <utility>

#include "plugins/brightwork/core/UnpackInput.h"

namespace brightwork {

namespace {

constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME;
// The most characters of a name (or link target) a console line shows.
constexpr size_t kShownName = 300;

std::mutex& ConsoleLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& ConsoleSeam()
{
    static std::function<void(const std::string&)> console;
    return console;
}

std::function<void(const std::string&)>& CleanUpSeam()
{
    static std::function<void(const std::string&)> inspect;
    return inspect;
}

std::atomic<size_t>& EntryCeilingSeam()
{
    static std::atomic<size_t> ceiling{0};
    return ceiling;
}

void Console(const std::string& line)
{
    std::function<void(const std::string&)> console;
    {
        std::lock_guard<std::mutex> hold(ConsoleLock());
        console = ConsoleSeam();
    }
    if (console) {
        console(line);
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string LastComponent(const std::string& name)
{
    std::string trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Resource forks and Finder data of archives made on the designed system.
bool IsMetadata(const std::string& name)
{
    return name == "__MACOSX" || name.rfind("__MACOSX/", 0) == 0 || LastComponent(name).rfind("._", 0) == 0;
}

// "./", ".", "./.": the destination folder itself.
bool NamesTheDestination(const std::string& name)
{
    if (name.empty()) return false;
    for (size_t from = 0; from <= name.size();) {
        const size_t slash = name.find('/', from);
        const std::string part = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!part.empty() && part != ".") return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return true;
}

// The components of an entry name, without empty ones and ".".
std::vector<std::string_view> Components(std::string_view name)
{
    std::vector<std::string_view> parts;
    for (size_t from = 0; from <= name.size();) {
        const size_t slash = name.find('/', from);
        const std::string_view part = name.substr(from, slash == std::string_view::npos ? name.npos : slash - from);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    return parts;
}

// A name for a console line: bytes that are not printable UTF-8 as \xHH; a
// long one cut after kShownName characters ("...").
std::string Printable(const char* name)
{
    if (name == nullptr) return "(no name)";
    const std::string_view text(name);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0xC2 && byte <= 0xF4) {
            length = byte < 0xE0 ? 2 : (byte < 0xF0 ? 3 : 4);
            if (i + length > text.size() || !IsValidUtf8(text.substr(i, length))) length = 1;
        }
        std::string piece;
        if (length > 1 || (byte >= 0x20 && byte < 0x7F)) {
            piece = text.substr(i, length);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            piece = escaped;
        }
        if (out.size() + piece.size() > kShownName) return out + "...";
        out += piece;
        i += length;
    }
    return out;
}

// What a device node, FIFO, socket or other special entry is called.
const char* SpecialKind(unsigned type)
{
    switch (type) {
    case AE_IFCHR:
    case AE_IFBLK: return "it is a device node, never made";
    case AE_IFIFO: return "it is a FIFO, never made";
    case AE_IFSOCK: return "it is a socket, never made";
    default: return "it is neither a file, a folder nor a link";
    }
}

// Makes the destination folder (0700 when new) and makes it the calling
// thread's working folder.
bool EnterDestination(const std::string& destination, std::string& error)
{
    if (destination.empty() || destination[0] != '/') {
        error = "the destination is not an absolute path";
        return false;
    }
    if (::mkdir(destination.c_str(), 0700) != 0 && errno != EEXIST) {
        error = destination + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = destination + ": " + std::strerror(errno == ELOOP ? ENOTDIR : errno);
        return false;
    }
    const bool entered = ::fchdir(fd) == 0;
    if (!entered) error = destination + ": " + std::strerror(errno);
    ::close(fd);
    return entered;
}

// The names in the folder `fd` (without "." and ".."), with their inodes and
// whether each is a folder.
struct Listed {
    std::string name;
    ino_t inode;
    bool folder;
};
std::vector<Listed> List(int fd)
{
    std::vector<Listed> listed;
    const int copy = ::dup(fd);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return listed;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        listed.push_back({name, entry->d_ino, folder});
    }
    ::closedir(dir);
    return listed;
}

// Removes `name` in the folder `parent`, and all below it when it is a
// folder, never following a link; a tree of any depth with two descriptors
// open at most.
void RemoveTree(int parent, const std::string& name)
{
    int here = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (here < 0) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    // The folders entered, each with its subfolders still to remove.
    struct Level {
        std::string name;
        std::vector<std::string> folders;
    };
    std::vector<Level> levels;
    auto enter = [&](const std::string& folder) {
        Level level{folder, {}};
        for (Listed& entry : List(here)) {
            if (!entry.folder) {
                ::unlinkat(here, entry.name.c_str(), 0);
            } else if (::unlinkat(here, entry.name.c_str(), AT_REMOVEDIR) != 0) {
                level.folders.push_back(std::move(entry.name)); // not empty
            }
        }
        levels.push_back(std::move(level));
    };
    enter(name);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const std::string child = std::move(level.folders.back());
            level.folders.pop_back();
            const int below = ::openat(here, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                ::unlinkat(here, child.c_str(), 0);
                continue;
            }
            ::close(here);
            here = below;
            enter(child);
            continue;
        }
        const std::string done = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) {
            ::close(here);
            ::unlinkat(parent, done.c_str(), AT_REMOVEDIR);
            return;
        }
        const int up = ::openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(here);
        if (up < 0) return;
        here = up;
        ::unlinkat(here, done.c_str(), AT_REMOVEDIR);
    }
}

// Removes what the working folder holds that `before` (its listing when the
// unpacking began) does not.
void RemoveUnpacked(const std::vector<Listed>& before)
{
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return;
    for (const Listed& entry : List(here)) {
        const bool old = std::any_of(before.begin(), before.end(),
                                     [&](const Listed& b) { return b.name == entry.name && b.inode == entry.inode; });
        if (!old) RemoveTree(here, entry.name);
    }
    ::close(here);
}

// The folders this unpacking has made, each known by the folder holding it
// and its name: an entry whose folders do not exist yet pays for them.
class FolderSet {
public:
    using Id = uint32_t; // 0 is the destination

    // How many of the first `count` parts are known folders, one inside the
    // other from the destination, and the id of the last of them.
    std::pair<size_t, Id> known(const std::vector<std::string_view>& parts, size_t count) const
    {
        Id id = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto found = m_ids.find(Key(id, parts[i]));
            if (found == m_ids.end()) return {i, id};
            id = found->second;
        }
        return {count, id};
    }
    // Records parts [from, to) as folders, each in the one before, the first
    // in `id`; the id of the last.
    Id add(Id id, const std::vector<std::string_view>& parts, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i) {
            const auto [at, added] = m_ids.try_emplace(Key(id, parts[i]), m_next);
            if (added) ++m_next;
            id = at->second;
        }
        return id;
    }
    // `part` in the folder `id` is no folder (any more).
    void forget(Id id, std::string_view part) { m_ids.erase(Key(id, part)); }

private:
    static std::string Key(Id id, std::string_view part)
    {
        std::string key(reinterpret_cast<const char*>(&id), sizeof id);
        key.append(part);
        return key;
    }

    std::unordered_map<std::string, Id> m_ids;
    Id m_next = 1;
};

int64_t RoundUp(int64_t bytes)
{
    if (bytes <= 0) return 0;
    if (bytes > INT64_MAX - (kUnpackBlock - 1)) return INT64_MAX;
    return (bytes + kUnpackBlock - 1) / kUnpackBlock * kUnpackBlock;
}

int64_t Add(int64_t a, int64_t b)
{
    return b > INT64_MAX - a ? INT64_MAX : a + b;
}

// Extracts everything into the working folder, the destination.
UnpackResult Extract(const std::string& archivePath, const std::string& destination)
{
    UnpackResult result;
    // What the working folder held before: whatever else it holds goes again
    // when the archive turns out to pass a bound.
    std::vector<Listed> before;
    if (const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); here >= 0) {
        before = List(here);
        ::close(here);
    }
    bool failed = false;
    bool bounded = false; // stopped by a bound: nothing of it stays
    const auto stop = [&](std::string why, bool bound) {
        result.error = std::move(why);
        failed = true;
        bounded = bounded || bound;
    };
    const auto cleanUp = [&] {
        if (!bounded) return;
        std::function<void(const std::string&)> inspect;
        {
            std::lock_guard<std::mutex> hold(ConsoleLock());
            inspect = CleanUpSeam();
        }
        if (inspect) inspect(destination);
        RemoveUnpacked(before);
    };

    UnpackInput input;
    const bool opened = input.open(archivePath);
    const int64_t limit = UnpackLimit(input.fileSize());
    input.setStreamLimit(Add(limit, kUnpackStreamSlack));
    if (!opened) {
        stop(input.why(), input.failure() == UnpackInput::Failure::Bound);
        cleanUp();
        return result;
    }
    struct archive* in = archive_read_new();
    struct archive* out = archive_write_disk_new();
    if (in == nullptr || out == nullptr) {
        result.error = "out of memory";
        if (in != nullptr) archive_read_free(in);
        if (out != nullptr) archive_write_free(out);
        return result;
    }
    // The formats the maker's archives come in; their compression is
    // UnpackInput's.
    archive_read_support_format_zip(in);
    archive_read_support_format_cpio(in);
    archive_read_support_format_tar(in);
    archive_read_support_format_empty(in);
    archive_write_disk_set_options(out, kExtractFlags);
    auto refuse = [&](const std::string& name, const std::string& why) {
        Console("Brightwork: archive entry \"" + name + "\" refused: " + why);
        result.refused.push_back(name + ": " + why);
    };
    auto skip = [&](const std::string& name, const std::string& why) {
        Console("Brightwork: archive entry \"" + name + "\" skipped: " + why);
        result.refused.push_back(name + ": " + why);
    };
    // Why `a` failed; the input's own reason first (libarchive may only see
    // that its bytes stopped). libarchive leaves some failures (an archive
    // cut short) without a reason, or with a warning's (error number 0).
    const auto failure = [&](struct archive* a) {
        if (input.failure() != UnpackInput::Failure::None) return input.why();
        const char* text = archive_error_string(a);
        const std::string vague = "it is damaged or ends too soon";
        if (text == nullptr) return vague;
        return archive_errno(a) == 0 ? vague + " (" + text + ")" : std::string(text);
    };
    const auto overLimit = [&] {
        return "it unpacks to more than " + std::to_string(limit) + " bytes, the most for an archive of " +
               std::to_string(input.fileSize()) + " bytes";
    };
    // Counts what an entry creates against the bounds; false (and the
    // unpacking stops) past one of them.
    const size_t entryCeiling = UnpackEntryCeiling();
    int64_t names = 0;
    const auto charge = [&](size_t entries, int64_t bytes, int64_t nameBytes) {
        if (entries > entryCeiling - std::min(result.entries, entryCeiling)) {
            stop("it unpacks to more than " + std::to_string(entryCeiling) + " entries, the most for any archive",
                 true);
            return false;
        }
        if (nameBytes > kUnpackNameCeiling - names) {
            stop("its names and link targets add up to more than " + std::to_string(kUnpackNameCeiling) +
                     " bytes, the most for any archive",
                 true);
            return false;
        }
        if (bytes > limit - result.accountedBytes) {
            stop(overLimit(), true);
            return false;
        }
        result.entries += entries;
        names += nameBytes;
        result.accountedBytes += bytes;
        return true;
    };

    // The destination folder's own block (there whatever the archive holds).
    result.accountedBytes = kUnpackBlock;
    if (input.attach(in) != ARCHIVE_OK) stop(failure(in), input.failure() == UnpackInput::Failure::Bound);
    FolderSet folders;
    while (!failed) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r == ARCHIVE_RETRY) continue;
        if (r < ARCHIVE_WARN) {
            stop(failure(in), input.failure() == UnpackInput::Failure::Bound);
            break;
        }
        // Every entry counts, whatever becomes of it: a block, its name and
        // link target, and a file's announced bytes in whole blocks.
        const auto length = [](const char* text) { return text != nullptr ? int64_t(std::strlen(text)) : 0; };
        const int64_t nameBytes = length(archive_entry_pathname(entry)) + length(archive_entry_hardlink(entry)) +
                                  length(archive_entry_symlink(entry));
        const unsigned type = archive_entry_filetype(entry);
        const int64_t announced = type == AE_IFREG && archive_entry_size_is_set(entry) != 0
                                      ? std::max<int64_t>(archive_entry_size(entry), 0)
                                      : 0;
        const int64_t charged = RoundUp(announced);
        if (!charge(1, Add(Add(kUnpackBlock + kUnpackRecord, nameBytes), charged), nameBytes)) break;

        // The name as UTF-8 (none when it cannot be read as such).
        const char* raw = archive_entry_pathname(entry);
        const char* utf8 = archive_entry_pathname_utf8(entry);
        if (utf8 == nullptr || !IsValidUtf8(utf8)) {
            if (raw == nullptr || !IsMetadata(raw)) refuse(Printable(raw), "its name is not valid UTF-8");
            continue;
        }
        const std::string name = utf8;
        if (IsMetadata(name) || NamesTheDestination(name)) continue;
        if (!IsAcceptableEntryName(name)) {
            refuse(Printable(name.c_str()), name.empty() ? "no name" : "its name leads outside the folder");
            continue;
        }
        const std::string shown = Printable(name.c_str());
        archive_entry_copy_pathname(entry, name.c_str()); // the UTF-8 bytes go to the file system
        const bool hardlink = archive_entry_hardlink(entry) != nullptr;
        if (hardlink) {
            const char* target = archive_entry_hardlink_utf8(entry);
            if (target == nullptr || !IsValidUtf8(target)) {
                refuse(shown, "its link target is not valid UTF-8");
                continue;
            }
            if (!IsAcceptableEntryName(target)) {
                refuse(shown, "its link target \"" + Printable(target) + "\" lies outside the folder");
                continue;
            }
            // Nothing to do (a folder listed twice); one carrying data (as
            // cpio's last link of a file does) cannot be written, and
            // libarchive would take that data for an error.
            if (Components(target) == Components(name)) {
                if (archive_entry_size(entry) > 0) refuse(shown, "its link target is the entry itself");
                continue;
            }
            const std::string copy = target;
            archive_entry_copy_hardlink(entry, copy.c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink_utf8(entry);
            if (target == nullptr || !IsValidUtf8(target)) {
                refuse(shown, "its link target is not valid UTF-8");
                continue;
            }
            if (!LinkStaysInside(name, target)) {
                refuse(shown, "its link target \"" + Printable(target) + "\" lies outside the folder");
                continue;
            }
            const std::string copy = target;
            archive_entry_copy_symlink(entry, copy.c_str());
        } else if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, archive_entry_perm(entry) | 0700);
        } else if (type != AE_IFREG) {
            skip(shown, SpecialKind(type));
            continue;
        }
        // The folders it needs that do not exist yet count as entries too.
        const std::vector<std::string_view> parts = Components(name);
        const size_t parents = parts.empty() ? 0 : parts.size() - 1;
        const auto [known, parent] = folders.known(parts, parents);
        const size_t missing = parents - known;
        if (missing > 0 && !charge(missing, static_cast<int64_t>(missing) * (kUnpackBlock + kUnpackRecord), 0)) {
            break;
        }
        const int w = archive_write_header(out, entry);
        if (w < ARCHIVE_WARN) {
            if (w == ARCHIVE_FATAL) {
                stop(failure(out), false);
                break;
            }
            refuse(shown, failure(out));
            continue;
        }
        const FolderSet::Id holder = folders.add(parent, parts, known, parents);
        if (!parts.empty()) {
            if (!hardlink && type == AE_IFDIR) {
                folders.add(holder, parts, parents, parts.size());
            } else {
                folders.forget(holder, parts.back());
            }
        }
        bool written = true;
        int64_t end = announced; // where the file ends (holes count)
        if (archive_entry_size(entry) > 0 || archive_entry_size_is_set(entry) == 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(in, &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) {
                    stop(failure(in), input.failure() == UnpackInput::Failure::Bound);
                    break;
                }
                // Bytes past the announced ones count as they come.
                if (offset < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(INT64_MAX - offset) ||
                    RoundUp(offset + static_cast<int64_t>(size)) - charged > limit - result.accountedBytes) {
                    stop(overLimit(), true);
                    break;
                }
                end = std::max<int64_t>(end, offset + static_cast<int64_t>(size));
                if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
                    refuse(shown, failure(out));
                    written = false;
                    break;
                }
            }
        }
        result.accountedBytes += std::max<int64_t>(RoundUp(end) - charged, 0);
        result.unpackedBytes += end;
        const int f = archive_write_finish_entry(out);
        if (failed) break;
        if (f == ARCHIVE_FATAL) {
            stop(failure(out), false);
            break;
        }
        if (f < ARCHIVE_WARN) {
            refuse(shown, failure(out));
            written = false;
        }
        if (written) ++result.written;
    }
    if (archive_write_close(out) < ARCHIVE_WARN && !failed) stop(failure(out), false);
    archive_write_free(out);
    archive_read_free(in);
    cleanUp();
    result.ok = !failed;
    return result;
}

} // namespace

void SetUnpackConsoleForTesting(std::function<void(const std::string& line)> console)
{
    std::lock_guard<std::mutex> hold(ConsoleLock());
    ConsoleSeam() = std::move(console);
}

void SetUnpackCleanUpInspectorForTesting(std::function<void(const std::string& destination)> inspect)
{
    std::lock_guard<std::mutex> hold(ConsoleLock());
    CleanUpSeam() = std::move(inspect);
}

void SetUnpackEntryCeilingForTesting(size_t ceiling)
{
    EntryCeilingSeam() = ceiling;
}

size_t UnpackEntryCeiling()
{
    const size_t lowered = EntryCeilingSeam();
    return lowered != 0 ? lowered : kUnpackEntryCeiling;
}

int64_t UnpackLimit(int64_t archiveBytes)
{
    if (archiveBytes <= 0) return 0;
    if (archiveBytes > kUnpackCeiling / kUnpackRatio) return kUnpackCeiling;
    return std::min(archiveBytes * kUnpackRatio, kUnpackCeiling);
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;  // no overlong form
            if (lead == 0xED) high = 0x9F; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;  // no overlong form
            if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

bool LinkStaysInside(const std::string& name, const std::string& target)
{
    if (target.empty() || target[0] == '/') return false;
    auto components = [](const std::string& path, auto&& each) {
        for (size_t from = 0; from <= path.size();) {
            const size_t slash = path.find('/', from);
            const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (!part.empty() && part != ".") each(part);
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
    };
    long depth = -1; // of the folder holding the link
    components(name, [&](const std::string&) { ++depth; });
    bool climbing = true;
    bool inside = depth >= 0;
    components(target, [&](const std::string& part) {
        if (part == "..") {
            if (!climbing || --depth < 0) inside = false;
        } else {
            climbing = false;
        }
    });
    return inside;
}

bool IsAcceptableEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    for (size_t from = 0; from <= name.size();) {
        const size_t slash = name.find('/', from);
        if (name.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0) return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return true;
}

UnpackWorker::UnpackWorker() : m_thread([this] { run(); }) {}

UnpackWorker::~UnpackWorker()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void UnpackWorker::post(std::string archive, std::string destination, Done done)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
        m_jobs.push_back(Job{std::move(archive), std::move(destination), std::move(done)});
    }
    m_wake.notify_one();
}

void UnpackWorker::run()
{
    // A working folder (and umask) of this thread's own: the rest of the
    // process keeps its own.
    std::string setupError;
    if (::unshare(CLONE_FS) != 0) {
        setupError = std::string("cannot have a working folder of its own: ") + std::strerror(errno);
    } else {
        ::umask(022);
    }
    // Names are read as UTF-8 whatever the process locale: libarchive
    // converts them to this thread's locale.
    const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) {
        ::uselocale(utf8);
    } else {
        Console("Brightwork: no UTF-8 locale for unpacking; names beyond ASCII may be refused");
    }
    struct LocaleRelease {
        locale_t locale;
        ~LocaleRelease()
        {
            if (locale == static_cast<locale_t>(nullptr)) return;
            ::uselocale(LC_GLOBAL_LOCALE);
            ::freelocale(locale);
        }
    } release{utf8};
    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        UnpackResult result;
        if (!setupError.empty()) {
            result.error = setupError;
        } else if (EnterDestination(job.destination, result.error)) {
            result = Extract(job.archive, job.destination);
            (void)!::chdir("/");
        }
        if (!result.ok) Console("Brightwork: cannot unpack " + job.archive + ": " + result.error);
        if (job.done) job.done(job.archive, job.destination, result);
    }
}

UnpackResult UnpackArchive(const std::string& archive, const std::string& destination)
{
    std::promise<UnpackResult> promise;
    std::future<UnpackResult> future = promise.get_future();
    UnpackWorker worker;
    worker.post(archive, destination, [&promise](const std::string&, const std::string&, const UnpackResult& result) {
        promise.set_value(result);
    });
    return future.get();
}

} // namespace brightwork
