// Logging of the USB SDK on the channel "VF_USB_SDK".
#pragma once

#include "framework/Cmn/Common/SLogger.h"

#define VF_USB_LOG(level, ...)                                                                           \
    do {                                                                                                 \
        ::VelmoraFramework::Logger::SLogger vfUsbLogger_ =                                               \
            ::VelmoraFramework::Logger::SLogger::GetInstance("VF_USB_SDK");                             \
        if (vfUsbLogger_.isEnabledFor(level)) {                                                          \
            vfUsbLogger_.formattedLog(level, __FILE__, __LINE__, __VA_ARGS__);                           \
        }                                                                                                \
    } while (0)
