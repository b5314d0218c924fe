#pragma once
#include <functional>

#include "server/door.h"

namespace vorda {

// Every route of the server in one table: its pattern, its guard, its
// permissions, whether it changes the store, and the feature's handler.
// startExtras starts what a server runs beside the store (the remote
// listener and the tunnel) once the machine becomes one.
Routes routeTable(std::function<void()> startExtras);

// Fills the router with the table, every route behind the door.
void registerAll(Router& r);

}  // namespace vorda
