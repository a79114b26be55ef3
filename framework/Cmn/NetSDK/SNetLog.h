#pragma once

#include "framework/Cmn/Common/SLogger.h"

// Logs one message on the network layer's channel when its level is enabled.
// File and line are those of the log site.
#define VF_NET_LOG(level, ...)                                                                       \
    do {                                                                                             \
        ::VelmoraFramework::Logger::SLogger vfNetLog_ =                                              \
            ::VelmoraFramework::Logger::SLogger::GetInstance("VF_NET_SDK");                          \
        if (vfNetLog_.isEnabledFor(level)) {                                                         \
            vfNetLog_.formattedLog(level, __FILE__, __LINE__, __VA_ARGS__);                          \
        }                                                                                            \
    } while (0)

// "[ERROR] ..." messages of the network layer are logged at trace level.
#define VF_NET_LOG_ERROR(...) VF_NET_LOG(::VelmoraFramework::Logger::LL_TRACE, __VA_ARGS__)
