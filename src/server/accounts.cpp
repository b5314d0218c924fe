#include "server/accounts.h"

#include "store/access.h"
#include "server/query.h"
#include "server/users.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "store/utf8.h"

namespace vorda {

namespace {

struct UserRef {
  std::string id;
  std::string name;
};
JSON_FIELDS(UserRef, JF(id), JF(name))

// GET /api/me, keys in sorted order.
struct MeReply {
  const std::vector<std::string>* allPerms = nullptr;
  const IdMap<Branch>* branches = nullptr;
  const IdMap<Category>* categories = nullptr;
  const IdMap<CustomerGroup>* customerGroups = nullptr;
  bool defaultPassword = false;  // an administrator still on the shipped password
  const IdMap<DeliveryPartner>* deliveryPartners = nullptr;
  std::vector<std::string> ips;
  bool local = false;
  bool remote = false;
  std::string saveError;  // only while the store cannot be saved
  Settings settings;
  UserView user;
  std::vector<UserRef> users;
  std::string version;
};
JSON_SORTED_FIELDS(MeReply, JF(allPerms), JF(branches), JF(categories), JF(customerGroups),
                   JF(defaultPassword, json::omitEmpty), JF(deliveryPartners),
                   JF(ips), JF(local), JF(remote), JF(saveError, json::omitEmpty), JF(settings), JF(user), JF(users),
                   JF(version))

// Only an administrator may touch an administrator's account or hand out
// what the caller does not hold: otherwise a holder of "users" could make
// himself an administrator or reset the administrator's password.
void checkGrant(const User& caller, const User* target, const UserReq& b) {
  if (caller.role == "admin") return;
  if (target && target->role == "admin") throw fail("Chỉ quản trị viên mới được sửa tài khoản quản trị");
  if (b.role == "admin") throw fail("Chỉ quản trị viên mới được tạo tài khoản quản trị");
  for (const auto& p : b.perms)
    if (!can(caller, p)) throw fail("Không thể cấp quyền mà bạn không có: " + p);
}

// The rates the sales and the tax books compute with. A percentage lies
// within 0–100; points are worth nothing below zero; the point step divides
// every sale's total, so it is 0 (no points) or at least one đồng: 5e-324
// would give infinite points. The default credit days give the due dates
// of sales on credit.
void checkRates(const Settings& s) {
  const std::pair<double, const char*> percents[] = {
      {s.defaultVAT, "VAT mặc định"},      {s.vatGoods, "Thuế GTGT hàng hóa"}, {s.pitGoods, "Thuế TNCN hàng hóa"},
      {s.vatService, "Thuế GTGT dịch vụ"}, {s.pitService, "Thuế TNCN dịch vụ"},
  };
  for (const auto& [rate, label] : percents)
    if (!isPercent(rate)) throw fail(std::string(label) + " phải từ 0 đến 100%");
  if (!(s.pointEvery == 0 || s.pointEvery >= 1))
    throw fail("Số tiền cho 1 điểm phải là 0 (không tích điểm) hoặc từ 1 đồng trở lên");
  if (!(s.pointValue >= 0)) throw fail("Giá trị 1 điểm không được âm");
  checkCreditDays(s.defaultCredit, "Số ngày nợ mặc định");
  for (const Tier& t : s.tiers) {
    if (!isPercent(t.discountPct)) throw fail("Hạng " + t.name + ": giảm giá phải từ 0 đến 100%");
    if (!(t.pointMul >= 0)) throw fail("Hạng " + t.name + ": hệ số nhân điểm không được âm");
  }
}

}  // namespace

Reply handleMe(Request& req, Response&, User& u) {
  const DB& d = cdb();
  MeReply r;
  r.allPerms = &allPerms();
  r.branches = &d.branches;
  r.categories = &d.categories;
  r.customerGroups = &d.customerGroups;
  // Only an administrator is told: the one account whose password opens
  // everything, and whose holder can change it.
  r.defaultPassword = u.role == "admin" && hasShippedPassword(u);
  r.deliveryPartners = &d.deliveryPartners;
  r.ips = servedIPs();
  r.local = isLocal(req);
  r.remote = isRemote(req);
  r.saveError = saveFailureText();
  r.settings = d.settings;
  if (!can(u, "settings")) {
    r.settings.bankWebhookKey.clear();
    r.settings.publicApiKey.clear();
    r.settings.ghtkToken.clear();
  }
  r.user = publicUser(u);
  for (const auto& [id, x] : d.users) r.users.push_back({x.id, x.name});
  r.version = kVersion;
  return replyJSON(r);
}

Reply handleChangePassword(Request&, Response&, User& u, PasswordReq& b) {
  if (hashPw(u.salt, b.oldPw) != u.passHash) throw fail("Mật khẩu cũ không đúng");
  if (utf8::length(b.newPw) < 4) throw fail("Mật khẩu mới tối thiểu 4 ký tự");
  setPassword(u, b.newPw);
  return okReply();
}

Reply handleSaveSettings(Request&, Response&, User&, Settings& s) {
  checkRates(s);
  db().settings = s;
  audit("Sửa thiết lập", "", "");
  return replyJSON(cdb().settings);
}

Reply handleListUsers(Request&, Response&, User&) {
  std::vector<UserView> out;
  for (const auto& [id, u] : cdb().users) out.push_back(publicUser(u));
  return replyJSON(out);
}

Reply handleSaveUser(Request&, Response&, User& caller, UserReq& b) {
  b.username = trimSpace(b.username);
  if (b.username.empty() || b.name.empty()) throw fail("Nhập tên đăng nhập và tên nhân viên");
  auto& users = db().users;
  User* target = nullptr;
  if (!b.id.empty()) {
    auto it = users.find(b.id);
    if (it != users.end()) target = &it->second;
  }
  for (const auto& [id, other] : users)
    if (&other != target && equalFold(other.username, b.username)) throw fail("Tên đăng nhập đã tồn tại");
  checkGrant(caller, target, b);
  auto copy = [&](User& u) {
    u.username = b.username;
    u.name = b.name;
    u.phone = b.phone;
    u.role = b.role;
    u.perms = b.perms;
    u.branches = b.branches;
    u.active = b.active;
  };
  if (target) {
    if (target == &caller && caller.role == "admin" && (b.role != "admin" || !b.active))
      throw fail("Không thể tự hạ quyền hoặc khóa chính mình");
    copy(*target);
    if (!b.password.empty()) setPassword(*target, b.password);
    return replyJSON(publicUser(*target));
  }
  if (utf8::length(b.password) < 4) throw fail("Mật khẩu tối thiểu 4 ký tự");
  User u;
  copy(u);
  u.id = newID();
  u.created = Time::now();
  setPassword(u, b.password);
  User& stored = users[u.id] = u;
  return replyJSON(publicUser(stored));
}

Reply handleDeleteUser(Request& req, Response&, User& caller) {
  std::string id = req.pathValue("id");
  if (id == caller.id) throw fail("Không thể xóa chính mình");
  auto it = cdb().users.find(id);
  if (it != cdb().users.end()) {
    if (caller.role != "admin" && it->second.role == "admin")
      throw fail("Chỉ quản trị viên mới được xóa tài khoản quản trị");
    db().users.erase(it);
  }
  return okReply();
}

Reply handleListAudit(Request& req, Response&, User&) {
  Period p = qOf(req);
  std::string q = norm(req.query("q"));
  std::vector<const AuditEntry*> out;
  const auto& log = cdb().audit.get();
  for (auto it = log.rbegin(); it != log.rend() && out.size() < 3000; ++it) {
    if (!inRange(it->time, p.from, p.to)) continue;
    if (!q.empty() && norm(it->user + " " + it->action + " " + it->ref + " " + it->detail).find(q) == std::string::npos)
      continue;
    out.push_back(&*it);
  }
  return replyJSON(out);
}

}  // namespace vorda
