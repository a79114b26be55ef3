// Logging of the USB SDK on the channel "VF_USB_SDK".
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define VF_USB_LOG(level, ...) VF_LOG("VF_USB_SDK", level, __VA_ARGS__)
