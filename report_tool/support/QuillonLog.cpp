/*
 * Passes the tool's lines to the framework logger at info level, either as ready text or after
 * printf formatting into a fixed buffer.
 */
#include "report_tool/support/QuillonLog.h"

#include <cstdarg>
#include <cstdio>

#include "framework/Cmn/Common/SLogger.h"

namespace Quillon {

using VelmoraFramework::Logger::LL_INFO;
using VelmoraFramework::Logger::SLogger;

void LogText(const char* file, int line, const std::string& text)
{
    const SLogger log = SLogger::GetInstance(kLogChannel);
    if (log.isEnabledFor(LL_INFO)) {
        log.formattedLog(LL_INFO, file, line, "%ts", text.c_str());
    }
}

void LogLine(const char* file, int line, const char* format, ...)
{
    const SLogger log = SLogger::GetInstance(kLogChannel);
    // Leaving before va_start spares the formatting work when the channel is not enabled for info.
    if (!log.isEnabledFor(LL_INFO)) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log.formattedLog(LL_INFO, file, line, "%ts", text);
}

} // namespace Quillon
