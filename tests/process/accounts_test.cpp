// Accounts through the real binary, as a shop meets them: how passwords are
// kept, which logins end when, what a chain-app pair key opens, who may
// change users from where, the login throttle on the shop's own port, the
// audit list of important actions, and the integration keys taken from
// headers only.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proc_util.h"
#include "store/db.h"
#include "store/helpers.h"

namespace vorda::proc {
namespace {

const std::string kAdminPassword = "Quan-tri-2025";

struct TokenReply {
  std::string token;
};
JSON_FIELDS(TokenReply, JF(token))

struct ErrorReply {
  std::string error;
};
JSON_FIELDS(ErrorReply, JF(error))

struct UserBody {
  std::string id;
  std::string username;
  std::string name;
  std::string role = "staff";
  std::vector<std::string> perms;
  std::vector<std::string> branches;
  bool active = true;
  std::string password;
};
struct MeReply {
  Settings settings;
};
JSON_FIELDS(MeReply, JF(settings))

JSON_FIELDS(UserBody, JF(id), JF(username), JF(name), JF(role), JF(perms), JF(branches), JF(active), JF(password))

// A user of the staff screen's form.
UserBody person(const std::string& username, const std::string& password, std::vector<std::string> perms = {},
                std::vector<std::string> branches = {}, const std::string& role = "staff") {
  UserBody u;
  u.username = username;
  u.name = "Nhân viên " + username;
  u.role = role;
  u.perms = std::move(perms);
  u.branches = std::move(branches);
  u.password = password;
  return u;
}

std::string loginBody(const std::string& user, const std::string& pw, const std::string& pair = "",
                      const std::string& dev = "") {
  json::Object o;
  o.set("username", user).set("password", pw);
  if (!pair.empty()) o.set("pair", pair).set("dev", dev);
  return json::encode(o);
}

std::string errorOf(const httplib::Result& res) {
  if (!res) return "no reply";
  ErrorReply e;
  json::decode(res->body, e);
  return std::to_string(res->status) + " " + e.error;
}

// A client of the server at port, from a loopback address of its own
// (127.0.0.2, …): one device of the shop's network.
httplib::Client device(int port, const std::string& from = "127.0.0.1") {
  httplib::Client c("127.0.0.1", port);
  c.set_interface(from);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(30, 0);
  return c;
}

class Accounts : public ProcessTest {
 protected:
  // Passwords are derived cheaply in every test but the one that checks
  // the program's own work factor.
  Accounts() { env_ = {"VORDA_TEST_SCRYPT_LOG2N=8", "VORDA_ADMIN_PASSWORD=" + kAdminPassword}; }

  void start(const std::string& adminPassword = kAdminPassword) {
    served_ = startServing({"-server"});
    port_ = served_.port;
    admin_ = login("admin", adminPassword);
    ASSERT_FALSE(admin_.empty()) << served_.proc->describe();
  }

  httplib::Result loginAt(const std::string& user, const std::string& pw, const std::string& from = "127.0.0.1",
                          const std::string& pair = "", const std::string& dev = "") const {
    return device(port_, from).Post("/api/login", loginBody(user, pw, pair, dev), "application/json");
  }
  std::string login(const std::string& user, const std::string& pw, const std::string& pair = "",
                    const std::string& dev = "") const {
    auto res = loginAt(user, pw, "127.0.0.1", pair, dev);
    TokenReply t;
    if (res && res->status == 200) json::decode(res->body, t);
    return t.token;
  }
  int status(const std::string& method, const std::string& path, const std::string& token,
             const std::string& body = "{}") const {
    auto c = device(port_);
    httplib::Headers h = {{"X-Token", token}};
    httplib::Result res = method == "GET"      ? c.Get(path, h)
                          : method == "DELETE" ? c.Delete(path, h)
                          : method == "PUT"    ? c.Put(path, h, body, "application/json")
                                               : c.Post(path, h, body, "application/json");
    return res ? res->status : 0;
  }
  httplib::Result saveUser(const UserBody& u, const std::string& token) const {
    return device(port_).Post("/api/users", {{"X-Token", token}}, json::encode(u), "application/json");
  }
  // Creates a user as the administrator and gives its id.
  std::string addUser(const UserBody& u) const {
    auto res = saveUser(u, admin_);
    User made;
    if (res && res->status == 200) json::decode(res->body, made);
    EXPECT_FALSE(made.id.empty()) << errorOf(res);
    return made.id;
  }
  std::vector<AuditEntry> auditList() const {
    auto res = device(port_).Get("/api/audit", {{"X-Token", admin_}});
    std::vector<AuditEntry> out;
    if (res && res->status == 200) json::decode(res->body, out);
    return out;
  }

