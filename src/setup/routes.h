#pragma once
// The setup routes: what this machine is (whoami, for anyone), and, for the
// machine itself only, its setup information, the LAN search, the server
// check and the switch between server and client mode.
#include <functional>

#include "server/http.h"

namespace vorda {

inline constexpr const char* kLocalOnlyText = "Chỉ thực hiện trên chính máy này";

// Runs h only for a request made on this machine to this program: not
// through the remote listener, from a loopback peer, and addressed (Host)
// to a loopback name or address at this machine's web port, so that a web
// page whose own name was pointed at 127.0.0.1 cannot reach it; else 403.
Handler localOnly(Handler h);

// As localOnly, for a route that changes the mode or the server address:
// also only a JSON body, and no Origin but this program's own, so that a
// page of another site open in this machine's browser cannot send it.
Handler localChange(Handler h);

// Registers the routes of the setup group; startExtras starts what a server
// runs beside the store (the remote listener and the tunnel) once the
// machine becomes one.
void registerSetupRoutes(Router& r, std::function<void()> startExtras);

}  // namespace vorda
