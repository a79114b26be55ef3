// The installer's trace: dated lines in one log file,
// "<home>/Library/Logs/Velmora ZEAMain.log", written by the host and by each
// plug-in while its trace switch is on (callers check the switch).
//
// One line: "Information : <date> : <message> \n" for the host, and the same
// with the plug-in's tag and " : " before the message for a plug-in
// ("Information : <date> : [Start Plugin] : <message> \n"). The date is the
// local time as "%a %b %d %Y %I:%M %p" in the C locale
// ("Wed Dec 09 2026 09:04 AM").
//
// Each call rewrites the whole file atomically (mode 0600): the first line of
// a run becomes the file, every later call appends "\n" and its line, so
// entries after the first are separated by an empty line. A log that is not
// valid UTF-8 is left as it is. One lock in the process serialises every
// logger (host and plug-ins alike), so no line is lost between threads.
//
// The four loggers of the installer:
//   ZEALogger::progressLogger()           the host (no tag)
//   ZEAFetchwellLogger::progressLogger()  "[Fetchwell Plugin]"
//   BrightworkLogger::progressLogger()    "[Installation Plugin]"
//   ZEAStartLogger::progressLogger()      "[Start Plugin]"
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsin {

class TraceLogger {
public:
    // `tag` is "" for the host, else the plug-in's tag ("[Start Plugin]").
    explicit TraceLogger(std::string tag);
    TraceLogger(const TraceLogger&) = delete;
    TraceLogger& operator=(const TraceLogger&) = delete;

    // Appends the line of `message` to the buffer (nothing for no message),
    // then writes the buffer to the log file and empties it. `flush` changes
    // nothing: every call writes.
    void logZEATrace(std::optional<std::string_view> message, bool flush = true);

    const std::string& tag() const { return m_tag; }

    // The log file's path ("" when the home folder is unknown).
    static std::string logPath();
    // One line as logZEATrace writes it, for the time `when`.
    std::string formatLine(std::string_view message, std::time_t when) const;
    // Test seam: the clock the dates come from (empty: time()).
    static void setClockForTesting(std::function<std::time_t()> clock);

private:
    std::string m_tag;
    std::string m_buffer; // guarded by the process-wide trace lock
};

struct ZEALogger {
    static TraceLogger& progressLogger();
};
struct ZEAFetchwellLogger {
    static TraceLogger& progressLogger();
};
struct BrightworkLogger {
    static TraceLogger& progressLogger();
};
struct ZEAStartLogger {
    static TraceLogger& progressLogger();
};

// The file helpers of the trace.
//   writeToFile: nothing when `path` is empty. An existing file that is valid
//     UTF-8 gets "\n" + `text` appended; a missing file gets `text` alone; the
//     result is written atomically (0600). A file that cannot be read, or is
//     not UTF-8, is left unchanged. False when nothing was written.
//   readFile: the file's first byte, EOF (-1) for an empty file, 0 when it
//     cannot be opened.
//   flushFileData: opens the file for appending (creating it, 0600) and
//     closes it again.
bool writeToFile(const std::string& path, std::string_view text);
int readFile(const std::string& path);
void flushFileData(const std::string& path);

} // namespace tamsin
