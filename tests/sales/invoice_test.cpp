/*
 * Pins down how a sale request becomes an invoice: its totals, receipts, points, stock moves and
 * number, and the texts of its refusals. The tests fill an in-memory store through the fixture,
 * build a request with cart(), adjust it, call createInvoice or createInvoiceOnce, and then read
 * both the returned invoice and the store. The table-driven tests sell repeatedly into the same
 * store, so their cases take fresh customers or restore settings where an earlier case would
 * otherwise leak into a later one. Refusal tests compare a text dump of the store before and
 * after, which catches partial writes as well as wrong messages.
 */
#include "sales/invoice.h"

#include <fmt/format.h>

#include <limits>

#include "fixture.h"
#include "sales/attempts.h"
#include "sales/shift.h"

namespace vorda {
namespace {

// Reduces a cash entry to the three values the money tests care about, so a whole receipt list can
// be compared in one expectation. Equality is memberwise and exact on amount, which works because
// the expected amounts are whole đồng.
struct Receipt {
  std::string method;
  std::string part;
  double amount = 0;
  bool operator==(const Receipt&) const = default;
};
// Found by argument-dependent lookup when a test framework assertion prints a mismatch, so it must
// stay in the same namespace as Receipt. The "{}" format gives the shortest text that reads back
// as the same double, so two amounts that differ slightly never print alike.
std::ostream& operator<<(std::ostream& os, const Receipt& r) {
  return os << r.method << "/" << r.part << " " << fmt::format("{}", r.amount);
}

// Gives the tests two products: V for lines that carry VAT and N for lines that do not. That split
// drives the amounts, because the VAT line feeds companyTotal and the plain line feeds cashTotal.
class Invoices : public testing::SalesStore {
 protected:
  void SetUp() override {
    product("V", 10);  // sold with a VAT invoice at its own 10 %
    product("N");
    // Needed by the tests that spend or earn points; those that check the switched-off behaviour
    // turn it off themselves.
    db().settings.pointsEnabled = true;
  }
  // Takes the lines by value and moves them in, so a test can pass a braced list. The payment,
  // customer and delivery fields keep their defaults until the test sets them.
  static InvoiceReq cart(std::vector<Line> lines) {
    InvoiceReq r;
    r.lines = std::move(lines);
    return r;
  }
  // Keeps the order in which entriesOf yields the entries, so comparing the result checks the
  // order of the receipts too. Entries of another kind are not filtered out; a sale that also pays
  // money back must separate them itself.
  static std::vector<Receipt> receiptsOf(const Invoice& inv) {
    std::vector<Receipt> out;
    for (const CashEntry* e : entriesOf(inv.code)) out.push_back({e->method, e->part, e->amount});
    return out;
  }
};

TEST_F(Invoices, MoneyOfCarts) {
  // The rows below are positional: the lines, then the five inputs, the customer flag, the nine
  // expected amounts and the receipts. A new field has to go into each row at the same position,
  // since the neighbouring doubles would otherwise shift without a compile error.
  struct Case {
    std::string name;
    std::vector<Line> lines;
    double discount, pointsUsed, payCash, payBank, payCard;
    bool customer;
    double subtotal, vat, company, cash, total, paid, change, remainCompany, remainCash;
    std::vector<Receipt> receipts;
  };
  // In the first row the goods with VAT come to 110000 for the company part and 50000 for the cash
  // part. The discount of 16000 is shared in that ratio, 11000 and 5000, leaving 99000 and 45000.
  // The bank's 100000 pays the 99000 first and its last 1000 goes to the cash part, where 44000 in
  // cash completes it.
  const Case cases[] = {
      {"reductions shared by goods, bank settles the company part first",
       {line("V", 1, 100000, true), line("N", 1, 50000)}, 16000, 0, 44000, 100000, 0, false,
       150000, 10000, 99000, 45000, 144000, 144000, 0, 0, 0,
       {{"bank", "company", 99000}, {"bank", "cash", 1000}, {"cash", "cash", 44000}}},
      {"cash above the due gives change",
       {line("N", 2, 30000)}, 0, 0, 100000, 0, 0, false,
       60000, 0, 0, 60000, 60000, 60000, 40000, 0, 0,
       {{"cash", "cash", 60000}}},
      {"bank exactly the total: all the cash is change",
       {line("V", 1, 100000, true)}, 0, 0, 20000, 110000, 0, false,
       100000, 10000, 110000, 0, 110000, 110000, 20000, 0, 0,
       {{"bank", "company", 110000}}},
      {"card and bank split each part by their shares",
       {line("V", 1, 100000, true), line("N", 1, 40000)}, 0, 0, 0, 90000, 60000, false,
       140000, 10000, 110000, 40000, 150000, 150000, 0, 0, 0,
       {{"bank", "company", 66000}, {"card", "company", 44000}, {"bank", "cash", 24000}, {"card", "cash", 16000}}},
      {"cash settles the cash part first, its rest the company part, the company part owes",
       {line("V", 1, 100000, true), line("N", 1, 50000)}, 0, 0, 80000, 0, 0, true,
       150000, 10000, 110000, 50000, 160000, 80000, 0, 80000, 0,
       {{"cash", "cash", 50000}, {"cash", "company", 30000}}},
      {"bank beyond the company part settles cash, the cash part owes",
       {line("V", 1, 100000, true), line("N", 1, 50000)}, 0, 0, 0, 130000, 0, true,
       150000, 10000, 110000, 50000, 160000, 130000, 0, 0, 30000,
       {{"bank", "company", 110000}, {"bank", "cash", 20000}}},
      {"points and discount: the company share 500.5 rounds half away",
       {line("V", 1, 100000, true), line("N", 1, 110000)}, 1, 1, 218999, 0, 0, true,
       210000, 10000, 109499, 109500, 218999, 218999, 0, 0, 0,
       {{"cash", "cash", 109500}, {"cash", "company", 109499}}},
      {"line and VAT amounts round half away",
       {line("N", 1, 12345.5), line("V", 1, 105, true)}, 0, 0, 12462, 0, 0, false,
       12451, 11, 116, 12346, 12462, 12462, 0, 0, 0,
       {{"cash", "cash", 12346}, {"cash", "company", 116}}},
      {"bank 0.4 over the total is tolerated and is no debt",
       {line("N", 1, 10000)}, 0, 0, 0, 10000.4, 0, false,
       10000, 0, 0, 10000, 10000, 10000, 0, 0, 0,
       {{"bank", "cash", 10000}}},
      {"a remainder under half a đồng is no debt",
       {line("N", 1, 10000)}, 0, 0, 9999.6, 0, 0, false,
       10000, 0, 0, 10000, 10000, 10000, 0, 0, 0,
       {{"cash", "cash", 10000}}},
      {"reductions equal to the goods give totals of 0",
       {line("V", 1, 1000, true), line("N", 1, 900)}, 2000, 0, 0, 0, 0, false,
       1900, 100, 0, 0, 0, 0, 0, 0, 0,
       {}},
  };
  // Numbers the customers, so each row that needs one gets a new account and no debt or points
  // carry over from an earlier row.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvoiceReq r = cart(c.lines);
    r.discount = c.discount;
    // One point is worth 1000 here. In the row with points, reductions of 1 + 1000 = 1001 fall on
    // two equal parts of 110000: the company share 500.5 rounds to 501 and leaves 109499. The cash
    // part takes the other 500 and leaves 109500, so the two shares still add up to 1001.
    r.pointsUsed = c.pointsUsed;
    r.payCash = c.payCash;
    // In the row with both bank and card, bank brings 90000 of 150000, or 60 %. It therefore
    // settles 66000 of the company part's 110000 and 24000 of the cash part's 40000, and the card
    // takes the remaining 44000 and 16000.
    r.payBank = c.payBank;
    r.payCard = c.payCard;
    // Set for the rows that leave a debt or spend points, since a walk-in sale is refused both.
    // The 10 points cover the single point used.
    if (c.customer) {
      Customer& cu = customer("c" + std::to_string(++n));
      cu.points = 10;
      r.customerId = cu.id;
    }
    const Invoice& inv = createInvoice(boss, r);
    EXPECT_EQ(inv.subtotal, c.subtotal);
    EXPECT_EQ(inv.vatTotal, c.vat);
    EXPECT_EQ(inv.companyTotal, c.company);
    EXPECT_EQ(inv.cashTotal, c.cash);
    EXPECT_EQ(inv.total, c.total);
    // Holds what was settled, not what was handed over: 100000 in cash for a sale of 60000 gives
    // paid 60000 and change 40000. Differences under half a đồng vanish as well, so both 10000.4
    // by bank and 9999.6 in cash count as 10000.
    EXPECT_EQ(inv.paid, c.paid);
    EXPECT_EQ(inv.change, c.change);
    EXPECT_EQ(inv.remainCompany, c.remainCompany);
    EXPECT_EQ(inv.remainCash, c.remainCash);
    // EXPECT_EQ treats -0.0 and 0 as equal, so the sign bit is checked apart. Subtracting a
    // reduction or a payment and then rounding can yield a negative zero, which would show up as
    // "-0" when formatted.
    EXPECT_FALSE(std::signbit(inv.remainCash) || std::signbit(inv.companyTotal)) << "negative zero";
    EXPECT_EQ(receiptsOf(inv), c.receipts);
  }
}

TEST_F(Invoices, ReceiptsAreAutomaticCustomerReceiptsWithTheirAllocation) {
  Customer& c = customer("c", "Chị Lan");
  InvoiceReq r = cart({line("V", 1, 100000, true), line("N", 1, 50000)});
  r.customerId = c.id;
  // The bank amount equals the company part, 100000 plus 10 % VAT, and the cash equals the cash
  // part. That gives one receipt for each part, so their numbers and allocations can be checked
  // without any split.
  r.payBank = 110000;
  r.payCash = 50000;
  const Invoice& inv = createInvoice(boss, r);
  auto receipts = entriesOf(inv.code);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0]->code, "PT000001");
  EXPECT_EQ(receipts[1]->code, "PT000002");
  for (const CashEntry* e : receipts) {
    EXPECT_EQ(e->kind, "thu");
    EXPECT_EQ(e->category, "Thu tiền khách trả");
    EXPECT_TRUE(e->auto_);
    EXPECT_EQ(e->status, "done");
    EXPECT_EQ(e->partnerType, "customer");
    EXPECT_EQ(e->partnerId, "c");
    EXPECT_EQ(e->partnerName, "Chị Lan");
    EXPECT_EQ(e->userName, "Chủ tiệm");
    EXPECT_EQ(e->branchId, "CN1");
    // Asserted rather than expected, because the next lines index the first allocation.
    ASSERT_EQ(e->allocs.size(), 1u);
    EXPECT_EQ(e->allocs.get()[0].refId, inv.id);
    EXPECT_EQ(e->allocs.get()[0].refCode, inv.code);
    EXPECT_EQ(e->allocs.get()[0].amount, e->amount);
    EXPECT_EQ(e->allocs.get()[0].part, e->part);
  }
  // Without a customer the receipt still names a partner, but with the type "other" and a generic
  // name instead of a customer's id.
  InvoiceReq walkIn = cart({line("N", 1, 5000)});
  walkIn.payCash = 5000;
  const Invoice& w = createInvoice(boss, walkIn);
  auto wr = entriesOf(w.code);
  ASSERT_EQ(wr.size(), 1u);
  EXPECT_EQ(wr[0]->partnerType, "other");
  EXPECT_EQ(wr[0]->partnerName, "Khách lẻ");
}

