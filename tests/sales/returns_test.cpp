// Customer returns: the money back (debt first, then a refund), what each
// invoice line still has to return, batches and serials back, points taken
// back, and returns without an invoice.
#include "sales/returns.h"

#include "fixture.h"
#include "sales/invoice.h"

namespace vorda {
namespace {

// Files returns by calling createReturn directly, without HTTP, and compares the Return it gives
// with what changed in the invoice, stock, batches, serials, cash entries and points. SetUp lays
// out the same goods and customer before each test; sold makes an invoice, back builds the lines
// that go back and against wraps them into a request. Quantities returned add up on the invoice
// line, so in a test with several returns the order of the calls decides the figures. Where a
// request must be refused, the text of the store is compared before and after.
class Returns : public testing::SalesStore {
 protected:
  // Three kinds of goods: N is counted by quantity alone, P by serial and B by batch.
  void SetUp() override {
    product("N");
    Product& phone = product("P");
    phone.name = "Điện thoại";
    // A warranty is needed for the serial test, which sees warrantyUntil filled by the sale and
    // emptied by the return.
    phone.warrantyMonths = 12;
    testing::serialsInStock(phone, 3);
    // The figures in the batch test follow from these lots: L1 holds 3 and L2 holds 5.
    testing::twoLots(product("B"));
    customer("lan", "Chị Lan");
    db().settings.pointsEnabled = true;
    // One point for each full 100 000, so a return of 250 000 takes 2 points back, not 2.5.
    db().settings.pointEvery = 100000;
  }
  // A sale to Chị Lan, paid as given (the rest is debt).
  Invoice& sold(std::vector<Line> lines, double cash) {
    // The reference from createInvoice is handed on, so a test that keeps it sees what later
    // returns write to the invoice.
    InvoiceReq r;
    r.customerId = "lan";
    r.lines = std::move(lines);
    r.payCash = cash;
    return createInvoice(boss, r);
  }
  // idx is the position of the invoice line being returned, counted from 0. It is signed, which
  // lets a test send -1.
  static ReturnLine back(int64_t idx, const std::string& productId, double qty, double price,
                         std::vector<std::string> serials = {}) {
    ReturnLine l;
    // Assigns the Line part only; what ReturnLine adds keeps its defaults, so idx is set after it.
    static_cast<Line&>(l) = line(productId, qty, price);
    l.idx = idx;
    // With no serials given the field stays as line() left it, instead of being set to an empty
    // list.
    if (!serials.empty()) l.serials = std::move(serials);
    return l;
  }
  // The invoice is named by its id. Its code would be refused, as the last test shows.
  static ReturnReq against(const Invoice& inv, std::vector<ReturnLine> lines, double fee = 0, bool bank = false) {
    ReturnReq r;
    r.invoiceId = inv.id;
    r.lines = std::move(lines);
    r.fee = fee;
    r.refundBank = bank;
    return r;
  }
  // Looked up again at each call, so it shows the effect of the return just made.
  static double batch(const std::string& id) { return db().batches.at(id).qty; }
};

// Each case returns 6 of 10 units at 10 000, so 60 000 of goods. The fee comes off first, then the
// cash debt is paid, then the company debt, and what remains is refunded. With 30 000 cash and 50
// 000 company debt, the 60 000 clears the cash debt and 30 000 of the other, and no refund is
// filed.
TEST_F(Returns, MoneyGoesOffTheDebtCashPartFirstThenBack) {
  struct Case {
    std::string name;
    double owesCompany, owesCash;  // what the invoice still owes
    double fee;
    bool bank;
    // In each case total equals debtCash + debtCompany + refund.
    double total, debtCash, debtCompany, refund;
    std::string method;  // of the refund, empty: none filed
  };
  // In the fourth case the fee of 70 000 is more than the goods, so the total stops at 0 instead
  // of -10 000. In the fifth 60 000 - 10 000 leaves 50 000: 20 000 clears the cash debt and 30 000
  // is paid out.
  const Case cases[] = {
      {"debt covers part of it on each part", 50000, 30000, 0, false, 60000, 30000, 30000, 0, ""},
      {"paid in full: all back in cash", 0, 0, 0, false, 60000, 0, 0, 60000, "cash"},
      {"paid in full: all back by bank", 0, 0, 0, true, 60000, 0, 0, 60000, "bank"},
      {"a fee above the goods: nothing back, the debt unchanged", 0, 30000, 70000, false, 0, 0, 0, 0, ""},
      {"the fee kept, the cash debt first, the rest back", 0, 20000, 10000, false, 50000, 20000, 0, 30000, "cash"},
  };
  // A new invoice for each case, i1 to i5, so what one case returns does not count in the next.
  // The audit check after the loop expects the last to be i5.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invoice& inv = owing("i" + std::to_string(++n), "lan", "2030-01-01", Time::now(), c.owesCompany, c.owesCash);
    // The return is matched to this line by index and product, and it needs at least 6 units to
    // give back.
    Line sale = line("N", 10, 10000);
    sale.name = "Hàng N";
    inv.lines = std::vector<Line>{sale};
    inv.customerName = "Chị Lan";
    // Filed by the cashier, whose name is expected on the cash entry below.
    const Return& r = createReturn(cashier, against(inv, {back(0, "N", 6, 10000)}, c.fee, c.bank));
    EXPECT_EQ(r.subtotal, 60000);
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(r.debtCash, c.debtCash);
    EXPECT_EQ(r.debtCompany, c.debtCompany);
    EXPECT_EQ(r.debtReduced, c.debtCash + c.debtCompany);
    EXPECT_EQ(r.refund, c.refund);
    // inv refers to the stored invoice, so these checks read what createReturn wrote there.
    EXPECT_EQ(inv.remainCash, c.owesCash - c.debtCash);
    EXPECT_EQ(inv.remainCompany, c.owesCompany - c.debtCompany);
    // The invoice adds up the total after the fee, while the line below still counts all 6 units
    // as returned.
    EXPECT_EQ(inv.returnTotal, c.total);
    EXPECT_EQ(inv.lines.get()[0].returned, 6);
    EXPECT_EQ(r.customerName, "Chị Lan");
    EXPECT_EQ(r.status, "done");
    auto paid = entriesOf(r.code);
    // ASSERT leaves the test on a wrong count, before paid[0] could be read from an empty list.
    ASSERT_EQ(paid.size(), c.method.empty() ? 0u : 1u);
    if (!c.method.empty()) {
      EXPECT_EQ(paid[0]->kind, "chi");
      EXPECT_EQ(paid[0]->method, c.method);
      EXPECT_EQ(paid[0]->amount, c.refund);
      EXPECT_EQ(paid[0]->category, "Trả tiền khách trả hàng");
      EXPECT_EQ(paid[0]->partnerType, "customer");
      EXPECT_EQ(paid[0]->partnerName, "Chị Lan");
      EXPECT_EQ(paid[0]->userName, "Thu ngân");
      EXPECT_TRUE(paid[0]->auto_);
    }
  }
  // The newest entry is from the fifth case. It gives the total after the fee, 50 000, not the 30
  // 000 refunded.
  const AuditEntry& a = db().audit.get().back();
  EXPECT_EQ(a.action, "Trả hàng");
  EXPECT_EQ(a.detail, "HD-i5 50.000");
}

// Two invoice lines hold the same product, 3 units and 1 unit. After one unit of the first goes
// back, 2 are left on it, and that is the figure the refusals name; the unit on the second line is
// not added.
TEST_F(Returns, EachInvoiceLineReturnsAtMostWhatIsLeft) {
  Invoice& inv = sold({line("N", 3, 10000), line("N", 1, 10000)}, 40000);
  createReturn(boss, against(inv, {back(0, "N", 1, 10000)}));
  // Read after the first return, so the + 2 further down measures the last return alone.
  const double stock = db().products["N"].stock.get().at("CN1");
  struct Case {
    std::string name;
    std::vector<ReturnLine> lines;
    std::string refusal;
  };
  // 1 and 1.5 would each fit into the 2 left, but together they make 2.5. The unknown product
  // points at a real invoice line and is still reported as unknown, so that check comes before the
  // match. In the last case the lines with 0 and -1 are dropped before the product ma is looked
  // up.
  const Case cases[] = {
      {"more than is left", {back(0, "N", 3, 10000)}, "Hàng N chỉ còn trả được 2"},
      {"lines for the same invoice line count together", {back(0, "N", 1, 10000), back(0, "N", 1.5, 10000)},
       "Hàng N chỉ còn trả được 2"},
      {"a line past the invoice's lines", {back(2, "N", 1, 10000)}, "Dòng hàng trả không khớp hóa đơn"},
      {"a negative index", {back(-1, "N", 1, 10000)}, "Dòng hàng trả không khớp hóa đơn"},
      {"another product than the invoice line", {back(1, "P", 1, 10000, {"IMEI-S1"})},
       "Dòng hàng trả không khớp hóa đơn"},
      {"an unknown product", {back(0, "ma", 1, 10000)}, "Hàng hóa không tồn tại"},
      {"nothing with a quantity", {back(0, "N", 0, 10000), back(1, "ma", -1, 1)}, "Chưa chọn hàng trả"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal must leave nothing half done, so the whole store is compared and not just the
    // invoice.
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { createReturn(boss, against(inv, c.lines)); }), c.refusal);
    EXPECT_EQ(storeText(), before);
  }
  // What is left, split over two lines of one return, passes; the other
  // invoice line is held on its own.
  const Return& rest = createReturn(boss, against(inv, {back(0, "N", 1.5, 10000), back(0, "N", 0.5, 10000)}));
  // The second number, although seven refusals came in between: a refused return draws none.
  EXPECT_EQ(rest.code, "TH000002");
  EXPECT_EQ(inv.lines.get()[0].returned, 3);
  EXPECT_EQ(inv.lines.get()[1].returned, 0);
  EXPECT_EQ(db().products["N"].stock.get().at("CN1"), stock + 2);
  // With all 3 units back, even a thousandth of a unit is too much.
  EXPECT_EQ(refusal([&] { createReturn(boss, against(inv, {back(0, "N", 0.001, 10000)})); }),
            "Hàng N chỉ còn trả được 0");

