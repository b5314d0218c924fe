/*
 * Calls balanceStockTake directly on takes built in memory, without the API. Each test puts
 * products and batches in the store, balances a take and then reads the result in three places:
 * the take's own lines and totals, the stock with its moves and batches, and the audit entry.
 * Lines are worked through in order, each against the stock the previous one left. A take that is
 * not a draft must throw and leave both the take and the store as they were.
 */
#include <cmath>

#include "fixture.h"
#include "server/http.h"
#include "stock/stocktake.h"

namespace vorda {
namespace {

class Balance : public testing::StockStore {
 protected:
  // The draft is not put in the store. Its time lies in 2024 so that a test can tell when
  // balancing has replaced it, and a test that balances several takes gives the later ones their
  // own code.
  StockTake take(std::vector<Line> lines) {
    StockTake t;
    t.id = "t1";
    t.code = "KK000007";
    t.branchId = "x";
    t.userName = "Thu Ngân";
    t.time = Time::local(2024, 1, 1, 8, 0, 0);
    t.status = "draft";
    t.note = "Kiểm cuối tháng";
    t.lines = std::move(lines);
    return t;
  }
  static Line counted(const std::string& productId, double actual) {
    Line l;
    l.productId = productId;
    l.actual = actual;
    return l;
  }
  // Needs at least one audit entry, since back() on an empty list is undefined; the tests call it
  // only after a balance.
  static const AuditEntry& lastAudit() { return db().audit.get().back(); }
};

TEST_F(Balance, CountBelowStockPostsTheLoss) {
  Product& p = product("P", "normal", 10500, {{"x", 10}, {"y", 4}});
  StockTake t = take({counted("P", 7)});
  // Read before balancing: a time at or after it shows that the 2024 time of the draft was
  // replaced.
  Time before = Time::now();
  balanceStockTake(t);
  EXPECT_EQ(t.status, "balanced");
  EXPECT_GE(t.time, before);
  EXPECT_EQ(t.lines.get()[0].system, 10);
  EXPECT_EQ(t.lines.get()[0].qty, -3);
  EXPECT_EQ(t.lines.get()[0].cost, 10500);
  EXPECT_EQ(t.totalUp, 0);
  EXPECT_EQ(t.totalDown, 3);
  EXPECT_EQ(t.valueDiff, -31500);
  EXPECT_EQ(stockAt(p, "x"), 7);
  // The take is for branch x, so the stock at y is untouched.
  EXPECT_EQ(stockAt(p, "y"), 4);
  ASSERT_EQ(moves().size(), 1u);
  const StockMove& m = moves()[0];
  EXPECT_EQ(m.type, "Kiểm kho");
  EXPECT_EQ(m.refCode, "KK000007");
  EXPECT_EQ(m.partner, "");
  EXPECT_EQ(m.branchId, "x");
  EXPECT_EQ(m.qty, -3);
  EXPECT_EQ(m.balance, 7);
  EXPECT_EQ(m.cost, 10500);
  // The move carries the very time that was stamped on the take.
  EXPECT_TRUE(m.time.identical(t.time));
  ASSERT_EQ(db().audit.size(), 1u);
  EXPECT_EQ(lastAudit().action, "Cân bằng kho");
  EXPECT_EQ(lastAudit().ref, "KK000007");
  EXPECT_EQ(lastAudit().detail, "Tăng 0, giảm 3, giá trị lệch -31.500");
}

// 9.999 against 10 is a loss of 0.001, the smallest step that quantities keep. At a cost of 100 it
// is worth −0.1, which rounds to negative zero unless that is turned into 0.
TEST_F(Balance, ALossUnderHalfADongIsWrittenAsZero) {
  product("P", "normal", 100, {{"x", 10}});
  StockTake t = take({counted("P", 9.999)});
  balanceStockTake(t);
  EXPECT_EQ(t.lines.get()[0].qty, -0.001);
  EXPECT_EQ(t.totalDown, 0.001);
  // The loss is 0.1 đồng: it rounds to nothing, stored as 0, not -0.
  EXPECT_FALSE(std::signbit(t.valueDiff));
  EXPECT_NE(json::encode(t).find("\"valueDiff\":0,"), std::string::npos) << json::encode(t);
  EXPECT_EQ(lastAudit().detail, "Tăng 0, giảm 0.001, giá trị lệch 0");
}

// Twelve lines in one take, so that skipped lines stand between balanced ones and one product
// comes up twice.
TEST_F(Balance, EachLineSetsItsProductToTheCount) {
  product("SAME", "normal", 1, {{"x", 4}});
  product("TINY_UP", "normal", 1, {{"x", 2.5}});
  product("TINY_DOWN", "normal", 1, {{"x", 2.5}});
  product("NEW", "normal", 1000.25);  // opening stock: no stock map yet
  product("DOWN", "normal", 2000, {{"x", 1.25}, {"y", 50}});
  // With a cost of 0 its gains count in totalUp but add nothing to valueDiff.
  product("TWICE", "normal", 0);
  product("C", "combo", 3, {{"x", 1}});
  product("SV", "service", 3, {{"x", 1}});
  product("ODD", "thing", 3, {{"x", 1}});  // only exactly "normal" is balanced
  // A line under AL is skipped as well and does not reach SAME, which stays at 4.
  alias("AL", "SAME");

  // wantQty and wantSystem belong to the line, wantStock to the product once all lines are done.
  // So the first TWICE line, which counts 5, already expects the final 7.
  struct Case {
    std::string productId;
    double actual;
    double wantQty, wantSystem, wantStock;
  };
  const Case cases[] = {
      {"SAME", 4, 0, 4, 4},         {"TINY_UP", 2.5004, 0, 2.5, 2.5}, {"TINY_DOWN", 2.4996, 0, 2.5, 2.5},
      {"NEW", 10, 10, 0, 10},       {"DOWN", 0.5, -0.75, 1.25, 0.5},  {"TWICE", 5, 5, 0, 7},
      {"TWICE", 7, 2, 5, 7},        {"C", 9, 99, -1, 1},              {"SV", 9, 99, -1, 1},
      {"ODD", 9, 99, -1, 1},        {"AL", 9, 99, -1, 0},             {"missing", 9, 99, -1, 0},
  };
  std::vector<Line> lines;
  for (const Case& c : cases) {
    Line l = counted(c.productId, c.actual);
    // No balanced line here ends up with 99 or −1, so a skipped line can be told from one computed
    // as 0.
    l.qty = 99;  // lines that are skipped keep what they had
    l.system = -1;
    lines.push_back(l);
  }
  StockTake t = take(lines);
  balanceStockTake(t);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(t.lines.get()[i].qty, c.wantQty) << i << " " << c.productId;
    EXPECT_EQ(t.lines.get()[i].system, c.wantSystem) << i << " " << c.productId;
    // "missing" is no product, and at() would throw for it.
    if (db().products.count(c.productId)) {
      EXPECT_EQ(stockAt(db().products.at(c.productId), "x"), c.wantStock) << c.productId;
    }
  }
  // A count just below the stock rounds to a plain 0, never -0.
  EXPECT_NE(json::encode(t.lines.get()[2]).find("\"qty\":0,"), std::string::npos);
  EXPECT_EQ(stockAt(db().products.at("DOWN"), "y"), 50);
  EXPECT_EQ(moves().size(), 4u);  // NEW, DOWN and TWICE twice
  // 10 from NEW plus 5 and 2 from TWICE; the 99 left on the skipped lines is not added in.
  EXPECT_EQ(t.totalUp, 17);
  EXPECT_EQ(t.totalDown, 0.75);
  EXPECT_EQ(t.valueDiff, 8503);  // round(10 × 1000.25 − 0.75 × 2000) = round(8502.5)
  EXPECT_EQ(lastAudit().detail, "Tăng 17, giảm 0.75, giá trị lệch 8.503");
}

// Three takes in a row move B from 10 to 14, back to 10 and on to 12; each starts from the batches
// the last one left.
TEST_F(Balance, BatchesFollowTheDifference) {
  Product& b = product("B", "normal", 100, {{"x", 10}});
  b.trackBatch = true;
  batch("e1", "B", "x", "L1", "2025-01-01", 3);
  batch("e2", "B", "x", "L2", "2026-01-01", 6);
  batch("k1", "B", "x", "KIỂM KHO", "", 1);
  batch("ky", "B", "y", "KIỂM KHO", "", 1);

  // A gain of 4 on a line that names no batch goes to k1, 1 + 4 = 5. The batch ky has the same
  // code but lies at branch y, so it stays at 1.
  StockTake up = take({counted("B", 14)});
  balanceStockTake(up);
  EXPECT_EQ(db().batches.at("k1").qty, 5);  // topped up, same code and expiry
  EXPECT_EQ(db().batches.at("ky").qty, 1);
  EXPECT_EQ(db().batches.size(), 4u);

  // A loss of 4 takes all 3 of e1 and then 1 of e2; k1, which has no expiry, is not touched.
  StockTake down = take({counted("B", 10)});
  down.code = "KK000008";
  balanceStockTake(down);
  EXPECT_EQ(db().batches.at("e1").qty, 0);  // earliest expiry first
  EXPECT_EQ(db().batches.at("e2").qty, 5);
  EXPECT_EQ(db().batches.at("k1").qty, 5);
  EXPECT_TRUE(down.lines.get()[0].allocs.empty());

  // The line names a batch that does not exist yet, so the gain of 12 − 10 = 2 makes one with that
  // code and expiry.
  Line lot = counted("B", 12);
  lot.batchCode = "L7";
  lot.expiry = "2027-03-31";
  StockTake named = take({lot});
  named.code = "KK000009";
  balanceStockTake(named);
  // The emptied e1 is still among the five. At x they now hold 0 + 5 + 5 + 2 = 12, the same as the
  // stock.
  ASSERT_EQ(db().batches.size(), 5u);
  bool made = false;
  for (const auto& [id, bt] : db().batches)
    made = made || (bt.code == "L7" && bt.expiry == "2027-03-31" && bt.branchId == "x" && bt.qty == 2);
  EXPECT_TRUE(made);
  EXPECT_EQ(stockAt(b, "x"), 12);
}

// The empty status is refused too: only "draft" lets a take through.
TEST_F(Balance, OnlyDraftsAreBalanced) {
  product("P", "normal", 100, {{"x", 10}});
  for (const char* status : {"balanced", "cancelled", ""}) {
    StockTake t = take({counted("P", 3)});
    t.status = status;
    // Both are compared after the throw, so the status has to be checked before the first change
    // to the take or the store.
    std::string takeBefore = json::encode(t);
    std::string storeBefore = json::encode(db());
    try {
      balanceStockTake(t);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << status << " was balanced";
    } catch (const ApiErr& e) {
      EXPECT_STREQ(e.what(), "Phiếu kiểm kho đã cân bằng hoặc đã hủy");
    }
    EXPECT_EQ(json::encode(t), takeBefore);
    EXPECT_EQ(json::encode(db()), storeBefore);
  }
}

}  // namespace
}  // namespace vorda
