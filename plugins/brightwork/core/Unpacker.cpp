#include "plugins/brightwork/core/Unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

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
    struct archive* in = archive_read_new();
    struct archive* out = archive_write_disk_new();
    if (in == nullptr || out == nullptr) {
        result.error = "out of memory";
        if (in != nullptr) archive_read_free(in);
        if (out != nullptr) archive_write_free(out);
        return result;
    }
    archive_read_support_filter_all(in);
    archive_read_support_format_all(in);
    archive_write_disk_set_options(out, kExtractFlags);
    auto refuse = [&](const std::string& name, const std::string& why) {
        const std::string line = "Brightwork: archive entry \"" + name + "\" refused: " + why;
        Console(line);
        result.refused.push_back(name + ": " + why);
    };
    const auto failure = [](struct archive* a) {
        const char* text = archive_error_string(a);
        return std::string(text != nullptr ? text : "unknown error");
    };

    bool failed = false;
    if (archive_read_open_filename(in, archivePath.c_str(), kReadBlock) != ARCHIVE_OK) {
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
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName != nullptr ? rawName : "";
        if (IsMetadata(name) || NamesTheDestination(name)) continue;
        if (!IsAcceptableEntryName(name)) {
            refuse(name, name.empty() ? "no name" : "its name leads outside the folder");
            continue;
        }
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink != nullptr && !IsAcceptableEntryName(hardlink)) {
            refuse(name, std::string("its link target \"") + hardlink + "\" lies outside the folder");
            continue;
        }
        const int w = archive_write_header(out, entry);
        if (w < ARCHIVE_WARN) {
            if (w == ARCHIVE_FATAL) {
                result.error = failure(out);
                failed = true;
                break;
            }
            refuse(name, failure(out));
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
                if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
                    refuse(name, failure(out));
                    written = false;
                    break;
                }
            }
        }
        const int f = archive_write_finish_entry(out);
        if (failed) break;
        if (f == ARCHIVE_FATAL) {
            result.error = failure(out);
            failed = true;
            break;
        }
        if (f < ARCHIVE_WARN) {
            refuse(name, failure(out));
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
    result.ok = !failed;
    return result;
}

} // namespace

void SetUnpackConsoleForTesting(std::function<void(const std::string& line)> console)
{
    std::lock_guard<std::mutex> hold(ConsoleLock());
    ConsoleSeam() = std::move(console);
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
