#pragma once
// The remote listener fed by the tunnel tool and its gate.
#include <string>

#include "server/http.h"
#include "server/httpserver.h"

namespace vorda {

// The remote port: the web port plus 50.
int remotePort();

// The gate's judgement of a request from the tunnel: false, with the
// refusal written, for what only the shop's own machines may do.
bool remotePermits(const Request& req, Response& res);

// The gate in front of the handler chain for requests from the tunnel.
Handler remoteHandler(Handler next);

// Opens 127.0.0.1:remotePort() and serves remoteHandler(handler), heads
// judged by check, in a task of its own; a port that cannot be opened is
// logged, nothing more.
void serveRemote(Handler handler, HeadCheck check);

}  // namespace vorda
