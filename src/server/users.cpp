/*
 * Flattens the permission table into one shared name list and copies users into the view that
 * clients get.
 */
#include "server/users.h"

#include "store/db.h"

namespace vorda {

const std::vector<std::string>& allPerms() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& p : kPerms) out.push_back(p.name);
    return out;
  }();
  return names;
}

UserView publicUser(const User& u) {
  UserView v;
  v.active = u.active;
  v.branches = u.branches;
  v.id = u.id;
  v.name = u.name;
  // An admin's stored perms are ignored, so a name added to kPerms appears here without changing
  // any user record.
  v.perms = u.role == "admin" ? NullableList<std::string>(allPerms()) : u.perms;
  v.phone = u.phone;
  v.role = u.role;
  v.username = u.username;
  return v;
}

}  // namespace vorda
