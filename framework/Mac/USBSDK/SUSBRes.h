// Result codes of the USB SDK and the translation of platform return codes.
#pragma once

namespace VelmoraFramework {
namespace USBSDK {

struct SUSBRes {
    enum E {
        Ok = 0,
        Error = 1,
        InvalidArgument = 2,
        NotSupported = 3,
        AccessDenied = 4,
        Timeout = 5,
        NotFound = 6,
        IOError = 7,
        Busy = 8,
        PipeStall = 9,
        Overrun = 10
    };
};

namespace Inner {

// IOKit-style return code to result; unlisted codes (0 included) give Error.
SUSBRes::E TranslateError(int code);
// IOKit-style return code to a constant text ("unknown" when unlisted).
const char* ToString(int code);
// Plug-in HRESULT to result; unlisted values give Error.
SUSBRes::E TranslateHResult(int hresult);
// Plug-in HRESULT to a constant text ("Unknown" when unlisted).
const char* HResultToString(int hresult);

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
