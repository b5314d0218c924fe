#pragma once
// The chain-management companion app: pair tokens and the CORS layer for
// the paths it calls from another origin.
#include <string>

#include "server/http.h"

namespace vorda {

struct User;

// Issues a pair token for a device (one key per device, the newest 50
// kept) and signals the saver. Caller holds gLock.
std::string newPairKey(const User& u, const std::string& name, const std::string& dev);

// Cross-origin headers and pre-flight answers for /api/whoami, /api/login
// and /api/chain/…; every other request passes unchanged.
Handler chainCORS(Handler next);

}  // namespace vorda
