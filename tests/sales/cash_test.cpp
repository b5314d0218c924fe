/*
 * Checks the cash book in two ways: addCash called directly on a store whose lock the fixture
 * holds, and the /api/cash routes called over HTTP against a running server. The HTTP tests touch
 * the store under gLock in short blocks that end before the next request, so that the server's
 * handlers are not kept waiting for it. Entries seeded there or posted come back through the list,
 * where rows, opening balance, sums and closing balance are compared. Cancelling is tried on a
 * manual entry and on the receipt of a sale.
 */
#include "sales/cash.h"

#include "fixture.h"
#include "http.h"

namespace vorda {
namespace {

using AddCash = testing::SalesStore;

// Receipts (thu) and payments (chi) are numbered apart, so thu, chi, thu gives PT000001, PC000001,
// PT000002. The reference a is read after two more entries went in, so what addCash returns must
// stay valid across later insertions.
TEST_F(AddCash, NumbersByKindAndFillsWhatIsMissing) {
  Shift& open = db().shifts["s1"];
  open.id = "s1";
  open.branchId = "CN1";
  open.userId = "thu-ngan";
  open.status = "open";
  CashEntry thu;
  thu.kind = "thu";
  thu.branchId = "CN1";
  CashEntry chi = thu;
  chi.kind = "chi";
  // Taken before the call, so the filled-in time can be checked without knowing the exact moment.
  Time before = Time::now();
  const CashEntry& a = addCash(thu);
  const CashEntry& b = addCash(chi);
  const CashEntry& c = addCash(thu);
  EXPECT_EQ(a.code, "PT000001");
  EXPECT_EQ(b.code, "PC000001");
  EXPECT_EQ(c.code, "PT000002");
  EXPECT_EQ(a.status, "done");
  EXPECT_FALSE(a.time < before);
  EXPECT_EQ(a.shiftId, "");  // no current user
  EXPECT_EQ(db().cash.size(), 3u);

  // From here there is a current user, who has shift s1 open at CN1. An entry at CN1 that names no
  // shift gets s1, while a time, status or shift already set is kept.
  CurrentUserScope scope(&db().users["thu-ngan"]);
  CashEntry kept = thu;
  kept.time = Time::local(2024, 5, 2, 8, 30);
  kept.status = "cancelled";
  const CashEntry& d = addCash(kept);
  EXPECT_TRUE(d.time == kept.time);
  EXPECT_EQ(d.status, "cancelled");
  EXPECT_EQ(d.shiftId, "s1");
  CashEntry named = thu;
  named.shiftId = "given";
  EXPECT_EQ(addCash(named).shiftId, "given");
  // Shift s1 is at CN1, so an entry at CN2 gets no shift although the same user has one open.
  CashEntry elsewhere = thu;
  elsewhere.branchId = "CN2";
  EXPECT_EQ(addCash(elsewhere).shiftId, "");
}

using testing::CashListReply;

class CashBook : public testing::SalesHttp {
 protected:
  // Writes the record straight into the store, past addCash, so that code, time and status are
  // exactly those given. The caller holds gLock. The id is built from the code, so a repeated code
  // would overwrite the earlier record.
  static void entry(const std::string& code, Time t, const std::string& kind, const std::string& method, double amount,
                    const std::string& branch = "CN1", const std::string& status = "done",
                    const std::string& note = "") {
    CashEntry& e = db().cash["id-" + code];
    e.id = "id-" + code;
    e.code = code;
    e.time = t;
    e.kind = kind;
    e.method = method;
    e.amount = amount;
    e.branchId = branch;
    e.status = status;
    e.note = note;
    e.category = kind == "thu" ? "Thu khác" : "Chi phí khác";
  }
  static Time day(int m, int d) { return Time::local(2024, m, d, 10, 0, 0); }
  static std::vector<std::string> codes(const CashListReply& r) {
    std::vector<std::string> out;
    for (const auto& e : r.rows) out.push_back(e.code);
    return out;
  }
};

TEST_F(CashBook, ListFiltersOpeningBalanceAndSums) {
  {
    std::lock_guard<StoreLock> g(gLock);
    entry("A1", day(4, 10), "thu", "cash", 1000);
    entry("A2", day(4, 20), "chi", "cash", 300);
    entry("A3", day(4, 25), "thu", "bank", 5000);
    entry("A4", day(4, 26), "thu", "cash", 7777, "CN1", "cancelled");
    entry("A5", day(4, 27), "thu", "card", 800);
    entry("M1", day(5, 2), "thu", "cash", 2000, "CN1", "done", "Tiền bán phế liệu");
    entry("M2", day(5, 3), "chi", "cash", 500);
    entry("M3", day(5, 4), "thu", "card", 4000);
    entry("M4", day(5, 5), "thu", "cash", 900, "CN2");
    entry("M5", day(5, 6), "thu", "cash", 600, "CN1", "cancelled");
    entry("J1", day(6, 1), "thu", "cash", 10000);
  }
  struct Case {
    std::string query;
    std::vector<std::string> rows;
    double open, thu, chi;
  };
  const std::string may = "from=2024-05-01&to=2024-05-31";
  // The cash opening is 1000 - 300 = 700, as the cancelled A4 does not count. It stays 700 when
  // kind or q narrows the rows, whereas thu and chi follow those filters. The bank method takes in
  // card entries: 5000 + 800 = 5800 to open, then 4000 from M3. With all=1 the cancelled M5 is
  // listed but adds nothing to thu. Rows come newest first.
  const Case cases[] = {
      {may + "&method=cash", {"M4", "M2", "M1"}, 700, 2900, 500},
      {may + "&method=cash&kind=thu", {"M4", "M1"}, 700, 2900, 0},
      {may + "&method=cash&q=phe%20lieu", {"M1"}, 700, 2000, 0},
      {may + "&method=bank", {"M3"}, 5800, 4000, 0},
      {may + "&method=all&branch=CN1", {"M3", "M2", "M1"}, 6500, 6000, 500},
      {may + "&method=cash&all=1", {"M5", "M4", "M2", "M1"}, 700, 2900, 500},
      {"from=2024-05-01&method=cash", {"J1", "M4", "M2", "M1"}, 700, 12900, 500},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    auto r = as<CashListReply>(get("/api/cash?" + k.query));
    EXPECT_EQ(codes(r), k.rows);
    EXPECT_EQ(r.open, k.open);
    EXPECT_EQ(r.thu, k.thu);
    EXPECT_EQ(r.chi, k.chi);
    EXPECT_EQ(r.close, k.open + k.thu - k.chi);
  }
  // Without dates the list is today's.
  {
    std::lock_guard<StoreLock> g(gLock);
    entry("T1", Time::now(), "chi", "cash", 100);
  }
  auto todays = as<CashListReply>(get("/api/cash"));
  EXPECT_EQ(codes(todays), std::vector<std::string>{"T1"});
  // With no method or branch filter, what is dated before today and not cancelled adds up to
  // 22900, M4 of CN2 included.
  EXPECT_EQ(todays.open, 1000 - 300 + 5000 + 800 + 2000 - 500 + 4000 + 900 + 10000);
  EXPECT_EQ(todays.close, todays.open - 100);
}

TEST_F(CashBook, ManualEntriesAreTheServersOwn) {
  // These refusals use up no number: the first accepted receipt below is still PT000001.
  EXPECT_EQ(errorOf(post("/api/cash", R"({"kind":"thu","amount":0})")), "Số tiền phải lớn hơn 0");
  EXPECT_EQ(errorOf(post("/api/cash", R"({"kind":"nhap","amount":5})")), "Loại phiếu không hợp lệ");
  EXPECT_EQ(errorOf(post("/api/cash", R"({"kind":"thu","amount":5,"branchId":"XX"})")), "Chi nhánh không tồn tại");
  {
    std::lock_guard<StoreLock> g(gLock);
    Customer& cu = db().customers["k1"];
    cu.id = "k1";
    cu.name = "Tên mới";
    cu.openingRemain = 1000;
  }
  // The body claims an id, code, status, user name and auto flag, and the server replaces them
  // with its own. The partner name comes from the stored customer, and an empty method becomes
  // cash.
  auto e = as<CashEntry>(post("/api/cash?time=2024-05-02T08:30",
                              R"({"id":"mine","code":"PT999999","kind":"thu","amount":150000,"method":"",
                                  "category":"Thu khác","partnerType":"customer","partnerId":"k1",
                                  "partnerName":"Tên cũ","auto":true,"status":"cancelled","userName":"ai đó",
                                  "allocs":[{"refId":"opening","refCode":"Nợ đầu kỳ","amount":1000,"part":"cash"}],
                                  "note":"góp"})"));
  EXPECT_NE(e.id, "mine");
  EXPECT_EQ(e.code, "PT000001");
  EXPECT_EQ(e.partnerName, "Tên mới");
  EXPECT_EQ(e.method, "cash");
  EXPECT_FALSE(e.auto_);
  EXPECT_EQ(e.status, "done");
  EXPECT_EQ(e.userName, "Quản trị");
  EXPECT_EQ(e.branchId, "CN1");
  // Cancelling adds allocations back to the debts, so one accepted from the body could later raise
  // a debt that no payment had lowered.
  EXPECT_TRUE(e.allocs.empty());
  EXPECT_EQ(e.note, "góp");
  EXPECT_TRUE(e.time == Time::local(2024, 5, 2, 8, 30, 0));
  {
    std::lock_guard<StoreLock> g(gLock);
    const AuditEntry& last = db().audit.get().back();
    EXPECT_EQ(last.action, "Lập phiếu thu");
    EXPECT_EQ(last.ref, "PT000001");
    EXPECT_EQ(last.detail, "150.000 Thu khác");
  }
  // A malformed time query leaves the body's time.
  auto chi = as<CashEntry>(post("/api/cash?time=2024-05-02", R"({"kind":"chi","amount":20,
                                 "time":"2024-04-01T09:00:00+07:00","partnerType":"staff","partnerId":"nobody",
                                 "partnerName":"Anh Ba"})"));
  EXPECT_EQ(chi.code, "PC000001");
  EXPECT_EQ(chi.partnerName, "Anh Ba");
  // 09:00 at +07:00 equals 09:00 local here, so the test counts on the program's local time being
  // UTC+7.
  EXPECT_TRUE(chi.time == Time::local(2024, 4, 1, 9, 0, 0));

  // Cancelling a manual entry with nothing allocated.
  auto cancelled = as<CashEntry>(post("/api/cash/" + chi.id + "/cancel", "{}"));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(errorOf(post("/api/cash/" + chi.id + "/cancel", "{}")), "Phiếu không tồn tại hoặc đã hủy");
  EXPECT_EQ(errorOf(post("/api/cash/nothing/cancel", "{}")), "Phiếu không tồn tại hoặc đã hủy");
  auto listed = as<CashListReply>(get("/api/cash?from=2024-04-01&to=2024-04-01"));
  EXPECT_TRUE(listed.rows.empty());
  // The value x works just as 1 does in the list test. The cancelled entry is shown, yet its 20
  // stays out of the sum.
  auto withAll = as<CashListReply>(get("/api/cash?from=2024-04-01&to=2024-04-01&all=x"));
  ASSERT_EQ(withAll.rows.size(), 1u);
  EXPECT_EQ(withAll.chi, 0);
}

TEST_F(CashBook, SaleReceiptsAreCancelledOnlyThroughTheirInvoice) {
  {
    std::lock_guard<StoreLock> g(gLock);
    Product& p = db().products["p"];
    p.id = "p";
    p.code = "SP1";
    p.name = "Bút";
    p.type = "normal";
    p.stock = std::map<std::string, double>{{"CN1", 10}};
  }
  // Paying 5000 in cash files a receipt dated now, which the list without dates then finds.
  auto inv = as<Invoice>(post("/api/invoices", R"({"lines":[{"productId":"p","qty":1,"price":5000}],"payCash":5000})"));
  auto book = as<CashListReply>(get("/api/cash"));
  ASSERT_EQ(book.rows.size(), 1u);
  EXPECT_EQ(book.thu, 5000);
  EXPECT_EQ(errorOf(post("/api/cash/" + book.rows[0].id + "/cancel", "{}")),
            "Phiếu tự động từ " + inv.code + ". Hãy hủy giao dịch gốc.");
  srv.addUser("tn", "1234", "staff", {"pos"});
  auto denied = get("/api/cash", srv.login("tn", "1234"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 403);
}

}  // namespace
}  // namespace vorda
