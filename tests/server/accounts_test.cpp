/*
 * Exercises the account, settings and audit routes over HTTP and compares status codes, exact
 * refusal texts and the store behind them. Requests go out through get, post, put and del, which
 * act for the admin session unless another token is passed. Where a test needs a starting state or
 * has to see what was saved, it works on db() directly under gLock. That lock is held only in
 * short scopes and is released before the next request, because the handlers work on the same
 * store. The last test sends no requests and calls userBranch itself.
 */
#include <gtest/gtest.h>

#include <functional>

#include "server/accounts.h"
#include "server/users.h"
#include "store/access.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::HttpFixture;

std::string body(const json::Object& o) { return json::encode(o); }

class Accounts : public testing::HttpTest {
 protected:
  // Takes gLock itself, so callers fetch the id before they lock. The id is looked up by username,
  // and an empty string means that no such account exists.
  std::string adminId() {
    std::lock_guard<StoreLock> g(gLock);
    for (auto& [id, u] : db().users)
      if (u.username == "admin") return id;
    return "";
  }
};

TEST_F(Accounts, MeForAnAdminAndForStaff) {
  {
    const std::string admin = adminId();
    std::lock_guard<StoreLock> g(gLock);
    db().settings.ghtkToken = "ghtk-secret";
    // A password other than the shipped one keeps "defaultPassword" out of the reply; with the
    // shipped one the exact key list below would not match.
    setPassword(db().users.at(admin), "mat-khau-rieng");
  }
  auto res = get("/api/me");
  ASSERT_EQ(res->status, 200);
  std::vector<std::string> keys;
  std::map<std::string, json::Raw> top;
  json::decode(res->body, top);
  // The map hands its keys back sorted whatever order the reply used, so this list proves only
  // which keys are there. The find calls further down check the written order.
  for (const auto& [k, v] : top) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"allPerms", "branches", "categories", "customerGroups",
                                            "deliveryPartners", "ips", "local", "remote", "settings", "user",
                                            "users", "version"}));
  // Keys are written in that sorted order.
  EXPECT_LT(res->body.find("\"allPerms\""), res->body.find("\"branches\""));
  EXPECT_LT(res->body.find("\"users\""), res->body.find("\"version\":\"2.3.1\""));
  EXPECT_EQ(top["local"].text, "true");
  EXPECT_EQ(top["remote"].text, "false");
  EXPECT_NE(top["branches"].text.find("\"CN1\":{\"id\":\"CN1\",\"name\":\"Chi nhánh trung tâm\""), std::string::npos);
  Settings s;
  json::decode(top["settings"].text, s);
  EXPECT_EQ(s.ghtkToken, "ghtk-secret");
  EXPECT_EQ(s.bankWebhookKey.size(), 16u);
  EXPECT_EQ(s.publicApiKey.size(), 32u);

  srv.addUser("ban", "1234", "staff", {"pos"});
  auto staff = get("/api/me", srv.login("ban", "1234"));
  // top and s still hold the administrator's values here, so the blanks expected below show that
  // the staff reply replaced them.
  json::decode(staff->body, top);
  json::decode(top["settings"].text, s);
  EXPECT_EQ(s.ghtkToken, "");
  EXPECT_EQ(s.bankWebhookKey, "");
  EXPECT_EQ(s.publicApiKey, "");
  EXPECT_EQ(s.shopName, "CỬA HÀNG VORDA");
  EXPECT_EQ(top["user"].text.find("\"perms\":[\"pos\"]") != std::string::npos, true) << top["user"].text;
  EXPECT_EQ(top["users"].text.find("passHash"), std::string::npos);
}

