#pragma once
// Permission names and the user view that clients see.
#include <array>
#include <string>

#include "json/json.h"

namespace vorda {

struct User;

// Every permission name, in order, with the label the staff screen shows.
struct PermInfo {
  const char* name;
  const char* label;
};
inline constexpr std::array<PermInfo, 18> kPerms = {{
    {"pos", "Bán hàng"},
    {"pos_price", "Sửa giá / giảm giá khi bán"},
    {"pos_debt", "Bán ghi nợ"},
    {"pos_cancel", "Hủy hóa đơn"},
    {"orders", "Đặt hàng"},
    {"returns", "Trả hàng"},
    {"products", "Quản lý hàng hóa"},
    {"products_cost", "Xem giá vốn, lợi nhuận"},
    {"stock", "Kiểm kho, chuyển hàng"},
    {"purchases", "Nhập hàng, trả hàng nhập"},
    {"customers", "Khách hàng & thu nợ"},
    {"suppliers", "Nhà cung cấp"},
    {"cashbook", "Sổ quỹ"},
    {"reports", "Báo cáo"},
    {"promotions", "Khuyến mại"},
    {"settings", "Thiết lập cửa hàng"},
    {"users", "Quản lý nhân viên"},
    {"remote", "Truy cập từ xa (Internet)"},
}};
// Every permission's name, in the order above; built once, as every
// GET /api/me of an administrator shows it twice.
const std::vector<std::string>& allPerms();

// The only form in which users leave the server (keys in sorted order).
struct UserView {
  bool active = false;
  NullableList<std::string> branches;
  std::string id;
  std::string name;
  NullableList<std::string> perms;  // every permission for an admin
  std::string phone;
  std::string role;
  std::string username;
};
JSON_SORTED_FIELDS(UserView, JF(active), JF(branches), JF(id), JF(name), JF(perms), JF(phone), JF(role), JF(username))

UserView publicUser(const User& u);

}  // namespace vorda
