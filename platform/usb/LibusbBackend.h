// The libusb-1.0 back end of the USB platform layer: what it shares beyond the
// Backend interface.
#pragma once

#include "platform/usb/UsbPlatform.h"

namespace vf::usb {

// libusb error number (LIBUSB_ERROR_*) to IOReturn: IO -> I/O error,
// INVALID_PARAM -> bad argument, ACCESS -> not privileged, NO_DEVICE and
// NOT_FOUND -> no device, BUSY -> exclusive access, TIMEOUT -> transaction
// timeout, OVERFLOW -> overrun, PIPE -> pipe stalled, INTERRUPTED -> aborted,
// NO_MEM -> no memory, NOT_SUPPORTED -> unsupported, anything else -> error.
// 0 and positive numbers give kIOReturnSuccess.
IOReturn FromLibusbError(int libusbError);

// The process's libusb back end (the default one).
Backend& LibusbBackendInstance();

} // namespace vf::usb
