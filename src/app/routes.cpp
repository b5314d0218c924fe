#include "server/routes.h"

#include "server/accounts.h"
#include "server/session.h"

namespace vorda {

namespace {

// Feature routes.
void registerRoutes2(Router& r) {
  r.api("GET /api/audit", "users|settings", handleListAudit, false);
}

// Main routes: the feature routes first, then the shop's own.
void registerRoutes(Router& r) {
  registerRoutes2(r);
  r.handle("POST /api/login", handleLogin, Guard::OwnLogin);
  r.handle("POST /api/logout", handleLogout, Guard::OwnLogin);
  r.api("GET /api/me", "", handleMe, false);
  r.api("PUT /api/me/password", "", handleChangePassword, true);
  r.api("PUT /api/settings", "settings", handleSaveSettings, true);
  r.api("GET /api/users", "users", handleListUsers, false);
  r.api("POST /api/users", "users", handleSaveUser, true);
  r.api("DELETE /api/users/{id}", "users", handleDeleteUser, true);
}

}  // namespace

void registerAll(Router& r) { registerRoutes(r); }

}  // namespace vorda
