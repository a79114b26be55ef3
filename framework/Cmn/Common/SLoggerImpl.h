// One logger channel: its name and its log4cplus logger. Private to the
// logger facade and its tests.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SLOGGERIMPL_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SLOGGERIMPL_H

#include <log4cplus/logger.h>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace Logger {

class SLoggerImpl {
public:
    SLoggerImpl(const TVFString<char>& name, const log4cplus::Logger& logger) : m_name(name), m_logger(logger) {}

    const TVFString<char>& name() const { return m_name; }
    log4cplus::Logger& logger() { return m_logger; }

    SLoggerImpl(const SLoggerImpl&) = delete;
    SLoggerImpl& operator=(const SLoggerImpl&) = delete;

private:
    TVFString<char> m_name;
    log4cplus::Logger m_logger;
};

} // namespace Logger
} // namespace VelmoraFramework

#endif
