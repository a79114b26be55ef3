// Configuring log4cplus through the logger facade, checked by the lines that
// a real file appender writes.
#include <gtest/gtest.h>

#include <string>

#include "framework/Cmn/Common/SLogger.h"
#include "testbed/support/VFTestTools.h"

using namespace VelmoraFramework;
using Logger::SLogger;

namespace {

using VFTest::ReadText;

// Runs the logger facade against real log4cplus file appenders in a temporary directory and
// compares whole file contents, so level, channel, location and text are checked together. The
// same properties are either handed to SLogger::Configure directly or written out as property
// files whose paths are handed over instead. The configuration is process-wide, so a test
// configures before it logs, and TearDown moves the output to /dev/null once the body is done.
class LoggerConfigTest : public ::testing::Test {
protected:
    // With an empty path, dir + "/data.log" would name a file in the root directory, so a fatal
    // check stops the test before its body runs.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    void TearDown() override
    {
        SLogger::Configure(SLoggerDataFor("/dev/null")); // closes our files
    }

    // Root at trace level, one file appender with a layout that shows the
    // level, the channel, the caller's location and function, and the text.
    static Logger::SLoggerData SLoggerDataFor(const std::string& file)
    {
        Logger::SLoggerData data;
        data.properties["log4cplus.rootLogger"] = "TRACE, OUT";
        data.properties["log4cplus.appender.OUT"] = "log4cplus::FileAppender";
        data.properties["log4cplus.appender.OUT.File"] = file.c_str();
        data.properties["log4cplus.appender.OUT.layout"] = "log4cplus::PatternLayout";
        // %b reduces the path to its base name. %M stays empty because the facade passes on no
        // function name, hence the two adjacent bars in the expected lines.
        data.properties["log4cplus.appender.OUT.layout.ConversionPattern"] = "%p|%c|%b:%L|%M|%m%n";
        return data;
    }

    void WritePropertyFile(const std::string& path, const std::string& logFile)
    {
        std::string text;
        for (const auto& entry : SLoggerDataFor(logFile).properties) {
            text += std::string(entry.first.c_str()) + "=" + entry.second.c_str() + "\n";
        }
        ASSERT_TRUE(VFTest::WriteFile(path, text));
    }

    // Must stay above dir: members are initialised in declaration order, and dir is read from
    // temp.
    VFTest::TempDir temp{"vf_logger_config"};
    const std::string dir = temp.path();
};

TEST_F(LoggerConfigTest, PropertiesConfigureTheLineLayoutAndDestination)
{
    const std::string logFile = dir + "/data.log";
    SLogger::Configure(SLoggerDataFor(logFile));
    SLogger log = SLogger::GetInstance("VF_CMN");
    ASSERT_TRUE(log.isEnabledFor(0));
    // Level 0 is trace although the text begins with [ERROR]; the text has no influence on the
    // level.
    log.formattedLog(0, "/src/framework/Cmn/Common/SPListConfigStorage.cpp", 42, "[ERROR] %ts", "trace text");
    log.formattedLog(4, "/src/a.cpp", 7, "error %d", 3);
    EXPECT_EQ(ReadText(logFile), "TRACE|VF_CMN|SPListConfigStorage.cpp:42||[ERROR] trace text\n"
                                 "ERROR|VF_CMN|a.cpp:7||error 3\n");
}

TEST_F(LoggerConfigTest, PropertyFileFormsReplaceThePreviousConfiguration)
{
    const std::string first = dir + "/first.log";
    const std::string second = dir + "/second.log";
    WritePropertyFile(dir + "/first.properties", first);
    WritePropertyFile(dir + "/second.properties", second);
    // Taken before either Configure call, so the test also shows that an existing handle follows
    // each new configuration.
    SLogger log = SLogger::GetInstance("VF_NET_SDK");

    SLogger::Configure(TVFString<char>((dir + "/first.properties").c_str()));
    log.formattedLog(2, "n.cpp", 1, "one");
    // The second string is not used.
    SLogger::Configure(TVFString<char>((dir + "/second.properties").c_str()),
                       TVFString<char>((dir + "/first.properties").c_str()));
    log.formattedLog(3, "n.cpp", 2, "two");

    // One line per file: "two" is missing here because the second call detached the first appender
    // instead of adding another.
    EXPECT_EQ(ReadText(first), "INFO|VF_NET_SDK|n.cpp:1||one\n");
    EXPECT_EQ(ReadText(second), "WARN|VF_NET_SDK|n.cpp:2||two\n");
}

TEST_F(LoggerConfigTest, MissingFileAndInternalSwitchesDoNotFail)
{
    const std::string before = dir + "/before.log";
    SLogger::Configure(SLoggerDataFor(before));
    SLogger log = SLogger::GetInstance("VF_USB_SDK");
    log.formattedLog(4, "u.cpp", 1, "configured");

    SLogger::SetQuietMode(true);
    SLogger::SetInternalDebugging(false);
    // The old configuration is dropped all the same.
    SLogger::Configure(TVFString<char>((dir + "/missing.properties").c_str()));
    log.formattedLog(4, "u.cpp", 2, "no appender"); // nowhere to go, no failure
    // Set through a static method, the mode would otherwise stay on for later tests.
    SLogger::SetQuietMode(false);
    EXPECT_EQ(ReadText(before), "ERROR|VF_USB_SDK|u.cpp:1||configured\n");
}

} // namespace
