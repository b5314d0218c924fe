#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "server/session.h"

namespace vorda {

namespace {
using Clock = std::chrono::steady_clock;
struct Failure {
  Clock::time_point at;
  uint64_t id;  // the attempt that recorded it, so that it alone can be taken back
};
std::mutex throttleMu;
std::map<std::string, std::vector<Failure>> failures;
uint64_t lastAttempt = 0;
constexpr auto kWindow = std::chrono::seconds(900);
constexpr size_t kMaxFailures = 8;

// The failures of ip within the window, older ones dropped; caller holds
// throttleMu.
std::vector<Failure>& recent(const std::string& ip) {
  auto& list = failures[ip];
  auto now = Clock::now();
  std::erase_if(list, [&](const Failure& f) { return now - f.at >= kWindow; });
  return list;
}
}  // namespace

bool loginBlocked(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  return recent(ip).size() >= kMaxFailures;
}

std::optional<uint64_t> loginReserve(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  auto& list = recent(ip);
  if (list.size() >= kMaxFailures) return std::nullopt;
  list.push_back({Clock::now(), ++lastAttempt});
  return lastAttempt;
}

void loginRelease(const std::string& ip, uint64_t attempt) {
  std::lock_guard<std::mutex> g(throttleMu);
  std::erase_if(failures[ip], [&](const Failure& f) { return f.id == attempt; });
}

}  // namespace vorda