  Served served_;
  int port_ = 0;
  std::string admin_;
};

// New passwords are kept as scrypt at the program's own work factor, with
// the parameters beside the key; an old SHA-256 record still logs in, and
// is replaced by a scrypt one at that login.
TEST_F(Accounts, PasswordsAreKeptAsScryptAndOldOnesRenewedAtLogin) {
  env_ = {"VORDA_ADMIN_PASSWORD=" + kAdminPassword};  // the production work factor
  start();
  served_.proc->signal(SIGTERM);
  ASSERT_TRUE(served_.proc->waitExit()) << served_.proc->describe();
  DB d;
  json::decode(readFile(db()), d);
  ASSERT_EQ(d.users.size(), 1u);
  User& admin = d.users.begin()->second;
  EXPECT_EQ(admin.passKdf, "scrypt:N=131072,r=8,p=1");
  EXPECT_EQ(admin.salt.size(), 32u);
  EXPECT_EQ(admin.passHash.size(), 64u);
  EXPECT_NE(admin.passHash, hashPw(admin.salt, kAdminPassword));

  // The record an earlier version wrote: one SHA-256 of salt|password.
  admin.passKdf.clear();
  admin.salt = "0123456789abcdef";
  admin.passHash = hashPw(admin.salt, kAdminPassword);
  writeFile(db(), json::encode(d), 0600);
  start();
  EXPECT_EQ(loginAt("admin", kAdminPassword + "x")->status, 400);
  served_.proc->signal(SIGTERM);
  ASSERT_TRUE(served_.proc->waitExit()) << served_.proc->describe();
  DB after;
  json::decode(readFile(db()), after);
  const User& renewed = after.users.begin()->second;
  EXPECT_EQ(renewed.passKdf, "scrypt:N=131072,r=8,p=1");
  EXPECT_NE(renewed.salt, "0123456789abcdef");
  EXPECT_NE(renewed.passHash, hashPw("0123456789abcdef", kAdminPassword));
  start();  // and the renewed record logs in
}

// A password change ends every other login of that user; an
// administrator's reset ends all of them; a deactivated user's logins do
// not come back with his account.
TEST_F(Accounts, PasswordChangesResetsAndDeactivationEndLogins) {
  start();
  std::string other = login("admin", kAdminPassword);
  ASSERT_EQ(status("PUT", "/api/me/password", admin_, R"({"Old":")" + kAdminPassword + R"(","New":"Mat-khau-moi"})"),
            200);
  EXPECT_EQ(status("GET", "/api/me", admin_), 200) << "the session that changed it stays";
  EXPECT_EQ(status("GET", "/api/me", other), 401);
  EXPECT_TRUE(login("admin", kAdminPassword).empty());
  admin_ = login("admin", "Mat-khau-moi");
  ASSERT_FALSE(admin_.empty());

  UserBody thu = person("thu", "thu-ngan-1", {"pos"});
  thu.id = addUser(thu);
  std::string t1 = login("thu", "thu-ngan-1"), t2 = login("thu", "thu-ngan-1");
  thu.password = "thu-ngan-2";
  ASSERT_EQ(saveUser(thu, admin_)->status, 200);
  EXPECT_EQ(status("GET", "/api/me", t1), 401);
  EXPECT_EQ(status("GET", "/api/me", t2), 401);

  std::string t3 = login("thu", "thu-ngan-2");
  thu.password.clear();
  thu.active = false;
  ASSERT_EQ(saveUser(thu, admin_)->status, 200);
  thu.active = true;
  ASSERT_EQ(saveUser(thu, admin_)->status, 200);
  EXPECT_EQ(status("GET", "/api/me", t3), 401) << "a deactivated user's session came back";
  EXPECT_FALSE(login("thu", "thu-ngan-2").empty());
}

struct PairReply {
  std::string token;
};
JSON_FIELDS(PairReply, JF(token))

// A pair key opens the chain app's summary and nothing else; it ends at
// its logout, at the user's password change and at his deactivation; and
// another user's pairings never push the owner's keys out.
TEST_F(Accounts, PairKeysOpenOnlyTheSummaryAndEnd) {
  start();
  auto pairOf = [&](const std::string& user, const std::string& pw, const std::string& dev) {
    std::string t = login(user, pw, "Điện thoại", dev);
    EXPECT_TRUE(t.starts_with("pk_")) << user << " " << dev;
    return t;
  };
  std::string pk = pairOf("admin", kAdminPassword, "chu");
  EXPECT_EQ(status("GET", "/api/chain/summary", pk), 200);
  for (const char* path : {"/api/users", "/api/backup", "/api/audit", "/api/me", "/api/products"})
    EXPECT_EQ(status("GET", path, pk), 401) << path;
  UserBody intruder = person("ke-gian", "ke-gian-1", {}, {}, "admin");
  EXPECT_EQ(status("POST", "/api/users", pk, json::encode(intruder)), 401);
  EXPECT_TRUE(login("ke-gian", "ke-gian-1").empty());

  auto logout = device(port_).Post("/api/logout", {{"X-Token", pk}}, "", "application/json");
  ASSERT_EQ(logout->status, 200);
  EXPECT_EQ(status("GET", "/api/chain/summary", pk), 401) << "logout left the pair key working";

  std::string beforeChange = pairOf("admin", kAdminPassword, "chu");
  ASSERT_EQ(status("PUT", "/api/me/password", admin_, R"({"Old":")" + kAdminPassword + R"(","New":"Mat-khau-moi"})"),
            200);
  EXPECT_EQ(status("GET", "/api/chain/summary", beforeChange), 401);

  addUser(person("baocao", "bao-cao-1", {"reports"}));
  UserBody ql = person("quanly", "quan-ly-1", {"reports"});
  ql.id = addUser(ql);
  std::string managers = pairOf("quanly", "quan-ly-1", "may-ql");
  ql.password.clear();
  ql.active = false;
  ASSERT_EQ(saveUser(ql, admin_)->status, 200);
  EXPECT_EQ(status("GET", "/api/chain/summary", managers), 401);

  std::string owners = pairOf("admin", "Mat-khau-moi", "chu");
  pairOf("baocao", "bao-cao-1", "chu");  // the owner's device id
  for (int i = 0; i < 51; ++i) pairOf("baocao", "bao-cao-1", "may-" + std::to_string(i));
  EXPECT_EQ(status("GET", "/api/chain/summary", owners), 200) << "a reports holder pushed the owner's key out";
}

// Through the tunnel users and their rights are read, never changed, even
// with an administrator's session; on the shop's network they are.
TEST_F(Accounts, UsersAreChangedOnlyOnTheShopsNetwork) {
  start();
  httplib::Client remote("127.0.0.1", port_ + 50);
  remote.set_read_timeout(30, 0);
  auto res = remote.Post("/api/login", loginBody("admin", kAdminPassword), "application/json");
  ASSERT_TRUE(res && res->status == 200) << errorOf(res);
  TokenReply t;
  json::decode(res->body, t);
  httplib::Headers h = {{"X-Token", t.token}};
  UserBody viaTunnel = person("qua-mang", "qua-mang-1", {"remote"}, {}, "admin");
  auto made = remote.Post("/api/users", h, json::encode(viaTunnel), "application/json");
  EXPECT_EQ(made->status, 403) << made->body;
  std::string id = addUser(person("tai-cho", "tai-cho-1", {"pos"}));
  EXPECT_EQ(remote.Delete("/api/users/" + id, h)->status, 403);
  EXPECT_EQ(remote.Get("/api/users", h)->status, 200);
  EXPECT_TRUE(login("qua-mang", "qua-mang-1").empty());
  EXPECT_FALSE(login("tai-cho", "tai-cho-1").empty());
}

// A holder of "users" tied to branch CN2 gives only CN2: no all-branch
// user, no widening of his own branches, no change of a CN1 user.
TEST_F(Accounts, UserManagersGrantOnlyTheirOwnBranches) {
  start();
  ASSERT_EQ(status("POST", "/api/branches", admin_, R"({"id":"CN2","name":"Chi nhánh 2"})"), 200);
  UserBody manager = person("ql2", "quan-ly-2", {"users", "pos"}, {"CN2"});
  manager.id = addUser(manager);
  std::string cn1 = addUser(person("nv1", "nhan-vien-1", {"pos"}, {"CN1"}));
  std::string token = login("ql2", "quan-ly-2");
  UserBody widened = manager;
  widened.password.clear();
  struct Case {
    const char* name;
    UserBody body;
    int status;
  } cases[] = {
      {"a user of every branch", person("moi1", "mat-khau-1", {"pos"}), 400},
      {"a user of CN1", person("moi2", "mat-khau-1", {}, {"CN1"}), 400},
      {"himself at every branch", [&] { auto b = widened; b.branches = {}; return b; }(), 400},
      {"himself at CN1 too", [&] { auto b = widened; b.branches = {"CN1", "CN2"}; return b; }(), 400},
      {"a CN1 user moved and reset", [&] { auto b = person("nv1", "chiem-quyen", {"pos"}, {"CN2"}); b.id = cn1; return b; }(),
       400},
      {"a user of CN2", person("moi3", "mat-khau-1", {"pos"}, {"CN2"}), 200},
  };
  for (const auto& c : cases) {
    auto res = saveUser(c.body, token);
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  EXPECT_EQ(status("DELETE", "/api/users/" + cn1, token), 400);
  EXPECT_FALSE(login("nv1", "nhan-vien-1").empty());
  EXPECT_TRUE(login("nv1", "chiem-quyen").empty());
}

// Guessing at the shop's own port: eight wrong passwords from one device
// block that device, not the others; sixteen for one user from several
// block that user, not the others; new passwords have six characters at
// least.
TEST_F(Accounts, GuessesAreThrottledPerDeviceAndPerUser) {
  start();
  addUser(person("thu", "thu-ngan-1", {"pos"}));
  const std::string blockedDevice = "Nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.";
  const std::string blockedUser = "Tài khoản này bị nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(loginAt("admin", "00" + std::to_string(40 + i), "127.0.0.2")->status, 400);
  EXPECT_EQ(errorOf(loginAt("admin", kAdminPassword, "127.0.0.2")), "429 " + blockedDevice);
  EXPECT_EQ(loginAt("admin", kAdminPassword, "127.0.0.3")->status, 200) << "one device blocked the others";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(loginAt("admin", "00" + std::to_string(50 + i), "127.0.0.3")->status, 400);
  EXPECT_EQ(errorOf(loginAt("admin", kAdminPassword, "127.0.0.4")), "429 " + blockedUser);
  EXPECT_EQ(loginAt("thu", "thu-ngan-1", "127.0.0.4")->status, 200);

  struct Case {
    const char* method;
    const char* path;
    std::string body;
    std::string error;
  } shortOnes[] = {
      {"POST", "/api/users", R"({"username":"pin","name":"PIN","password":"0042","active":true})",
       "Mật khẩu tối thiểu 6 ký tự"},
      {"POST", "/api/users", R"({"username":"pin","name":"PIN","password":"12345","active":true})",
       "Mật khẩu tối thiểu 6 ký tự"},
      {"PUT", "/api/me/password", R"({"Old":")" + kAdminPassword + R"(","New":"00420"})",
       "Mật khẩu mới tối thiểu 6 ký tự"},
  };
  for (const auto& c : shortOnes) {
    auto cl = device(port_);
    httplib::Headers h = {{"X-Token", admin_}};
    auto res = std::string(c.method) == "PUT" ? cl.Put(c.path, h, c.body, "application/json")
                                              : cl.Post(c.path, h, c.body, "application/json");
    EXPECT_EQ(errorOf(res), "400 " + c.error) << c.body;
  }
}

// A device that guesses with many logins at once holds no one else up: the
// shop's other devices log in at once meanwhile.
TEST_F(Accounts, LatencyParallelGuessesHoldUpNoOtherDevice) {
  start();
  std::atomic<bool> done{false};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 12; ++i)
    guessers.emplace_back([&] {
      auto c = device(port_, "127.0.0.2");
      while (!done) c.Post("/api/login", loginBody("admin", "0042"), "application/json");
    });
  std::vector<double> took;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto res = loginAt("admin", kAdminPassword, "127.0.0." + std::to_string(10 + i));
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(res ? res->status : 0, 200) << errorOf(res);
  }
  done = true;
  for (auto& t : guessers) t.join();
  for (double ms : took) EXPECT_LT(ms, 1500) << "a login waited behind another device's guesses";
}

// The owner's record of who did what: creating an administrator, changing
// rights, resetting and changing passwords, deleting a user, downloading the
// backup, exporting the customers and a failed login each leave an entry,
// kept on disk as soon as they are answered.
TEST_F(Accounts, ImportantActionsAreAuditedAndKept) {
  start();
  UserBody boss = person("sep", "sep-moi-1", {}, {}, "admin");
  boss.name = "Sếp";
  boss.id = addUser(boss);
  boss.role = "staff";
  boss.perms = {"reports"};
  ASSERT_EQ(saveUser(boss, admin_)->status, 200);
  boss.password = "sep-moi-2";
  ASSERT_EQ(saveUser(boss, admin_)->status, 200);
  ASSERT_EQ(status("DELETE", "/api/users/" + boss.id, admin_), 200);
  ASSERT_EQ(status("PUT", "/api/me/password", admin_, R"({"Old":")" + kAdminPassword + R"(","New":"Mat-khau-moi"})"),
            200);
  ASSERT_EQ(status("GET", "/api/backup", admin_), 200);
  ASSERT_EQ(loginAt("sep", "doan-thu", "127.0.0.7")->status, 400);
  ASSERT_EQ(status("GET", "/api/export/customers", admin_), 200);
  // Killed at once: what was answered is on disk.
  served_.proc->kill();
  start("Mat-khau-moi");
  struct Want {
    std::string user, action, ref, detailHas;
  } wants[] = {
      {"Quản trị", "Thêm nhân viên", "sep", "Quản trị"},
      {"Quản trị", "Sửa quyền nhân viên", "sep", "Quyền: reports"},
      {"Quản trị", "Đặt lại mật khẩu nhân viên", "sep", ""},
      {"Quản trị", "Xóa nhân viên", "sep", "Sếp"},
      {"Quản trị", "Đổi mật khẩu", "admin", ""},
      {"Quản trị", "Tải bản sao lưu", "", ""},
      {"Hệ thống", "Đăng nhập sai", "sep", "127.0.0.7"},
      {"Quản trị", "Xuất danh sách khách hàng", "", ""},
  };
  std::vector<AuditEntry> list = auditList();
  for (const auto& w : wants) {
    bool found = false;
    for (const auto& a : list)
      found = found || (a.user == w.user && a.action == w.action && a.ref == w.ref &&
                        a.detail.find(w.detailHas) != std::string::npos);
    EXPECT_TRUE(found) << w.action << " " << w.ref;
  }
}

// The web-shop key and the webhook key travel in headers only: in the
// address they would stay in histories, proxy logs and Referer headers.
TEST_F(Accounts, IntegrationKeysOnlyFromHeaders) {
  start();
  auto me = device(port_).Get("/api/me", {{"X-Token", admin_}});
  ASSERT_EQ(me->status, 200);
  MeReply m;
  json::decode(me->body, m);
  const std::string shopKey = m.settings.publicApiKey, bankKey = m.settings.bankWebhookKey;
  ASSERT_FALSE(shopKey.empty());
  ASSERT_FALSE(bankKey.empty());
  auto c = device(port_);
  EXPECT_EQ(c.Get("/api/public/categories?key=" + shopKey)->status, 401);
  EXPECT_EQ(c.Get("/api/public/categories", {{"X-Api-Key", shopKey}})->status, 200);
  auto note = [](int tid) {
    return R"({"data":[{"tid":)" + std::to_string(tid) + R"(,"description":"chuyen khoan","amount":1000}]})";
  };
  EXPECT_EQ(c.Post("/api/bank/webhook?key=" + bankKey, note(7), "application/json")->status, 401);
  EXPECT_EQ(c.Post("/api/bank/webhook", {{"Secure-Token", bankKey}}, note(8), "application/json")->status, 200);
  EXPECT_EQ(c.Post("/api/bank/webhook", {{"Authorization", "Apikey " + bankKey}}, note(9), "application/json")->status,
            200);
}

}  // namespace
}  // namespace vorda::proc
