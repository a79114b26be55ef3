// The report tool's log: every line the tool writes for its user goes to the
// framework logger on the channel "QUILLON" at info level. The program that
// runs the tool chooses where the channel's lines end up.
//
//   QLOG("redirect to %s", url.c_str());
//
// Formats are the C library's printf formats; a line is cut at 1023 bytes.
#pragma once

#include <string>

namespace Quillon {

inline constexpr const char* kLogChannel = "QUILLON";

// Logs one formatted line on the tool's channel with `file` and `line` as the
// event's location.
void LogLine(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The same for a ready text (logged as it is, never read as a format).
void LogText(const char* file, int line, const std::string& text);

} // namespace Quillon

#define QLOG(...) ::Quillon::LogLine(__FILE__, __LINE__, __VA_ARGS__)

// QLOG only when `flag` (a class's debug switch) is on; the arguments are not
// evaluated otherwise.
#define QLOG_IF(flag, ...)                                                                                             \
    do {                                                                                                               \
        if (flag) {                                                                                                    \
            QLOG(__VA_ARGS__);                                                                                         \
        }                                                                                                              \
    } while (0)
