#pragma once
// The remote listener fed by the tunnel tool, its gate, and the throttle of
// failed remote logins.
#include <string>

#include "server/http.h"

namespace vorda {

// The remote port: the web port plus 50.
int remotePort();

// Whether the request came through the remote listener's gate.
bool isRemote(const Request& req);

// The address that login failures are counted under: for a remote request
// the tunnel's Cf-Connecting-Ip or first X-Forwarded-For entry, otherwise
// the peer's host.
std::string clientIP(const Request& req);

// Eight failed remote logins from one address within 15 minutes block it.
bool loginBlocked(const std::string& ip);
void loginFailed(const std::string& ip);

// The gate in front of the handler chain for requests from the tunnel.
Handler remoteHandler(Handler next);

// Opens 127.0.0.1:remotePort() and serves remoteHandler(handler) in a task
// of its own; a port that cannot be opened is logged, nothing more.
void serveRemote(Handler handler);

}  // namespace vorda
