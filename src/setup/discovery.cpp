/*
 * Implements both ends of the LAN search over UDP: a thread that answers probes, and a search that
 * broadcasts one and collects the replies. The responder tests payload, mode, source and listening
 * address before it builds a reply. Since it looks at the mode for each probe, it can keep running
 * after a switch to client mode and just stay silent. The search blocks its caller for the whole
 * window.
 */
#include "setup/discovery.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "setup/config.h"
#include "store/db.h"
#include "store/log.h"

namespace vorda {

namespace {

using Clock = std::chrono::steady_clock;

// Probes are at most this long; a longer datagram is cut (and so is never
// the probe).
constexpr size_t kProbeBuffer = 256;
constexpr size_t kReplyBuffer = 1024;
constexpr auto kSearchWindow = std::chrono::milliseconds(1800);

}  // namespace

std::string discoveryReply() {
  DiscoveryReply r;
  r.app = "vorda-banle";
  // The test and the read share one locked section, and the name is copied out of it.
  r.shop = underLock([] { return storeLoaded() ? cdb().settings.shopName : std::string(); });
  const char* device = std::getenv("VORDA_DEVICE");
  // An empty VORDA_DEVICE counts as unset.
  r.host = device && *device ? device : platform::hostName();
  r.port = webPort();
  r.version = kVersion;
  return json::encode(r);
}

bool probeSourceAllowed(const std::string& ip) {
  auto v = platform::parseIPv4(ip);
  if (!v) return false;
  uint32_t a = *v;
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
         (a >> 16) == ((169u << 8) | 254);
}

bool probeForListener(const std::string& listen, const std::string& toIP, const std::string& iface,
                      const std::vector<platform::Ipv4Iface>& ifaces) {
  if (listen.empty() || listen == "0.0.0.0" || toIP == listen) return true;
  const auto to = platform::parseIPv4(toIP);
  for (const auto& f : ifaces) {
    // Both must match: a broadcast that came in on another interface is not answered.
    if (f.address != listen || f.name != iface) continue;
    auto addr = platform::parseIPv4(f.address), mask = platform::parseIPv4(f.netmask);
    if (to && addr && mask && (*to == 0xffffffffu || *to == (*addr | ~*mask))) return true;
  }
  return false;
}

DiscoveryResponder::~DiscoveryResponder() {
  // The flag must be set before the join, or serve() would never leave its loop; it sees the flag
  // after a wait of at most about 250 ms. The join comes before the socket is destroyed, which the
  // thread still uses.
  stop_ = true;
  // Not joinable when start() was never called or could not open the port.
  if (task_.joinable()) task_.join();
}

Status DiscoveryResponder::start(int port) {
  if (Status opened = socket_.open(port, true); !opened.ok()) return opened;
  task_ = std::thread([this] { serve(); });
  return {};
}

void DiscoveryResponder::serve() {
  while (!stop_) {
    // Woken now and then to see whether it is to stop.
    auto d = socket_.receive(kProbeBuffer, Clock::now() + std::chrono::milliseconds(250));
    // An empty result is a wait that ended without a datagram; continuing leads back to the test
    // of stop_.
    if (!d || d->bytes != kProbe || currentMode() != Mode::Server || !probeSourceAllowed(d->fromIP)) continue;
    // Asked for again with each probe; the interfaces are listed only when listening on a single
    // address.
    const std::string listen = listenAddr();
    const bool everywhere = listen.empty() || listen == "0.0.0.0";
    if (!everywhere && !probeForListener(listen, d->toIP, d->iface, platform::ipv4Interfaces())) continue;
    socket_.sendTo(d->fromIP, d->fromPort, discoveryReply(), everywhere ? "" : listen);
  }
}

void startDiscoveryResponder() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives as long as the process: never destroyed, so that it cannot
    // outlive the store it reads at exit.
    auto* r = new DiscoveryResponder;
    if (Status started = r->start(kDiscoveryPort); !started.ok()) {
      logLine("Không mở được cổng tìm máy chủ: " + started.text());
      delete r;
    }
  });
}

std::vector<std::string> broadcastTargets(const std::vector<platform::Ipv4Iface>& ifaces) {
  std::vector<std::string> out{"255.255.255.255"};
  for (const auto& f : ifaces) {
    if (!f.up || f.loopback) continue;
    auto addr = platform::parseIPv4(f.address), mask = platform::parseIPv4(f.netmask);
    if (!addr || !mask) continue;
    std::string target = platform::formatIPv4(*addr | ~*mask);
    if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
  }
  return out;
}

std::optional<FoundServer> acceptReply(std::string_view datagram, const std::string& fromIP, const ReplyFilter& f) {
  DiscoveryReply r;
  try {
    json::decode(datagram, r);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
  if (r.app != "vorda-banle") return std::nullopt;
  // This very program answers its own search; a server lists itself.
  bool own = std::find(f.ownIPs.begin(), f.ownIPs.end(), fromIP) != f.ownIPs.end();
  // Address and port must both match, so another copy on this machine with a different web port is
  // still listed.
  if (own && r.port == f.webPort && !f.serverMode) return std::nullopt;
  // The address comes from the datagram's sender, not from the reply's host, which is only a name
  // to show.
  return FoundServer{"http://" + fromIP + ":" + std::to_string(r.port), r.shop, r.host, r.version};
}

std::vector<FoundServer> discoverServers(int port) {
  std::vector<FoundServer> out;
  platform::UdpSocket s;
  // A socket that cannot be opened gives the same empty list as a search without answers.
  if (!s.open(0, false).ok()) return out;
  for (const std::string& target : broadcastTargets(platform::ipv4Interfaces())) s.sendTo(target, port, kProbe);
  // One fixed end for the whole loop: a reply does not extend the wait.
  const auto deadline = Clock::now() + kSearchWindow;
  const ReplyFilter filter{platform::localIPs(), webPort(), currentMode() == Mode::Server};
  while (auto d = s.receive(kReplyBuffer, deadline)) {
    auto found = acceptReply(d->bytes, d->fromIP, filter);
    if (!found) continue;
    // A server reached through several targets may answer more than once; its first reply stays.
    bool seen = std::any_of(out.begin(), out.end(), [&](const FoundServer& x) { return x.url == found->url; });
    if (!seen) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace vorda
