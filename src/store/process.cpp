#include "store/db.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace vorda {

// Written once by start-up before any task or request runs.
static std::string gDataDir = "data";
static int gWebPort = 8899;
static std::string gListenAddr = "0.0.0.0";

std::string dataDir() { return gDataDir; }
void setDataDir(std::string dir) { gDataDir = std::move(dir); }
int webPort() { return gWebPort; }
void setWebPort(int port) { gWebPort = port; }
std::string listenAddr() { return gListenAddr; }
void setListenAddr(std::string addr) { gListenAddr = std::move(addr); }

std::vector<std::string> servedOf(const std::vector<std::string>& ips, const std::string& listen) {
  if (listen.empty() || listen == "0.0.0.0" || listen == "::") return ips;
  std::vector<std::string> out;
  for (const std::string& ip : ips)
    if (ip == listen) out.push_back(ip);
  return out;
}

// The machine's addresses come from the kernel through a netlink dump, which
// takes the kernel's lock of the whole network configuration: asked for by
// every GET /api/me, it cost more than the rest of the request and queued
// the requests behind one another. They are asked for at most once in a few
// seconds; the pages that show them ask again every ten.
std::vector<std::string> servedIPs() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kFresh = std::chrono::seconds(3);
  static std::mutex mu;
  static std::vector<std::string> ips;
  static std::optional<Clock::time_point> asked;
  std::lock_guard<std::mutex> g(mu);
  const auto now = Clock::now();
  if (!asked || now - *asked >= kFresh) {
    ips = platform::localIPs();
    asked = now;
  }
  return servedOf(ips, listenAddr());
}

}  // namespace vorda
