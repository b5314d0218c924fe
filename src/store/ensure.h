#pragma once
#include <string>

namespace vorda {

struct DB;

// The debt reminder template of a new store.
inline constexpr const char* kDebtMsgTemplate =
    "Chào {ten}, {cuahang} xin thông báo quý khách còn nợ {tongno}đ ({chitiet}). Vui lòng thanh toán trước {han}. "
    "Cảm ơn quý khách! LH: {sdt}";

// Completes a store after it is created, loaded or restored: defaults, the
// integration keys, the first branch and the first administrator.
void ensure(DB& d);

// The first administrator's password of an empty store: the installation's
// VORDA_ADMIN_PASSWORD, or the shipped default.
std::string initialAdminPassword();

}  // namespace vorda
