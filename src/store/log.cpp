/*
 * Builds each timestamped line before taking the mutex, then writes and flushes it whole, so
 * concurrent messages do not interleave.
 */
#include "store/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "json/time.h"

namespace vorda {

static std::mutex logMu;

void logLine(std::string_view msg) {
  Civil c = Time::now().civil();
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}\n", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, msg);
  std::lock_guard<std::mutex> g(logMu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view msg, int status) {
  logLine(msg);
  // _Exit skips destructors and exit handlers and need not flush streams, so buffered output goes
  // out first.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace vorda
