#pragma once
// Users and their rights, the current user's view of the shop, the settings
// route and the audit list.
#include <string>

#include "server/http.h"

namespace vorda {

struct User;

// The branch a user works in for a document: the asked one, else the
// user's first branch, else the smallest branch id. Refuses unknown
// branches and branches outside the user's list (admins excepted).
std::string userBranch(const User& u, const std::string& branchId);
// Whether the user may work in the branch: admins and users without a branch
// list anywhere, others only in the branches listed. Does not ask whether the
// branch exists.
bool mayWorkIn(const User& u, const std::string& branchId);

Reply handleMe(Request& req, Response& res, User& u);
Reply handleChangePassword(Request& req, Response& res, User& u);
Reply handleSaveSettings(Request& req, Response& res, User& u);
Reply handleListUsers(Request& req, Response& res, User& u);
Reply handleSaveUser(Request& req, Response& res, User& u);
Reply handleDeleteUser(Request& req, Response& res, User& u);
Reply handleListAudit(Request& req, Response& res, User& u);

}  // namespace vorda
