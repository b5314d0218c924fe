#include "store/db.h"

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

// platform::localIPs keeps the addresses for a few seconds: asking the
// kernel for them on every GET /api/me cost more than the rest of it.
std::vector<std::string> servedIPs() { return servedOf(platform::localIPs(), listenAddr()); }

}  // namespace vorda
