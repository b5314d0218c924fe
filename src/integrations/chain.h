#pragma once
// The chain-management companion app: the CORS layer for the paths it calls
// from another origin (its pair tokens are issued with the login).
#include <string>

#include "server/http.h"

namespace vorda {

// Cross-origin headers and pre-flight answers for /api/whoami, /api/login
// and /api/chain/…; every other request passes unchanged.
Handler chainCORS(Handler next);

}  // namespace vorda