// Only an administrator is told that his password is still the one the
// installation ships, and only until he changes it.
TEST_F(Accounts, MeTellsAnAdministratorOnTheShippedPassword) {
  // Returns the raw JSON text of the flag, or "absent" when the key is missing, so that a missing
  // key is told apart from a false one.
  auto flag = [&](const std::string& who) {
    std::map<std::string, json::Raw> top;
    json::decode(get("/api/me", who)->body, top);
    return top.count("defaultPassword") ? top["defaultPassword"].text : "absent";
  };
  {
    const std::string admin = adminId();
    std::lock_guard<StoreLock> g(gLock);
    setPassword(db().users.at(admin), kShippedAdminPassword);
  }
  EXPECT_EQ(flag(token), "true");
  // The offsets compared here come from separate replies, which works as long as the text before
  // the key is the same in each. If the key were missing, keyAt would be npos and the second
  // comparison would fail.
  auto keyAt = get("/api/me")->body.find("\"defaultPassword\":true");
  EXPECT_LT(get("/api/me")->body.find("\"customerGroups\""), keyAt);  // in sorted order
  EXPECT_LT(keyAt, get("/api/me")->body.find("\"deliveryPartners\""));
  // The same shipped password on a staff account, even one holding "users", must not raise the
  // flag: the role decides as well as the password.
  srv.addUser("ban", kShippedAdminPassword, "staff", {"pos", "users"});
  EXPECT_EQ(flag(srv.login("ban", kShippedAdminPassword)), "absent");
  json::Object o;
  o.set("Old", kShippedAdminPassword).set("New", "Mat-khau-moi-1");
  ASSERT_EQ(put("/api/me/password", body(o))->status, 200);
  // Asks with the token from before the change, so the flag has to vanish within the running
  // session, without a new login.
  EXPECT_EQ(flag(token), "absent");
}

TEST_F(Accounts, PasswordChange) {
  std::string pw = initialAdminPassword();
  // The rows run in order against one account. The accepted change stands last, because after it
  // pw is no longer the old password. The second row breaks both rules and expects the old
  // password's refusal, so that check must come first. "mới123" has exactly six characters, the
  // fewest accepted.
  struct Case {
    std::string oldPw, newPw;
    int status;
    const char* error;
  } cases[] = {
      {"wrong", "abcdef", 400, "Mật khẩu cũ không đúng"},
      {"wrong", "abc", 400, "Mật khẩu cũ không đúng"},
      {pw, "abcde", 400, "Mật khẩu mới tối thiểu 6 ký tự"},
      {pw, "ắắắắắ", 400, "Mật khẩu mới tối thiểu 6 ký tự"},  // characters, not bytes
      {pw, "mới123", 200, ""},
  };
  for (const auto& cs : cases) {
    json::Object o;
    o.set("Old", cs.oldPw).set("New", cs.newPw);
    auto res = put("/api/me/password", body(o));
    EXPECT_EQ(res->status, cs.status) << cs.newPw;
    if (cs.status == 400) {
      EXPECT_EQ(errorOf(res), cs.error);
    }
  }
  // The session stays valid; the new password logs in.
  EXPECT_EQ(get("/api/me")->status, 200);
  EXPECT_FALSE(srv.login("admin", "mới123").empty());
}