// Each case breaks one rule on a cart that is otherwise plain. The cart is unpaid and has no
// customer, so it would fail the walk-in debt check anyway; a case that reports its own message
// therefore shows that its check comes before that one.
TEST_F(Invoices, RefusalsInTheirOrderChangeNothingAndDrawNoNumber) {
  Customer& c = customer("c");
  c.points = 12.5;
  db().customers["c"].creditLimit = 0;
  // Subscripting creates the record in the store, and the reference then edits it in place. These
  // records must all exist before the store text is taken below.
  Order& done = db().orders["o-done"];
  done.id = "o-done";
  done.status = "done";
  Order& bankDeposit = db().orders["o-bank"];
  bankDeposit.id = bankDeposit.code = "o-bank";
  bankDeposit.status = "new";
  // Deposited by bank and 10000 above the 50000 cart, so it must be refused like a bank payment
  // over the total instead of being given back as change.
  bankDeposit.deposit = 60000;
  bankDeposit.depositBank = true;
  Repair& closed = db().repairs["r-closed"];
  closed.id = "r-closed";
  closed.status = "returned";

  struct Case {
    std::string name;
    // The user comes as a reference to a pointer so that a case can replace the seller, as the
    // last one does with a cashier who may not sell on credit.
    std::function<void(InvoiceReq&, const User*&)> edit;
    std::string want;
  };
  // Two neighbouring cases mark the edge of the bank tolerance. At 50001 the bank check refuses.
  // At 50000.5 that check passes, but the excess rounds to 1 đồng of change with no cash to give
  // it from, so the sale fails with the deposit message instead.
  const Case cases[] = {
      {"unknown branch", [](InvoiceReq& r, const User*&) { r.branchId = "XX"; }, "Chi nhánh không tồn tại"},
      {"shift required", [](InvoiceReq&, const User*&) { db().settings.requireShift = true; },
       "Bạn chưa mở ca bán hàng. Bấm menu > Mở ca."},
      {"closed repair ticket", [](InvoiceReq& r, const User*&) { r.repairId = "r-closed"; },
       "Phiếu sửa chữa không còn hiệu lực"},
      {"missing repair ticket", [](InvoiceReq& r, const User*&) { r.repairId = "nope"; },
       "Phiếu sửa chữa không còn hiệu lực"},
      {"only lines without quantity, even of unknown products or with negative prices",
       [](InvoiceReq& r, const User*&) { r.lines = {line("ghost", 0, 5), line("N", 0, 5), line("N", -1, -5)}; },
       "Hóa đơn chưa có hàng hóa"},
      {"unknown product",
       [](InvoiceReq& r, const User*&) {
         Line l = line("ghost", 2, 5);
         l.name = "Hàng ma";
         r.lines.push_back(l);
       },
       "Không tìm thấy hàng hóa Hàng ma"},
      {"negative price", [](InvoiceReq& r, const User*&) { r.lines.push_back(line("N", 1, -5)); },
       "Giá bán và chiết khấu không được âm: Hàng N"},
      {"unknown customer", [](InvoiceReq& r, const User*&) { r.customerId = "nobody"; }, "Không tìm thấy khách hàng"},
      {"order no longer new", [](InvoiceReq& r, const User*&) { r.orderId = "o-done"; },
       "Đơn đặt hàng không còn hiệu lực"},
      {"stock short", [](InvoiceReq& r, const User*&) { r.lines[0].qty = 101; },
       "Không đủ tồn kho: Hàng N (còn 100, cần 101)"},
      {"negative discount", [](InvoiceReq& r, const User*&) { r.discount = -1; }, "Giảm giá không được âm"},
      {"points without customer", [](InvoiceReq& r, const User*&) { r.pointsUsed = 1; }, "Không dùng được điểm"},
      {"points switched off",
       [](InvoiceReq& r, const User*&) {
         db().settings.pointsEnabled = false;
         r.customerId = "c";
         r.pointsUsed = 1;
       },
       "Không dùng được điểm"},
      {"more points than held",
       [](InvoiceReq& r, const User*&) {
         r.customerId = "c";
         r.pointsUsed = 13;
       },
       "Khách chỉ có 12.5 điểm"},
      {"reductions above the goods", [](InvoiceReq& r, const User*&) { r.discount = 50001; },
       "Giảm giá lớn hơn tổng tiền hàng"},
      {"negative delivery fee",
       [](InvoiceReq& r, const User*&) {
         r.delivery.emplace();
         r.delivery->address = "12 Lê Lợi";
         r.delivery->fee = -1;
       },
       "Phí giao hàng không được âm"},
      {"negative payment", [](InvoiceReq& r, const User*&) { r.payCard = -1; }, "Số tiền thanh toán không được âm"},
      {"bank one đồng above the total", [](InvoiceReq& r, const User*&) { r.payBank = 50001; },
       "Tiền chuyển khoản/thẻ lớn hơn số tiền cần trả"},
      {"bank deposit above the total", [](InvoiceReq& r, const User*&) { r.orderId = "o-bank"; },
       "Tiền chuyển khoản/thẻ lớn hơn số tiền cần trả"},
      {"bank half a đồng above the total owes a đồng of change from no cash",
       [](InvoiceReq& r, const User*&) { r.payBank = 50000.5; }, "Tiền cọc lớn hơn giá trị hóa đơn"},
      {"amounts too large to keep", [](InvoiceReq& r, const User*&) { r.lines = {line("N", 10, 1e308)}; },
       "Số tiền không hợp lệ"},
      {"walk-in leaving debt", [](InvoiceReq& r, const User*&) { r.payCash = 49999; },
       "Khách lẻ phải thanh toán đủ. Chọn khách hàng để ghi nợ."},
      {"debt without the right",
       [this](InvoiceReq& r, const User*& u) {
         r.customerId = "c";
         u = &cashier;
       },
       "Bạn không có quyền bán ghi nợ"},
  };
  // Taken once for the whole table, so a change left behind by one refusal also fails the cases
  // after it.
  const std::string before = storeText();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InvoiceReq r = cart({line("N", 1, 50000)});
    const User* u = &boss;
    db().settings.pointsEnabled = true;
    db().settings.requireShift = false;
    k.edit(r, u);
    EXPECT_EQ(refusal([&] { createInvoice(*u, r); }), k.want);
    // The settings go back before the comparison, so that what a case switched itself is not
    // mistaken for a change made by the refused sale.
    db().settings.pointsEnabled = true;
    db().settings.requireShift = false;
    EXPECT_EQ(storeText(), before);
  }
  // The sale after all the refusals gets the first invoice number and the first receipt number,
  // which shows that a refused sale uses up neither sequence.
  InvoiceReq ok = cart({line("N", 1, 50000)});
  ok.payCash = 50000;
  EXPECT_EQ(createInvoice(boss, ok).code, "HD000001");
  EXPECT_EQ(entriesOf("HD000001").at(0)->code, "PT000001");
}

