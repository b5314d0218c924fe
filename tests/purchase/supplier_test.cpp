// Supplier payments (the opening debt, then purchases by due date; what
// refuses them; cancelling gives back exactly) and purchase returns (stock,
// cost, debt, the refund, batches and serials back to the supplier).
#include "purchase/debt.h"
#include "purchase/fixture.h"
#include "purchase/preturn.h"
#include "purchase/purchase.h"
#include "sales/debt.h"
#include "stock/stock.h"

namespace vorda {
namespace {

// The helpers write records straight into db(), so a test sets an exact debt without the stock and
// cost effects of createPurchase. Tests then compare the records held in db() with what the
// payment or return reports.
class SupplierDocs : public testing::SupplierStore {
 protected:
  // A "done" purchase from ncc at CN1 still owing remain.
  static Purchase& owed(const std::string& id, const std::string& due, double remain) {
    // Tests keep the returned reference and read remain through it after paySupplier or
    // createPReturn, with no second lookup.
    Purchase& p = db().purchases[id];
    p.id = id;
    p.code = "PN-" + id;
    p.branchId = "CN1";
    p.supplierId = "ncc";
    p.supplierName = "Công ty Hạt Ngon";
    p.status = "done";
    p.dueDate = due;
    // Equal total and remain make the purchase wholly unpaid; a remain of 0 stands for one already
    // settled.
    p.total = p.remain = remain;
    return p;
  }
  // An empty refId spreads the amount over the supplier's debts; a purchase id limits it to that
  // purchase.
  static PayReq pay(double amount, const std::string& refId = "") {
    PayReq r;
    r.amount = amount;
    r.refId = refId;
    r.branchId = "CN1";
    return r;
  }
  // Keeps the entry's order, so a single comparison checks which debts were settled, in what
  // sequence and by how much.
  static std::vector<std::pair<std::string, double>> allocsOf(const CashEntry& e) {
    std::vector<std::pair<std::string, double>> out;
    for (const PayAlloc& a : e.allocs) out.emplace_back(a.refId, a.amount);
    return out;
  }
  static Line back(const std::string& productId, double qty, double price, double rate = 1,
                   std::vector<std::string> serials = {}) {
    // Built like a purchase line, then given its own unit so that ReturnAgainstAPurchase can see
    // the unit sent arrive on the stored line.
    Line l = in(productId, qty, price, rate, std::move(serials));
    l.unit = "Thùng";
    return l;
  }
  // With purchaseId empty the return is set against the supplier's debt as a whole; with an id,
  // against that purchase.
  static PReturnReq returnOf(std::vector<Line> lines, const std::string& purchaseId = "",
                             const std::string& supplierId = "ncc") {
    PReturnReq r;
    r.branchId = "CN1";
    r.supplierId = supplierId;
    r.purchaseId = purchaseId;
    r.lines = std::move(lines);
    return r;
  }
  static double stockAt(const std::string& productId, const std::string& branch) {
    return stockOf(db().products.at(productId), branch);
  }
};

TEST_F(SupplierDocs, PaymentSettlesOpeningDebtThenOldestDue) {
  ncc().openingRemain = 100000;
  // March is created before February, so settling in order of creation would fail the test.
  Purchase& march = owed("mar", "2024-03-01", 50000);
  Purchase& feb = owed("feb", "2024-02-01", 70000);
  // Of 150,000 the opening debt takes 100,000, and the 50,000 left goes to February, which keeps
  // 70,000 - 50,000 = 20,000. Nothing reaches March.
  CashEntry& e = paySupplier(ncc(), cashier, pay(150000));
  EXPECT_EQ(allocsOf(e), (std::vector<std::pair<std::string, double>>{{"opening", 100000}, {"feb", 50000}}));
  EXPECT_EQ(e.allocs.get()[0].refCode, "Nợ đầu kỳ");
  EXPECT_EQ(e.allocs.get()[1].refCode, "PN-feb");
  EXPECT_EQ(ncc().openingRemain, 0);
  EXPECT_EQ(feb.remain, 20000);
  EXPECT_EQ(march.remain, 50000);
  EXPECT_EQ(e.kind, "chi");
  EXPECT_EQ(e.method, "cash");
  EXPECT_EQ(e.amount, 150000);
  EXPECT_EQ(e.category, "Chi trả nợ NCC");
  EXPECT_EQ(e.partnerType, "supplier");
  EXPECT_EQ(e.partnerId, "ncc");
  EXPECT_EQ(e.partnerName, "Công ty Hạt Ngon");
  EXPECT_EQ(e.userName, "Thu ngân");
  EXPECT_FALSE(e.auto_);
  // 0 opening + 20,000 for February + 50,000 for March.
  EXPECT_EQ(supplierDebt(ncc()), 70000);

  // A payment for one purchase takes nothing off the opening debt.
  ncc().openingRemain = 5000;
  // February still owes 20,000 and falls due earlier, yet naming "mar" skips it too: March goes
  // from 50,000 to 20,000.
  CashEntry& one = paySupplier(ncc(), cashier, pay(30000, "mar"));
  EXPECT_EQ(allocsOf(one), (std::vector<std::pair<std::string, double>>{{"mar", 30000}}));
  EXPECT_EQ(ncc().openingRemain, 5000);
  EXPECT_EQ(march.remain, 20000);
}

TEST_F(SupplierDocs, PaymentRefusalsChangeNothing) {
  // Debts of 900,000 and 0 show which limit applies: without a refId it is the supplier's whole
  // debt, with one it is what that purchase still owes.
  owed("a", "2024-01-01", 900000);
  owed("paid", "2024-01-02", 0);
  User outsider = cashier;
  // Same user apart from the branch list, so the branch check alone can refuse the request, which
  // pay() places at CN1.
  outsider.branches = std::vector<std::string>{"CN2"};
  struct Case {
    const char* name;
    PayReq req;
    const User* who;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing", pay(0), &cashier, "Số tiền phải lớn hơn 0"},
      {"negative", pay(-5), &cashier, "Số tiền phải lớn hơn 0"},
      {"more than owed", pay(1000000), &cashier, "Số tiền trả lớn hơn số nợ (900.000)"},
      {"a purchase owing nothing", pay(1000, "paid"), &cashier, "Số tiền trả lớn hơn số nợ (0)"},
      {"a branch not the user's", pay(1000), &outsider, "Bạn không được làm việc tại chi nhánh này"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a change left behind is reported under the case that caused it.
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { paySupplier(ncc(), *c.who, c.req); }), c.error);
    EXPECT_EQ(storeText(), before);
  }
  // Within half a đồng of the debt passes, and whole đồng are taken.
  CashEntry& e = paySupplier(ncc(), cashier, pay(900000.4));
  EXPECT_EQ(allocsOf(e), (std::vector<std::pair<std::string, double>>{{"a", 900000}}));
  EXPECT_EQ(e.amount, 900000);
  // The extra 0.4 is dropped, not booked, so the debt ends at 0 and not slightly below.
  EXPECT_EQ(supplierDebt(ncc()), 0);
}

// The debts add up to 30,000 + 40,000 + 25,000 = 95,000. The amounts thus cover part of the
// opening debt (12,345.5), several debts with one left partly paid (80,000.5), and everything owed
// (95,000).
TEST_F(SupplierDocs, CancellingAPaymentRestoresEachDebtExactly) {
  ncc().openingRemain = 30000;
  Purchase& a = owed("a", "2024-01-01", 40000);
  Purchase& b = owed("b", "2024-02-01", 25000);
  // Amounts with half đồng: each item gives up the whole amount it records.
  for (double amount : {80000.5, 12345.5, 95000.0}) {
    SCOPED_TRACE(amount);
    // Each round ends with the debts restored, so the next amount starts from the same three
    // figures.
    double opening = ncc().openingRemain, ra = a.remain, rb = b.remain;
    CashEntry& e = paySupplier(ncc(), cashier, pay(amount));
    double taken = 0;
    for (const PayAlloc& al : e.allocs) taken += al.amount;
    // Compared with e.amount and not with the amount asked for, because the half đồng is rounded
    // away before the money is shared out.
    EXPECT_EQ(taken, e.amount);
    // Together with the sum above, this shows that the debts fell by just what the entry records,
    // with no rounding remainder lost between them.
    EXPECT_EQ(opening + ra + rb - (ncc().openingRemain + a.remain + b.remain), e.amount);
    revertAllocs(e);
    // Exact comparison of doubles works here because whole đồng of this size have exact binary
    // values.
    EXPECT_EQ(ncc().openingRemain, opening);
    EXPECT_EQ(a.remain, ra);
    EXPECT_EQ(b.remain, rb);
  }
}

TEST_F(SupplierDocs, ReturnAgainstAPurchase) {
  Product& p = product("P", 0, 5);
  // Set before the purchase, since the average of 11,000 is worked out from this cost and the 5
  // already in stock.
  p.cost = 9000;
  PurchaseReq buy;
  buy.branchId = "CN1";
  buy.supplierId = "ncc";
  buy.lines = {in("P", 10, 12000)};
  buy.paid = 0;
  Purchase& bought = createPurchase(boss, buy);
  ASSERT_EQ(p.cost, 11000);  // (5 × 9,000 + 10 × 12,000) / 15
  // Set by hand above the 10 × 12,000 the purchase cost. A return worth 3 × 100,000 = 300,000 then
  // clears the 200,000 owed and leaves 100,000 to be paid back.
  bought.remain = 200000;

  PReturnReq r = returnOf({back("P", 3, 100000)}, bought.id, "other");
  // Makes the refund entry use "bank"; returns that leave the flag alone are booked as "cash".
  r.receivedBank = true;
  r.note = "hàng lỗi";
  const PReturn& ret = createPReturn(cashier, r);
  EXPECT_EQ(ret.code, "THN000001");
  EXPECT_EQ(ret.status, "done");
  EXPECT_EQ(ret.total, 300000);
  EXPECT_EQ(ret.debtReduced, 200000);
  EXPECT_EQ(ret.received, 100000);
  EXPECT_EQ(ret.purchaseCode, bought.code);
  EXPECT_EQ(ret.supplierId, "ncc");  // the purchase's supplier, not the one sent
  EXPECT_EQ(ret.supplierName, "Công ty Hạt Ngon");
  EXPECT_EQ(ret.userName, "Thu ngân");
  EXPECT_EQ(bought.remain, 0);
  // Counts the full value returned, not just the 200,000 that came off the debt.
  EXPECT_EQ(bought.returnTotal, 300000);
  const Line& rl = ret.lines.get()[0];
  EXPECT_EQ(rl.code, "SP-P");
  EXPECT_EQ(rl.unit, "Thùng");
  EXPECT_EQ(rl.amount, 300000);
  // The line keeps two values apart: amount follows the agreed price of 100,000, cost the average
  // of 11,000 at which the goods leave stock.
  EXPECT_EQ(rl.cost, 11000);

  // Stock leaves at cost; the average cost stays, and the next purchase
  // averages over what is left.
  EXPECT_EQ(stockAt("P", "CN1"), 12);
  EXPECT_EQ(p.cost, 11000);
  // The return is the latest stock change at this point, so its move is the last one; read it
  // before the next purchase is created.
  const StockMove& m = db().moves.get().back();
  EXPECT_EQ(m.type, "Trả hàng nhập");
  EXPECT_EQ(m.qty, -3);
  EXPECT_EQ(m.cost, 11000);
  EXPECT_EQ(m.refCode, "THN000001");
  EXPECT_EQ(m.partner, "Công ty Hạt Ngon");
  buy.lines = {in("P", 12, 14000)};
  createPurchase(boss, buy);
  EXPECT_EQ(p.cost, 12500);  // (12 × 11,000 + 12 × 14,000) / 24

  auto receipts = entriesOf("THN000001");
  // Stops the test here if no entry was made, as the next line would index an empty list.
  ASSERT_EQ(receipts.size(), 1u);
  const CashEntry& e = *receipts[0];
  EXPECT_EQ(e.kind, "thu");
  EXPECT_EQ(e.method, "bank");
  EXPECT_EQ(e.amount, 100000);
  EXPECT_EQ(e.category, "NCC hoàn tiền trả hàng");
  EXPECT_EQ(e.partnerType, "supplier_in");
  EXPECT_EQ(e.partnerId, "ncc");
  // Marks an entry made by the return itself; the payment made through paySupplier above has it
  // false.
  EXPECT_TRUE(e.auto_);
  // The refund is money received beyond the debt, so the entry settles nothing. The 200,000 taken
  // off the debt shows on the return and the purchase only.
  EXPECT_TRUE(e.allocs.empty());
  // A purchase with a return against it can no longer be cancelled.
  EXPECT_EQ(refusal([&] { cancelPurchase(bought, boss); }), "Phiếu nhập đã có phiếu trả hàng nhập");
}

TEST_F(SupplierDocs, ReturnWithoutAPurchaseSettlesTheSupplierDebt) {
  product("P", 0, 10);
  ncc().openingRemain = 50000;
  Purchase& may = owed("may", "2024-05-01", 100000);
  Purchase& april = owed("apr", "2024-04-01", 30000);
  // The 2 × 60,000 = 120,000 pays 50,000 opening debt, then 30,000 for April, then 40,000 of May's
  // 100,000, so May keeps 60,000.
  const PReturn& ret = createPReturn(cashier, returnOf({back("P", 2, 60000)}));
  EXPECT_EQ(ret.total, 120000);
  EXPECT_EQ(ncc().openingRemain, 0);
  EXPECT_EQ(april.remain, 0);
  EXPECT_EQ(may.remain, 60000);
  // Paying off a purchase's debt this way does not count as returning goods against it.
  EXPECT_EQ(april.returnTotal + may.returnTotal, 0);
  EXPECT_EQ(ret.debtReduced, 120000);
  EXPECT_EQ(ret.received, 0);
  // With nothing received there is no cash entry at all, not one for 0.
  EXPECT_TRUE(entriesOf(ret.code).empty());
  EXPECT_EQ(supplierDebt(ncc()), 60000);

  // A supplier the shop owes nothing refunds it all; a supplier that owes
  // the shop keeps its own debt apart.
  ncc().openingRemain = -7000;
  // Leaves only the negative opening balance, so the full 25,000 must come back, neither reduced
  // nor raised by the 7,000.
  may.remain = 0;
  const PReturn& all = createPReturn(cashier, returnOf({back("P", 1, 25000)}));
  EXPECT_EQ(all.debtReduced, 0);
  EXPECT_EQ(all.received, 25000);
  EXPECT_EQ(ncc().openingRemain, -7000);
  ASSERT_EQ(entriesOf(all.code).size(), 1u);
  EXPECT_EQ(entriesOf(all.code)[0]->method, "cash");

  // Without any supplier: nothing is owed, the refund names "Nhà cung cấp".
  const PReturn& anon = createPReturn(cashier, returnOf({back("P", 1, 5000)}, "", "khong-co"));
  // An unknown supplier id is stored as empty and the return goes through, whereas an unknown
  // purchase id is refused.
  EXPECT_EQ(anon.supplierId, "");
  EXPECT_EQ(anon.received, 5000);
  EXPECT_EQ(entriesOf(anon.code)[0]->partnerName, "Nhà cung cấp");
  EXPECT_EQ(entriesOf(anon.code)[0]->partnerId, "");
}

TEST_F(SupplierDocs, ReturnedBatchesAndSerialsGoBackToTheSupplier) {
  Product& lots = product("B", 0, 0);
  testing::twoLots(lots);  // LO1: 3 (earlier expiry), LO2: 5
  Product& phone = product("S", 0, 0);
  testing::serialsInStock(phone, 3);
  // Changes the serial's record only, to set up the refusal for another branch further down.
  db().serials["S3"].branchId = "CN2";

  Line preferred = back("B", 4, 1000);
  // Without this the line would start with the 1 unit left in LO1; with it, all 4 come from LO2,
  // leaving 5 - 4 = 1.
  preferred.batchCode = "LO2";
  const PReturn& r = createPReturn(cashier, returnOf({back("B", 2, 1000), preferred, back("S", 1, 500, 1, {" IMEI-S1 "})}));
  EXPECT_EQ(db().batches.at("L1").qty, 1);  // the earliest expiry first
  EXPECT_EQ(db().batches.at("L2").qty, 1);  // the batch asked for first
  const auto& first = r.lines.get()[0].allocs.get();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].batchId, "L1");
  EXPECT_EQ(first[0].qty, 2);
  // The record itself is removed, not just marked, so looking up the number finds nothing either.
  EXPECT_EQ(db().serials.count("S1"), 0u);
  EXPECT_EQ(findSerial("S", "IMEI-S1"), nullptr);
  // 3 - 1 = 2: moving the record of S3 by hand did not alter this figure.
  EXPECT_EQ(stockAt("S", "CN1"), 2);

  // A serial that is not in stock at the branch is refused by the checks.
  std::string before = storeText();
  EXPECT_EQ(refusal([&] { createPReturn(cashier, returnOf({back("S", 1, 500, 1, {"IMEI-S3"})})); }),
            "Serial/IMEI IMEI-S3 đang ở chi nhánh khác");
  // S1 went back in the return above, so the same serial cannot be returned twice.
  EXPECT_EQ(refusal([&] { createPReturn(cashier, returnOf({back("S", 1, 500, 1, {"IMEI-S1"})})); }),
            "Serial/IMEI IMEI-S1 không có trong kho");
  EXPECT_EQ(refusal([&] { createPReturn(cashier, returnOf({back("S", 1, 500)})); }),
            "Hàng Hàng S cần chọn đủ 1 số Serial/IMEI (đang có 0)");
  EXPECT_EQ(storeText(), before);
}

