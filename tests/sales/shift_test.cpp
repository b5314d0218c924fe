// Shifts through their routes: the summary of a cashier's sales, returns and
// cash entries, closing with the counted cash, the hand-over to the next
// shift, the list, and sales refused without a shift when the shop asks
// for one.
#include "fixture.h"
#include "http.h"
#include "sales/shift.h"

namespace vorda {
namespace {

// Drives the shift routes over HTTP as a cashier and as the owner, and reads the replies back into
// structs such as CurrentReply. SetUp adds the cashier, a product stocked at two branches, a
// customer and the second branch; sell, current and lastAudit wrap the steps that the tests
// repeat. A sale is tied to the shift its seller has open at that branch, so the order of opening,
// selling and closing decides the figures. The server works on the same store as the tests, so
// direct reads and writes of db() are made under gLock.
struct CurrentReply {
  bool open = false;
  Shift shift;
  ShiftSummary summary;
  bool required = false;
  double lastHandover = 0;
};
// The members mapped to JSON; a member added to CurrentReply has to be named here too.
JSON_FIELDS(CurrentReply, JF(open), JF(shift), JF(summary), JF(required), JF(lastHandover))

class ShiftRoutes : public testing::SalesHttp {
 protected:
  void SetUp() override {
    // These rights cover what the cashier does below: sales, sales on credit, returns and cash
    // entries. The right to reports is left out, and the list test depends on that.
    cashierId = srv.addUser("thungan", "1234", "staff", {"pos", "pos_debt", "returns", "cashbook"});
    cashier = srv.login("thungan", "1234");
    // Held to the end of SetUp, since the lines below write to the store directly.
    std::lock_guard<StoreLock> g(gLock);
    testing::SalesStore::product("a").stock.make()["CN2"] = 100;
    testing::SalesStore::customer("lan", "Chị Lan");
    // Indexing creates the branch, so its id has to be filled in as well.
    Branch& b = db().branches["CN2"];
    b.id = "CN2";
    b.name = "Chi nhánh 2";
  }

  // A sale of qty units at price, paid as given, by who at the branch.
  httplib::Result sell(const std::string& who, double qty, double price, const std::string& pay,
                       const std::string& more = "", const std::string& branch = "CN1") {
    // pay and more are raw JSON fields. A comma is written before pay, so it must not be empty,
    // while more may be. With an empty who the request goes out as the owner.
    return post("/api/invoices", R"({"branchId":")" + branch + R"(","lines":[{"productId":"a","qty":)" +
                                     json::encode(qty) + R"(,"price":)" + json::encode(price) + "}]," + pay +
                                     (more.empty() ? "" : "," + more) + "}",
                who);
  }
  // An empty branch asks about any branch.
  CurrentReply current(const std::string& who, const std::string& branch = "CN1") {
    return as<CurrentReply>(get("/api/shift/current?branch=" + branch, who));
  }
  // Searches from the newest entry back, so an action logged several times gives its latest text.
  // An empty result means it was not logged.
  static std::string lastAudit(const std::string& action) {
    std::lock_guard<StoreLock> g(gLock);
    for (auto it = db().audit.get().rbegin(); it != db().audit.get().rend(); ++it)
      if (it->action == action) return it->ref + " | " + it->detail;
    return "";
  }

