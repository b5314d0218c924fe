// The chain-management app: the summary's figures on a small store at fixed
// times, and over HTTP its pairing, its CORS headers, the list of paired
// phones and their revocation.
#include "integrations/chain.h"

#include <gtest/gtest.h>

#include "sales/fixture.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::tokenHeader;

Time at(int month, int day, int hour, int minute = 0) { return Time::local(2025, month, day, hour, minute); }

class Summary : public testing::SalesStore {
 protected:
  void SetUp() override {
    customer("lan", "Chị Lan").openingRemain = 70000;
    Supplier& s = db().suppliers["ncc"];
    s.id = "ncc";
    s.name = "Nhà cung cấp";
    s.openingRemain = 25000;

    // Today is Wednesday 12 March 2025.
    Invoice& a = sale("A", at(3, 12, 9), 500000);
    a.customerId = "lan";
    a.payCash = 250000;
    a.change = 50000;
    a.payBank = 100000;
    a.payCard = 50000;
    a.deposit = 100000;
    a.paid = 450000;
    a.remainCash = 50000;  // Chị Lan's
    a.discount = 10000;
    a.pointsValue = 5000;
    a.voucherValue = 2000;
    a.lines = std::vector<Line>{item("Áo", 2, 300000), item("Quần", 1, 200000)};
    Invoice& b = sale("B", at(3, 12, 8), 100000);
    b.payCash = b.paid = 99999.5;  // within half a đồng: no debt
    b.lines = std::vector<Line>{item("Áo", 1, 100000)};
    Invoice& k = sale("K", at(3, 12, 6), 150);
    k.payCash = k.paid = 150;
    k.lines = std::vector<Line>{item("n1", 1, 10), item("n2", 1, 20), item("n3", 1, 30), item("n4", 1, 40),
                                item("n5", 1, 50)};
    sale("C", at(3, 12, 7), 999).status = "cancelled";
    sale("D", at(3, 11, 9, 30), 40000);  // yesterday, before this time of day
    sale("E", at(3, 11, 11), 60000);     // yesterday, after it
    sale("F", at(3, 6, 12), 70000);      // Thursday of last week
    sale("G", at(3, 5, 12), 80000);      // the Wednesday before
    sale("J", at(3, 2, 12), 1000);
    sale("H", at(2, 10, 12), 90000);
    sale("I", at(2, 20, 12), 11000);
    giveBack("R1", at(3, 12, 9, 30), 30000);  // today, for an earlier sale
    giveBack("R2", at(3, 11, 8), 5000);
  }
  static Line item(const std::string& name, double qty, double amount) {
    Line l;
    l.name = name;
    l.qty = qty;
    l.amount = amount;
    return l;
  }
  // A done sale of no customer (so owing counts in no one's debt).
  static Invoice& sale(const std::string& id, Time t, double total) { return owing(id, "", "", t, 0, total); }
  static void giveBack(const std::string& id, Time t, double total) {
    Return& r = db().returns[id];
    r.id = id;
    r.time = t;
    r.total = total;
    r.status = "done";
  }
};

TEST_F(Summary, TheWholeReplyForToday) {
  EXPECT_EQ(json::encode(chainSummary("", at(3, 12, 10), boss)),
            "{\"app\":\"vorda-banle\",\"at\":\"2025-03-12T10:00:00+07:00\",\"byMethod\":{\"card\":50000,"
            "\"cash\":300149.5,\"debt\":50000,\"deposit\":100000,\"transfer\":100000},\"count\":3,\"discount\":17000,"
            "\"from\":\"2025-03-12\",\"guests\":0,\"open\":0,\"openAmount\":0,\"payable\":25000,\"prev\":35000,"
            "\"receivable\":120000,\"returns\":30000,\"revenue\":570150,\"shop\":\"CỬA HÀNG VORDA\",\"tables\":0,"
            "\"to\":\"2025-03-12\",\"today\":\"2025-03-12\",\"top\":[{\"name\":\"Áo\",\"qty\":3,\"amt\":400000},"
            "{\"name\":\"Quần\",\"qty\":1,\"amt\":200000},{\"name\":\"n5\",\"qty\":1,\"amt\":50},{\"name\":\"n4\","
            "\"qty\":1,\"amt\":40},{\"name\":\"n3\",\"qty\":1,\"amt\":30}],\"user\":\"Chủ tiệm\",\"version\":\""
            + std::string(kVersion) + "\",\"voids\":1}");
}

