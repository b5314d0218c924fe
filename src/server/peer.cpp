// Where a request came from.
#include "server/http.h"
#include "store/helpers.h"

namespace vorda {

bool isRemote(const Request& req) { return req.remote; }

std::string clientIP(const Request& req) {
  if (isRemote(req)) {
    std::string cf = req.header("Cf-Connecting-Ip");
    if (!cf.empty()) return cf;
    std::string xff = req.header("X-Forwarded-For");
    std::string first = trimSpace(std::string_view(xff).substr(0, xff.find(',')));
    if (!first.empty()) return first;
  }
  return req.peerHost();
}

bool isLocal(const Request& req) {
  if (isRemote(req)) return false;
  std::string h = req.peerHost();
  return h.starts_with("127.") || h == "::1" || h.starts_with("::ffff:127.");
}

}  // namespace vorda