  std::string cashierId, cashier;
};

TEST_F(ShiftRoutes, OpenAndCloseWithTheSummaryOfSalesReturnsAndCash) {
  CurrentReply none = current(cashier);
  EXPECT_FALSE(none.open);
  EXPECT_FALSE(none.required);
  EXPECT_EQ(none.lastHandover, 0) << "no shift has closed yet";

  // The 40 hundredths in the opening cash are rounded off: 500000.4 is kept as 500 000.
  auto opened = as<Shift>(post("/api/shift/open", R"({"branchId":"CN1","openCash":500000.4,"note":"Ca sáng"})", cashier));
  EXPECT_EQ(opened.code, "CA000001");
  EXPECT_EQ(opened.openCash, 500000);
  EXPECT_EQ(opened.status, "open");
  EXPECT_EQ(opened.userName, "Nhân viên thungan");
  EXPECT_TRUE(opened.closeAt.isZero());
  EXPECT_FALSE(opened.summary.has_value());
  EXPECT_EQ(lastAudit("Mở ca"), "CA000001 | Tiền đầu ca 500.000");
  // Refused because this cashier has a shift open at the same branch; another branch would be
  // allowed, as the list test shows.
  EXPECT_EQ(errorOf(post("/api/shift/open", R"({"branchId":"CN1","openCash":0})", cashier)), "Bạn đang có ca chưa chốt");

  // In the shift: cash, bank and card sales, a sale on credit with a
  // discount, a cash sale cancelled afterwards, a cash refund of a return
  // and a cash payment filed by hand.
  auto cash = as<Invoice>(sell(cashier, 12, 100000, R"("payCash":1200000)"));
  EXPECT_EQ(cash.shiftId, opened.id);
  as<Invoice>(sell(cashier, 3, 100000, R"("payBank":300000)"));
  as<Invoice>(sell(cashier, 1, 50000, R"("payCard":50000)"));
  // 2 x 100 000 less 20 000 leaves 180 000, all of it debt, so a customer is named.
  as<Invoice>(sell(cashier, 2, 100000, R"("payCash":0,"customerId":"lan","discount":20000)"));
  auto cancelled = as<Invoice>(sell(cashier, 1, 70000, R"("payCash":70000)"));
  // The cancelled sale must drop out of the figures: the count below is 4 and not 5, and cash in
  // is 1 200 000 and not 1 270 000.
  as<Invoice>(post("/api/invoices/" + cancelled.id + "/cancel", "{}"));
  as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + cash.id +
                                      R"(","lines":[{"idx":0,"productId":"a","qty":1,"price":100000}]})",
                  cashier));
  // Cash paid out by hand joins the refund of 100 000, which makes the 120 000 of cashOut.
  as<CashEntry>(post("/api/cash", R"({"branchId":"CN1","kind":"chi","method":"cash","amount":20000,
                                      "category":"Chi phí khác"})", cashier));
  // Received by bank, so it raises the bank figure and the receipts but not the cash in the
  // drawer.
  as<CashEntry>(post("/api/cash", R"({"branchId":"CN1","kind":"thu","method":"bank","amount":5000,
                                      "category":"Thu khác"})", cashier));
  // Outside it: the owner's own sale and return, and a sale at the other
  // branch.
  auto owners = as<Invoice>(sell("", 1, 100000, R"("payCash":100000)"));
  // The owner has no shift open, so the sale carries none, even though the cashier's is running at
  // the same branch.
  EXPECT_EQ(owners.shiftId, "");
  as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + owners.id +
                                      R"(","lines":[{"idx":0,"productId":"a","qty":1,"price":100000}]})"));

  CurrentReply running = current(cashier);
  ASSERT_TRUE(running.open);
  EXPECT_EQ(running.shift.id, opened.id);
  const ShiftSummary& s = running.summary;
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.total, 1200000 + 300000 + 50000 + 180000);
  // The sale on credit counts in the total and as debt, but in none of the receipts below.
  EXPECT_EQ(s.debt, 180000);
  EXPECT_EQ(s.discount, 20000);
  EXPECT_EQ(s.returns, 100000) << "the owner's return is not the cashier's";
  // The same receipts grouped in two ways, by method here and by category in thu, so both add up
  // to 1 555 000. Bank is the sale of 300 000 plus the 5 000 entered by hand.
  EXPECT_EQ(s.pay.get(), (std::map<std::string, double>{{"bank", 305000}, {"card", 50000}, {"cash", 1200000}}));
  EXPECT_EQ(s.thu.get(), (std::map<std::string, double>{{"Thu khác", 5000}, {"Thu tiền khách trả", 1550000}}));
  EXPECT_EQ(s.chi.get(), (std::map<std::string, double>{{"Chi phí khác", 20000}, {"Trả tiền khách trả hàng", 100000}}));
  EXPECT_EQ(s.cashIn, 1200000) << "bank and card receipts are not cash in the drawer";
  EXPECT_EQ(s.cashOut, 120000);
  // Opening cash plus cash in less cash out, 1 580 000.
  EXPECT_EQ(s.expected, 500000 + 1200000 - 120000);

  auto closed = as<Shift>(post("/api/shift/close",
                               R"({"branchId":"CN1","counted":1570000,"handover":300000.4,"note":"thiếu tiền lẻ"})",
                               cashier));
  EXPECT_EQ(closed.status, "closed");
  EXPECT_FALSE(closed.closeAt.isZero());
  EXPECT_EQ(closed.expected, 1580000);
  EXPECT_EQ(closed.counted, 1570000);
  // Counted less expected: 1 570 000 - 1 580 000. A shortage is negative.
  EXPECT_EQ(closed.diff, -10000);
  EXPECT_EQ(closed.handover, 300000);
  // The closing note is added after the opening one, with a space between, and does not replace
  // it.
  EXPECT_EQ(closed.note, "Ca sáng thiếu tiền lẻ");
  // Closing stores the summary with the shift. ASSERT stops here if it is absent, before it is
  // read.
  ASSERT_TRUE(closed.summary.has_value());
  EXPECT_EQ(closed.summary->count, 4);
  EXPECT_EQ(closed.summary->expected, 1580000);
  EXPECT_EQ(lastAudit("Chốt ca"), "CA000001 | Đếm được 1.570.000, hệ thống 1.580.000, lệch -10.000");

  // Closed: the next sale belongs to no shift, the next opening is offered
  // what was left in the drawer.
  EXPECT_EQ(as<Invoice>(sell(cashier, 1, 100000, R"("payCash":100000)")).shiftId, "");
  CurrentReply after = current(cashier);
  EXPECT_FALSE(after.open);
  EXPECT_EQ(after.lastHandover, 300000);
  // The shift is closed already, so a second closing finds nothing to close.
  EXPECT_EQ(errorOf(post("/api/shift/close", R"({"branchId":"CN1","counted":0})", cashier)), "Không có ca đang mở");
}