TEST_F(Summary, PeriodsAndTheirComparisons) {
  struct Case {
    std::string r;
    Time now;
    std::string from, to;
    int64_t count, voids;
    double revenue, returns, prev;
  };
  const Case cases[] = {
      // Yesterday up to this time of day: D and the return before it.
      {"", at(3, 12, 10), "2025-03-12", "2025-03-12", 3, 1, 570150, 30000, 35000},
      {"today", at(3, 12, 10), "2025-03-12", "2025-03-12", 3, 1, 570150, 30000, 35000},
      // Any other value is today, compared with the whole of yesterday.
      {"hom-nay", at(3, 12, 10), "2025-03-12", "2025-03-12", 3, 1, 570150, 30000, 95000},
      {"yday", at(3, 12, 10), "2025-03-11", "2025-03-11", 2, 0, 95000, 5000, 0},
      // Thursday of last week to today, against the seven days before.
      {"week", at(3, 12, 10), "2025-03-06", "2025-03-12", 6, 1, 735150, 35000, 81000},
      {"month", at(3, 12, 10), "2025-03-01", "2025-03-12", 8, 1, 816150, 35000, 90000},
      // After the shorter February the comparison reaches into March (J).
      {"month", at(3, 31, 10), "2025-03-01", "2025-03-31", 8, 1, 816150, 35000, 102000},
      {"", at(6, 1, 10), "2025-06-01", "2025-06-01", 0, 0, 0, 0, 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.r + " at " + cs.now.rfc3339());
    ChainSummary s = chainSummary(cs.r, cs.now, boss);
    EXPECT_EQ(s.from, cs.from);
    EXPECT_EQ(s.to, cs.to);
    EXPECT_EQ(s.today, cs.now.dateText());
    EXPECT_EQ(s.count, cs.count);
    EXPECT_EQ(s.voids, cs.voids);
    EXPECT_EQ(s.revenue, cs.revenue);
    EXPECT_EQ(s.returns, cs.returns);
    EXPECT_EQ(s.prev, cs.prev);
    // Whole-shop figures, whatever the period.
    EXPECT_EQ(s.receivable, 120000);
    EXPECT_EQ(s.payable, 25000);
    if (cs.count == 0) {
      EXPECT_EQ(json::encode(s.byMethod), "{}");
      EXPECT_TRUE(s.top.empty());
    }
  }
  // Sales without payments owe their whole total; nothing came in.
  EXPECT_EQ(json::encode(chainSummary("yday", at(3, 12, 10), boss).byMethod),
            "{\"card\":0,\"cash\":0,\"debt\":100000,\"transfer\":0}");
}

struct PairReply {
  std::string token;
};
JSON_FIELDS(PairReply, JF(token))

class ChainApp : public testing::HttpTest {
 protected:
  httplib::Result pairLogin(const std::string& user, const std::string& pw, const std::string& device,
                            const std::string& dev) {
    json::Object o;
    o.set("username", user).set("password", pw).set("pair", device).set("dev", dev);
    return c.Post("/api/login", json::encode(o), "application/json");
  }
  std::string pair(const std::string& user, const std::string& pw, const std::string& device, const std::string& dev) {
    return as<PairReply>(pairLogin(user, pw, device, dev)).token;
  }
  httplib::Result summary(const std::string& tok) { return c.Get("/api/chain/summary?r=week", tokenHeader(tok)); }
};

struct SummaryHead {
  std::string app;
  std::string user;
  int64_t count = -1;
};
JSON_FIELDS(SummaryHead, JF(app), JF(user), JF(count))

TEST_F(ChainApp, PairingNeedsReportsAndTheTokenReadsTheSummary) {
  srv.addUser("quanly", "1234", "staff", {"reports"});
  srv.addUser("banhang", "1234", "staff", {"pos"});
  std::string tok = pair("quanly", "1234", "iPhone của chủ", "dev-1");
  ASSERT_TRUE(tok.starts_with("pk_")) << tok;
  SummaryHead head = as<SummaryHead>(summary(tok));
  EXPECT_EQ(head.app, "vorda-banle");
  EXPECT_EQ(head.user, "Nhân viên quanly");
  EXPECT_EQ(head.count, 0);

  auto refused = pairLogin("banhang", "1234", "Máy bán hàng", "dev-2");
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "{\"error\":\"Tài khoản này không có quyền Báo cáo\"}\n");
  // An ordinary session of that user may not read the summary either.
  EXPECT_EQ(summary(srv.login("banhang", "1234"))->status, 403);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().pairKeys.size(), 1u);
}

