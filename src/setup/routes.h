#pragma once
// The setup routes: what this machine is (whoami, for anyone), and, for the
// machine itself only (Guard::LocalOnly), its setup information, the LAN
// search, the server check and the switch between server and client mode.
// They run without the global lock: the search and the check wait on the
// network.
#include <functional>

#include "server/http.h"

namespace vorda {

// GET /api/whoami
void handleWhoami(Request& req, Response& res);
// GET /api/setup/info
void handleSetupInfo(Request& req, Response& res);
// GET /api/setup/discover
void handleDiscover(Request& req, Response& res);
// GET /api/setup/check?url=
void handleCheckServer(Request& req, Response& res);
// POST /api/setup/choose {mode, server}; startExtras starts what a server
// runs beside the store (the remote listener and the tunnel) once the
// machine becomes one.
void chooseMode(const std::function<void()>& startExtras, Request& req, Response& res);

}  // namespace vorda
