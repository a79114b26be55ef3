// Where the report tool's log goes when it runs as a program: one appender
// on standard error for every channel, the tool's own channel ("QUILLON")
// from info, every other channel from warning. Each event is one line
//
//   2026-03-14 09:26:53.120 quillon[4711] text
//
// (local time); a message that ends in a line feed keeps that one line feed.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>

namespace Quillon {

// Replaces the log configuration of the process with the one above, under
// the program name `program`.
void ConfigureToolLog(const std::string& program);

// One line of that log.
std::string ToolLogLine(std::chrono::system_clock::time_point when, const std::string& program, pid_t pid,
                        const std::string& message);

} // namespace Quillon