  // Parts of a unit add up to three decimals, and so does what is left.
  Invoice& part = sold({line("N", 1, 10000)}, 10000);
  createReturn(boss, against(part, {back(0, "N", 0.1, 10000)}));
  createReturn(boss, against(part, {back(0, "N", 0.2, 10000)}));
  // As doubles 0.1 + 0.2 gives 0.30000000000000004, so this exact comparison holds only if the sum
  // is rounded.
  EXPECT_EQ(part.lines.get()[0].returned, 0.3);
  EXPECT_EQ(refusal([&] { createReturn(boss, against(part, {back(0, "N", 0.8, 10000)})); }),
            "Hàng N chỉ còn trả được 0.7");
  // The 0.7 named in the refusal has to be accepted when it is sent back, with no rounding error
  // left to block it.
  EXPECT_EQ(createReturn(boss, against(part, {back(0, "N", 0.7, 10000)})).total, 7000);
}

// A return puts units back in the order the sale took them and continues where the return before
// it stopped.
TEST_F(Returns, BatchesComeBackAsTheyWereTakenOverPartialReturns) {
  // 5 units take all 3 of L1 and 2 of L2.
  Invoice& inv = sold({line("B", 5, 10000)}, 50000);
  // The earliest expiry went first.
  EXPECT_EQ(batch("L1"), 0);
  EXPECT_EQ(batch("L2"), 3);

  // Both units fit into the 3 taken from L1, so L2 stays at 3.
  const Return& first = createReturn(boss, against(inv, {back(0, "B", 2, 10000)}));
  EXPECT_EQ(batch("L1"), 2);
  EXPECT_EQ(batch("L2"), 3);
  ASSERT_EQ(first.lines.get()[0].allocs.size(), 1u);
  EXPECT_EQ(first.lines.get()[0].allocs.get()[0].batchId, "L1");

  // The rest: one unit is still out of L1, two of L2, over two lines.
  const Return& second = createReturn(boss, against(inv, {back(0, "B", 2, 10000), back(0, "B", 1, 10000)}));
  EXPECT_EQ(batch("L1"), 3);
  EXPECT_EQ(batch("L2"), 5);
  // The first line's 2 units are split, one to complete L1 and one to L2. The second line's unit
  // is the other one owed to L2, which brings it from 3 to 5.
  const auto& allocs = second.lines.get()[0].allocs.get();
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(allocs[0].batchId, "L1");
  EXPECT_EQ(allocs[0].qty, 1);
  EXPECT_EQ(allocs[1].batchId, "L2");
  EXPECT_EQ(allocs[1].qty, 1);
  // The product's stock must agree with its batches: 3 + 5.
  EXPECT_EQ(db().products["B"].stock.get().at("CN1"), 8);
  EXPECT_EQ(db().moves.get().back().type, "Khách trả hàng");
  EXPECT_EQ(db().moves.get().back().refCode, second.code);
}

