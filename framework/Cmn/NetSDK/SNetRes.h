#pragma once

namespace VelmoraFramework {
namespace NetSDK {

// Result codes of every NetSDK operation that can fail.
struct SNetRes {
    enum E {
        SUCCESS = 0,            // the operation succeeded
        FAILURE = 1,            // any failure not named below
        INVALID_ARGUMENT = 2,   // bad argument, or no socket held / socket already held
        NOT_SUPPORTED = 3,      // family, protocol or option not supported
        ADDRESS_NOT_FOUND = 4,  // no such host, service or address
        CONNECTION_FAILURE = 5, // refused, reset, unreachable
        TIMED_OUT = 6           // the wait ran out
    };

    // The enumerator's name ("SUCCESS", "TIMED_OUT", ...); "UNDEFINED" for any other number.
    static const char* ToString(int code);
};

} // namespace NetSDK
} // namespace VelmoraFramework
