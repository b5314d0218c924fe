#pragma once
// The remote-access settings routes: read and save the settings, watch the
// tunnel, reconnect it.
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Behind the door for a user with the permission "settings"; a change
// (save, restart) only from the server machine itself. The tunnel is
// stopped and started with the lock released.
// GET /api/remote/config: the settings, never the secrets themselves.
Reply handleGetRemoteConfig(Request& req, Response& res, User& u);
// PUT /api/remote/config
Reply handleSaveRemoteConfig(Request& req, Response& res, User& u, RemoteCfg& body);
// GET /api/remote/status
Reply handleRemoteStatus(Request& req, Response& res, User& u);
// POST /api/remote/restart
Reply handleRestartTunnel(Request& req, Response& res, User& u);

// The 403 text of these routes.
inline constexpr const char* kRemoteDenied = "Tài khoản không có quyền thiết lập";

}  // namespace vorda
