// Logger facade through real log4cplus, with an appender that records events.
#include <gtest/gtest.h>

#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/Common/SLoggerImpl.h"

using namespace VelmoraFramework;
using Logger::SLogger;

namespace {

// Checks the logger facade against real log4cplus, from level mapping and message text to handle
// identity, dumps, failed assertions and logging at exit. Tests on the LoggerTest fixture log
// through SLogger on a channel named after the test; log4cplus passes the events that clear the
// threshold to CaptureAppender, which keeps plain copies that the test reads back with events().
// The other tests use SLogger without capturing, and the last object logs after main has returned.
struct CapturedEvent {
    int level;
    std::string logger;
    std::string message;
    std::string file;
    int line;
    std::string function;
};

class CaptureAppender : public log4cplus::Appender {
public:
    // log4cplus needs this call in the most derived destructor: it closes the appender through the
    // virtual close(), which the base destructor could no longer dispatch to this class.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override { closed = true; }

    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<CapturedEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Not covered by the mutex; change it only while no other thread is logging to this appender.
    bool throwOnAppend = false;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        // Throws before anything is stored, so a failed event leaves no trace in events().
        if (throwOnAppend) {
            throw std::runtime_error("appender failure");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The values follow the field order of CapturedEvent, because the aggregate is filled by
        // position.
        m_events.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage(), event.getFile(),
                            event.getLine(), event.getFunction()});
    }

private:
    std::mutex m_mutex;
    std::vector<CapturedEvent> m_events;
};

// Each test logs on a channel of its own, recorded by a fresh appender.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // log4cplus keeps loggers by name for the whole process, so a shared name would carry
        // level and appenders from one test to the next.
        channel = std::string("VF_TEST_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        capture = new CaptureAppender;
        backend = log4cplus::Logger::getInstance(channel);
        // The logger may already exist, for instance when the tests are repeated in one process.
        backend.removeAllAppenders();
        backend.addAppender(log4cplus::SharedAppenderPtr(capture));
        // Without this, events would also travel up to the appenders of the root logger.
        backend.setAdditivity(false);
        // Set explicitly so that the threshold is not inherited from the root logger, and even
        // trace events arrive.
        backend.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        log = SLogger::GetInstance(channel.c_str());
        ASSERT_NE(log.getImpl(), nullptr);
    }
    // Releases the appender, so capture must not be used after this point.
    void TearDown() override { backend.removeAllAppenders(); }

    std::string channel;
    CaptureAppender* capture = nullptr; // owned by the log4cplus logger
    log4cplus::Logger backend;
    SLogger log;
};

TEST_F(LoggerTest, LevelsMapToLog4cplusLevelsAndUnknownOnesToTrace)
{
    struct Case {
        int level;
        int expected;
    } const cases[] = {
        {0, log4cplus::TRACE_LOG_LEVEL},  {1, log4cplus::DEBUG_LOG_LEVEL}, {2, log4cplus::INFO_LOG_LEVEL},
        {3, log4cplus::WARN_LOG_LEVEL},   {4, log4cplus::ERROR_LOG_LEVEL}, {5, log4cplus::FATAL_LOG_LEVEL},
        {-1, log4cplus::TRACE_LOG_LEVEL}, {6, log4cplus::TRACE_LOG_LEVEL}, {10000, log4cplus::TRACE_LOG_LEVEL},
    };
    for (const Case& c : cases) {
        // Levels outside 0 to 5 are not clamped to the nearest one: 6 becomes trace, not fatal.
        EXPECT_EQ(Logger::TranslateLogLevel(c.level), c.expected) << c.level;
        EXPECT_TRUE(log.isEnabledFor(c.level)) << c.level;
        log.formattedLog(c.level, "levels.cpp", 1, "level %d", c.level);
    }
    const std::vector<CapturedEvent> events = capture->events();
    // Fatal on purpose, since the loop below uses the index of an event to look up its case.
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].level, cases[i].expected) << cases[i].level;
        EXPECT_EQ(events[i].message, "level " + std::to_string(cases[i].level));
    }
}

TEST_F(LoggerTest, ThresholdOfTheChannelDecidesWhatIsEmitted)
{
    // Changed on the log4cplus logger after the handle was obtained, so the facade has to consult
    // the current threshold rather than one remembered from GetInstance.
    backend.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    EXPECT_FALSE(log.isEnabledFor(0));
    EXPECT_FALSE(log.isEnabledFor(2));
    EXPECT_TRUE(log.isEnabledFor(3));
    EXPECT_TRUE(log.isEnabledFor(5));
    EXPECT_FALSE(log.isEnabledFor(42)); // unknown levels are trace

    log.formattedLog(2, "t.cpp", 1, "dropped");
    log.formattedLog(0, "t.cpp", 2, "[ERROR] dropped too");
    log.formattedLog(4, "t.cpp", 3, "kept");
    const std::vector<CapturedEvent> events = capture->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "kept");
}

