#pragma once

#include "framework/Cmn/Common/SLogger.h"

// "[ERROR] ..." messages of the network layer go to its channel at trace level.
#define VF_NET_LOG_ERROR(...) VF_LOG("VF_NET_SDK", ::VelmoraFramework::Logger::LL_TRACE, __VA_ARGS__)
