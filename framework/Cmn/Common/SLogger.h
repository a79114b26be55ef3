// Logger facade of the framework over log4cplus.
//
// Every component logs on a named channel ("VF_CMN", "VF_NET_SDK", "VF_USB_SDK",
// "VF_SNMP_SDK2", "VF_SNMPSDK2", "VF_SNMP_SDK", "VF_DISCOVERY_SDK", "VF_DOZA_SDK"):
//
//   Logger::SLogger log = Logger::SLogger::GetInstance("VF_CMN");
//   if (log.isEnabledFor(Logger::LL_ERROR))
//       log.formattedLog(Logger::LL_ERROR, __FILE__, __LINE__, "Cannot open %ts", path);
//
// Messages are formatted with the framework's own printf into at most 1023
// characters; file and line travel as the event's location, and the layout of
// the written line is whatever the log4cplus configuration sets. No operation
// throws.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SLOGGER_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SLOGGER_H

#include <map>

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace Logger {

// Level numbers: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 fatal.
// Any other value is treated as trace.
typedef int LogLevel;

enum : int { LL_TRACE = 0, LL_DEBUG = 1, LL_INFO = 2, LL_WARNING = 3, LL_ERROR = 4, LL_FATAL = 5 };

// The log4cplus level for a framework level (unknown values give trace).
int TranslateLogLevel(LogLevel level);

// Input of Configure(const SLoggerData&): log4cplus configuration properties.
class SLoggerData {
public:
    typedef std::map<TVFString<char>, TVFString<char>> PropertyMap;
    PropertyMap properties;
};

// One channel: its name and its log4cplus logger. Owned by the registry and
// kept until the process ends.
class SLoggerImpl;

// Handle on a channel. It owns nothing and copies freely; an empty handle is
// safe to use (nothing is enabled, nothing is logged).
class SLogger {
public:
    SLogger() : m_impl(nullptr) {}
    explicit SLogger(SLoggerImpl* impl) : m_impl(impl) {}
    ~SLogger() {}

    // The handle of the channel `name`, created on first request. Empty when
    // the channel cannot be created (a null name included).
    static SLogger GetInstance(const char* name);

    // "<size> bytes:" followed by " %02x" for each of the first maxLen bytes,
    // and "..." when bytes were left out (all of them for a null data).
    static TVFString<char> ToDumpString(const void* data, unsigned size, unsigned maxLen);

    // Resets the default hierarchy and configures it from a property file.
    static void Configure(const TVFString<char>& file);
    // Same as Configure(file); the second string is not used.
    static void Configure(const TVFString<char>& file, const TVFString<char>& second);
    // Resets the default hierarchy and configures it from the given properties.
    static void Configure(const SLoggerData& data);
    static void Shutdown();
    static void SetInternalDebugging(bool enabled);
    static void SetQuietMode(bool quiet);

    bool isEnabledFor(LogLevel level) const;
    void formattedLog(LogLevel level, const char* file, int line, const char* format, ...) const;
    // Logs the failed assertion at fatal level, writes it to stderr and aborts.
    [[noreturn]] void assertLog(const char* file, int line, const char* expression) const;

    SLoggerImpl* getImpl() const { return m_impl; }

private:
    SLoggerImpl* m_impl;
};

} // namespace Logger
} // namespace VelmoraFramework

// Logs one message on the channel `name` when `level` is enabled there, with
// `file` and the log site's line as the event's location. A component defines
// its own short form over it for its channel.
#define VF_LOG_FROM(name, level, file, ...)                                                                            \
    do {                                                                                                               \
        ::VelmoraFramework::Logger::SLogger vfLog_ = ::VelmoraFramework::Logger::SLogger::GetInstance(name);           \
        if (vfLog_.isEnabledFor(level)) {                                                                              \
            vfLog_.formattedLog(level, file, __LINE__, __VA_ARGS__);                                                   \
        }                                                                                                              \
    } while (0)

// The same with the log site's own source file as the location.
#define VF_LOG(name, level, ...) VF_LOG_FROM(name, level, __FILE__, __VA_ARGS__)

#endif
