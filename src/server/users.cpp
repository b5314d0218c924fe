#include "server/users.h"

#include "store/db.h"

namespace vorda {

std::vector<std::string> allPerms() {
  std::vector<std::string> out;
  for (const auto& p : kPerms) out.push_back(p.name);
  return out;
}

UserView publicUser(const User& u) {
  UserView v;
  v.active = u.active;
  v.branches = u.branches;
  v.id = u.id;
  v.name = u.name;
  v.perms = u.role == "admin" ? NullableList<std::string>(allPerms()) : u.perms;
  v.phone = u.phone;
  v.role = u.role;
  v.username = u.username;
  return v;
}

}  // namespace vorda