TEST_F(Accounts, CreatingAndUpdatingUsers) {
  // One route both creates and updates: the id in the body decides. An id that belongs to no
  // account, such as "ignored-id" below, leads to a new account under a fresh id.
  auto save = [&](const json::Object& o, const std::string& who) { return post("/api/users", body(o), who); };
  json::Object bad;
  // The username is not empty but holds only spaces, so it is refused only if it is trimmed before
  // the check.
  bad.set("username", "  ").set("name", "X").set("password", "123456");
  EXPECT_EQ(errorOf(save(bad, token)), "Nhập tên đăng nhập và tên nhân viên");
  json::Object shortPw;
  shortPw.set("username", "thu").set("name", "Thu").set("password", "12345").set("active", true);
  EXPECT_EQ(errorOf(save(shortPw, token)), "Mật khẩu tối thiểu 6 ký tự");
  json::Object dup;
  // Must collide with "admin", so names are compared without outer spaces and without regard to
  // case.
  dup.set("username", " ADMIN ").set("name", "Khác").set("password", "123456");
  EXPECT_EQ(errorOf(save(dup, token)), "Tên đăng nhập đã tồn tại");

  json::Object ok;
  ok.set("id", "ignored-id").set("username", " thu ").set("name", "Thu").set("password", "123456");
  ok.set("role", "staff").set("perms", std::vector<std::string>{"pos", "users"}).set("active", true);
  ok.set("passHash", "smuggled");
  auto created = save(ok, token);
  ASSERT_EQ(created->status, 200) << created->body;
  UserView v;
  json::decode(created->body, v);
  EXPECT_NE(v.id, "ignored-id");
  EXPECT_EQ(v.username, "thu");
  EXPECT_EQ(created->body.find("passHash"), std::string::npos);
  // rfind with position 0 can match only at the very start, so a result of 0 means the reply
  // begins with this text. The branches were not sent and come back as null.
  EXPECT_EQ(created->body.rfind("{\"active\":true,\"branches\":null,\"id\":", 0), 0u);

  // Update: fields copied, id and created kept; a new password has six
  // characters at least here too.
  json::Object upd;
  upd.set("id", v.id).set("username", "thu").set("name", "Thu Hà").set("password", "1");
  upd.set("role", "staff").set("perms", std::vector<std::string>{"pos", "users"}).set("active", true);
  EXPECT_EQ(errorOf(save(upd, token)), "Mật khẩu tối thiểu 6 ký tự");
  upd.set("password", "thu-ha");
  auto updated = save(upd, token);
  ASSERT_EQ(updated->status, 200);
  // The old password must stop working once the update has set a new one; the login route answers
  // 400.
  EXPECT_EQ(c.Post("/api/login", R"({"username":"thu","password":"123456"})", "application/json")->status, 400);
  std::string thu = srv.login("thu", "thu-ha");
  EXPECT_FALSE(thu.empty());

  // A holder of "users" may lock himself but may not make anyone an admin,
  // grant what he does not hold, or touch the administrator.
  json::Object lockSelf = upd;
  // An empty password in an update leaves the old one in force: the later login with "thu-ha"
  // depends on it. The six-character minimum applies only when a password is sent.
  lockSelf.set("active", false).set("password", "");
  EXPECT_EQ(save(lockSelf, thu)->status, 200);
  {
    std::lock_guard<StoreLock> g(gLock);
    // Unlocks the account directly in the store, so the 401 that follows can only come from the
    // ended session and not from a locked account.
    db().users[v.id].active = true;
  }
  // The lock ended his session: it does not come back with his account.
  EXPECT_EQ(get("/api/me", thu)->status, 401);
  thu = srv.login("thu", "thu-ha");
  json::Object promote;
  promote.set("username", "moi").set("name", "Mới").set("password", "123456").set("role", "admin");
  EXPECT_EQ(errorOf(save(promote, thu)), "Chỉ quản trị viên mới được tạo tài khoản quản trị");
  json::Object grant;
  grant.set("username", "moi").set("name", "Mới").set("password", "123456").set("role", "staff");
  // "settings" is not among the "pos" and "users" that the caller holds, and the refusal names it.
  grant.set("perms", std::vector<std::string>{"settings"});
  EXPECT_EQ(errorOf(save(grant, thu)), "Không thể cấp quyền mà bạn không có: settings");
  json::Object resetAdmin;
  // The new password has six characters, so the length rule cannot be what refuses this request.
  resetAdmin.set("id", adminId()).set("username", "admin").set("name", "Quản trị").set("password", "hacked");
  resetAdmin.set("role", "admin").set("active", true);
  EXPECT_EQ(errorOf(save(resetAdmin, thu)), "Chỉ quản trị viên mới được sửa tài khoản quản trị");
  EXPECT_EQ(del("/api/users/" + adminId(), thu)->status, 400);
}

TEST_F(Accounts, AdminSelfProtection) {
  std::string id = adminId();
  // Each pair breaks one rule alone: the first lowers the role while the account stays active, the
  // second keeps the role but locks the account.
  for (auto [role, active] : {std::pair{"staff", true}, std::pair{"admin", false}}) {
    json::Object o;
    o.set("id", id).set("username", "admin").set("name", "Quản trị").set("role", role).set("active", active);
    auto res = post("/api/users", body(o));
    EXPECT_EQ(errorOf(res), "Không thể tự hạ quyền hoặc khóa chính mình");
  }
  EXPECT_EQ(errorOf(del("/api/users/" + id)), "Không thể xóa chính mình");
  // Deleting an unknown id is not an error; deleting another user ends its tokens.
  EXPECT_EQ(del("/api/users/nobody")->body, "{\"ok\":true}\n");
  std::string other = srv.addUser("khac", "1234", "staff");
  std::string tok = srv.login("khac", "1234");
  EXPECT_EQ(del("/api/users/" + other)->status, 200);
  EXPECT_EQ(get("/api/me", tok)->status, 401);
}

