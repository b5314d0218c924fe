// Goods receipts: costs through the moving average, stock per branch,
// supplier debt and the payment in the cash book; serials and batches; the
// purchase order fulfilled; cancellation and what refuses it.
#include "purchase/purchase.h"

#include "purchase/debt.h"
#include "purchase/fixture.h"
#include "stock/stock.h"

namespace vorda {
namespace {

// These tests call createPurchase and cancelPurchase directly, without a server, and read the
// outcome from the store: product cost, branch stock, supplier debt, cash entries, serials,
// batches and the purchase order. receipt() builds the request, and each test changes only the
// fields it is about. Refusals are checked by comparing the text of the whole store before and
// after, so a change made ahead of the error would show. Cancellation is tested as the reverse of
// a receipt, apart from the product's cost, which stays as the receipt left it.
class Purchases : public testing::SupplierStore {
 protected:
  // By default nothing is paid and the supplier is "ncc", so the whole receipt is owed; an empty
  // supplier needs full payment or the receipt is refused.
  static PurchaseReq receipt(std::vector<Line> lines, double paid = 0, const std::string& supplier = "ncc") {
    PurchaseReq r;
    r.branchId = "CN1";
    r.supplierId = supplier;
    r.lines = std::move(lines);
    r.paid = paid;
    return r;
  }
  static double stockAt(const std::string& productId, const std::string& branch) {
    return stockOf(db().products.at(productId), branch);
  }
  // Starts without stock, so the serials a test receives are the only ones the product has.
  static Product& serialProduct(const std::string& id) {
    Product& p = product(id, 0, 0);
    p.trackSerial = true;
    return p;
  }
};

TEST_F(Purchases, CostStockDebtAndPaymentTable) {
  struct Case {
    const char* name;
    double oldStock, oldCost;  // at CN1 before the receipt
    std::vector<Line> lines;
    double discount, paid;
    bool bank;
    std::string supplier;
    std::string branch;
    double cost, stock, remain, debt;  // expected: product cost, stock in branch, remain, supplier debt
    double lineCost;                   // cost recorded on the first line
  };
  // Costs worked out: 20 boxes at 50,000 less 100,000 leave 900,000 for 200 pieces, 4,500 each.
  // (100 × 1,000 + 50 × 2,500) / 150 = 1,500. In the other branch, (100 × 1,000 + 100 × 3,000) /
  // 200 = 2,000, though CN2 itself had none. With two lines, 10,000 × 0.9 = 9,000. The line keeps
  // its own unit cost, 2,500 in the second case, while the product takes the average.
  const std::vector<Case> cases = {
      // Boxes of 10 at 50,000 with 10 % off the document: 4,500 a piece; a
      // payment above the total is cut to it.
      {"discount spread, overpaid", 0, 0, {in("P", 20, 50000, 10)}, 100000, 1200000, false, "ncc", "CN1",
       4500, 200, 0, 0, 4500},
      // 100 at 1,000 and 50 at 2,500 average to 1,500; nothing paid, all owed.
      {"moving average, on credit", 100, 1000, {in("P", 50, 2500)}, 0, 0, false, "ncc", "CN1", 1500, 150, 125000,
       125000, 2500},
      // A shortfall counts as no stock: the new cost is the unit cost.
      {"negative stock before", -20, 1000, {in("P", 10, 3000)}, 0, 10000, true, "ncc", "CN1", 3000, -10, 20000,
       20000, 3000},
      // Into another branch; the average counts the whole shop's stock.
      {"other branch", 100, 1000, {in("P", 100, 3000)}, 0, 300000, false, "", "CN2", 2000, 100, 0, 0, 3000},
      // Two lines with the discount spread over both: g = 270,000 / 300,000.
      {"two lines", 0, 0, {in("P", 10, 10000), in("P", 20, 10000)}, 30000, 100000, false, "ncc", "CN1", 9000, 30,
       170000, 170000, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The debt expected is that of one case alone, so a purchase left from the case before would
    // add to it.
    db().purchases.clear();
    db().cash.clear();
    Product& p = product("P", 0, c.oldStock);
    p.cost = c.oldCost;
    PurchaseReq r = receipt(c.lines, c.paid, c.supplier);
    r.branchId = c.branch;
    r.discount = c.discount;
    r.paidBank = c.bank;
    const Purchase& got = createPurchase(boss, r);
    EXPECT_EQ(db().products.at("P").cost, c.cost);
    EXPECT_EQ(stockAt("P", c.branch), c.stock);
    EXPECT_EQ(got.remain, c.remain);
    // Uses the paid amount kept on the purchase, not the one asked for: 1,200,000 against a total
    // of 900,000 is kept as 900,000, which leaves remain at 0 and not below.
    EXPECT_EQ(got.total - got.paid, c.remain);
    EXPECT_EQ(supplierDebt(db().suppliers.at("ncc")), c.debt);
    EXPECT_EQ(got.lines.get()[0].cost, c.lineCost);
    auto entries = entriesOf(got.code);
    // A receipt on credit makes no cash entry at all, not one of amount 0.
    if (got.paid > 0) {
      ASSERT_EQ(entries.size(), 1u);
      const CashEntry& e = *entries[0];
      EXPECT_EQ(e.kind, "chi");
      EXPECT_EQ(e.method, c.bank ? "bank" : "cash");
      EXPECT_EQ(e.amount, got.paid);
      EXPECT_EQ(e.category, "Chi tiền trả NCC");
      EXPECT_EQ(e.partnerName, c.supplier.empty() ? "Nhà cung cấp lẻ" : "Công ty Hạt Ngon");
      EXPECT_TRUE(e.auto_);
      ASSERT_EQ(e.allocs.size(), 1u);
      // The payment made with the receipt is allotted to it in full. Unlike a later payment, it
      // does not stand in the way of cancelling: it is cancelled along with the purchase.
      EXPECT_EQ(e.allocs.get()[0].refId, got.id);
      EXPECT_EQ(e.allocs.get()[0].amount, got.paid);
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST_F(Purchases, NumbersDueDateAndAudit) {
  product("P", 0, 0);
  const Purchase& first = createPurchase(boss, receipt({in("P", 1, 1000)}));
  EXPECT_EQ(first.code, "PN000001");
  // No date was sent, so it is today plus the 30 credit days of the supplier.
  EXPECT_EQ(first.dueDate, addDays(Time::now(), 30));
  EXPECT_EQ(first.supplierName, "Công ty Hạt Ngon");
  EXPECT_EQ(first.userName, "Chủ tiệm");
  EXPECT_EQ(first.lines.get()[0].code, "SP-P");
  EXPECT_EQ(first.lines.get()[0].unit, "Cái");
  // Paid in full, as a receipt without a supplier must be. With no credit days to add, it falls
  // due today.
  PurchaseReq noSupplier = receipt({in("P", 1, 1000)}, 1000, "");
  const Purchase& second = createPurchase(boss, noSupplier);
  EXPECT_EQ(second.code, "PN000002");
  EXPECT_EQ(second.dueDate, today());
  PurchaseReq dated = receipt({in("P", 1, 1000)});
  dated.dueDate = "2030-01-31";
  // A date that is sent wins over the supplier's credit days.
  EXPECT_EQ(createPurchase(boss, dated).dueDate, "2030-01-31");
  ASSERT_FALSE(db().audit.empty());
  const AuditEntry& last = db().audit.get().back();
  EXPECT_EQ(last.action, "Nhập hàng");
  // The last row belongs to the third receipt: supplier name and total, with a dot between
  // thousands.
  EXPECT_EQ(last.detail, "Công ty Hạt Ngon 1.000");
}

TEST_F(Purchases, RefusalsChangeNothing) {
  product("P", 0, 0);
  product("C", 0, 0).type = "combo";
  product("A", 0, 0).type = "alias";
  serialProduct("S");
  // Puts IMEI-1 in stock for the case that receives it a second time.
  createPurchase(boss, receipt({in("S", 1, 1000, 1, {"IMEI-1"})}));
  struct Case {
    const char* name;
    PurchaseReq req;
    std::string error;
  };
  PurchaseReq discounted = receipt({in("P", 2, 1000)});
  // One more than the goods are worth, 2 × 1,000.
  discounted.discount = 2001;
  PurchaseReq negDiscount = receipt({in("P", 2, 1000)});
  negDiscount.discount = -1;
  // In the first case a good line comes before the unknown one, so it also shows that no line is
  // applied until all have passed. Under "no quantity" the unknown X gives no error of its own:
  // lines without a positive quantity are dropped before products are looked up. Serials are
  // trimmed before they are compared, and blank ones are not counted. The number needed is qty ×
  // rate, so 1 at rate 2 needs 2.
  const std::vector<Case> cases = {
      {"unknown product", receipt({in("P", 1, 1000), in("X", 1, 1000)}), "Không tìm thấy hàng hóa"},
      {"combo", receipt({in("C", 1, 1000)}), "Hàng C: không nhập kho hàng combo/dịch vụ"},
      {"alias", receipt({in("A", 1, 1000)}), "Hàng A là tên bán khác. Hãy nhập kho bằng mã gốc."},
      {"no quantity", receipt({in("P", 0, 1000), in("X", -1, 1000)}), "Phiếu nhập chưa có hàng hóa"},
      {"negative price", receipt({in("P", 1, -1000)}), "Giá nhập không được âm: Hàng P"},
      {"negative paid", receipt({in("P", 1, 1000)}, -500), "Số tiền trả không được âm"},
      {"discount above goods", discounted, "Chiết khấu lớn hơn tổng tiền hàng"},
      {"negative discount", negDiscount, "Chiết khấu không được âm"},
      {"debt without supplier", receipt({in("P", 1, 1000)}, 0, ""), "Chọn nhà cung cấp để ghi nợ phần chưa trả"},
      {"unknown supplier is none", receipt({in("P", 1, 1000)}, 0, "nobody"),
       "Chọn nhà cung cấp để ghi nợ phần chưa trả"},
      {"serial twice", receipt({in("S", 1, 1000, 1, {"A1"}), in("S", 1, 1000, 1, {" A1 "})}), "Serial trùng: A1"},
      {"serial in stock", receipt({in("S", 1, 1000, 1, {"IMEI-1"})}), "Serial IMEI-1 đã có trong kho"},
      {"serial count", receipt({in("S", 2, 1000, 1, {"B1", "", "  "})}),
       "Hàng S: cần nhập 2 số Serial/IMEI (đang có 1)"},
      {"serial count with rate", receipt({in("S", 1, 1000, 2, {"B1"})}),
       "Hàng S: cần nhập 2 số Serial/IMEI (đang có 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = storeText();
    // refusal() gives the message of the error thrown, and an empty string when there is none.
    EXPECT_EQ(refusal([&] { createPurchase(boss, c.req); }), c.error);
    EXPECT_EQ(storeText(), before);
  }
}

TEST_F(Purchases, SerialsReceived) {
  serialProduct("S");
  // Three boxes of a tenth: 0.1 × 30 is not exactly 3 in floating point.
  const Purchase& p = createPurchase(boss, receipt({in("S", 30, 100, 0.1, {" N1", "N2 ", "N3"})}));
  // Kept without the blanks around them, so that a later lookup of "N1" finds the unit.
  EXPECT_EQ((p.lines.get()[0].serials.get()), (std::vector<std::string>{"N1", "N2", "N3"}));
  Serial* n1 = findSerial("S", "N1");
  ASSERT_NE(n1, nullptr);
  EXPECT_EQ(n1->status, "in");
  EXPECT_EQ(n1->purchaseCode, p.code);
  EXPECT_EQ(n1->branchId, "CN1");

  // A unit sold before comes back as the same record, in this branch.
  n1->status = "sold";
  n1->invoiceId = "inv";
  n1->invoiceCode = "HD000009";
  n1->customerId = "kh";
  n1->warrantyUntil = "2027-01-01";
  size_t records = db().serials.size();
  PurchaseReq back = receipt({in("S", 1, 100, 1, {"N1"})});
  back.branchId = "CN2";
  const Purchase& again = createPurchase(boss, back);
  // The same count of records: N1 was taken up again and not added a second time.
  EXPECT_EQ(db().serials.size(), records);
  n1 = findSerial("S", "N1");
  EXPECT_EQ(n1->status, "in");
  EXPECT_EQ(n1->branchId, "CN2");
  EXPECT_EQ(n1->purchaseCode, again.code);
  // The four are joined, so the result is empty only if each of them is.
  EXPECT_EQ(n1->invoiceId + n1->invoiceCode + n1->customerId + n1->warrantyUntil, "");
}

TEST_F(Purchases, BatchesReceivedAndTakenBackOnCancel) {
  Product& p = product("B", 0, 0);
  p.trackBatch = true;
  Line l1 = in("B", 10, 1000);
  l1.batchCode = "L1";
  l1.expiry = "2027-03-01";
  Line l2 = in("B", 4, 1000);  // no lot: "KHÔNG LÔ"
  // Paid in full: 10 × 1,000 + 4 × 1,000. The second receipt brings the same lot and expiry again.
  Purchase& first = createPurchase(boss, receipt({l1, l2}, 14000));
  createPurchase(boss, receipt({l1}, 10000));
  std::map<std::string, double> lots;
  // Added up by lot and expiry, so the check holds whether the second receipt fills the same batch
  // or opens another.
  for (const auto& [id, b] : db().batches) lots[b.code + "|" + b.expiry] += b.qty;
  EXPECT_EQ(lots, (std::map<std::string, double>{{"KHÔNG LÔ|", 4}, {"L1|2027-03-01", 20}}));

  cancelPurchase(first, boss);
  lots.clear();
  for (const auto& [id, b] : db().batches) lots[b.code + "|" + b.expiry] += b.qty;
  // A batch emptied by the cancellation stays in the store with 0; were it removed, its key would
  // be missing here. L1 keeps the 10 of the second receipt.
  EXPECT_EQ(lots, (std::map<std::string, double>{{"KHÔNG LÔ|", 0}, {"L1|2027-03-01", 10}}));
  EXPECT_EQ(stockAt("B", "CN1"), 10);
}

TEST_F(Purchases, PurchaseOrderProgress) {
  product("P", 0, 0);
  POrder& o = db().pOrders["po"];
  o.id = "po";
  o.code = "DN000001";
  o.status = "new";
  Line ordered;
  ordered.productId = "P";
  ordered.qty = 10;
  // Ordered as 10 boxes of 12 but received in single pieces, so the progress has to be converted:
  // 60 pieces are 5 boxes.
  ordered.rate = 12;
  o.lines = std::vector<Line>{ordered};
  PurchaseReq r = receipt({in("P", 60, 1000)});
  r.pOrderId = "po";
  const Purchase& first = createPurchase(boss, r);
  EXPECT_EQ(first.pOrderCode, "DN000001");
  EXPECT_EQ(o.lines.get()[0].returned, 5);
  EXPECT_EQ(o.status, "partial");
  r.lines = {in("P", 80, 1000)};
  const Purchase& second = createPurchase(boss, r);
  // 80 pieces are 6.67 boxes, which would make 11.67; the line stops at the 10 ordered.
  EXPECT_EQ(o.lines.get()[0].returned, 10);
  EXPECT_EQ(o.status, "done");
  EXPECT_EQ((o.purchases.get()), (std::vector<std::string>{first.code, second.code}));
  // A cancelled order records the receipt and keeps its status.
  o.status = "cancelled";
  o.lines.make()[0].returned = 0;
  createPurchase(boss, r);
  // The count starts again from 0, so all 6.67 boxes fit under the 10 ordered. The fraction has no
  // exact double, hence the looser comparison.
  EXPECT_DOUBLE_EQ(o.lines.get()[0].returned, 80.0 / 12);
  EXPECT_EQ(o.status, "cancelled");
}

TEST_F(Purchases, CancelRestoresStockDebtAndCash) {
  product("P", 0, 0);
  serialProduct("S");
  const std::string id =
      createPurchase(boss, receipt({in("P", 10, 2000), in("S", 2, 5000, 1, {"K1", "K2"})}, 5000)).id;
  // 10 × 2,000 + 2 × 5,000 = 30,000, less the 5,000 paid.
  EXPECT_EQ(supplierDebt(db().suppliers.at("ncc")), 25000);
  // Looked up again, as the cancel route does: the kept debts have read the
  // purchases since it was made.
  Purchase& p = db().purchases.at(id);
  cancelPurchase(p, cashier);
  EXPECT_EQ(p.status, "cancelled");
  EXPECT_EQ(p.note, "[Hủy bởi Thu ngân]");
  EXPECT_EQ(stockAt("P", "CN1"), 0);
  EXPECT_EQ(stockAt("S", "CN1"), 0);
  // The serial records are removed, not just marked, which is what lets K1 be received again at
  // the end.
  EXPECT_EQ(findSerial("S", "K1"), nullptr);
  EXPECT_EQ(findSerial("S", "K2"), nullptr);
  EXPECT_EQ(supplierDebt(db().suppliers.at("ncc")), 0);
  auto entries = entriesOf(p.code);
  // Still one entry: the payment keeps its place in the cash book with a new status, and no
  // opposite entry is added.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->status, "cancelled");
  // Cancelling does not put the old cost back.
  EXPECT_EQ(db().products.at("P").cost, 2000);
  // The serial line was the last on the receipt, and its goods go out at the cost they came in at.
  const StockMove& last = db().moves.get().back();
  EXPECT_EQ(last.type, "Hủy phiếu nhập");
  EXPECT_EQ(last.qty, -2);
  EXPECT_EQ(last.cost, 5000);
  // The serials can be received again.
  EXPECT_EQ(refusal([&] { createPurchase(boss, receipt({in("S", 1, 5000, 1, {"K1"})})); }), "");
}

TEST_F(Purchases, CancelRefusals) {
  product("P", 0, 0);
  serialProduct("S");
  Purchase& twoLines = createPurchase(boss, receipt({in("P", 5, 1000), in("P", 5, 1000)}));
  Purchase& serials = createPurchase(boss, receipt({in("S", 1, 1000, 1, {"Z1"})}));
  Purchase& returned = createPurchase(boss, receipt({in("S", 1, 1000, 1, {"Z2"})}));
  // Set by hand in place of a real return; a returnTotal above 0 is enough to refuse the
  // cancellation.
  returned.returnTotal = 1000;
  Purchase& paidLater = createPurchase(boss, receipt({in("S", 1, 1000, 1, {"Z3"})}));
  CashEntry pay;
  pay.kind = "chi";
  pay.method = "cash";
  pay.amount = 500;
  pay.partnerType = "supplier";
  pay.partnerId = "ncc";
  // This allotment is what ties the payment to the purchase, and so what refuses the cancellation.
  pay.allocs = {PayAlloc{paidLater.id, paidLater.code, 500, ""}};
  CashEntry& manual = addCash(pay);
  Purchase& cancelled = createPurchase(boss, receipt({in("P", 1, 1000)}));
  cancelPurchase(cancelled, boss);

  // Stock 11 after the cancellation took 1 back out; sell 5 of it: two lines
  // of 5 do not both fit in the 6 left, though each alone would.
  db().products.at("P").stock.make()["CN1"] = 6;
  findSerial("S", "Z1")->status = "sold";
  struct Case {
    const char* name;
    Purchase* p;
    std::string error;
  };
  // Each purchase has one obstacle of its own, and the serials of the second and third are still
  // in stock, so the message shows which check refused.
  const std::vector<Case> cases = {
      {"already cancelled", &cancelled, "Phiếu đã hủy"},
      {"purchase return", &returned, "Phiếu nhập đã có phiếu trả hàng nhập"},
      {"later payment", &paidLater, "Phiếu nhập đã có phiếu chi trả nợ, hãy hủy phiếu chi trước"},
      {"stock summed per product", &twoLines, "Không đủ tồn để hủy phiếu: Hàng P"},
      {"serial sold", &serials, "Serial Z1 đã bán, không hủy được phiếu nhập"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { cancelPurchase(*c.p, boss); }), c.error);
    EXPECT_EQ(storeText(), before);
  }
  // Once the payment is cancelled, the purchase can be.
  manual.status = "cancelled";
  EXPECT_EQ(refusal([&] { cancelPurchase(paidLater, boss); }), "");
  // With negative stock allowed the shortage does not refuse.
  db().settings.allowNegative = true;
  EXPECT_EQ(refusal([&] { cancelPurchase(twoLines, boss); }), "");
  // 6 in stock less both lines of 5.
  EXPECT_EQ(stockAt("P", "CN1"), -4);
}

}  // namespace
}  // namespace vorda
