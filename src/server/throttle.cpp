#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "server/session.h"

namespace vorda {

namespace {
std::mutex throttleMu;
std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> failures;
constexpr auto kWindow = std::chrono::seconds(900);
}  // namespace

bool loginBlocked(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  auto& list = failures[ip];
  auto now = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::time_point> kept;
  for (auto t : list)
    if (now - t < kWindow) kept.push_back(t);
  list = std::move(kept);
  return list.size() >= 8;
}

void loginFailed(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  failures[ip].push_back(std::chrono::steady_clock::now());
}

}  // namespace vorda
