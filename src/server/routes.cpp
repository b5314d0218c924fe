/*
 * Binds the login and logout POST paths to their handlers on the router given to registerAll.
 */
#include "server/routes.h"

#include "server/session.h"

namespace vorda {

namespace {

// Main routes.
void registerRoutes(Router& r) {
  r.handle("POST /api/login", handleLogin);
  r.handle("POST /api/logout", handleLogout);
}

}  // namespace

void registerAll(Router& r) { registerRoutes(r); }

}  // namespace vorda
