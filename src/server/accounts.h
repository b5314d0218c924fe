#pragma once
// Users and their rights, the current user's view of the shop, the settings
// route and the audit list.
#include <string>

#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The body of PUT /api/me/password.
struct PasswordReq {
  std::string oldPw;
  std::string newPw;
};
JSON_FIELDS(PasswordReq, JK(oldPw, "Old", bound::name), JK(newPw, "New", bound::name))

// The body of POST /api/users.
struct UserReq {
  std::string id;
  std::string username;
  std::string name;
  std::string phone;
  std::string role;
  NullableList<std::string> perms;
  NullableList<std::string> branches;
  bool active = false;
  std::string password;
};
JSON_FIELDS(UserReq, JF(id, bound::word), JF(username, bound::name), JF(name, bound::name), JF(phone, bound::word),
            JF(role, bound::word), JF(perms), JF(branches), JF(active), JF(password, bound::name))

Reply handleMe(Request& req, Response& res, User& u);
Reply handleChangePassword(Request& req, Response& res, User& u, PasswordReq& body);
Reply handleSaveSettings(Request& req, Response& res, User& u, Settings& body);
Reply handleListUsers(Request& req, Response& res, User& u);
Reply handleSaveUser(Request& req, Response& res, User& u, UserReq& body);
Reply handleDeleteUser(Request& req, Response& res, User& u);
Reply handleListAudit(Request& req, Response& res, User& u);

}  // namespace vorda
