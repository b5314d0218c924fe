#pragma once
// Users and their rights, the current user's view of the shop, the settings
// route and the audit list.
#include <string>

#include "server/http.h"

namespace vorda {

struct User;

Reply handleMe(Request& req, Response& res, User& u);
Reply handleChangePassword(Request& req, Response& res, User& u);
Reply handleSaveSettings(Request& req, Response& res, User& u);
Reply handleListUsers(Request& req, Response& res, User& u);
Reply handleSaveUser(Request& req, Response& res, User& u);
Reply handleDeleteUser(Request& req, Response& res, User& u);
Reply handleListAudit(Request& req, Response& res, User& u);

}  // namespace vorda