TEST_F(LoggerTest, EventCarriesFrameworkFormattedTextAndCallerLocation)
{
    // The null string for the second %ts gives nothing between the brackets, 10 as %02x gives 0a,
    // and %u keeps the largest 32-bit value.
    log.formattedLog(4, "/src/framework/Cmn/NetSDK/SSocket.cpp", 321, "%ts=%d [%ts] %02x %u", "key", -5,
                     static_cast<const char*>(nullptr), 10, 4294967295u);
    log.formattedLog(1, nullptr, 0, "no location");
    const std::vector<CapturedEvent> events = capture->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "key=-5 [] 0a 4294967295"); // nothing added: no level, channel or place
    EXPECT_EQ(events[0].file, "/src/framework/Cmn/NetSDK/SSocket.cpp");
    EXPECT_EQ(events[0].line, 321);
    EXPECT_EQ(events[0].function, ""); // not the facade's own function name
    EXPECT_EQ(events[0].logger, channel);
    EXPECT_EQ(events[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(events[1].message, "no location");
    EXPECT_EQ(events[1].file, "");
}

TEST_F(LoggerTest, MessageIsCutTo1023Characters)
{
    std::string longText;
    // A repeating alphabet rather than one letter, so that lost or shifted characters would show
    // in the comparison.
    for (int i = 0; i < 2000; ++i) {
        longText.push_back(static_cast<char>('a' + i % 26));
    }
    log.formattedLog(3, "cut.cpp", 7, "%ts", longText.c_str());
    // The text has only the letters a to z, so as a format it holds no conversions and must give
    // the same result as the %ts call.
    log.formattedLog(3, "cut.cpp", 8, longText.c_str()); // the format itself too long
    const std::string first1023 = longText.substr(0, 1023);
    longText.resize(1022);
    // 1022 characters and the exclamation mark make 1023, the longest message that is kept whole.
    log.formattedLog(3, "cut.cpp", 9, "%ts!", longText.c_str()); // exactly fits
    const std::vector<CapturedEvent> events = capture->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].message, first1023);
    EXPECT_EQ(events[1].message, events[0].message);
    EXPECT_EQ(events[2].message, longText + "!");
}

TEST_F(LoggerTest, ExceptionsFromLog4cplusAreSwallowed)
{
    capture->throwOnAppend = true;
    EXPECT_NO_THROW(log.formattedLog(4, "x.cpp", 1, "boom"));
    capture->throwOnAppend = false;
    // The handle has to stay usable after the failure. Only this event is expected below, as the
    // first was never stored.
    log.formattedLog(4, "x.cpp", 2, "after");
    const std::vector<CapturedEvent> events = capture->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "after");
}

TEST(LoggerRegistryTest, OneImplPerNameAndEmptyHandleForNullName)
{
    SLogger a = SLogger::GetInstance("VF_REGISTRY_A");
    SLogger a2 = SLogger::GetInstance("VF_REGISTRY_A");
    // Handles must be matched by the text of the name, not by its address.
    std::string sameText = "VF_REGISTRY_A"; // another pointer with equal text
    SLogger a3 = SLogger::GetInstance(sameText.c_str());
    SLogger b = SLogger::GetInstance("VF_REGISTRY_B");
    ASSERT_NE(a.getImpl(), nullptr);
    EXPECT_EQ(a.getImpl(), a2.getImpl());
    EXPECT_EQ(a.getImpl(), a3.getImpl());
    EXPECT_NE(a.getImpl(), b.getImpl());
    EXPECT_STREQ(a.getImpl()->name().c_str(), "VF_REGISTRY_A");
    EXPECT_EQ(a.getImpl()->logger().getName(), "VF_REGISTRY_A");

    // A null name gives a handle without an impl. Such a handle reports each level as disabled and
    // ignores log calls, just like a default-constructed one.
    SLogger none = SLogger::GetInstance(nullptr);
    EXPECT_EQ(none.getImpl(), nullptr);
    for (int level = 0; level <= 5; ++level) {
        EXPECT_FALSE(none.isEnabledFor(level));
        none.formattedLog(level, "none.cpp", 1, "%ts", "nothing happens");
    }
    SLogger byDefault;
    EXPECT_FALSE(byDefault.isEnabledFor(5));
    byDefault.formattedLog(5, "none.cpp", 2, "nothing");

    SLogger root = SLogger::GetInstance("");
    ASSERT_NE(root.getImpl(), nullptr);
    EXPECT_STREQ(root.getImpl()->name().c_str(), "");
    // For the empty name the two names differ: the impl keeps "" while log4cplus supplies its root
    // logger, which is called "root".
    EXPECT_EQ(root.getImpl()->logger().getName(), "root");
}

