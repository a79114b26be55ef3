// Log sites of device discovery (channel "VF_DISCOVERY_SDK"). Each event names as its
// location the class whose work it reports ("SNetDiscovery", "SNetDeviceInfoFiller"),
// not the path of the source file it was built from.
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define DISCOVERY_LOG_FROM(location, level, ...) VF_LOG_FROM("VF_DISCOVERY_SDK", level, location, __VA_ARGS__)
