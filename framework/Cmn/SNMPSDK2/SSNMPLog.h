// Log sites of the toolkit's sessions and reactor (channel "VF_SNMP_SDK2").
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define SNMP2_LOG(level, ...) VF_LOG("VF_SNMP_SDK2", level, __VA_ARGS__)

// "[ERROR] ..." messages are trace-level throughout the toolkit.
#define SNMP2_ERROR(...) SNMP2_LOG(::VelmoraFramework::Logger::LL_TRACE, __VA_ARGS__)