TEST_F(ChainApp, CorsHeadersOnlyOnTheAppsPaths) {
  std::string tok = pair("admin", initialAdminPassword(), "Điện thoại", "dev-1");
  httplib::Headers h = {{"X-Token", tok}, {"Origin", "https://app.example"}};
  auto app = c.Get("/api/chain/summary", h);
  ASSERT_EQ(app->status, 200);
  EXPECT_EQ(app->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(app->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  for (const char* path : {"/api/remote/pairs", "/api/me", "/api/products"}) {
    auto other = c.Get(path, h);
    EXPECT_EQ(other->status, 401) << path << ": a pair token opens only the chain app's paths";
    EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin")) << path;
    auto pre = c.Options(path, h);
    EXPECT_NE(pre->status, 204) << path;
    EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin")) << path;
  }
}

TEST_F(ChainApp, PairedPhonesAreListedAndRevoked) {
  std::string managerId = srv.addUser("quanly", "1234", "staff", {"reports"});
  std::string first = pair("quanly", "1234", "Điện thoại A", "dev-a");
  std::string second = pair("admin", initialAdminPassword(), "Điện thoại B", "dev-b");
  // The device text is cut at 64 bytes, never inside a character.
  std::string third = pair("quanly", "1234", "Máy tính bảng", std::string(63, 'd') + "ữx");
  std::vector<PairKey> keys;
  {
    std::lock_guard<StoreLock> g(gLock);
    keys = db().pairKeys.get();
  }
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[2].dev, std::string(63, 'd'));

  auto listed = get("/api/remote/pairs");
  ASSERT_EQ(listed->status, 200);
  const std::string head = "[{\"id\":\"" + keys[0].id +
                           "\",\"name\":\"Điện thoại A\",\"user\":\"Nhân viên quanly\",\"created\":\"";
  EXPECT_EQ(listed->body.rfind(head, 0), 0u) << listed->body;
  std::vector<PairKeyView> views = as<std::vector<PairKeyView>>(listed);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].user, "Nhân viên quanly");
  EXPECT_EQ(views[1].user, "Quản trị");
  EXPECT_NE(listed->body.find("\"lastIp\":\"\""), std::string::npos);

  // Revoking one ends its token at once; the others go on.
  TEST_clearDirty();
  auto revoked = post("/api/remote/pairs", "{\"id\":\"" + keys[0].id + "\"}");
  ASSERT_EQ(revoked->status, 200);
  EXPECT_EQ(as<std::vector<PairKeyView>>(revoked).size(), 2u);
  EXPECT_EQ(summary(first)->status, 401);
  EXPECT_EQ(summary(second)->status, 200);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(TEST_dirtyPending());
    const AuditEntry& a = db().audit.get().back();
    EXPECT_EQ(a.action, "Thu hồi kết nối app Quản lý chuỗi");
    EXPECT_EQ(a.detail, "Điện thoại A");
    EXPECT_EQ(a.ref, "");
    EXPECT_EQ(a.user, "Quản trị");
  }
  // An identifier that names no key changes nothing: not audited, not
  // saved.
  size_t audits;
  {
    std::lock_guard<StoreLock> g(gLock);
    audits = db().audit.size();
  }
  TEST_clearDirty();
  EXPECT_EQ(as<std::vector<PairKeyView>>(post("/api/remote/pairs", "{\"id\":\"khong-co\"}")).size(), 2u);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().audit.size(), audits);
    EXPECT_FALSE(TEST_dirtyPending());
  }
  // A key whose user was deleted is listed with "?", and its token is refused.
  ASSERT_EQ(del("/api/users/" + managerId)->status, 200);
  views = as<std::vector<PairKeyView>>(get("/api/remote/pairs"));
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].user, "?");
  EXPECT_EQ(summary(third)->status, 401);
  // Only holders of settings see or revoke them.
  srv.addUser("xem", "1234", "staff", {"reports"});
  EXPECT_EQ(post("/api/remote/pairs", "{\"id\":\"" + keys[1].id + "\"}", srv.login("xem", "1234"))->status, 403);
}

}  // namespace
}  // namespace vorda
