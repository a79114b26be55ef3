// Log sites of device discovery (channel "VF_DISCOVERY_SDK").
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define DISCOVERY_LOG(level, ...) VF_LOG("VF_DISCOVERY_SDK", level, __VA_ARGS__)
