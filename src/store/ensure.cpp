#include "store/ensure.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// The administrator's password as the installation sets it; empty for the
// shipped one.
std::string passwordFromEnvironment() {
  const char* v = std::getenv("VORDA_ADMIN_PASSWORD");
  return v && *v ? std::string(v) : std::string();
}

// Set when ensure makes the first administrator; read by start-up.
std::mutex noticeMu;
std::string notice;

}  // namespace

std::string initialAdminPassword() { return nzs(passwordFromEnvironment(), kShippedAdminPassword); }

bool hasShippedPassword(const User& u) { return passwordIs(u, kShippedAdminPassword); }

std::string takeFirstAdminNotice() {
  std::lock_guard<std::mutex> g(noticeMu);
  return std::exchange(notice, std::string());
}

static std::vector<Tier> defaultTiers() {
  return {
      {"Thành viên", 0, 0, 1},
      {"Bạc", 10000000, 1, 1.2},
      {"Vàng", 50000000, 2, 1.5},
      {"Kim cương", 200000000, 3, 2},
  };
}

void ensure(DB& d) {
  Settings& s = d.settings;
  // Print group: a store that never had print settings (or had them wiped
  // by a settings save without them) gets all of them back.
  if (s.paperPx == 0) {
    if (s.tiers.empty()) s.tiers = defaultTiers();
    s.paperPx = 576;
    s.printMode = "browser";
    s.printCopies = 1;
    s.qrPrefix = "QJ";
    s.voiceConfirm = true;
    s.hkdGroup = 2;
    s.vatGoods = 1;
    s.pitGoods = 0.5;
    s.vatService = 5;
    s.pitService = 2;
    s.debtMsg = kDebtMsgTemplate;
  }
  if (s.bankWebhookKey.empty()) s.bankWebhookKey = newID();
  if (s.publicApiKey.empty()) s.publicApiKey = newID() + newID();
  // Found by const access, so that the records left as they are are not
  // marked changed.
  for (auto it = std::as_const(d.products).begin(); it != std::as_const(d.products).end(); ++it)
    if (it->second.stock.isNull()) d.products.edit(it).stock.make();
  if (d.branches.empty()) {
    Branch b;
    b.id = "CN1";
    b.name = "Chi nhánh trung tâm";
    d.branches["CN1"] = b;
  }
  if (d.users.empty()) {
    User u;
    u.id = newID();
    u.username = "admin";
    u.name = "Quản trị";
    u.role = "admin";
    u.active = true;
    u.created = Time::now();
    setPassword(u, initialAdminPassword());
    d.users[u.id] = u;
    std::lock_guard<std::mutex> g(noticeMu);
    notice = passwordFromEnvironment().empty()
                 ? fmt::format("  Đăng nhập lần đầu: tài khoản admin, mật khẩu mặc định của bản cài đặt: {}\n"
                               "  Hãy đổi mật khẩu ngay sau khi đăng nhập (bấm tên tài khoản > Đổi mật khẩu).\n",
                               kShippedAdminPassword)
                 : "  Đăng nhập lần đầu: tài khoản admin, mật khẩu đã đặt trong biến môi trường VORDA_ADMIN_PASSWORD.\n";
  }
  if (s.shopName.empty()) {
    s.shopName = "CỬA HÀNG VORDA";
    s.receiptSize = "K80";
    s.receiptFooter = "Cảm ơn quý khách và hẹn gặp lại!";
    s.remindDays = 3;
    s.expiryDays = 30;
    s.defaultVAT = 8;
    s.pointEvery = 100000;
    s.pointValue = 1000;
    s.scalePrefix = "20,21";
    s.scaleCodeLen = 5;
    s.dealerLastPrice = true;
  }
}

}  // namespace vorda
