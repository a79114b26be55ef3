/*
 * Sets up the process's log4cplus output and formats its lines. ConfigureToolLog hangs a single
 * appender on the root logger; for each event the appender builds a line with ToolLogLine and
 * writes it straight to the standard error descriptor.
 */
#include "report_tool/support/ToolLog.h"

#include <log4cplus/appender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

// Writes each event as one line on standard error, in one write.
class StandardErrorAppender : public log4cplus::Appender {
public:
    explicit StandardErrorAppender(std::string program) : m_program(std::move(program)) {}
    // log4cplus needs this call in the derived destructor, because it calls the virtual close(),
    // which the base destructor could no longer reach here.
    ~StandardErrorAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(event.getTimestamp());
        const std::string line = ToolLogLine(when, m_program, getpid(), event.getMessage());
        size_t done = 0;
        // write may take only part of the line, so the loop goes on from the bytes already done.
        // An interrupted call is repeated; any other failure drops the rest of the line.
        while (done < line.size()) {
            const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    std::string m_program;
};

} // namespace

std::string ToolLogLine(std::chrono::system_clock::time_point when, const std::string& program, pid_t pid,
                        const std::string& message)
{
    const time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    struct tm local {};
    // The result goes into a local struct, so threads formatting at once do not share localtime's
    // static buffer.
    localtime_r(&seconds, &local);
    char stamp[64];
    // Times before 1970 leave a negative remainder: -1 becomes 999, which keeps the field at three
    // digits.
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    std::string line = std::string(stamp) + " " + program + "[" + std::to_string(pid) + "] " + message;
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    return line;
}

void ConfigureToolLog(const std::string& program)
{
    // The reset comes first because it also sets logger levels back and would undo those chosen
    // below.
    log4cplus::getDefaultHierarchy().resetConfiguration();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(log4cplus::SharedAppenderPtr(new StandardErrorAppender(program)));
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    // A level set on the channel itself takes precedence over the root's, so its info events pass
    // and still reach the root's appender.
    log4cplus::Logger::getInstance(kLogChannel).setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

} // namespace Quillon