TEST_F(Invoices, RatesOutOfRangeAndAmountsTooLargeToKeepChangeNothing) {
  Customer& c = customer("c");
  c.points = 10;
  Order& o = db().orders["o"];
  o.id = o.code = "o";
  o.status = "new";
  // 1e308 fits in a double, whose largest value is about 1.8e308, but two such deposits added
  // together become infinite. The repair ticket below holds the same amount for that case.
  o.deposit = 1e308;
  Repair& t = db().repairs["t"];
  t.id = "t";
  t.status = "done";
  t.deposit = 1e308;
  struct Case {
    std::string name;
    std::function<void(InvoiceReq&)> edit;
    std::string want;
  };
  // The overflows sit in different steps. With VAT at 100 %, 1e307 times 100 already exceeds a
  // double, although the tax itself would fit. With points, 10 times 1e308 overflows, and 1e10
  // times a multiplier of 1e300 does too. Adding 1e300 to the largest double also reaches
  // infinity, because the step between doubles up there is only about 2e292.
  const Case cases[] = {
      {"negative VAT rate", [](InvoiceReq& r) { r.lines[0].vatRate = -1; }, "Thuế suất VAT không được âm: Hàng N"},
      {"VAT rate above 100", [](InvoiceReq& r) { r.lines[0].vatRate = 100.5; },
       "Thuế suất VAT không được quá 100%: Hàng N"},
      {"VAT of a huge line", [](InvoiceReq& r) { r.lines = {line("V", 1, 1e307, true, 100)}; },
       "Số tiền không hợp lệ"},
      {"line amounts whose sum overflows",
       [](InvoiceReq& r) { r.lines = {line("N", 1, 1e308), line("N", 1, 1e308)}; }, "Số tiền không hợp lệ"},
      {"points worth more than a number holds",
       [](InvoiceReq& r) {
         db().settings.pointValue = 1e308;
         r.customerId = "c";
         r.pointsUsed = 10;
       },
       "Số tiền không hợp lệ"},
      {"deposits that overflow together",
       [](InvoiceReq& r) {
         r.orderId = "o";
         r.repairId = "t";
       },
       "Số tiền không hợp lệ"},
      {"cash and a cash deposit that overflow together",
       [](InvoiceReq& r) {
         r.orderId = "o";
         r.lines = {line("N", 1, 1.5e308)};
         r.payCash = 1e308;
       },
       "Số tiền không hợp lệ"},
      // A store file from elsewhere may hold such a multiplier.
      {"points earned by a huge multiplier",
       [](InvoiceReq& r) {
         db().settings.pointEvery = 1;
         db().settings.tiers = {Tier{"Vô cực", 0, 0, 1e300}};
         r.customerId = "c";
         r.lines = {line("N", 1, 1e10)};
         r.payCash = 1e10;
       },
       "Số tiền không hợp lệ"},
      {"points earned on top of the points held",
       [](InvoiceReq& r) {
         db().settings.pointEvery = 1;
         db().customers["c"].points = std::numeric_limits<double>::max();
         r.customerId = "c";
         r.lines = {line("N", 1, 1e300)};
         r.payCash = 1e300;
       },
       "Số tiền không hợp lệ"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Some edits change the settings or the customer's points, so both are copied first and put
    // back after the case. Without that, one case's huge point value or multiplier would decide
    // the outcome of the next.
    const Settings settings = db().settings;
    const Customer held = c;
    const std::string before = storeText();
    InvoiceReq r = cart({line("N", 1, 50000)});
    // Pays the plain cart in full, so a case that keeps it cannot fail for an unpaid rest instead
    // of the rule it is about.
    r.payCash = 50000;
    k.edit(r);
    // Taken after the edit, because the edit may itself change the store; only what createInvoice
    // does after this point must leave no trace. The last comparison, against the text from before
    // the edit, checks that the restore was complete.
    const std::string edited = storeText();
    EXPECT_EQ(refusal([&] { createInvoice(boss, r); }), k.want);
    EXPECT_EQ(storeText(), edited);
    db().settings = settings;
    db().customers["c"] = held;
    EXPECT_EQ(storeText(), before);
  }
}

TEST_F(Invoices, DebtNeedsACustomerOrADeliveryAndTheRight) {
  // A receiver's name alone is enough for the sale to count as a delivery. It may then leave 50000
  // + 30000 = 80000 unpaid without a customer, and even for a cashier who lacks the right to sell
  // on credit.
  InvoiceReq cod = cart({line("N", 1, 50000)});
  cod.delivery.emplace();
  cod.delivery->receiver = "Anh Minh";
  cod.delivery->fee = 30000;
  const Invoice& shipped = createInvoice(cashier, cod);
  EXPECT_EQ(shipped.cashTotal, 80000);
  EXPECT_EQ(shipped.remainCash, 80000);
  EXPECT_EQ(shipped.delivery->status, "shipping");

  // A delivery with just a phone number and a fee does not count as one, so the walk-in rule
  // applies and even the owner is refused.
  InvoiceReq noAddress = cart({line("N", 1, 50000)});
  noAddress.delivery.emplace();
  noAddress.delivery->phone = "0901";
  noAddress.delivery->fee = 30000;
  EXPECT_EQ(refusal([&] { createInvoice(boss, noAddress); }),
            "Khách lẻ phải thanh toán đủ. Chọn khách hàng để ghi nợ.");

  customer("c");
  InvoiceReq onCredit = cart({line("N", 1, 50000)});
  onCredit.customerId = "c";
  // Works on a copy of the cashier, so the added right does not reach the fixture's own user.
  User debtor = cashier;
  debtor.perms.make().push_back("pos_debt");
  EXPECT_EQ(createInvoice(debtor, onCredit).remainCash, 50000);
}

TEST_F(Invoices, CreditLimitWithAndWithoutForce) {
  Customer& c = customer("c", "Anh Tư");
  c.creditLimit = 100000;
  // The old invoice owes 20000 on its company part and 40000 on its cash part, and the limit
  // counts both. The new sale leaves 50000 - 9999 = 40001, which brings the debt to 100001, one
  // đồng over the limit.
  owing("old", "c", "2024-01-01", Time::local(2024, 1, 1), 20000, 40000);
  InvoiceReq r = cart({line("N", 1, 50000)});
  r.customerId = "c";
  r.payCash = 9999;
  const std::string before = storeText();
  // A question the POS asks the cashier: the code tells it so, the text is
  // what it shows.
  const auto question = [&] {
    try {
      createInvoice(boss, r);
    } catch (const ApiErr& e) {
      return e.code + ": " + e.what();
    }
    // A sale that goes through by mistake returns this text, so the comparison fails with a
    // readable difference instead of passing unnoticed.
    return std::string("sold");
  };
  EXPECT_EQ(question(), "VUOT_HAN_MUC: Khách Anh Tư sẽ nợ 100.001, vượt hạn mức 100.000");
  // Adding a delivery address lifts the walk-in rule but not a customer's credit limit, so the
  // same question comes back.
  r.delivery.emplace();
  r.delivery->address = "1 Hàng Bạc";
  EXPECT_EQ(question(), "VUOT_HAN_MUC: Khách Anh Tư sẽ nợ 100.001, vượt hạn mức 100.000");
  EXPECT_EQ(storeText(), before);
  r.force = true;
  EXPECT_EQ(createInvoice(boss, r).remainCash, 40001);

  // The edge of the limit: 60000 owed plus 40000 new makes exactly 100000, which is allowed
  // without force.
  Customer& e = customer("e");
  e.creditLimit = 100000;
  owing("old-e", "e", "2024-01-01", Time::local(2024, 1, 1), 0, 60000);
  InvoiceReq exact = cart({line("N", 1, 50000)});
  exact.customerId = "e";
  exact.payCash = 10000;
  EXPECT_EQ(createInvoice(boss, exact).remainCash, 40000);
}

// A retried checkout (its reply was lost) is answered with the sale its key
// made; the key is the user's own, and only a sale that was made keeps it.
TEST_F(Invoices, AnAttemptKeyMakesOneSale) {
  InvoiceReq r = cart({line("N", 2, 30000)});
  r.payCash = 60000;
  r.attemptKey = "lan-dau-0123456789abcdef";
  const Invoice& first = createInvoiceOnce(cashier, r);
  const std::string id = first.id;
  // Comparing the whole store shows that the repeated call books no second receipt, stock move or
  // number, which the equal id alone would not prove.
  const std::string sold = storeText();
  EXPECT_EQ(createInvoiceOnce(cashier, r).id, id);
  EXPECT_EQ(storeText(), sold);
  EXPECT_EQ(db().invoices.size(), 1u);

  // The same key from another user makes a new sale, and an empty key never matches an earlier
  // one. With the first sale that makes 1 + 1 + 2 = 4 invoices.
  EXPECT_NE(createInvoiceOnce(boss, r).id, id);
  InvoiceReq noKey = r;
  noKey.attemptKey.clear();
  EXPECT_NE(createInvoiceOnce(cashier, noKey).id, createInvoiceOnce(cashier, noKey).id);
  EXPECT_EQ(db().invoices.size(), 4u);

  InvoiceReq refused = r;
  refused.attemptKey = "bi-tu-choi";
  refused.payCash = 1000;
  EXPECT_EQ(refusal([&] { createInvoiceOnce(cashier, refused); }),
            "Khách lẻ phải thanh toán đủ. Chọn khách hàng để ghi nợ.");
  // The refused attempt did not use up its key, so the corrected request sells under the same one.
  // Otherwise a cashier who fixes the payment would be stuck with the refusal.
  refused.payCash = 60000;
  EXPECT_EQ(createInvoiceOnce(cashier, refused).total, 60000);
  EXPECT_EQ(db().invoices.size(), 5u);

  InvoiceReq tooLong = r;
  tooLong.attemptKey = std::string(65, 'k');
  EXPECT_EQ(refusal([&] { createInvoiceOnce(cashier, tooLong); }), "Mã lần thanh toán không hợp lệ");
}

// Each user keeps the newest kKeptAttempts keys: the cashier's oldest goes,
// the owner's key of before stays.
TEST_F(Invoices, OnlyTheNewestAttemptKeysAreKeptPerUser) {
  // The loop sells one piece per key, so stock must be allowed to go below zero or the 100 pieces
  // on hand would limit how large kKeptAttempts may be.
  db().settings.allowNegative = true;
  InvoiceReq r = cart({line("N", 1, 1000)});
  r.payCash = 1000;
  r.attemptKey = "cua-chu";
  const std::string boss0 = createInvoiceOnce(boss, r).id;
  std::vector<std::string> ids;
  // Runs one time more than the number of keys kept, so storing the last key pushes out exactly
  // the first, "giu-0".
  for (size_t i = 0; i <= kKeptAttempts; ++i) {
    r.attemptKey = "giu-" + std::to_string(i);
    ids.push_back(createInvoiceOnce(cashier, r).id);
  }
  // "giu-1" is now the oldest key kept and must be tried before "giu-0". Selling again under
  // "giu-0" stores it as a new key and drops the oldest one.
  r.attemptKey = "giu-1";
  EXPECT_EQ(createInvoiceOnce(cashier, r).id, ids[1]);
  r.attemptKey = "cua-chu";
  EXPECT_EQ(createInvoiceOnce(boss, r).id, boss0);
  r.attemptKey = "giu-0";
  EXPECT_NE(createInvoiceOnce(cashier, r).id, ids[0]);
  // The owner's sale, kKeptAttempts + 1 from the loop and the repeated "giu-0" make kKeptAttempts
  // + 3. The keys stored are the cashier's full allowance plus the owner's one.
  EXPECT_EQ(db().invoices.size(), kKeptAttempts + 3);
  EXPECT_EQ(db().attempts.size(), kKeptAttempts + 1);
}

TEST_F(Invoices, NumbersSkipCodesHeldAndTakeOverAPaymentQR) {
  // A number can be held in two ways: by a QR still waiting for its payment and by an existing
  // invoice. The counter steps over both, so the first sale gets number 3.
  QRPay& held = db().qrs["HD000001"];
  held.code = "HD000001";
  held.status = "pending";
  owing("x", "", "", Time::local(2024, 1, 1), 0, 0).code = "HD000002";
  InvoiceReq r = cart({line("N", 1, 1000)});
  r.payCash = 1000;
  EXPECT_EQ(createInvoice(boss, r).code, "HD000003");

  QRPay& paid = db().qrs["HD000050"];
  paid.code = "HD000050";
  paid.status = "paid";
  r.qrCode = "HD000050";
  const Invoice& first = createInvoice(boss, r);
  EXPECT_EQ(first.code, "HD000050");
  EXPECT_TRUE(paid.used);
  // The QR is marked used by now, so the same request draws the next number from the counter but
  // still records which QR it named. Number 4 also shows that taking over 50 did not move the
  // counter.
  const Invoice& again = createInvoice(boss, r);
  EXPECT_EQ(again.code, "HD000004");
  EXPECT_EQ(again.qrCode, "HD000050");

  // A QR whose number an invoice already carries is not taken.
  QRPay& clash = db().qrs["HD000003"];
  clash.code = "HD000003";
  clash.status = "paid";
  r.qrCode = "HD000003";
  const Invoice& fresh = createInvoice(boss, r);
  EXPECT_EQ(fresh.code, "HD000005");
  EXPECT_EQ(fresh.qrCode, "HD000003");
  EXPECT_FALSE(clash.used);
  EXPECT_EQ(db().seq["HD"], 5);
}

TEST_F(Invoices, LinesKeepNothingOnlyTheServerSets) {
  // Fills fields a client could send but the sale must work out itself, with values that differ
  // from the right ones, so that any value copied through shows up below.
  Line l = line("N", 2, 1500);
  l.code = "XYZ";
  l.amount = 1;
  l.vatAmount = 7;
  l.cost = 999;
  l.returned = 5;
  l.system = 3;
  l.actual = 4;
  l.allocs = {{"batch", 2}};
  // With no list price sent, it is rebuilt from the price and the line discount: 1500 + 500 =
  // 2000.
  l.listPrice = 0;
  l.discount = 500;
  l.serials = std::vector<std::string>{" ", "  "};
  Line unnamed = line("V", 1, 100, true);
  // Neither the line nor its product names a VAT rate, so the default of 8 applies and 100 carries
  // 8 of VAT. The cash is 3000 + 108 = 3108.
  unnamed.vatRate = 0;
  db().products["V"].vatRate = 0;
  db().settings.defaultVAT = 8;
  InvoiceReq r = cart({l, line("N", 0, 5), unnamed});
  r.payCash = 3108;
  const Invoice& inv = createInvoice(boss, r);
  ASSERT_EQ(inv.lines.size(), 2u);
  const Line& got = inv.lines.get()[0];
  EXPECT_EQ(got.code, "SP-N");
  EXPECT_EQ(got.name, "Hàng N");
  EXPECT_EQ(got.unit, "Cái");
  EXPECT_EQ(got.amount, 3000);
  EXPECT_EQ(got.vatAmount, 0);
  EXPECT_EQ(got.listPrice, 2000);
  EXPECT_EQ(got.cost, 1000);  // the product's cost, set when posted
  EXPECT_EQ(got.returned, 0);
  EXPECT_EQ(got.system, 0);
  EXPECT_EQ(got.actual, 0);
  EXPECT_TRUE(got.allocs.empty());
  EXPECT_TRUE(got.serials.empty());
  EXPECT_EQ(inv.lines.get()[1].vatRate, 8);
  EXPECT_EQ(inv.lines.get()[1].vatAmount, 8);
}

// A line with a quantity of 0 or less is dropped before its product, price
// or stock is looked at; the lines kept are checked as ever.
TEST_F(Invoices, LinesWithoutAQuantityAboveZeroAreDropped) {
  Line ghost = line("ghost", -1, 5);
  ghost.name = "Hàng ma";
  // Each dropped line would be refused if it were checked: one has a negative price and another
  // names an unknown product. Only the two pieces of N at 1500 remain.
  InvoiceReq r = cart({line("N", -3, -5), line("N", 2, 1500), ghost, line("V", -0.5, 100, true)});
  r.payCash = 3000;
  const Invoice& inv = createInvoice(boss, r);
  ASSERT_EQ(inv.lines.size(), 1u);
  EXPECT_EQ(inv.lines.get()[0].qty, 2);
  EXPECT_EQ(inv.total, 3000);
  EXPECT_EQ(db().products["N"].stock.get().at("CN1"), 98);
  EXPECT_EQ(db().products["V"].stock.get().at("CN1"), 100);
  // One move for the one line kept. A dropped negative quantity that was still posted would have
  // raised the stock.
  EXPECT_EQ(db().moves.size(), 1u);

  // prepLines looks for the product first, then drops by quantity.
  PreparedLines kept = prepLines({line("N", -2, -5), line("V", 1, 100)});
  ASSERT_EQ(kept.lines.size(), 1u);
  EXPECT_EQ(kept.lines[0].productId, "V");
  EXPECT_EQ(kept.subtotal, 100);
  // The same ghost line that createInvoice dropped above is refused here, so a caller that wants
  // empty lines ignored must remove them before calling prepLines.
  EXPECT_EQ(refusal([&] { prepLines({ghost}); }), "Không tìm thấy hàng hóa Hàng ma");
  EXPECT_EQ(refusal([&] { prepLines({line("N", 1, -5)}); }), "Giá bán và chiết khấu không được âm: Hàng N");
}

TEST_F(Invoices, PostsStockSerialsLastPricesAndAudit) {
  Product& phone = product("P");
  phone.trackSerial = true;
  phone.warrantyMonths = 12;
  Serial& s = db().serials["s1"];
  s.id = "s1";
  s.productId = "P";
  s.branchId = "CN1";
  s.serial = "IMEI1";
  s.status = "in";
  customer("c", "Cô Ba");
  Line sold = line("P", 1, 900);
  sold.listPrice = 1000;
  // The blanks around the serial must be trimmed for it to match the stored "IMEI1".
  sold.serials = std::vector<std::string>{" IMEI1 "};
  Line gift = line("N", 2, 0);
  // A gift leaves the stock like any other line, but its price of 0 must not become the customer's
  // last price, nor be logged as a sale below the list price.
  gift.gift = true;
  gift.listPrice = 500;
  InvoiceReq r = cart({sold, gift});
  r.customerId = "c";
  r.discount = 100;
  r.payCash = 800;
  const Invoice& inv = createInvoice(boss, r);

  EXPECT_EQ(db().products["N"].stock.get().at("CN1"), 98);
  // Lines are posted in cart order, so the newest move belongs to the gift.
  const StockMove& mv = db().moves.get().back();
  EXPECT_EQ(mv.type, "Bán hàng");
  EXPECT_EQ(mv.refCode, inv.code);
  EXPECT_EQ(mv.partner, "Cô Ba");
  EXPECT_EQ(mv.qty, -2);

  EXPECT_EQ(s.status, "sold");
  EXPECT_EQ(s.invoiceId, inv.id);
  EXPECT_EQ(s.invoiceCode, inv.code);
  EXPECT_EQ(s.customerId, "c");
  EXPECT_TRUE(s.soldAt == inv.time);
  Civil t = inv.time.civil();
  // On 29 February the same day a year later does not exist, so the date built here would be
  // wrong; the check is left out for a sale on that day.
  if (!(t.month == 2 && t.day == 29)) {
    EXPECT_EQ(s.warrantyUntil, fmt::format("{:04d}-{:02d}-{:02d}", t.year + 1, t.month, t.day));
  }

  // The key joins customer, product and unit. The price kept is the 900 really charged, before the
  // invoice discount of 100.
  EXPECT_EQ(db().lastPrices.at("c|P|Cái"), 900);
  EXPECT_EQ(db().lastPrices.count("c|N|Cái"), 0u);

  const auto& log = db().audit.get();
  // Just two entries, for the price under the list price and for the invoice discount; the gift
  // adds none. The size is asserted because the lines below index the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].action, "Bán dưới giá niêm yết");
  EXPECT_EQ(log[0].ref, inv.code);
  EXPECT_EQ(log[0].detail, "Hàng P: 1.000 → 900");
  EXPECT_EQ(log[1].action, "Giảm giá hóa đơn");
  EXPECT_EQ(log[1].detail, "100");

  InvoiceReq walkIn = cart({line("N", 1, 10)});
  walkIn.payCash = 10;
  createInvoice(boss, walkIn);
  EXPECT_EQ(db().moves.get().back().partner, "Khách lẻ");
}

TEST_F(Invoices, PointsUseTheTierHeldBeforeTheSale) {
  struct Case {
    std::string name;
    double doneBefore, returnedBefore;
    bool tiers;
    double earned;
    std::string tierName;
  };
  const Case cases[] = {
      {"no tier at all", 0, 0, false, 2, ""},
      {"net spend exactly at a tier", 10000000, 0, true, 3, "Bạc"},
      {"a return takes the spend under the tier", 10000000, 1, true, 2, "Thành viên"},
      {"this sale does not lift its own tier", 9900000, 0, true, 2, "Thành viên"},
  };
  // A copy, so the tiers can be put back after the case that empties them.
  auto tiers = db().settings.tiers;
  int n = 0;
  // The tier rests on earlier sales less returns. With 10000000 sold and 1 returned, the spend is
  // 9999999 and falls short of the tier. With 9900000, this sale of 250000 would pass the mark,
  // but it counts only for later sales.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string id = "c" + std::to_string(++n);
    Customer& c = customer(id);
    c.points = 10;
    c.totalPoints = 10;
    // An old invoice with nothing left to pay, so it adds to the customer's spend without adding
    // debt.
    if (k.doneBefore > 0) owing("before-" + id, id, "", Time::local(2024, 1, 1), 0, 0).total = k.doneBefore;
    if (k.returnedBefore > 0) {
      Return& ret = db().returns["ret-" + id];
      ret.customerId = id;
      ret.status = "done";
      ret.total = k.returnedBefore;
    }
    db().settings.tiers = k.tiers ? tiers : std::vector<Tier>{};
    InvoiceReq r = cart({line("N", 1, 251000)});
    r.customerId = id;
    r.pointsUsed = 1;  // worth 1 000 đồng: the total is 250 000
    r.payCash = 250000;
    const Invoice& inv = createInvoice(boss, r);
    EXPECT_EQ(inv.total, 250000);
    EXPECT_EQ(inv.pointsEarned, k.earned);
    EXPECT_EQ(inv.tierName, k.tierName);
    // The point spent and the points earned both change the balance, while totalPoints only gains
    // the earned ones: with 3 earned, the balance is 12 and the total 13.
    EXPECT_EQ(c.points, 10 - 1 + k.earned);
    EXPECT_EQ(c.totalPoints, 10 + k.earned);
  }
  db().settings.pointsEnabled = false;
  Customer& off = customer("off");
  InvoiceReq r = cart({line("N", 1, 500000)});
  r.customerId = off.id;
  r.payCash = 500000;
  EXPECT_EQ(createInvoice(boss, r).pointsEarned, 0);
  EXPECT_EQ(off.points, 0);
}