TEST_F(Accounts, SettingsAreReplacedWhole) {
  // Only the shop name is filled in. Were the body merged into the stored settings, bankWebhookKey
  // would keep the 16 characters that the first test finds there; instead it must end up empty.
  Settings s;
  s.shopName = "Tiệm Mới";
  auto res = put("/api/settings", json::encode(s));
  ASSERT_EQ(res->status, 200);
  Settings back;
  json::decode(res->body, back);
  EXPECT_EQ(back.shopName, "Tiệm Mới");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().settings.paperPx, 0);  // missing fields become empty; the next load restores defaults
  EXPECT_EQ(db().settings.bankWebhookKey, "");
  EXPECT_EQ(db().audit.get().back().action, "Sửa thiết lập");
  // The audit entry carries the person's display name, not the login name "admin".
  EXPECT_EQ(db().audit.get().back().user, "Quản trị");
}

// The settings are replaced by what is sent: a tier list that is absent or
// null stays null, in the store and in the reply; an empty one stays empty.
TEST_F(Accounts, SettingsKeepTheTierListAsSent) {
  struct Case {
    const char* body;
    const char* tiers;
  } cases[] = {
      {R"({"shopName":"X"})", "null"},
      {R"({"shopName":"X","tiers":null})", "null"},
      {R"({"shopName":"X","tiers":[]})", "[]"},
      {R"({"shopName":"X","tiers":[{"name":"Vàng","minSpend":5,"discountPct":2,"pointMul":1.5}]})",
       R"([{"name":"Vàng","minSpend":5,"discountPct":2,"pointMul":1.5}])"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    auto res = put("/api/settings", cs.body);
    ASSERT_EQ(res->status, 200);
    // The search text runs on into the next key, so the tier value must match to its end, and the
    // order of the two fields is pinned as well.
    EXPECT_NE(res->body.find(std::string("\"tiers\":") + cs.tiers + ",\"bankWebhookKey\":"), std::string::npos)
        << res->body;
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(json::encode(db().settings.tiers), cs.tiers);
    EXPECT_EQ(db().settings.shopName, "X");
  }
}

TEST_F(Accounts, SettingsRatesOutOfRangeAreRefused) {
  // Snapshot of the starting settings: the base for every row's edit and the state that a refused
  // row must leave behind.
  Settings current;
  {
    std::lock_guard<StoreLock> g(gLock);
    current = db().settings;
  }
  // Each row edits a fresh copy of the snapshot. A refusal row changes a single value, so the
  // expected message can stem only from that value.
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    const char* error;  // empty: accepted
  } cases[] = {
      {"point step of the smallest number", [](Settings& s) { s.pointEvery = 5e-324; },
       "Số tiền cho 1 điểm phải là 0 (không tích điểm) hoặc từ 1 đồng trở lên"},
      {"point step under a đồng", [](Settings& s) { s.pointEvery = 0.5; },
       "Số tiền cho 1 điểm phải là 0 (không tích điểm) hoặc từ 1 đồng trở lên"},
      {"negative point step", [](Settings& s) { s.pointEvery = -1; },
       "Số tiền cho 1 điểm phải là 0 (không tích điểm) hoặc từ 1 đồng trở lên"},
      {"default VAT above 100", [](Settings& s) { s.defaultVAT = 101; }, "VAT mặc định phải từ 0 đến 100%"},
      {"negative default VAT", [](Settings& s) { s.defaultVAT = -1; }, "VAT mặc định phải từ 0 đến 100%"},
      {"tax-book rate above 100", [](Settings& s) { s.vatGoods = 100.5; }, "Thuế GTGT hàng hóa phải từ 0 đến 100%"},
      {"negative tax-book rate", [](Settings& s) { s.pitService = -0.1; }, "Thuế TNCN dịch vụ phải từ 0 đến 100%"},
      {"negative point value", [](Settings& s) { s.pointValue = -1; }, "Giá trị 1 điểm không được âm"},
      {"negative tier multiplier", [](Settings& s) { s.tiers.make()[1].pointMul = -1; },
       "Hạng Bạc: hệ số nhân điểm không được âm"},
      {"tier discount above 100", [](Settings& s) { s.tiers.make()[2].discountPct = 101; },
       "Hạng Vàng: giảm giá phải từ 0 đến 100%"},
      // A due date 3000000000 days on is none a calendar has.
      {"default credit days no calendar holds", [](Settings& s) { s.defaultCredit = 3000000000; },
       "Số ngày nợ mặc định phải từ 0 đến 3650 ngày"},
      {"default credit days past ten years", [](Settings& s) { s.defaultCredit = 3651; },
       "Số ngày nợ mặc định phải từ 0 đến 3650 ngày"},
      {"negative default credit days", [](Settings& s) { s.defaultCredit = -1; },
       "Số ngày nợ mặc định phải từ 0 đến 3650 ngày"},
      {"the edges of every range",
       [](Settings& s) {
         s.pointEvery = 1;
         s.pointValue = 0;
         s.defaultVAT = 100;
         s.vatGoods = 0;
         s.tiers.make()[0].pointMul = 0;
         // Needs at least four tiers in the starting settings. 100 is still accepted here, while
         // 101 is refused above.
         s.tiers.make()[3].discountPct = 100;
         s.defaultCredit = 3650;
       },
       ""},
      {"no points at all", [](Settings& s) { s.pointEvery = 0; }, ""},
  };
  // Audit entries of saved settings; callers hold gLock.
  auto saves = [] {
    size_t n = 0;
    // The comparison adds 1 for a matching entry and 0 for any other.
    for (const auto& e : db().audit) n += e.action == "Sửa thiết lập";
    return n;
  };
  size_t saved = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Settings sent = current;
    cs.edit(sent);
    auto res = put("/api/settings", json::encode(sent));
    // Taken after the reply has arrived and released at the end of each pass, before the next
    // request goes out.
    std::lock_guard<StoreLock> g(gLock);
    if (*cs.error) {
      EXPECT_EQ(errorOf(res), cs.error);
      // Comparing the whole encoded settings shows that no part of a refused body was stored, not
      // just that the bad field was kept out.
      EXPECT_EQ(json::encode(db().settings), json::encode(current));
    } else {
      EXPECT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(json::encode(db().settings), json::encode(sent));
      // Puts the snapshot back; otherwise a refused row placed after an accepted one would be
      // compared with the wrong state.
      db().settings = current;
      ++saved;
    }
    // Saved settings add one audit entry and refused ones add none, so the count must follow the
    // accepted rows exactly.
    EXPECT_EQ(saves(), saved);
  }
}

