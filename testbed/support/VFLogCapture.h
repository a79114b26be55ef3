// Records what is logged on one log4cplus channel while a LogCapture lives.
//
//   VFTest::LogCapture log("VF_NET_SDK");
//   ... code under test ...
//   EXPECT_TRUE(log.has("[ERROR] NET SSocket::bindSocket: bind error: 98", "SSocket.cpp"));
//
// While alive the channel logs at trace level into the capture only (its own
// appenders detached, additivity off); afterwards the channel's level,
// additivity and appenders are as they were.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace VFTest {

struct LogEvent {
    int level; // log4cplus level: TRACE_LOG_LEVEL, ERROR_LOG_LEVEL, ...
    std::string message;
    std::string file; // the source file given with the event
};

// Keeps every event it is handed; safe to log into from several threads.
class CaptureAppender : public log4cplus::Appender {
public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

    std::vector<LogEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<LogEvent> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<LogEvent> events;
        events.swap(m_events);
        return events;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({event.getLogLevel(), event.getMessage(), event.getFile()});
    }

private:
    std::mutex m_mutex;
    std::vector<LogEvent> m_events;
};

class LogCapture {
public:
    // For has(): an event of any level matches.
    static constexpr int kAnyLevel = -1;

    explicit LogCapture(const std::string& channel)
        : m_logger(log4cplus::Logger::getInstance(channel)), m_appender(new CaptureAppender),
          m_oldLevel(m_logger.getLogLevel()), m_oldAdditivity(m_logger.getAdditivity()),
          m_oldAppenders(m_logger.getAllAppenders())
    {
        m_logger.removeAllAppenders();
        m_logger.addAppender(log4cplus::SharedAppenderPtr(m_appender.get()));
        m_logger.setAdditivity(false);
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }
    ~LogCapture()
    {
        m_logger.removeAllAppenders();
        for (const log4cplus::SharedAppenderPtr& appender : m_oldAppenders) {
            m_logger.addAppender(appender);
        }
        m_logger.setAdditivity(m_oldAdditivity);
        m_logger.setLogLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The events so far, oldest first.
    std::vector<LogEvent> events() const { return m_appender->events(); }
    // The events so far; the record starts empty again.
    std::vector<LogEvent> take() { return m_appender->take(); }

    // True when an event with exactly this text was logged from a source file
    // whose name ends in `fileSuffix` (any file when empty), at `level` unless
    // that is kAnyLevel.
    bool has(const std::string& text, const std::string& fileSuffix = std::string(), int level = kAnyLevel) const
    {
        for (const LogEvent& e : events()) {
            if (e.message == text && (level == kAnyLevel || e.level == level) && e.file.size() >= fileSuffix.size() &&
                e.file.compare(e.file.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix) == 0) {
                return true;
            }
        }
        return false;
    }
    // The texts of the events at `level`, oldest first.
    std::vector<std::string> messagesAt(int level) const
    {
        std::vector<std::string> out;
        for (const LogEvent& e : events()) {
            if (e.level == level) {
                out.push_back(e.message);
            }
        }
        return out;
    }
    // The level of the first event with exactly this text, or -1.
    int levelOf(const std::string& text) const
    {
        for (const LogEvent& e : events()) {
            if (e.message == text) {
                return e.level;
            }
        }
        return -1;
    }

private:
    log4cplus::Logger m_logger;
    log4cplus::helpers::SharedObjectPtr<CaptureAppender> m_appender;
    log4cplus::LogLevel m_oldLevel;
    bool m_oldAdditivity;
    log4cplus::SharedAppenderPtrList m_oldAppenders;
};

} // namespace VFTest