TEST_F(Invoices, DepositsOfOrdersAndRepairsCountAsPaid) {
  customer("c");
  Order& o = db().orders["o1"];
  o.id = "o1";
  o.code = "DH000001";
  o.status = "new";
  o.deposit = 50000;
  InvoiceReq r = cart({line("N", 1, 80000)});
  r.customerId = "c";
  r.orderId = "o1";
  r.payCash = 30000;
  const Invoice& inv = createInvoice(boss, r);
  EXPECT_EQ(inv.orderCode, "DH000001");
  EXPECT_EQ(inv.deposit, 50000);
  EXPECT_EQ(inv.paid, 80000);
  EXPECT_EQ(inv.remainCash, 0);
  // The deposit counts towards paid but gets no receipt of this invoice; just the 30000 taken at
  // the till is booked.
  EXPECT_EQ(receiptsOf(inv), (std::vector<Receipt>{{"cash", "cash", 30000}}));
  EXPECT_EQ(o.status, "done");
  EXPECT_EQ(o.invoiceCode, inv.code);

  Order& ob = db().orders["o2"];
  ob.id = "o2";
  ob.code = "DH000002";
  ob.status = "new";
  ob.deposit = 50000;
  ob.depositBank = true;
  Repair& t = db().repairs["t1"];
  t.id = "t1";
  t.code = "SC000001";
  t.status = "done";
  t.deposit = 20000;
  // Both a bank deposit and a repair deposit are on offer here. Counting the ticket's 20000 too
  // would bring 120000 against a total of 100000. The ticket is still closed and linked to the
  // invoice.
  InvoiceReq both = cart({line("N", 1, 100000)});
  both.customerId = "c";
  both.orderId = "o2";
  both.repairId = "t1";
  both.payCash = 50000;
  const Invoice& inv2 = createInvoice(boss, both);
  EXPECT_EQ(inv2.deposit, 50000);  // a bank deposit of the order leaves the ticket's out
  EXPECT_EQ(inv2.paid, 100000);
  EXPECT_EQ(receiptsOf(inv2), (std::vector<Receipt>{{"cash", "cash", 50000}}));
  EXPECT_EQ(t.status, "returned");
  EXPECT_EQ(t.invoiceId, inv2.id);
  EXPECT_EQ(t.invoiceCode, inv2.code);
  EXPECT_TRUE(t.returnedAt == inv2.time);
  ASSERT_EQ(t.notes.size(), 1u);
  EXPECT_EQ(t.notes.get()[0].text, "Trả máy, thanh toán " + inv2.code);
  EXPECT_EQ(t.notes.get()[0].user, "Chủ tiệm");

  Repair& t2 = db().repairs["t2"];
  t2.id = "t2";
  t2.status = "done";
  t2.deposit = 20000;
  InvoiceReq repair = cart({line("N", 1, 30000)});
  repair.repairId = "t2";
  repair.payCash = 10000;
  // With no order involved the ticket's own deposit counts: 20000 + 10000 pays the 30000 in full.
  const Invoice& inv3 = createInvoice(boss, repair);
  EXPECT_EQ(inv3.deposit, 20000);
  EXPECT_EQ(inv3.paid, 30000);
}