TEST_F(Returns, SerialsComeBackOnceEach) {
  // line() takes no serials, so a lambda called on the spot completes the line inside the
  // argument.
  Invoice& inv = sold({[] {
                        Line l = line("P", 2, 500000);
                        l.serials = std::vector<std::string>{"IMEI-S1", "IMEI-S2"};
                        return l;
                      }()},
                      1000000);
  // The store knows this serial as S1, while requests name it IMEI-S1.
  Serial& s1 = db().serials["S1"];
  EXPECT_EQ(s1.status, "sold");
  EXPECT_NE(s1.warrantyUntil, "");
  struct Refused {
    std::string name;
    ReturnLine line;
    std::string text;
  };
  // IMEI-S3 is in stock but was not sold, and IMEI-S9 does not exist; both get the same text. The
  // leading space in the last case does not hide the repeat, and the message shows the serial as
  // it was sent, hence the two spaces.
  const Refused refused[] = {
      {"too few serials", back(0, "P", 2, 500000, {"IMEI-S1"}), "Hàng Điện thoại cần chọn đủ Serial/IMEI trả lại"},
      {"a serial not sold", back(0, "P", 1, 500000, {"IMEI-S3"}), "Serial IMEI-S3 không ở trạng thái đã bán"},
      {"an unknown serial", back(0, "P", 1, 500000, {"IMEI-S9"}), "Serial IMEI-S9 không ở trạng thái đã bán"},
      {"one serial twice", back(0, "P", 2, 500000, {"IMEI-S2", " IMEI-S2"}),
       "Serial/IMEI  IMEI-S2 bị chọn trùng trong phiếu"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { createReturn(boss, against(inv, {c.line})); }), c.text);
    EXPECT_EQ(storeText(), before);
  }
  createReturn(boss, against(inv, {back(0, "P", 1, 500000, {"IMEI-S1"})}));
  // What the sale wrote on the serial is taken off again: the status, the invoice, the customer
  // and the warranty date.
  EXPECT_EQ(s1.status, "in");
  EXPECT_EQ(s1.branchId, "CN1");
  EXPECT_EQ(s1.invoiceId, "");
  EXPECT_EQ(s1.invoiceCode, "");
  EXPECT_EQ(s1.customerId, "");
  EXPECT_EQ(s1.warrantyUntil, "");
  EXPECT_EQ(db().serials["S2"].status, "sold");
  // 3 in stock, 2 sold, 1 back.
  EXPECT_EQ(db().products["P"].stock.get().at("CN1"), 2);
  // The same serial cannot come back twice.
  EXPECT_EQ(refusal([&] { createReturn(boss, against(inv, {back(0, "P", 1, 500000, {"IMEI-S1"})})); }),
            "Serial IMEI-S1 không ở trạng thái đã bán");
}

