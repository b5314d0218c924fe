/*
 * Checks the path of a document line through the stock: checkOut refuses a line that cannot be
 * served and changes nothing, applyOut takes the goods out, and applyIn brings goods in. applyOut
 * writes the cost and the batches it used into the line, and a cancellation or return hands that
 * same line, or a copy, to applyIn so the lots can be found again. The batch functions and
 * findSerial are also called on their own. Each test fills the global store directly, then
 * compares its stock, batches, moves and costs with figures worked out by hand.
 */
#include <tuple>

#include "fixture.h"
#include "server/http.h"
#include "stock/stock.h"

namespace vorda {
namespace {

using Posting = testing::StockStore;

// Turns the outcome of checkOut into a text that can be compared: the message of the ApiErr, or an
// empty string when the lines are accepted. Any other exception passes through and fails the test.
std::string refusal(const std::vector<Line>& lines, const std::string& branchId) {
  try {
    checkOut(lines, branchId);
  } catch (const ApiErr& e) {
    return e.what();
  }
  return "";
}

// Takes the line by value, so a case can build on line(...) in one expression without touching a
// shared line.
Line withSerials(Line l, std::vector<std::string> serials) {
  l.serials = std::move(serials);
  return l;
}

// Sets the name carried by the line itself. For a product the store does not have, this is the
// name the refusal quotes.
Line named(Line l, const std::string& name) {
  l.name = name;
  return l;
}

// Branch x holds little of A and B, so small quantities run short, but 30 of S, so that the serial
// cases fail on their serials and not on the stock. Of the serials of S only S1 and S2 can leave
// x: S3 is in y, S4 is sold and S5 is travelling.
class CheckOut : public Posting {
 protected:
  void SetUp() override {
    product("A", "normal", 0, {{"x", 3}});
    product("B", "normal", 0, {{"x", 2.5}, {"y", 100}});
    Product& s = product("S", "normal", 0, {{"x", 30}});
    s.name = "Điện thoại S";
    s.trackSerial = true;
    Product& as = alias("AS", "S");
    as.trackSerial = true;
    product("SV", "service");
    combo("C", {{"A", 1}, {"B", 1}});
    // LOOPC contains LOOPA, which is an alias of LOOPC itself. Expanding it must stop at the loop
    // and still yield the 3 of B.
    combo("LOOPC", {{"LOOPA", 1}, {"B", 3}});
    alias("LOOPA", "LOOPC");
    serial("s1", "S", "x", "S1");
    serial("s2", "S", "x", "S2");
    serial("s3", "S", "y", "S3");
    serial("s4", "S", "x", "S4", "sold");
    serial("s5", "S", "x", "S5", "transfer");
  }
};

TEST_F(CheckOut, ChecksInOrderWithTheirTexts) {
  struct Case {
    std::string name;
    std::vector<Line> lines;
    std::string want;  // empty: accepted
  };
  // Shortages are judged on the total need in base units. Lines of 2 and 0.5 A plus one combo C,
  // which holds 1 A, need 3.5 against 3 in stock. A quantity of 2 at rate 2 needs 4, while
  // 2.5000000001 of B against 2.5 passes as rounding noise. 1e308 at rate 10 overflows a double
  // and is refused as a quantity. Serials are checked line by line before the totals: 2 and 29 of
  // S exceed the stock of 30, yet the missing serials are reported.
  const Case cases[] = {
      {"missing product before a shortage",
       {line("A", 5), named(line("nothing", 1), "Hàng lạ")},
       "Không tìm thấy hàng hóa: Hàng lạ"},
      {"negative rate", {line("A", 3, -1)}, "Số lượng không hợp lệ: Hàng A"},
      {"zero quantity", {line("A", 0)}, "Số lượng không hợp lệ: Hàng A"},
      {"rate 0 counts as 1", {line("A", 3, 0)}, ""},
      {"rate 0 short", {line("A", 3.5, 0)}, "Không đủ tồn kho: Hàng A (còn 3, cần 3.5)"},
      {"need summed over lines and combos",
       {line("A", 2), line("C", 1), line("A", 0.5)},
       "Không đủ tồn kho: Hàng A (còn 3, cần 3.5)"},
      {"combo part short", {line("B", 2), line("C", 1)}, "Không đủ tồn kho: Hàng B (còn 2.5, cần 3)"},
      {"within the tolerance", {line("B", 2.5000000001)}, ""},
      {"a larger unit", {line("A", 2, 2)}, "Không đủ tồn kho: Hàng A (còn 3, cần 4)"},
      {"service needs no stock", {line("SV", 1000)}, ""},
      {"too large to keep", {line("A", 1e308, 10)}, "Số lượng không hợp lệ: Hàng A"},
      {"serial count per base unit",
       {withSerials(line("S", 2, 2), {"S1"})},
       "Hàng Điện thoại S cần chọn đủ 4 số Serial/IMEI (đang có 1)"},
      {"fractional serial count",
       {withSerials(line("S", 1.5), {"S1"})},
       "Hàng Điện thoại S cần chọn đủ 1.5 số Serial/IMEI (đang có 1)"},
      {"no serials", {line("S", 1)}, "Hàng Điện thoại S cần chọn đủ 1 số Serial/IMEI (đang có 0)"},
      {"unknown serial", {withSerials(line("S", 1), {"ZZ"})}, "Serial/IMEI ZZ không có trong kho"},
      {"sold serial", {withSerials(line("S", 2), {"S1", "S4"})}, "Serial/IMEI S4 không có trong kho"},
      {"travelling serial", {withSerials(line("S", 1), {"S5"})}, "Serial/IMEI S5 không có trong kho"},
      {"serial of another branch", {withSerials(line("S", 1), {"S3"})}, "Serial/IMEI S3 đang ở chi nhánh khác"},
      {"serial quoted as sent", {withSerials(line("S", 1), {" S9 "})}, "Serial/IMEI  S9  không có trong kho"},
      {"blanks around a serial are no fault", {withSerials(line("S", 1), {" S1 "})}, ""},
      {"alias finds its base's serials", {withSerials(line("AS", 2), {"S1", "S2"})}, ""},
      {"same serial twice on a line",
       {withSerials(line("S", 2), {"S1", "S1"})},
       "Serial/IMEI S1 bị chọn trùng trong phiếu"},
      {"same serial on two lines, written differently",
       {withSerials(line("S", 1), {"S1"}), withSerials(line("AS", 1), {" S1"})},
       "Serial/IMEI  S1 bị chọn trùng trong phiếu"},
      {"first failing line wins",
       {withSerials(line("S", 1), {"ZZ"}), named(line("nothing", 1), "Hàng lạ")},
       "Serial/IMEI ZZ không có trong kho"},
      {"every serial line needs its own serials",
       {withSerials(line("S", 2), {"S1", "S2"}), line("S", 29)},
       "Hàng Điện thoại S cần chọn đủ 29 số Serial/IMEI (đang có 0)"},
      {"combo looping through its alias checks its other part",
       {line("LOOPC", 1)},
       "Không đủ tồn kho: Hàng B (còn 2.5, cần 3)"},
      {"other branch's stock does not count", {line("B", 3)}, "Không đủ tồn kho: Hàng B (còn 2.5, cần 3)"},
  };
  // The whole store as text, taken before the cases run, so that a change to any encoded field
  // shows up in the comparison after them.
  std::string before = json::encode(db());
  for (const Case& c : cases) EXPECT_EQ(refusal(c.lines, "x"), c.want) << c.name;
  EXPECT_EQ(json::encode(db()), before);  // a pure check
  // The same 3 of B that x refuses pass in y, which holds 100.
  EXPECT_EQ(refusal({line("B", 3)}, "y"), "");
  // A branch that the product has no stock entry for counts as holding 0.
  EXPECT_EQ(refusal({line("A", 1)}, "nowhere"), "Không đủ tồn kho: Hàng A (còn 0, cần 1)");
}

TEST_F(CheckOut, NegativeStockAllowedStillChecksTheRest) {
  db().settings.allowNegative = true;
  // A needs 50 + 40 = 90 against 3 and B needs 40 against 2.5. The setting lifts only the shortage
  // check; the expectations below show that products, quantities and serials are still refused.
  EXPECT_EQ(refusal({line("A", 50), line("C", 40)}, "x"), "");
  EXPECT_EQ(refusal({named(line("nothing", 1), "Hàng lạ")}, "x"), "Không tìm thấy hàng hóa: Hàng lạ");
  EXPECT_EQ(refusal({line("A", 3, -1)}, "x"), "Số lượng không hợp lệ: Hàng A");
  EXPECT_EQ(refusal({withSerials(line("S", 1), {"S3"})}, "x"), "Serial/IMEI S3 đang ở chi nhánh khác");
  EXPECT_EQ(refusal({withSerials(line("S", 2), {"S2", "S2"})}, "x"), "Serial/IMEI S2 bị chọn trùng trong phiếu");
}

// A sale of a combo whose two parts are batch-tracked, then its cancellation.
TEST_F(Posting, OutAndBackThroughBatchesOfEachPart) {
  Product& a = product("A", "normal", 100, {{"x", 10}});
  a.trackBatch = true;
  Product& b = product("B", "normal", 30, {{"x", 5}});
  b.trackBatch = true;
  product("SV", "service", 5);
  // Selling 2 of C takes 4 A, 2 B and 2 of the service SV. SV adds to the cost but has no stock to
  // move.
  combo("C", {{"A", 2}, {"B", 1}, {"SV", 1}});
  batch("a1", "A", "x", "L1", "2025-01-01", 3);
  batch("a2", "A", "x", "L2", "2026-01-01", 2);
  batch("a3", "A", "y", "L0", "2020-01-01", 10);
  batch("b1", "B", "x", "KHÔNG LÔ", "", 5);
  Time t = Time::local(2025, 5, 1, 10, 0, 0);

  Line l = line("C", 2);
  // Prefers lot L2 of A, although L1 expires first. B has no lot of that code, so its part falls
  // back to the batch it has.
  l.batchCode = "L2";
  // Fills l.cost and l.allocs. The cancellation further down relies on these allocations, so it
  // must be given this same line.
  applyOut(l, "x", "Bán hàng", "HD000001", "Khách lẻ", t);
  EXPECT_EQ(l.cost, 235);  // 2 × 100 + 30 + 5
  // A needs 4: a2 gives its 2 first for the preferred code, then a1 gives the other 2. a3 has the
  // earliest expiry but lies in branch y, so it is not used.
  EXPECT_EQ(json::encode(l.allocs), R"([{"batchId":"a2","qty":2},{"batchId":"a1","qty":2},{"batchId":"b1","qty":2}])");
  EXPECT_EQ(db().batches.at("a1").qty, 1);
  EXPECT_EQ(db().batches.at("a2").qty, 0);
  EXPECT_EQ(db().batches.at("a3").qty, 10);
  EXPECT_EQ(db().batches.at("b1").qty, 3);
  EXPECT_EQ(stockAt(a, "x"), 6);
  EXPECT_EQ(stockAt(b, "x"), 3);
  // One move for each part that holds stock, none for the combo itself or for the service.
  ASSERT_EQ(moves().size(), 2u);
  EXPECT_EQ(moves()[0].productId, "A");
  EXPECT_EQ(moves()[0].qty, -4);
  EXPECT_EQ(moves()[0].cost, 100);
  EXPECT_EQ(moves()[1].productId, "B");
  EXPECT_EQ(moves()[1].cost, 30);
  EXPECT_EQ(moves()[1].type, "Bán hàng");
  EXPECT_EQ(moves()[1].refCode, "HD000001");
  EXPECT_EQ(moves()[1].partner, "Khách lẻ");

  a.cost = 120;  // cancellations bring goods back at the cost of the day and leave it
  // The unit cost of 0 is not used, because the last argument turns averaging off: the moves take
  // the product's present cost.
  applyIn(l, "x", "Hủy hóa đơn", "HD000001", "", 0, t, false);
  EXPECT_EQ(db().batches.at("a1").qty, 3);
  EXPECT_EQ(db().batches.at("a2").qty, 2);
  EXPECT_EQ(db().batches.at("b1").qty, 5);
  // Still the four batches of the start, so the goods went back into the lots they came from and
  // no new lot was made.
  EXPECT_EQ(db().batches.size(), 4u);
  EXPECT_EQ(stockAt(a, "x"), 10);
  EXPECT_EQ(stockAt(b, "x"), 5);
  ASSERT_EQ(moves().size(), 4u);
  EXPECT_EQ(moves()[2].qty, 4);
  EXPECT_EQ(moves()[2].cost, 120);
  EXPECT_EQ(moves()[3].type, "Hủy hóa đơn");
  EXPECT_EQ(a.cost, 120);
  EXPECT_EQ(b.cost, 30);
}

// Goods sold at one branch and brought back at another: the lot comes back
// into the branch that now holds the stock.
TEST_F(Posting, ReturnAtAnotherBranchKeepsBatchesWithTheStock) {
  // In both branches the batches add up to the stock, 2 + 3 in x and 1 in y. The test ends by
  // checking that this still holds in y.
  Product& a = product("A", "normal", 100, {{"x", 5}, {"y", 1}});
  a.trackBatch = true;
  batch("a1", "A", "x", "L1", "2025-01-01", 2);
  batch("a2", "A", "x", "L2", "", 3);
  batch("ay", "A", "y", "L2", "", 1);
  Line l = line("A", 4);
  applyOut(l, "x", "Bán hàng", "HD000001", "Khách lẻ", Time());
  // The lot with a date goes first: a1 gives 2 and the undated a2 gives 2 of its 3.
  ASSERT_EQ(l.allocs.size(), 2u);

  // A partial return of 3 out of 4. The copied allocations are used in order, so 2 go back as L1
  // and 1 as L2.
  Line back = l;
  back.qty = 3;
  applyIn(back, "y", "Khách trả hàng", "TH000001", "Khách lẻ", 0, Time(), false);
  EXPECT_EQ(stockAt(a, "x"), 1);
  EXPECT_EQ(stockAt(a, "y"), 4);
  EXPECT_EQ(db().batches.at("a1").qty, 0);  // nothing of the selling branch's lots comes back there
  EXPECT_EQ(db().batches.at("a2").qty, 1);
  EXPECT_EQ(db().batches.at("ay").qty, 2);  // L2 without expiry topped up in y
  // Adds up all batches in y: L2 with 1 + 1 and the new L1 with 2 make 4, the same as the stock
  // there.
  double inY = 0;
  for (const auto& [id, bt] : db().batches)
    if (bt.branchId == "y") inY += bt.qty;
  EXPECT_EQ(inY, stockAt(a, "y"));
  // The id of the new batch is not known here, so it is looked for by branch, lot code, expiry and
  // quantity. Code and expiry must be those of a1.
  bool madeL1 = false;
  for (const auto& [id, bt] : db().batches)
    madeL1 = madeL1 || (bt.branchId == "y" && bt.code == "L1" && bt.expiry == "2025-01-01" && bt.qty == 2);
  EXPECT_TRUE(madeL1);
}

// Batches of the preferred code go first, then the earliest expiry, with undated ones last. For 12
// of "UNDATED", e2 gives 9, e3 of 2024 gives 2 and e1 of 2025 gives the last 1. A code that
// matches nothing changes nothing in the order.
TEST_F(Posting, TakeBatchesByPreferredCodeThenExpiry) {
  struct Case {
    std::string code;
    double qty;
    std::string allocs;
    std::map<std::string, double> left;
  };
  const Case cases[] = {
      {"", 6, R"([{"batchId":"e3","qty":2},{"batchId":"e1","qty":4}])", {{"e1", 1}, {"e2", 9}, {"e3", 0}}},
      {"UNDATED", 6, R"([{"batchId":"e2","qty":6}])", {{"e1", 5}, {"e2", 3}, {"e3", 2}}},
      {"UNDATED", 12, R"([{"batchId":"e2","qty":9},{"batchId":"e3","qty":2},{"batchId":"e1","qty":1}])",
       {{"e1", 4}, {"e2", 0}, {"e3", 0}}},
      {"L-C", 3, R"([{"batchId":"e3","qty":2},{"batchId":"e1","qty":1}])", {{"e1", 4}, {"e2", 9}, {"e3", 0}}},
      {"nope", 1, R"([{"batchId":"e3","qty":1}])", {{"e1", 5}, {"e2", 9}, {"e3", 1}}},
      // more than the batches hold: all emptied, the rest left unallocated
      {"", 20, R"([{"batchId":"e3","qty":2},{"batchId":"e1","qty":5},{"batchId":"e2","qty":9}])",
       {{"e1", 0}, {"e2", 0}, {"e3", 0}}},
      {"", 0.25, R"([{"batchId":"e3","qty":0.25}])", {{"e1", 5}, {"e2", 9}, {"e3", 1.75}}},
      {"", 0, "[]", {{"e1", 5}, {"e2", 9}, {"e3", 2}}},
  };
  for (const Case& c : cases) {
    // Taking batches lowers the stored quantities, so each case starts again from the same six.
    db().batches.clear();
    batch("e1", "P", "x", "L-A", "2025-01-10", 5);
    batch("e2", "P", "x", "UNDATED", "", 9);
    batch("e3", "P", "x", "L-C", "2024-12-01", 2);
    batch("e4", "P", "x", "OLD", "2020-01-01", 0);     // used up: never taken
    batch("e5", "P", "y", "L-Y", "2000-01-01", 50);    // another branch
    batch("e6", "Q", "x", "L-Q", "2000-01-01", 50);    // another product
    // Comparing the encoded text checks the order of the allocations too, and that batches which
    // gave nothing are not listed.
    EXPECT_EQ(json::encode(takeBatches("P", "x", c.code, c.qty)), c.allocs) << c.code << " " << c.qty;
    for (const auto& [id, qty] : c.left) EXPECT_EQ(db().batches.at(id).qty, qty) << id;
    EXPECT_EQ(db().batches.at("e5").qty, 50);
    EXPECT_EQ(db().batches.at("e6").qty, 50);
    EXPECT_EQ(db().batches.at("e4").qty, 0);
  }
}

// A lot is the same only if product, branch, code and expiry all match. With neither code nor
// expiry the goods go to the lot "KHÔNG LÔ", while an empty code with an expiry stays empty.
TEST_F(Posting, AddBatchTopsUpTheSameLot) {
  addBatch("P", "x", "", "", 1.25);
  addBatch("P", "x", "", "", 2);
  addBatch("P", "x", "", "2025-06-30", 1.23456);  // a new batch keeps its quantity as given
  addBatch("P", "x", "", "2025-06-30", 1);
  addBatch("P", "x", "L1", "2025-06-30", 4);
  addBatch("P", "x", "L1", "2025-07-31", 4);
  addBatch("P", "y", "", "", 7);
  addBatch("Q", "x", "", "", 8);
  // Keyed by what makes a lot, because the test does not know the ids the new batches get.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, double> got;
  for (const auto& [id, b] : db().batches) {
    EXPECT_EQ(id, b.id);
    got[{b.productId, b.branchId, b.code, b.expiry}] = b.qty;
  }
  // The dated lot without a code shows the rounding of a top-up: 1.23456 + 1 = 2.23456 is kept as
  // 2.235.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, double> want = {
      {{"P", "x", "KHÔNG LÔ", ""}, 3.25},     {{"P", "x", "", "2025-06-30"}, 2.235},
      {{"P", "x", "L1", "2025-06-30"}, 4},    {{"P", "x", "L1", "2025-07-31"}, 4},
      {{"P", "y", "KHÔNG LÔ", ""}, 7},        {{"Q", "x", "KHÔNG LÔ", ""}, 8},
  };
  EXPECT_EQ(got, want);
  // Needed besides the map comparison: two batches of the same lot would share one key in the map,
  // and only the count would reveal the second.
  EXPECT_EQ(db().batches.size(), 6u);
}

TEST_F(Posting, ReturnBatchesGivesBackInOrder) {
  batch("b1", "P", "x", "L1", "", 0);
  batch("b2", "P", "x", "L2", "", 1);
  std::vector<BatchAlloc> allocs = {{"gone", 5}, {"b1", 2}, {"b2", 3}};
  // "gone" is skipped with the 4 still to place: b1 takes its 2 and b2 the remaining 2 of its 3,
  // which makes 1 + 2 = 3.
  returnBatches(allocs, 4, "x");  // a vanished batch uses up nothing
  EXPECT_EQ(db().batches.at("b1").qty, 2);
  EXPECT_EQ(db().batches.at("b2").qty, 3);
  returnBatches(allocs, 1.5, "x");
  EXPECT_EQ(db().batches.at("b1").qty, 3.5);
  EXPECT_EQ(db().batches.at("b2").qty, 3);
  // Each call starts from the full allocations and does not remember earlier returns. Here b1 gets
  // 2 and b2 gets 3; the other 95 go nowhere, and no batch is made for them.
  returnBatches(allocs, 100, "x");  // never more than each allocation gave
  EXPECT_EQ(db().batches.at("b1").qty, 5.5);
  EXPECT_EQ(db().batches.at("b2").qty, 6);
  EXPECT_EQ(db().batches.size(), 2u);
}

// The new cost is the value of the old stock plus that of the goods received, divided by the total
// quantity and rounded to a whole number. For the first case, (5 × 9000 + 10 × 12000) / 15 =
// 11000. A shop whose total is below zero enters as 0 and takes the purchase cost.
TEST_F(Posting, PurchaseAveragesTheCostOverTheWholeShop) {
  struct Case {
    std::string name;
    std::map<std::string, double> stock;
    double cost, qty, rate, unitCost;
    double wantCost;
  };
  // The unit cost is per base unit: 5 at rate 2 count as 10 at 12000. In "whole đồng", (10000 + 2
  // × 10001) / 3 is about 10000.67 and becomes 10001. Receiving nothing into nothing would divide
  // by zero, so the cost stays as it was.
  const Case cases[] = {
      {"five at 9,000 plus ten at 12,000", {{"x", 5}}, 9000, 10, 1, 12000, 11000},
      {"a negative shop counts as none", {{"x", -3}}, 9000, 10, 1, 12000, 12000},
      {"stock of every branch counts", {{"x", 2}, {"y", 3}}, 9000, 10, 1, 12000, 11000},
      {"a negative branch offsets another", {{"x", 8}, {"y", -3}}, 9000, 10, 1, 12000, 11000},
      {"negative in all: none", {{"x", -8}, {"y", 3}}, 9000, 10, 1, 12000, 12000},
      {"whole đồng", {{"x", 1}}, 10000, 2, 1, 10001, 10001},
      {"base units of a larger unit", {{"x", 5}}, 9000, 5, 2, 12000, 11000},
      {"unrounded unit cost", {{"x", 0}}, 500, 3, 1, 333.4, 333},
      {"nothing received into nothing", {}, 9000, 0, 1, 12000, 9000},
  };
  for (const Case& c : cases) {
    // A new store for each case clears the product and the moves, which the count of one move
    // below depends on. References into the old store are dead from here, so the product is
    // fetched afterwards.
    gStore = std::make_unique<DB>();
    Product& p = product("P", "normal", c.cost, c.stock);
    double before = stockAt(p, "y");
    Line l = line("P", c.qty, c.rate);
    applyIn(l, "y", "Nhập hàng", "PN000001", "NCC", c.unitCost, Time(), true);
    EXPECT_EQ(p.cost, c.wantCost) << c.name;
    ASSERT_EQ(moves().size(), 1u) << c.name;
    // The move keeps the unit cost as given, 333.4 in the unrounded case, while the product's cost
    // is rounded to 333.
    EXPECT_EQ(moves()[0].cost, c.unitCost) << c.name;
    EXPECT_EQ(stockAt(p, "y"), before + c.qty * c.rate) << c.name;
  }
}

TEST_F(Posting, OnlySinglePurchaseTargetsAverage) {
  Product& a = product("A", "normal", 9000, {{"x", 5}});
  a.trackBatch = true;
  Product& b = product("B", "normal", 100);
  alias("AA", "A");
  combo("C", {{"A", 1}, {"B", 1}});

  // The alias leads to A, whose 5 at 9000 and the 10 bought at 12000 average to 11000. The lot is
  // recorded under A as well.
  Line viaAlias = line("AA", 10);
  viaAlias.batchCode = "L9";
  viaAlias.expiry = "2027-01-01";
  viaAlias.allocs = {{"x-old", 1}};  // a purchase always adds its own batch
  applyIn(viaAlias, "x", "Nhập hàng", "PN1", "NCC", 12000, Time(), true);
  EXPECT_EQ(a.cost, 11000);
  ASSERT_EQ(db().batches.size(), 1u);
  EXPECT_EQ(db().batches.begin()->second.code, "L9");
  EXPECT_EQ(db().batches.begin()->second.expiry, "2027-01-01");
  EXPECT_EQ(db().batches.begin()->second.qty, 10);

  // A price for a whole combo cannot be split among its parts, so 50000 changes neither cost even
  // with averaging on.
  Line bundle = line("C", 2);
  applyIn(bundle, "x", "Nhập hàng", "PN2", "NCC", 50000, Time(), true);
  EXPECT_EQ(a.cost, 11000);
  EXPECT_EQ(b.cost, 100);
  ASSERT_EQ(moves().size(), 3u);
  EXPECT_EQ(moves()[1].cost, 11000);  // each part at its own cost
  EXPECT_EQ(moves()[2].cost, 100);

  // With averaging off, the 99999 passed in has no effect on the product's cost or on the move.
  Line back = line("A", 3);
  applyIn(back, "x", "Khách trả hàng", "TH1", "Khách", 99999, Time(), false);
  EXPECT_EQ(a.cost, 11000);
  EXPECT_EQ(moves().back().cost, 11000);
  EXPECT_EQ(stockAt(a, "x"), 5 + 10 + 2 + 3);
  // A line without allocations makes a batch of its own code and expiry.
  bool noLot = false;
  for (const auto& [id, bt] : db().batches) noLot = noLot || (bt.code == "KHÔNG LÔ" && bt.qty == 5);
  EXPECT_TRUE(noLot);  // 2 from the combo, 3 from the return
}

// A product that is no longer in the store posts nothing in either direction and leaves the line
// as it was: its cost stays 77 instead of being reset.
TEST_F(Posting, LinesOfVanishedProductsPostNothing) {
  Line l = line("deleted-combo", 2);
  l.cost = 77;
  applyOut(l, "x", "Bán hàng", "HD1", "Khách lẻ", Time());
  applyIn(l, "x", "Hủy hóa đơn", "HD1", "", 0, Time(), false);
  EXPECT_EQ(l.cost, 77);
  EXPECT_TRUE(l.allocs.empty());
  EXPECT_TRUE(moves().empty());
  EXPECT_TRUE(db().batches.empty());
}

// Expanding LOOP leads to C, whose first part is LOOP again. That part is dropped and B is posted
// once with 2, so the cost is 2 × 400 = 800. The way back expands the same way and restores the
// 10.
TEST_F(Posting, LoopingComboPostsItsOtherParts) {
  Product& b = product("B", "normal", 400, {{"x", 10}});
  combo("C", {{"LOOP", 1}, {"B", 2}});
  alias("LOOP", "C");
  Line l = line("LOOP", 1);
  applyOut(l, "x", "Bán hàng", "HD1", "Khách lẻ", Time());
  EXPECT_EQ(l.cost, 800);
  EXPECT_EQ(stockAt(b, "x"), 8);
  applyIn(l, "x", "Hủy hóa đơn", "HD1", "", 0, Time(), false);
  EXPECT_EQ(stockAt(b, "x"), 10);
  EXPECT_EQ(moves().size(), 2u);
}

TEST_F(Posting, FindSerialByTrimmedExactNumber) {
  product("A");
  product("B");
  alias("AA", "A");
  combo("C", {{"A", 1}});
  serial("s1", "A", "x", "ABC123");
  // The same number on two products, so the product given must decide which record is found.
  serial("s2", "B", "x", "ABC123");
  serial("s3", "A", "y", "x-9", "sold");
  struct Case {
    std::string product, text, want;  // want: the record's id, empty for none
  };
  // Blanks around the text are cut, the no-break space included, but case must match. An empty
  // product searches every product and finds s3 although it is sold and in another branch. An
  // alias stands for its base, while a combo does not search its parts.
  const Case cases[] = {
      {"A", " ABC123 ", "s1"}, {"A", "\tABC123\u00a0", "s1"}, {"A", "abc123", ""}, {"AA", "ABC123", "s1"},
      {"B", "ABC123", "s2"},   {"", "x-9", "s3"},             {"B", "x-9", ""},   {"C", "ABC123", ""},
      {"A", "", ""},           {"nothing", "ABC123", ""},
  };
  for (const Case& c : cases) {
    // Null when nothing matches, which the comparison below turns into an empty id.
    Serial* s = findSerial(c.product, c.text);
    EXPECT_EQ(s ? s->id : "", c.want) << c.product << " [" << c.text << "]";
  }
  EXPECT_EQ(findSerial("A", "ABC123"), &db().serials.at("s1"));  // the stored record, to be changed in place
}

}  // namespace
}  // namespace vorda
