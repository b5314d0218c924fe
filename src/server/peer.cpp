// Where a request came from.
#include <atomic>

#include "server/http.h"
#include "store/helpers.h"

namespace vorda {

namespace {
// Atomic, since workers may read it while setForwarder stores a new value.
std::atomic<Forwarder> gForwarder{Forwarder::None};

// The last element of the last X-Forwarded-For field, trimmed: the one the
// nearest proxy added.
std::string lastForwarded(const Request& req) {
  std::string last;
  for (const auto& [name, value] : req.headers)
    if (equalFold(name, "X-Forwarded-For")) last = value;
  size_t comma = last.rfind(',');
  return trimSpace(comma == std::string::npos ? std::string_view(last) : std::string_view(last).substr(comma + 1));
}
}  // namespace

void setForwarder(Forwarder f) { gForwarder = f; }
Forwarder forwarder() { return gForwarder; }

bool isRemote(const Request& req) { return req.remote; }

std::string clientIP(const Request& req) {
  if (isRemote(req)) {
    std::string ip;
    switch (forwarder()) {
      case Forwarder::Cloudflared: ip = trimSpace(req.header("Cf-Connecting-Ip")); break;
      case Forwarder::Ngrok: ip = lastForwarded(req); break;
      case Forwarder::None: break;
    }
    // A missing or blank header, or Forwarder::None, falls back to peerHost().
    if (!ip.empty()) return ip;
  }
  return req.peerHost();
}

bool isLocal(const Request& req) {
  // Checked first: a tunnel on this machine can make a remote client's peer address loopback.
  if (isRemote(req)) return false;
  std::string h = req.peerHost();
  // The last form is IPv4-mapped IPv6, such as ::ffff:127.0.0.1.
  return h.starts_with("127.") || h == "::1" || h.starts_with("::ffff:127.");
}

}  // namespace vorda