TEST_F(SupplierDocs, ReturnRefusalsTakeNoNumberAndChangeNothing) {
  product("P", 0, 10);
  Purchase& gone = owed("gone", "2024-01-01", 5000);
  gone.status = "cancelled";
  User outsider = cashier;
  outsider.branches = std::vector<std::string>{"CN2"};
  struct Case {
    const char* name;
    PReturnReq req;
    const User* who;
    std::string error;
  };
  // Lines are judged singly and together. The quantities 2 and -1 add up to 1 but the negative
  // line is still refused, while 6 and 5 each fit the stock of 10 and fail as 11. One box at rate
  // 12 needs 12 units. Lines of quantity 0 count as absent, hence the same message as for an empty
  // list.
  const std::vector<Case> cases = {
      {"cancelled purchase", returnOf({back("P", 1, 1000)}, "gone"), &cashier, "Phiếu nhập không hợp lệ"},
      {"unknown purchase", returnOf({back("P", 1, 1000)}, "khong-co"), &cashier, "Phiếu nhập không hợp lệ"},
      {"no lines", returnOf({}), &cashier, "Chưa có hàng trả"},
      {"only quantity 0", returnOf({back("P", 0, 1000)}), &cashier, "Chưa có hàng trả"},
      {"unknown product", returnOf({back("X", 1, 1000)}), &cashier, "Hàng hóa không tồn tại"},
      {"negative price", returnOf({back("P", 1, -1000)}), &cashier, "Giá trả không được âm: Hàng P"},
      {"negative quantity", returnOf({back("P", 2, 1000), back("P", -1, 1000)}), &cashier,
       "Số lượng trả không được âm"},
      {"more than in stock", returnOf({back("P", 6, 1000), back("P", 5, 1000)}), &cashier,
       "Không đủ tồn kho: Hàng P (còn 10, cần 11)"},
      {"boxes beyond the stock", returnOf({back("P", 1, 1000, 12)}), &cashier,
       "Không đủ tồn kho: Hàng P (còn 10, cần 12)"},
      {"a branch not the user's", returnOf({back("P", 1, 1000)}), &outsider,
       "Bạn không được làm việc tại chi nhánh này"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { createPReturn(*c.who, c.req); }), c.error);
    EXPECT_EQ(storeText(), before);
  }
  // Getting the first number proves that none of the refusals above used one up. A rate of 0 does
  // not block the return.
  EXPECT_EQ(createPReturn(cashier, returnOf({back("P", 1, 1000, 0)})).code, "THN000001");
}

}  // namespace
}  // namespace vorda