TEST_F(Accounts, AuditFiltersAndCutBack) {
  {
    std::lock_guard<StoreLock> g(gLock);
    auto& log = db().audit.make();
    // The lists below are compared in full, so entries made while the fixture was set up have to
    // go first.
    log.clear();
    // Entries are stored oldest first, while the route is expected to list them newest first.
    log.push_back({Time::local(2025, 3, 30, 23, 0), "Quản trị", "Nhập hàng", "Lô Cà phê", "PN000001"});
    log.push_back({Time::local(2025, 3, 31, 8, 0), "Thu", "Hủy hóa đơn", "Khách trả", "HD000002"});
    log.push_back({Time::now(), "Thu", "Mở ca", "", "CA000001"});
  }
  auto list = [&](const std::string& query) {
    auto res = get("/api/audit" + query);
    std::vector<AuditEntry> out;
    json::decode(res->body, out);
    std::vector<std::string> refs;
    for (const auto& e : out) refs.push_back(e.ref);
    return refs;
  };
  EXPECT_EQ(list(""), (std::vector<std::string>{"CA000001"}));  // today only
  // Both days count in full: the entry at 23:00 on the first and the one at 08:00 on the last are
  // found.
  EXPECT_EQ(list("?from=2025-03-30&to=2025-03-31"), (std::vector<std::string>{"HD000002", "PN000001"}));
  // Without "to" the range stays open up to the present, so today's entry is included.
  EXPECT_EQ(list("?from=2025-03-31"), (std::vector<std::string>{"CA000001", "HD000002"}));
  // The search ignores case and Vietnamese marks: "HUY HOA" finds "Hủy hóa đơn". The next query
  // matches "Lô Cà phê", so the detail text is searched as well as the action.
  EXPECT_EQ(list("?from=2025-01-01&q=HUY%20HOA"), (std::vector<std::string>{"HD000002"}));
  EXPECT_EQ(list("?from=2025-01-01&q=ca%20phe"), (std::vector<std::string>{"PN000001"}));
  EXPECT_EQ(list("?from=2030-01-01"), (std::vector<std::string>{}));

  std::lock_guard<StoreLock> g(gLock);
  // Starts above the limit. The new entry makes 30,001, and cutting back to 25,000 must drop 5,001
  // from the old end, leaving 24,999 old entries and the new one.
  db().audit.make().assign(30000, AuditEntry{Time::now(), "x", "old", "", ""});
  audit("mới", "", "");
  ASSERT_EQ(db().audit.size(), 25000u);
  EXPECT_EQ(db().audit.get().back().action, "mới");
  EXPECT_EQ(db().audit.get().front().action, "old");
}

