// Captures what the USB SDK logs on its channel, with the log4cplus level.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace usbsdk_test {

struct LogEvent {
    int level;  // log4cplus level
    std::string message;
};

class CaptureAppender : public log4cplus::Appender {
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<LogEvent> events()
    {
        std::lock_guard<std::mutex> l(m_mu);
        return m_events;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_events.push_back({event.getLogLevel(), event.getMessage()});
    }

private:
    std::mutex m_mu;
    std::vector<LogEvent> m_events;
};

// Attaches a capturing appender to "VF_USB_SDK" at trace level for its lifetime.
class LogCapture {
public:
    LogCapture() : m_logger(log4cplus::Logger::getInstance("VF_USB_SDK")), m_appender(new CaptureAppender)
    {
        m_oldLevel = m_logger.getLogLevel();
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_logger.addAppender(m_appender);
    }
    ~LogCapture()
    {
        m_logger.removeAppender(m_appender);
        m_logger.setLogLevel(m_oldLevel);
    }
    std::vector<LogEvent> events() { return static_cast<CaptureAppender*>(m_appender.get())->events(); }
    // The level of the first message equal to `text`, or -1.
    int levelOf(const std::string& text)
    {
        for (const LogEvent& e : events()) {
            if (e.message == text) {
                return e.level;
            }
        }
        return -1;
    }
    bool has(const std::string& text) { return levelOf(text) != -1; }

private:
    log4cplus::Logger m_logger;
    log4cplus::SharedAppenderPtr m_appender;
    log4cplus::LogLevel m_oldLevel;
};

}  // namespace usbsdk_test
