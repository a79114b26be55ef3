// Sends the framework's log channels to a null appender at trace level: every
// message is still formatted (the formatting is part of what a target runs), but
// nothing is written. Call it from LLVMFuzzerInitialize.
#pragma once

#include "framework/Cmn/Common/SLogger.h"

namespace VFFuzz {

inline void QuietFrameworkLog()
{
    VelmoraFramework::Logger::SLoggerData data;
    data.properties["log4cplus.rootLogger"] = "TRACE, Null";
    data.properties["log4cplus.appender.Null"] = "log4cplus::NullAppender";
    VelmoraFramework::Logger::SLogger::Configure(data);
}

} // namespace VFFuzz
