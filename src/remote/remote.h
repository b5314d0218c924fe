#pragma once
// The remote listener fed by the tunnel tool and its gate.
#include <string>

#include "server/http.h"

namespace vorda {

// The remote port: the web port plus 50.
int remotePort();

// The gate in front of the handler chain for requests from the tunnel.
Handler remoteHandler(Handler next);

// Opens 127.0.0.1:remotePort() and serves remoteHandler(handler) in a task
// of its own; a port that cannot be opened is logged, nothing more.
void serveRemote(Handler handler);

}  // namespace vorda