// Expected cash is 500 000 + 1 200 000 - 100 000 = 1 600 000.
TEST_F(ShiftRoutes, SummaryOfTheExampleShift) {
  // Opening cash 500 000, cash sales 1 200 000, a cash refund of 100 000.
  as<Shift>(post("/api/shift/open", R"({"branchId":"CN1","openCash":500000})", cashier));
  auto sale = as<Invoice>(sell(cashier, 12, 100000, R"("payCash":1200000)"));
  as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + sale.id +
                                      R"(","lines":[{"idx":0,"productId":"a","qty":1,"price":100000}]})",
                  cashier));
  CurrentReply running = current(cashier);
  EXPECT_EQ(running.summary.cashIn, 1200000);
  EXPECT_EQ(running.summary.cashOut, 100000);
  EXPECT_EQ(running.summary.expected, 1600000);
  // No branch is sent; the cashier's one open shift is found without it.
  auto closed = as<Shift>(post("/api/shift/close", R"({"counted":1590000})", cashier));
  EXPECT_EQ(closed.diff, -10000);
  EXPECT_EQ(lastAudit("Chốt ca"), closed.code + " | Đếm được 1.590.000, hệ thống 1.600.000, lệch -10.000");
  // A return after closing is outside the stored summary and the window.
  as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + sale.id +
                                      R"(","lines":[{"idx":0,"productId":"a","qty":1,"price":100000}]})",
                  cashier));
  // Held to the end of the test, as no request follows.
  std::lock_guard<StoreLock> g(gLock);
  const Shift& stored = db().shifts.at(closed.id);
  // The second refund would have made this 200 000.
  EXPECT_EQ(stored.summary->returns, 100000);
  // Worked out afresh it is the same, so the time of closing limits what is counted, and not just
  // the moment the summary was stored.
  EXPECT_EQ(shiftSummary(stored).returns, 100000);
}