// A cash deposit larger than what the goods came to: the excess is change,
// and what the cash handed over does not cover is paid back out of the
// drawer as an automatic payment of the invoice. The drawer then holds the
// sale's total less what came by bank.
TEST_F(Invoices, CashDepositAboveTheSaleIsPaidBackFromTheDrawer) {
  struct Case {
    std::string name;
    double deposit, price, payCash, payBank;
    double change, refund;
    std::vector<Receipt> receipts;
  };
  // In the second row 200000 of deposit and 20000 in cash stand against 150000, so the change is
  // 70000. The till's 20000 goes straight back and needs no receipt, and the other 50000 is paid
  // out of the drawer. In the fourth row the change of 10000 comes out of the 30000 just handed
  // over, leaving a receipt of 20000 and no payout.
  const Case cases[] = {
      {"nothing paid at the till", 200000, 150000, 0, 0, 50000, 50000, {}},
      {"cash at the till comes straight back", 200000, 150000, 20000, 0, 70000, 50000, {}},
      {"bank at the till on top of the deposit", 100000, 150000, 0, 100000, 50000, 50000,
       {{"bank", "cash", 100000}}},
      {"change the till cash covers", 30000, 50000, 30000, 0, 10000, 0, {{"cash", "cash", 20000}}},
      {"deposit equal to the sale", 50000, 50000, 0, 0, 0, 0, {}},
  };
  // Makes the seller the current user and gives that user an open shift at the same branch, so the
  // test can check that the payout lands in the same shift as the invoice.
  CurrentUserScope scope(&db().users["boss"]);
  Shift& shift = db().shifts["ca"];
  shift.id = "ca";
  shift.userId = "boss";
  shift.branchId = "CN1";
  shift.status = "open";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Customer& cu = customer("c" + std::to_string(++n));
    Order& o = testing::depositOrder("o" + std::to_string(n), fmt::format("DH{:06d}", n), cu.id, c.deposit);

    InvoiceReq r = cart({line("N", 1, c.price)});
    r.customerId = cu.id;
    r.orderId = o.id;
    r.payCash = c.payCash;
    r.payBank = c.payBank;
    const Invoice& inv = createInvoice(boss, r);
    EXPECT_EQ(inv.total, c.price);
    EXPECT_EQ(inv.deposit, c.deposit);
    EXPECT_EQ(inv.change, c.change);
    EXPECT_EQ(inv.paid, c.price);
    EXPECT_EQ(inv.remainCash + inv.remainCompany, 0);
    EXPECT_EQ(o.status, "done");

    std::vector<Receipt> receipts;
    std::vector<const CashEntry*> refunds;
    for (const CashEntry* e : entriesOf(inv.code)) {
      // The kind "thu" marks money coming in; the rest are payouts. They are separated here
      // because receiptsOf would mix both into one list.
      if (e->kind == "thu")
        receipts.push_back({e->method, e->part, e->amount});
      else
        refunds.push_back(e);
    }
    EXPECT_EQ(receipts, c.receipts);
    // Also guards the access to the first refund below, and fails if a payout is booked when
    // nothing is due.
    ASSERT_EQ(refunds.size(), c.refund > 0 ? 1u : 0u);
    if (c.refund > 0) {
      const CashEntry& e = *refunds[0];
      EXPECT_EQ(e.code.substr(0, 2), "PC");
      EXPECT_EQ(e.method, "cash");
      EXPECT_EQ(e.amount, c.refund);
      EXPECT_EQ(e.category, "Trả lại tiền cọc thừa");
      EXPECT_TRUE(e.auto_);
      EXPECT_EQ(e.status, "done");
      EXPECT_EQ(e.branchId, "CN1");
      EXPECT_EQ(e.shiftId, inv.shiftId);
      EXPECT_EQ(e.shiftId, "ca");
      EXPECT_EQ(e.partnerType, "customer");
      EXPECT_EQ(e.partnerId, cu.id);
      EXPECT_EQ(e.userName, "Chủ tiệm");
      EXPECT_TRUE(e.allocs.empty());
    }
    // Adds up cash over the order's entries and the invoice's, because the deposit is booked under
    // the order's code. In the third row 100000 of deposit less 50000 paid back leaves 50000,
    // which is the price of 150000 less the 100000 received by bank.
    double drawer = 0;
    for (const std::string& ref : {o.code, inv.code})
      for (const CashEntry* e : entriesOf(ref))
        if (e->method == "cash") drawer += e->kind == "thu" ? e->amount : -e->amount;
    EXPECT_EQ(drawer, c.price - c.payBank);
  }
}

