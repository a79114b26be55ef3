// Log sites of the toolkit's sessions and reactor (channel "VF_SNMP_SDK2").
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define SNMP2_LOG(level, ...)                                                                       \
    do {                                                                                            \
        ::VelmoraFramework::Logger::SLogger snmp2Logger_ =                                          \
            ::VelmoraFramework::Logger::SLogger::GetInstance("VF_SNMP_SDK2");                       \
        if (snmp2Logger_.isEnabledFor(level)) snmp2Logger_.formattedLog(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

// "[ERROR] ..." messages are trace-level throughout the toolkit.
#define SNMP2_ERROR(...) SNMP2_LOG(0, __VA_ARGS__)
