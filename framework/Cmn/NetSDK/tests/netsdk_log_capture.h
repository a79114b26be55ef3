#pragma once

// Collects the events of the network layer's log channel for the duration of
// one test.

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace netsdk_test {

struct LoggedEvent {
    int level;
    std::string message;
    std::string file;
};

class CaptureAppender : public log4cplus::Appender {
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

    std::vector<LoggedEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({event.getLogLevel(), event.getMessage(), event.getFile()});
    }

private:
    std::mutex m_mutex;
    std::vector<LoggedEvent> m_events;
};

// Attaches a capturing appender to "VF_NET_SDK" at trace level; detaches it
// again when it goes out of scope.
class LogCapture {
public:
    LogCapture() : m_logger(log4cplus::Logger::getInstance("VF_NET_SDK")), m_appender(new CaptureAppender)
    {
        m_oldLevel = m_logger.getLogLevel();
        m_oldAdditivity = m_logger.getAdditivity();
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_logger.setAdditivity(false);
        m_logger.addAppender(log4cplus::SharedAppenderPtr(m_appender.get()));
    }
    ~LogCapture()
    {
        m_logger.removeAppender(log4cplus::SharedAppenderPtr(m_appender.get()));
        m_logger.setLogLevel(m_oldLevel);
        m_logger.setAdditivity(m_oldAdditivity);
    }

    std::vector<LoggedEvent> events() { return m_appender->events(); }

    // True when an event with exactly this text was logged at trace level
    // from a source file whose name ends in `unit` (e.g. "SSocket.cpp").
    bool has(const std::string& text, const std::string& unit = std::string())
    {
        for (const LoggedEvent& e : events()) {
            if (e.message == text && e.level == log4cplus::TRACE_LOG_LEVEL &&
                (unit.empty() || (e.file.size() >= unit.size() &&
                                  e.file.compare(e.file.size() - unit.size(), unit.size(), unit) == 0))) {
                return true;
            }
        }
        return false;
    }

private:
    log4cplus::Logger m_logger;
    log4cplus::helpers::SharedObjectPtr<CaptureAppender> m_appender;
    log4cplus::LogLevel m_oldLevel;
    bool m_oldAdditivity;
};

} // namespace netsdk_test