TEST_F(Invoices, VoucherTakesItsValueAndCountsAUse) {
  Voucher& v = db().vouchers["v1"];
  v.id = "v1";
  v.code = "SUMMER10";
  v.type = "pct";
  v.value = 10;
  // The cap is not reached: 10 % of 300000 is 30000, below 50000, so the sale comes to 270000.
  v.maxDiscount = 50000;
  v.usageLimit = 1;
  v.active = true;
  InvoiceReq r = cart({line("N", 1, 300000)});
  // The code is matched without regard to case or surrounding blanks, and the invoice keeps the
  // voucher's own spelling.
  r.voucherCode = " summer10 ";
  r.payCash = 270000;
  const Invoice& inv = createInvoice(boss, r);
  EXPECT_EQ(inv.voucherCode, "SUMMER10");
  EXPECT_EQ(inv.voucherValue, 30000);
  EXPECT_EQ(inv.total, 270000);
  EXPECT_EQ(v.used, 1);
  // The first sale used up the limit of 1, so the identical request is now refused.
  EXPECT_EQ(refusal([&] { createInvoice(boss, r); }), "Mã giảm giá đã hết lượt sử dụng");
  r.voucherCode = "NOPE";
  EXPECT_EQ(refusal([&] { createInvoice(boss, r); }), "Mã giảm giá không tồn tại hoặc đã ngừng");
}

