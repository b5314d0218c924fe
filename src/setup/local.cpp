/*
 * Judges by the peer address (127.x, ::1 or IPv4-mapped 127.x), after excluding remote requests.
 */
#include "setup/local.h"

#include "remote/remote.h"

namespace vorda {

bool isLocal(const Request& req) {
  if (isRemote(req)) return false;
  std::string h = req.peerHost();
  return h.starts_with("127.") || h == "::1" || h.starts_with("::ffff:127.");
}

}  // namespace vorda
