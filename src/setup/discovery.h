#pragma once
// Finding the shop's servers on the LAN without typing an address: a fixed
// probe broadcast on a UDP port, answered by the responder of every server.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"

namespace vorda {

inline constexpr int kDiscoveryPort = 8898;
inline constexpr std::string_view kProbe = "VORDA-BANLE-TIM-MAY-CHU";

// What a server answers a probe with (compact JSON, keys in this order).
struct DiscoveryReply {
  std::string app;  // "vorda-banle"
  std::string host;
  int64_t port = 0;  // the server's web port
  std::string shop;
  std::string version;
};
JSON_FIELDS(DiscoveryReply, JF(app), JF(host), JF(port), JF(shop), JF(version))

// One server a search found.
struct FoundServer {
  std::string url;  // "http://" + the sender's address + ":" + its web port
  std::string shop;
  std::string host;
  std::string version;
};
JSON_FIELDS(FoundServer, JF(url), JF(shop), JF(host), JF(version))

// The reply this machine gives: its web port, the shop's name (empty while
// no store is loaded; takes gLock to read it), and VORDA_DEVICE or else the
// computer's name as the host.
std::string discoveryReply();

// Whether a probe from this source is answered: only machines of a local
// network (loopback, the private ranges 10/8, 172.16/12, 192.168/16, and
// link-local 169.254/16) learn what this server is.
bool probeSourceAllowed(const std::string& ip);

// Whether a server that listens on listen (one address, or every
// interface for "0.0.0.0" or nothing) answers a probe sent to toIP that came
// in on the interface named iface, of ifaces: listening everywhere, every
// probe; on one address, a probe sent to that address, or a broadcast that
// came in on the interface holding it. A search so learns only an address
// the server can be reached at, as the banner shows only those.
bool probeForListener(const std::string& listen, const std::string& toIP, const std::string& iface,
                      const std::vector<platform::Ipv4Iface>& ifaces);

// Answers probes on a UDP port, while this machine is in server mode, in a
// task of its own until destroyed. Listening on one address, it answers as
// probeForListener says, from that address.
class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;
  // Opens the port on every interface, shared with other copies of the
  // program on this machine (each answers a broadcast), and starts
  // answering. A failure gives the system's reason when the port cannot be
  // opened.
  Status start(int port);
  int port() const { return socket_.port(); }

 private:
  void serve();
  platform::UdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread task_;
};

// The responder of this process on kDiscoveryPort, for as long as the
// process runs; started once by the server part. A port that cannot be
// opened is logged, and this server cannot be discovered.
void startDiscoveryResponder();

// The addresses a search sends its probe to: the limited broadcast, then
// the directed broadcast of every IPv4 address of an interface that is up
// and not a loopback, each once.
std::vector<std::string> broadcastTargets(const std::vector<platform::Ipv4Iface>& ifaces);

// Whether a search keeps a reply, and as what.
struct ReplyFilter {
  std::vector<std::string> ownIPs;  // this machine's addresses (localIPs)
  int webPort = 0;                  // this machine's web port
  bool serverMode = false;          // this machine is a server
};
// The server a reply datagram from fromIP names; nothing when it is not a
// reply of this system or is this very program (outside server mode).
std::optional<FoundServer> acceptReply(std::string_view datagram, const std::string& fromIP, const ReplyFilter& f);

// One search: the probe to every target on port, the replies of the next
// 1.8 seconds after the last send, in the order they came, each url once.
std::vector<FoundServer> discoverServers(int port = kDiscoveryPort);

}  // namespace vorda
