#pragma once
// The remote-access settings routes: read and save the settings, watch the
// tunnel, reconnect it.
#include "server/http.h"

namespace vorda {

// Registers GET/PUT /api/remote/config, GET /api/remote/status and
// POST /api/remote/restart. They run outside the api wrapper: each takes
// the global lock and checks the user itself, so that the tunnel is stopped
// and started after the lock is released.
void remoteAPI(Router& r);

void handleGetRemoteConfig(Request& req, Response& res);
void handleSaveRemoteConfig(Request& req, Response& res);
void handleRemoteStatus(Request& req, Response& res);
void handleRestartTunnel(Request& req, Response& res);

}  // namespace vorda
