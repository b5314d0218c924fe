#pragma once
// The handler chains of the two listeners, assembled from the layers of the
// server core, setup, remote access and the chain app.
#include "server/http.h"

namespace vorda {

// The LAN listener's chain: recovery, the chain app's CORS, the mode gate,
// then the router. Also kept for the remote listener, which serves through
// it behind its own gate.
Handler lanChain(const Router& router);

// Once per process (start-up in server mode, or the switch to server mode):
// starts the remote listener over the chain lanChain made last.
void startServerExtras();

}  // namespace vorda
