/*
 * Formats dated trace lines and adds them to a log file shared by all loggers. logZEATrace takes
 * the time, then holds the process-wide lock while it fills its buffer and has writeToFile read
 * the old log and replace it with a longer one. The cost of a call therefore grows with the log.
 * The clock has a lock of its own, released before the trace lock is taken.
 */
#include "installer_host/kit/TraceLogger.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tamsin {

namespace {

constexpr const char* kLogRelativePath = "Library/Logs/Velmora ZEAMain.log";

// One lock for every logger of the process: host and plug-ins share it
// through libtamsinkit.
std::mutex& TraceLock()
{
    // Allocated once and never deleted, so code that still logs while the process runs its static
    // destructors finds a live mutex.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::mutex g_clockLock;
std::function<std::time_t()> g_clock;

std::time_t Now()
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    // The clock runs while g_clockLock is held, so it must not call setClockForTesting or Now
    // itself.
    return g_clock ? g_clock() : std::time(nullptr);
}

// The lead byte gives the sequence length and the first bits, and each following byte adds six
// more. For E2 82 AC, cp goes 0x02, 0x82, 0x20AC. Empty text is valid.
bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this test also keeps the loop
        // below inside the text.
        if (i + length > n) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values written longer than needed (C0 80 gives 0 in two bytes), values past the
        // Unicode range (F4 90 80 80 gives 0x110000) and the surrogates.
        if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string FormatDate(std::time_t when)
{
    // Made once and kept for the life of the process. The fixed "C" locale keeps day and month
    // names in English whatever locale the process has set.
    static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    struct tm local {};
    ::localtime_r(&when, &local);
    char text[64];
    const size_t n = ::strftime_l(text, sizeof text, "%a %b %d %Y %I:%M %p", &local, cLocale);
    return std::string(text, n);
}

} // namespace

TraceLogger::TraceLogger(std::string tag) : m_tag(std::move(tag)) {}

std::string TraceLogger::logPath()
{
    std::string path;
    if (!vf::paths::UserPath(kLogRelativePath, path)) {
        return {};
    }
    return path;
}

void TraceLogger::setClockForTesting(std::function<std::time_t()> clock)
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = std::move(clock);
}

std::string TraceLogger::formatLine(std::string_view message, std::time_t when) const
{
    std::string line = "Information : ";
    line += FormatDate(when);
    line += " : ";
    if (!m_tag.empty()) {
        line += m_tag;
        line += " : ";
    }
    line += message;
    line += " \n";
    return line;
}

void TraceLogger::logZEATrace(std::optional<std::string_view> message, bool flush)
{
    (void)flush;
    // Taken before waiting for the lock, so a line carries the time of the call. Lines from
    // competing threads may thus stand slightly out of time order.
    const std::time_t when = Now();
    // Covers the file as well as m_buffer: two loggers that read the same old log and each rewrote
    // it would lose one of the lines.
    std::lock_guard<std::mutex> guard(TraceLock());
    if (message) {
        m_buffer += formatLine(*message, when);
    }
    const std::string path = logPath();
    if (!path.empty()) {
        vf::paths::CreateDirectories(vf::paths::ParentDirectory(path), 0700);
        // Also reached without a message. The buffer is then empty, and an existing log still
        // grows by one "\n".
        writeToFile(path, m_buffer);
    }
    // Emptied even when the write failed, so a line that could not be written is dropped and not
    // retried by the next call.
    m_buffer.clear();
}

TraceLogger& ZEALogger::progressLogger()
{
    static TraceLogger* logger = new TraceLogger("");
    return *logger;
}

TraceLogger& ZEAFetchwellLogger::progressLogger()
{
    static TraceLogger* logger = new TraceLogger("[Fetchwell Plugin]");
    return *logger;
}

TraceLogger& BrightworkLogger::progressLogger()
{
    static TraceLogger* logger = new TraceLogger("[Installation Plugin]");
    return *logger;
}

TraceLogger& ZEAStartLogger::progressLogger()
{
    static TraceLogger* logger = new TraceLogger("[Start Plugin]");
    return *logger;
}

bool writeToFile(const std::string& path, std::string_view text)
{
    if (path.empty()) {
        return false;
    }
    std::string content;
    int error = 0;
    if (vf::files::ReadFile(path, content, error)) {
        if (!IsUtf8(content)) {
            return false;
        }
        // Lines from formatLine already end in "\n", so this second one makes the blank line
        // between entries.
        content += "\n";
        content += text;
    } else if (error == ENOENT) {
        content.assign(text);
    } else {
        return false;
    }
    return vf::files::WriteFileAtomically(path, content, 0600, error);
}

int readFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return 0;
    }
    // fgetc gives the byte as 0 to 255, so a file starting with "A" returns 65. A result of 0 can
    // mean a leading zero byte as well as a failed open.
    const int first = std::fgetc(file);
    std::fclose(file);
    return first;
}

void flushFileData(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; like other
    // failures, that is not reported.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace tamsin