TEST_F(Accounts, AuditListStopsAt3000) {
  {
    std::lock_guard<StoreLock> g(gLock);
    auto& log = db().audit.make();
    // The running number in ref shows which end was cut. The newest entry is 3099; a reply that
    // kept the oldest 3000 could not begin with it. All are dated now, because the unfiltered list
    // shows only today.
    for (int i = 0; i < 3100; ++i) log.push_back({Time::now(), "x", "a", "", std::to_string(i)});
  }
  auto res = get("/api/audit");
  std::vector<AuditEntry> out;
  json::decode(res->body, out);
  ASSERT_EQ(out.size(), 3000u);
  EXPECT_EQ(out.front().ref, "3099");
}

TEST(UserBranch, Rules) {
  HttpFixture srv;
  // Held for the whole test, since userBranch is called directly and no request needs the lock.
  // Being declared after srv, it is released before the fixture is torn down.
  std::lock_guard<StoreLock> g(gLock);
  db().branches["B1"] = Branch{"B1", "Một", "", ""};
  db().branches["B2"] = Branch{"B2", "Hai", "", ""};
  User staff;
  staff.role = "staff";
  User listed = staff;
  // Deliberately not in sorted order: with no branch asked for, the first of the user's own list,
  // B2, must win over the smallest id, B1.
  listed.branches = std::vector<std::string>{"B2", "B1"};
  User admin;
  admin.role = "admin";
  // The list names only B1, yet the administrator is given CN1 below: a branch list does not bind
  // an administrator.
  admin.branches = std::vector<std::string>{"B1"};
  struct Case {
    const User* u;
    const char* ask;
    const char* want;  // branch id, or the refusal
  } cases[] = {
      {&staff, "", "B1"},  // smallest id of the store ("B1" < "CN1")
      {&listed, "", "B2"},
      {&listed, "CN1", "Bạn không được làm việc tại chi nhánh này"},
      {&admin, "CN1", "CN1"},
      {&admin, "XX", "Chi nhánh không tồn tại"},
      {&staff, "B2", "B2"},
  };
  for (const auto& cs : cases) {
    // Receives either the branch id or the refusal text, so a single expected value serves both
    // outcomes.
    std::string got;
    try {
      got = userBranch(*cs.u, cs.ask);
    } catch (const ApiErr& e) {
      got = e.what();
    }
    EXPECT_EQ(got, cs.want) << cs.ask;
  }
  // With no branch in the store there is nothing to fall back on, so even a user without a list
  // who asks for none is refused.
  db().branches.clear();
  EXPECT_THROW(userBranch(staff, ""), ApiErr);
}

}  // namespace
}  // namespace vorda