TEST(LoggerRegistryTest, ConcurrentFirstRequestsShareOneImpl)
{
    // One slot per thread, so the writes need no lock; the joins below make them visible to the
    // main thread.
    std::vector<Logger::SLoggerImpl*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t]() {
            // The threads run through the same 200 new names, which gives many chances for first
            // requests to collide. Only the impl of the last name is compared.
            for (int i = 0; i < 200; ++i) {
                std::string name = "VF_RACE_" + std::to_string(i);
                Logger::SLoggerImpl* impl = SLogger::GetInstance(name.c_str()).getImpl();
                if (i == 199) {
                    seen[t] = impl;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Eight null pointers would also be equal to each other, so the loop below proves nothing
    // without this check.
    ASSERT_NE(seen[0], nullptr);
    for (Logger::SLoggerImpl* impl : seen) {
        EXPECT_EQ(impl, seen[0]);
    }
}

TEST(LoggerDumpTest, DumpTexts)
{
    const unsigned char bytes[] = {0x00, 0x01, 0xFE, 0xFF};
    const unsigned char three[] = {0x01, 0xAB, 0x10};
    struct Case {
        const unsigned char* data;
        unsigned size;
        // Counts bytes, not characters of output. With three bytes and a limit of 2 the text still
        // states the full size, shows 01 ab and ends in dots to mark the cut.
        unsigned maxLen;
        const char* expected;
    } const cases[] = {
        {bytes, 0, 16, "0 bytes:"},
        {nullptr, 0, 16, "0 bytes:"},
        {nullptr, 4, 16, "4 bytes:..."}, // a null block is not read
        {bytes, 4, 4, "4 bytes: 00 01 fe ff"},
        {bytes, 4, 100, "4 bytes: 00 01 fe ff"},
        {bytes, 4, 0, "4 bytes:..."},
        {three, 3, 2, "3 bytes: 01 ab..."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SLogger::ToDumpString(c.data, c.size, c.maxLen).c_str(), c.expected);
    }
}

TEST(LoggerDeathTest, AssertLogReportsOnStandardErrorAndAborts)
{
    // The child process starts the test binary again and runs this test from its beginning,
    // instead of only forking a process in which earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SLogger log = SLogger::GetInstance("VF_ASSERT");
    // The fatal event comes first (written by a console appender on stderr),
    // then the framework's own line.
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
    // The first true above selects stderr, the stream EXPECT_DEATH matches; the second flushes
    // after each event, so the text is out before the abort. %l prints file and line as file:line.
    console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("<%p|%l|%m>%n")));
    log4cplus::Logger backend = log4cplus::Logger::getInstance("VF_ASSERT");
    backend.addAppender(console);
    // The expected text is a regular expression, so its literal bars and parentheses are escaped.
    EXPECT_DEATH(log.assertLog("src/thing.cpp", 77, "count > 0"),
                 "<FATAL\\|src/thing.cpp:77\\|Assertion failed: count > 0>\n"
                 "Assertion failed: \\(count > 0\\), file src/thing.cpp, line 77\\.");
    // The abort happened in the child, so the parent still has the appender attached and must take
    // it off.
    backend.removeAppender(console);
}

// Logging from a static destructor after main has returned must still work:
// the registry outlives every static object that may log.
struct LogsAtExit {
    LogsAtExit()
    {
        // Gives the channel an appender that discards its events, so the late message has a
        // destination but prints nothing.
        log4cplus::Logger::getInstance("VF_AT_EXIT")
            .addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    }
    ~LogsAtExit()
    {
        // Looked up by name at this point rather than kept from the constructor, so the registry
        // itself is used during static destruction.
        SLogger log = SLogger::GetInstance("VF_AT_EXIT");
        if (log.isEnabledFor(4)) {
            log.formattedLog(4, __FILE__, __LINE__, "%ts", "logged during static destruction");
        }
    }
} g_logsAtExit;

} // namespace
