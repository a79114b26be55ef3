// Records what the crypto wrappers log on the channel "VF_DOZA_SDK" while an
// object of this class lives.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace CrALSDKTest {

struct LogLine {
    int level;           // log4cplus level: DEBUG_LOG_LEVEL, ERROR_LOG_LEVEL, ...
    std::string file;    // the source file name given with the line
    std::string message;
};

class LogCapture {
public:
    LogCapture() : m_appender(new Appender), m_backend(log4cplus::Logger::getInstance("VF_DOZA_SDK"))
    {
        m_backend.removeAllAppenders();
        m_backend.addAppender(log4cplus::SharedAppenderPtr(m_appender));
        m_backend.setAdditivity(false);
        m_backend.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }
    ~LogCapture() { m_backend.removeAllAppenders(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines logged so far; clears the record.
    std::vector<LogLine> take() { return m_appender->take(); }

private:
    class Appender : public log4cplus::Appender {
    public:
        ~Appender() override { destructorImpl(); }
        void close() override {}
        std::vector<LogLine> take()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::vector<LogLine> lines;
            lines.swap(m_lines);
            return lines;
        }

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({event.getLogLevel(), event.getFile(), event.getMessage()});
        }

    private:
        std::mutex m_mutex;
        std::vector<LogLine> m_lines;
    };

    Appender* m_appender;   // owned by the log4cplus logger
    log4cplus::Logger m_backend;
};

} // namespace CrALSDKTest
