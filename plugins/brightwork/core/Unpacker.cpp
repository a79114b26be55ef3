#include "plugins/brightwork/core/Unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

namespace brightwork {

namespace {

constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME;
constexpr size_t kReadBlock = size_t(1) << 20;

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

// A name for a console line: bytes that are not printable UTF-8 as \xHH.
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
        if (length > 1 || (byte >= 0x20 && byte < 0x7F)) {
            out.append(text.substr(i, length));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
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

// Extracts everything into the working folder.
UnpackResult Extract(const std::string& archivePath)
{
    UnpackResult result;
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        result.error = archivePath + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return result;
    }
    const int64_t limit = UnpackLimit(st.st_size);
    struct archive* in = archive_read_new();
    struct archive* out = archive_write_disk_new();
    if (in == nullptr || out == nullptr) {
        result.error = "out of memory";
        if (in != nullptr) archive_read_free(in);
        if (out != nullptr) archive_write_free(out);
        ::close(fd);
        return result;
    }
    archive_read_support_filter_all(in);
    archive_read_support_format_all(in);
    archive_write_disk_set_options(out, kExtractFlags);
    auto refuse = [&](const std::string& name, const std::string& why) {
        Console("Brightwork: archive entry \"" + name + "\" refused: " + why);
        result.refused.push_back(name + ": " + why);
    };
    auto skip = [&](const std::string& name, const std::string& why) {
        Console("Brightwork: archive entry \"" + name + "\" skipped: " + why);
        result.refused.push_back(name + ": " + why);
    };
    const auto failure = [](struct archive* a) {
        const char* text = archive_error_string(a);
        return std::string(text != nullptr ? text : "unknown error");
    };
    const auto overLimit = [&] {
        return "it unpacks to more than " + std::to_string(limit) + " bytes, the most for an archive of " +
               std::to_string(st.st_size) + " bytes";
    };

    bool failed = false;
    if (archive_read_open_fd(in, fd, kReadBlock) != ARCHIVE_OK) {
        result.error = failure(in);
        failed = true;
    }
    while (!failed) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r == ARCHIVE_RETRY) continue;
        if (r < ARCHIVE_WARN) {
            result.error = failure(in);
            failed = true;
            break;
        }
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
        if (archive_entry_hardlink(entry) != nullptr) {
            const char* target = archive_entry_hardlink_utf8(entry);
            if (target == nullptr || !IsValidUtf8(target)) {
                refuse(shown, "its link target is not valid UTF-8");
                continue;
            }
            if (!IsAcceptableEntryName(target)) {
                refuse(shown, "its link target \"" + Printable(target) + "\" lies outside the folder");
                continue;
            }
            const std::string copy = target;
            archive_entry_copy_hardlink(entry, copy.c_str());
        } else {
            const unsigned type = archive_entry_filetype(entry);
            if (type == AE_IFLNK) {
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
        }
        // The size it announces counts before anything is written.
        const int64_t room = limit - result.unpackedBytes;
        int64_t end = archive_entry_size_is_set(entry) != 0 ? std::max<int64_t>(archive_entry_size(entry), 0) : 0;
        if (end > room) {
            result.error = overLimit();
            failed = true;
            break;
        }
        const int w = archive_write_header(out, entry);
        if (w < ARCHIVE_WARN) {
            if (w == ARCHIVE_FATAL) {
                result.error = failure(out);
                failed = true;
                break;
            }
            refuse(shown, failure(out));
            continue;
        }
        bool written = true;
        if (archive_entry_size(entry) > 0 || archive_entry_size_is_set(entry) == 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(in, &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) {
                    result.error = failure(in);
                    failed = true;
                    break;
                }
                // Where the file ends with this block (holes count).
                if (offset < 0 || offset > room || static_cast<uint64_t>(size) > static_cast<uint64_t>(room - offset)) {
                    result.error = overLimit();
                    failed = true;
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
        result.unpackedBytes += end;
        const int f = archive_write_finish_entry(out);
        if (failed) break;
        if (f == ARCHIVE_FATAL) {
            result.error = failure(out);
            failed = true;
            break;
        }
        if (f < ARCHIVE_WARN) {
            refuse(shown, failure(out));
            written = false;
        }
        if (written) ++result.written;
    }
    if (archive_write_close(out) < ARCHIVE_WARN && !failed) {
        result.error = failure(out);
        failed = true;
    }
    archive_write_free(out);
    archive_read_free(in);
    ::close(fd);
    result.ok = !failed;
    return result;
}

} // namespace

void SetUnpackConsoleForTesting(std::function<void(const std::string& line)> console)
{
    std::lock_guard<std::mutex> hold(ConsoleLock());
    ConsoleSeam() = std::move(console);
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
            result = Extract(job.archive);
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
