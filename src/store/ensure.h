#pragma once
#include <string>

namespace vorda {

struct DB;
struct User;

// The debt reminder template of a new store.
inline constexpr const char* kDebtMsgTemplate =
    "Chào {ten}, {cuahang} xin thông báo quý khách còn nợ {tongno}đ ({chitiet}). Vui lòng thanh toán trước {han}. "
    "Cảm ơn quý khách! LH: {sdt}";

// Completes a store after it is created, loaded or restored: defaults, the
// integration keys, the first branch and the first administrator.
void ensure(DB& d);

// The password the installation ships for the first administrator.
inline constexpr const char* kShippedAdminPassword = "tepuk";

// The first administrator's password of an empty store: the installation's
// VORDA_ADMIN_PASSWORD, or the shipped default.
std::string initialAdminPassword();

// Whether the user's password is still the one the installation ships:
// anyone who has read the program's documents can log in with it.
bool hasShippedPassword(const User& u);

// What the console tells about the first administrator that ensure gave a
// store in this process (a new store, or one without users): whom to log in
// as and where the password comes from (never the password of the
// environment itself). Given once; empty when no store got one since.
std::string takeFirstAdminNotice();

}  // namespace vorda
