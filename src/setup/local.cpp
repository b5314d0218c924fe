#include "setup/local.h"

#include "remote/remote.h"

namespace vorda {

bool isLocal(const Request& req) {
  if (isRemote(req)) return false;
  std::string h = req.peerHost();
  return h.rfind("127.", 0) == 0 || h == "::1" || h.rfind("::ffff:127.", 0) == 0;
}

}  // namespace vorda