// Without an invoice there is no debt to reduce, so the full total is paid out.
TEST_F(Returns, WithoutInvoiceTheWholeTotalIsRefundedAndPointsGoBack) {
  // Enough for one return that takes 2 points, but not for two.
  db().customers["lan"].points = 3;
  ReturnReq r;
  r.customerId = "lan";
  ReturnLine l = back(0, "N", 1, 250000);
  // The rate, the cost and the batch sent here must not be kept. The checks below expect rate 1,
  // the product's own cost and no batches.
  l.rate = 0;
  l.cost = 1;
  BatchAlloc stray{"L1", 3};
  l.allocs = std::vector<BatchAlloc>{stray};
  r.lines = {l};
  const Return& ret = createReturn(boss, r);
  EXPECT_EQ(ret.invoiceId, "");
  EXPECT_EQ(ret.customerName, "Chị Lan");
  EXPECT_EQ(ret.refund, 250000);
  EXPECT_EQ(ret.debtReduced, 0);
  const Line& kept = ret.lines.get()[0];
  EXPECT_EQ(kept.rate, 1);
  EXPECT_EQ(kept.cost, 1000);  // the product's cost, not the sent one
  EXPECT_EQ(kept.name, "Hàng N");
  EXPECT_EQ(kept.code, "SP-N");
  EXPECT_TRUE(kept.allocs.empty());
  EXPECT_EQ(db().customers["lan"].points, 1);  // floor(250 000 / 100 000) taken back
  // The same request passes again, since no invoice line limits the quantity.
  createReturn(boss, r);
  EXPECT_EQ(db().customers["lan"].points, 0);  // never below 0

  ReturnReq walkIn;
  // An unknown customer is not refused. The return is kept without one, and its cash entry goes to
  // the walk-in name with partner type other.
  walkIn.customerId = "nobody";
  walkIn.lines = {back(0, "N", 2, 5000)};
  walkIn.refundBank = true;
  const Return& anon = createReturn(cashier, walkIn);
  EXPECT_EQ(anon.customerId, "");
  auto paid = entriesOf(anon.code);
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0]->amount, 10000);
  EXPECT_EQ(paid[0]->method, "bank");
  EXPECT_EQ(paid[0]->partnerType, "other");
  EXPECT_EQ(paid[0]->partnerName, "Khách lẻ");
  // 100 at the start, then 1 + 1 + 2 back.
  EXPECT_EQ(db().products["N"].stock.get().at("CN1"), 104);
}

