#pragma once
// The handler chains of the two listeners, assembled from the layers of the
// server core, setup, remote access and the chain app.
#include "server/http.h"
#include "server/httpserver.h"

namespace vorda {

// The LAN listener's chain: recovery, the chain app's CORS, the refusal of
// cross-site requests (a state-changing request from another site's page,
// or a body that is not JSON to a JSON route), the mode gate, then the
// router. Also kept for the remote listener, which serves through
// it behind its own gate.
Handler lanChain(const Router& router);

// How the LAN listener judges a head before its body: the route's guard
// (a route that needs a session and has no valid token is refused; a
// local-only one from another machine too) and its body limit (1 MiB for
// routes that need no session).
HeadCheck lanAdmission(const Router& router);
// The same behind the remote gate, with bodies capped at what the routes
// open to the tunnel take.
HeadCheck remoteAdmission(const Router& router);

// Once per process (start-up in server mode, or the switch to server mode):
// starts the remote listener over the chain lanChain made last.
void startServerExtras();

}  // namespace vorda