TEST_F(Invoices, SaleAndReceiptsJoinTheSellersOpenShift) {
  db().settings.requireShift = true;
  // This shift belongs to the same cashier and its id sorts first, but it is open at another
  // branch. Taking the user's first open shift without comparing branches would pick the wrong
  // one.
  Shift& other = db().shifts["a-other"];
  other.id = "a-other";
  other.userId = "thu-ngan";
  other.branchId = "CN2";
  other.status = "open";
  Shift& mine = db().shifts["b-mine"];
  mine.id = "b-mine";
  mine.userId = "thu-ngan";
  mine.branchId = "CN1";
  mine.status = "open";
  CurrentUserScope scope(&db().users["thu-ngan"]);
  InvoiceReq r = cart({line("N", 1, 1000)});
  r.payCash = 1000;
  const Invoice& inv = createInvoice(cashier, r);
  EXPECT_EQ(inv.shiftId, "b-mine");
  EXPECT_EQ(entriesOf(inv.code).at(0)->shiftId, "b-mine");

  // The shift at the other branch is still open, so the refusal also shows that it does not meet
  // the requirement here.
  mine.status = "closed";
  EXPECT_EQ(refusal([&] { createInvoice(cashier, r); }), "Bạn chưa mở ca bán hàng. Bấm menu > Mở ca.");
  // The website user sells without a shift even though one is required, and the invoice keeps an
  // empty shift id.
  User web;
  web.id = "website";
  web.name = "Website";
  web.role = "admin";
  EXPECT_EQ(createInvoice(web, r).shiftId, "");
}

}  // namespace
}  // namespace vorda