// The requests are right except for one thing each, so the text shows which check refused them.
TEST_F(Returns, RefusedInvoicesAndAmountsDrawNoNumber) {
  Invoice& inv = sold({line("N", 2, 10000)}, 20000);
  // The cancelled invoice is a copy stored under its own id, so the first one can still be
  // returned at the end.
  Invoice cancelledCopy = inv;
  cancelledCopy.id = "gone";
  cancelledCopy.status = "cancelled";
  db().invoices["gone"] = cancelledCopy;
  struct Case {
    std::string name;
    ReturnReq req;
    std::string text;
  };
  ReturnReq missing = against(inv, {back(0, "N", 1, 10000)});
  missing.invoiceId = "khong-co";
  ReturnReq cancelled = against(cancelledCopy, {back(0, "N", 1, 10000)});
  ReturnReq byCode = against(inv, {back(0, "N", 1, 10000)});
  byCode.invoiceId = inv.code;
  ReturnReq badFee = against(inv, {back(0, "N", 1, 10000)}, -1);
  ReturnReq badPrice = against(inv, {back(0, "N", 1, -10000)});
  ReturnReq badBranch = against(inv, {back(0, "N", 1, 10000)});
  badBranch.branchId = "CN9";
  const Case cases[] = {
      {"unknown branch", badBranch, "Chi nhánh không tồn tại"},
      {"unknown invoice", missing, "Hóa đơn không hợp lệ"},
      {"an invoice code is not its id", byCode, "Hóa đơn không hợp lệ"},
      {"cancelled invoice", cancelled, "Hóa đơn không hợp lệ"},
      {"negative fee", badFee, "Phí trả hàng không được âm"},
      {"negative price", badPrice, "Giá trả lại không được âm: Hàng N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { createReturn(boss, c.req); }), c.text);
    EXPECT_EQ(storeText(), before);
  }
  // Still the first number, so none of the refusals above used one up.
  EXPECT_EQ(createReturn(boss, against(inv, {back(0, "N", 1, 10000)})).code, "TH000001");
}

}  // namespace
}  // namespace vorda
