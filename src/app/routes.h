#pragma once
#include "server/http.h"

namespace vorda {

// Fills the router with every route, group by group, in registration order.
// This is the one place where routes are registered.
void registerAll(Router& r);

}  // namespace vorda
