/*
 * Keeps one channel object per name in a process-wide registry and passes messages on to
 * log4cplus. GetInstance() finds or creates the channel under the registry mutex; the handle then
 * holds a plain pointer, so level checks and logging take no registry lock. Exceptions from
 * log4cplus are swallowed here, so a failure shows at most as an empty handle, a false result or a
 * missing message.
 */
#include "framework/Cmn/Common/SLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "framework/Cmn/Common/SLoggerImpl.h"
#include "framework/Cmn/Common/SMutex.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace Logger {

namespace {

// Orders keys by their text; comparing pointers would give equal names at different addresses
// separate channels.
struct NameLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, SSharedPtr<SLoggerImpl>, NameLess> Registry;

// The registry and its mutex are created on first use and never destroyed:
// handles are plain pointers into the registry and must stay valid while
// static destructors still log at exit.
Registry& TheRegistry()
{
    static Registry* m_loggers = new Registry;
    return *m_loggers;
}

SMutex& RegistryMutex()
{
    static SMutex* g_mutex = new SMutex;
    return *g_mutex;
}

// Both are created before main, while the process is still single-threaded.
const bool g_registryReady = (TheRegistry(), RegistryMutex(), true);

} // namespace

// log4cplus spaces its levels more widely, so raw framework values must not reach it: LL_ERROR is
// 4, which would rank below DEBUG_LOG_LEVEL at 10000.
int TranslateLogLevel(LogLevel level)
{
    switch (level) {
    case LL_TRACE: return log4cplus::TRACE_LOG_LEVEL;
    case LL_DEBUG: return log4cplus::DEBUG_LOG_LEVEL;
    case LL_INFO: return log4cplus::INFO_LOG_LEVEL;
    case LL_WARNING: return log4cplus::WARN_LOG_LEVEL;
    case LL_ERROR: return log4cplus::ERROR_LOG_LEVEL;
    case LL_FATAL: return log4cplus::FATAL_LOG_LEVEL;
    default: return log4cplus::TRACE_LOG_LEVEL;
    }
}

SLogger SLogger::GetInstance(const char* name)
{
    (void)g_registryReady;
    if (name == nullptr) {
        return SLogger();
    }
    // Lookup and insertion share one lock, so two threads asking for the same new name cannot both
    // create it.
    SMutexLocker guard(RegistryMutex());
    try {
        Registry& registry = TheRegistry();
        Registry::iterator found = registry.find(name);
        if (found != registry.end()) {
            return SLogger(found->second.get());
        }
        TVFString<char> copy;
        if (!copy.assign(name)) {
            return SLogger();
        }
        SSharedPtr<SLoggerImpl> impl(new SLoggerImpl(copy, log4cplus::Logger::getInstance(name)));
        // Empty when the control block could not be allocated; SSharedPtr has then already deleted
        // the channel.
        if (!impl) {
            return SLogger();
        }
        // The key points into the channel's own name, not at the caller's string, which may go
        // away. The shared pointer in the same entry keeps that name alive.
        std::pair<Registry::iterator, bool> inserted =
            registry.insert(Registry::value_type(impl->name().c_str(), impl));
        return SLogger(inserted.first->second.get());
    } catch (...) {
        return SLogger();
    }
}

// Five bytes starting 0a ff with a maxLen of 2 give "5 bytes: 0a ff..."; null data of the same
// size gives "5 bytes:...".
TVFString<char> SLogger::ToDumpString(const void* data, unsigned size, unsigned maxLen)
{
    TVFString<char> result;
    char scratch[264];
    if (VFStringRoutines::Snprintf(scratch, sizeof(scratch), "%u bytes:", size) > 0) {
        result.append(scratch);
    }
    // No block at all: nothing to show but the size (and the dots).
    const unsigned count = data == nullptr ? 0 : (size < maxLen ? size : maxLen);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < count; ++i) {
        if (VFStringRoutines::Snprintf(scratch, sizeof(scratch), " %02x", static_cast<unsigned>(bytes[i])) > 0) {
            result.append(scratch);
        }
    }
    if (count < size) {
        result.append("...");
    }
    return result;
}

void SLogger::Configure(const TVFString<char>& file)
{
    try {
        log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
        // The old configuration is dropped before the file is read, so a failure after this point
        // does not bring it back.
        hierarchy.resetConfiguration();
        log4cplus::PropertyConfigurator::doConfigure(file.c_str(), hierarchy, 0);
    } catch (...) {
    }
}

void SLogger::Configure(const TVFString<char>& file, const TVFString<char>& /*second*/)
{
    Configure(file);
}

void SLogger::Configure(const SLoggerData& data)
{
    try {
        log4cplus::helpers::Properties properties;
        for (const SLoggerData::PropertyMap::value_type& entry : data.properties) {
            properties.setProperty(entry.first.c_str(), entry.second.c_str());
        }
        log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
        log4cplus::PropertyConfigurator configurator(properties, hierarchy, 0);
        // The reset waits until the properties are copied and the configurator is built, so an
        // exception in those steps leaves the old configuration in place.
        hierarchy.resetConfiguration();
        configurator.configure();
    } catch (...) {
    }
}

void SLogger::Shutdown()
{
    try {
        log4cplus::Logger::shutdown();
    } catch (...) {
    }
}

void SLogger::SetInternalDebugging(bool enabled)
{
    try {
        log4cplus::helpers::LogLog::getLogLog()->setInternalDebugging(enabled);
    } catch (...) {
    }
}

void SLogger::SetQuietMode(bool quiet)
{
    try {
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(quiet);
    } catch (...) {
    }
}

bool SLogger::isEnabledFor(LogLevel level) const
{
    if (m_impl == nullptr) {
        return false;
    }
    try {
        return m_impl->logger().isEnabledFor(TranslateLogLevel(level));
    } catch (...) {
        return false;
    }
}

// The text is formatted before the level is tested, so callers check isEnabledFor() first, as
// VF_LOG_FROM does, to spare that work.
void SLogger::formattedLog(LogLevel level, const char* file, int line, const char* format, ...) const
{
    if (m_impl == nullptr) {
        return;
    }
    char message[1024];
    std::memset(message, 0, sizeof(message));
    va_list args;
    va_start(args, format);
    VFStringRoutines::VSnprintf(message, sizeof(message), format, args);
    va_end(args);
    message[sizeof(message) - 1] = '\0';

    try {
        const int translated = TranslateLogLevel(level);
        log4cplus::Logger& logger = m_impl->logger();
        if (!logger.isEnabledFor(translated)) {
            return;
        }
        logger.forcedLog(translated, message, file, line, nullptr);
    } catch (...) {
    }
}

// The expression is passed as an argument, not as the format, so a percent sign in it stays plain
// text. The stderr line is attempted even when the handle is empty.
void SLogger::assertLog(const char* file, int line, const char* expression) const
{
    formattedLog(LL_FATAL, file, line, "Assertion failed: %ts", expression);
    VFStringRoutines::Fprintf(stderr, "Assertion failed: (%ts), file %s, line %d.\n", expression, file, line);
    std::abort();
}

} // namespace Logger
} // namespace VelmoraFramework
