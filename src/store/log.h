#pragma once
// Console log lines: standard error, each prefixed with the local date and
// time (YYYY/MM/DD HH:MM:SS).
#include <fmt/format.h>
#include <fmt/printf.h>

#include <string_view>

namespace vorda {

void logLine(std::string_view msg);

// A line from a printf-style format: %s a text, %d a whole number.
template <class... A>
void logf(std::string_view format, const A&... args) {
  logLine(fmt::sprintf(format, args...));
}

// Logs the message and ends the process with the status at once.
[[noreturn]] void fatal(std::string_view msg, int status = 1);

}  // namespace vorda