// The cash left over is looked up by branch, whoever closed there, while the list of shifts
// depends on who asks.
TEST_F(ShiftRoutes, HandOverPerBranchAndTheList) {
  // The cashier closes at CN1 leaving 200 000; the owner closes at CN2
  // later leaving 50 000; the cashier then opens again at CN1 and, at the
  // same time, at CN2.
  as<Shift>(post("/api/shift/open", R"({"branchId":"CN1","openCash":100000})", cashier));
  as<Shift>(post("/api/shift/close", R"({"branchId":"CN1","counted":100000,"handover":200000})", cashier));
  as<Shift>(post("/api/shift/open", R"({"branchId":"CN2","openCash":0})"));
  as<Shift>(post("/api/shift/close", R"({"branchId":"CN2","counted":0,"handover":50000})"));
  EXPECT_EQ(current(cashier, "CN1").lastHandover, 200000);
  // The owner closed this one, and the cashier is still offered its 50 000.
  EXPECT_EQ(current(cashier, "CN2").lastHandover, 50000);
  EXPECT_EQ(current(cashier, "").lastHandover, 50000) << "any branch: the last shift closed";

  auto again = as<Shift>(post("/api/shift/open", R"({"branchId":"CN1","openCash":200000})", cashier));
  // One cashier may hold two open shifts as long as they are at different branches.
  auto other = as<Shift>(post("/api/shift/open", R"({"branchId":"CN2","openCash":0})", cashier));
  EXPECT_NE(again.id, other.id);
  // Sold at CN2, so it counts in the shift there and the one at CN1 keeps a cash in of 0.
  as<Invoice>(sell(cashier, 1, 100000, R"("payCash":100000)", "", "CN2"));

  auto mine = as<std::vector<Shift>>(get("/api/shifts", cashier));
  // The closed shift at CN1 and the two open ones; the owner's shift at CN2 is missing.
  ASSERT_EQ(mine.size(), 3u) << "a cashier without reports sees only their own shifts";
  EXPECT_EQ(mine[0].id, other.id) << "newest first";
  EXPECT_EQ(mine[1].id, again.id);
  ASSERT_TRUE(mine[0].summary.has_value()) << "an open shift is listed with a fresh summary";
  EXPECT_EQ(mine[0].summary->cashIn, 100000);
  EXPECT_EQ(mine[1].summary->cashIn, 0);
  {
    // Listing is not a pure read: the fresh summary is also written to the stored shift.
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().shifts.at(other.id).summary.has_value()) << "and the summary is kept";
  }
  EXPECT_EQ(as<std::vector<Shift>>(get("/api/shifts")).size(), 4u) << "the owner sees every cashier's";
  // The owner's closed shift and the cashier's open one.
  EXPECT_EQ(as<std::vector<Shift>>(get("/api/shifts?branch=CN2")).size(), 2u);
  EXPECT_EQ(as<std::vector<Shift>>(get("/api/shifts?from=2001-01-01&to=2001-01-31")).size(), 0u);

  // Closing without a branch closes one of the cashier's open shifts.
  auto closed = as<Shift>(post("/api/shift/close", R"({"counted":0})", cashier));
  // Two shifts are open and no branch is given, so either may be the one closed.
  EXPECT_TRUE(closed.id == again.id || closed.id == other.id);
  EXPECT_EQ(errorOf(post("/api/shift/open", R"({"branchId":"CN9"})", cashier)), "Chi nhánh không tồn tại");
}

TEST_F(ShiftRoutes, SalesNeedAnOpenShiftWhenTheShopRequiresOne) {
  {
    // The lock is confined to this block so that it is free again before the next request.
    std::lock_guard<StoreLock> g(gLock);
    db().settings.requireShift = true;
  }
  EXPECT_TRUE(current(cashier).required);
  // The lambda lets go of the lock once the whole store is written out as text, before the sale is
  // tried.
  const std::string before = [] {
    std::lock_guard<StoreLock> g(gLock);
    return json::encode(db());
  }();
  const char* refusal = "Bạn chưa mở ca bán hàng. Bấm menu > Mở ca.";
  EXPECT_EQ(errorOf(sell(cashier, 1, 100000, R"("payCash":100000)")), refusal);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(json::encode(db()), before) << "a refused sale changes nothing";
  }
  // A shift at another branch does not let the cashier sell here.
  as<Shift>(post("/api/shift/open", R"({"branchId":"CN2"})", cashier));
  EXPECT_EQ(errorOf(sell(cashier, 1, 100000, R"("payCash":100000)")), refusal);
  auto here = as<Shift>(post("/api/shift/open", R"({"branchId":"CN1"})", cashier));
  // Both shifts are open now, and the sale takes the one at its own branch.
  EXPECT_EQ(as<Invoice>(sell(cashier, 1, 100000, R"("payCash":100000)")).shiftId, here.id);
}

}  // namespace
}  // namespace vorda
