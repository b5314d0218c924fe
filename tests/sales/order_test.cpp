// Customer orders: their totals and refusals, the deposit in the cash book,
// cancellation, and the sale that settles an order.
#include "sales/order.h"

#include "fixture.h"
#include "sales/cancel.h"
#include "sales/invoice.h"

namespace vorda {
namespace {

// Calls the order and invoice functions directly on the store, without HTTP. The records they
// return are references into the store, so a test can keep an order and see its status change
// after a later sale or cancellation.
class Orders : public testing::SalesStore {
 protected:
  void SetUp() override {
    product("V", 10);
    product("N", 0, 0);  // out of stock: an order reserves nothing
    customer("lan", "Chị Lan");
  }
  // Leaves the branch at its default, for which the tests expect CN1. The customer is "lan" unless
  // the test changes it afterwards.
  static OrderReq order(std::vector<Line> lines, double discount = 0, double deposit = 0, bool bank = false) {
    OrderReq r;
    r.customerId = "lan";
    r.lines = std::move(lines);
    r.discount = discount;
    r.deposit = deposit;
    r.depositBank = bank;
    return r;
  }
};

// The cases share one store and run in order. Three orders are accepted, seven are refused, and
// the next accepted one must still be DH000004, which shows that a refusal uses up no number.
TEST_F(Orders, TotalsAndRefusalsThatDrawNoNumber) {
  struct Case {
    std::string name;
    OrderReq req;
    std::string refusal;  // empty: accepted
    double subtotal = 0, total = 0;
    std::string code = "";
  };
  Line ghost = line("ma", 2, 100);
  // The refusal quotes this name, which can only come from the request, as the store has no
  // product "ma".
  ghost.name = "Hàng ma";
  // In the first case 100000 with 10% VAT gives a subtotal of 110000, and the discount of 10000
  // leaves 100000. Limits are inclusive: a deposit equal to the total passes, and so does a
  // discount equal to the goods, giving a total of 0. The "ma" line with quantity -1 is not
  // reported as an unknown product, since lines without a quantity are left out before products
  // are looked up.
  const Case cases[] = {
      {"VAT line with its VAT, less the discount", order({line("V", 1, 100000, true, 10)}, 10000), "", 110000,
       100000, "DH000001"},
      {"goods out of stock are ordered", order({line("N", 3, 20000)}), "", 60000, 60000, "DH000002"},
      {"a deposit equal to the total passes", order({line("N", 1, 50000)}, 0, 50000), "", 50000, 50000,
       "DH000003"},
      {"one đồng more is refused", order({line("N", 1, 50000)}, 0, 50001), "Tiền cọc lớn hơn giá trị đơn"},
      {"a discount above the goods is refused", order({line("N", 1, 50000)}, 50001), "Giảm giá lớn hơn tổng tiền hàng"},
      {"a negative discount is refused", order({line("N", 1, 50000)}, -1), "Giảm giá không được âm"},
      {"a negative deposit is refused", order({line("N", 1, 50000)}, 0, -1), "Tiền cọc không được âm"},
      {"no line with a quantity", order({line("N", 0, 50000), line("ma", -1, 5)}), "Đơn hàng chưa có hàng hóa"},
      {"unknown product on a counted line", order({line("N", 1, 5), ghost}), "Không tìm thấy hàng hóa Hàng ma"},
      {"unknown branch", [] { OrderReq r = order({line("N", 1, 5)}); r.branchId = "CN9"; return r; }(),
       "Chi nhánh không tồn tại"},
      {"the next accepted order takes the next number", order({line("N", 1, 50000)}, 50000), "", 50000, 0,
       "DH000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refusal.empty()) {
      // Comparing the store's text before and after shows a refusal that came too late, with
      // something already written.
      std::string before = storeText();
      EXPECT_EQ(refusal([&] { createOrder(boss, c.req); }), c.refusal);
      EXPECT_EQ(storeText(), before);
      continue;
    }
    const Order& o = createOrder(boss, c.req);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.subtotal, c.subtotal);
    EXPECT_EQ(o.total, c.total);
    EXPECT_EQ(o.status, "new");
    EXPECT_EQ(o.customerName, "Chị Lan");
    EXPECT_EQ(o.branchId, "CN1");
  }
  // Nothing was taken out of stock.
  EXPECT_EQ(db().products["N"].stock.get().at("CN1"), 0);
  EXPECT_TRUE(db().moves.empty());
}

TEST_F(Orders, DepositsAreFiledAndPaidBackAsTheyCame) {
  struct Case {
    std::string name;
    double deposit;
    bool bank;
    std::string customerId;
    std::string method;  // empty: nothing is filed
  };
  const Case cases[] = {
      {"cash deposit", 30000, false, "lan", "cash"},
      {"bank deposit", 30000, true, "lan", "bank"},
      {"no deposit: no receipt, no refund", 0, false, "lan", ""},
      {"customer id naming nobody: an order without customer", 20000, false, "ai-do", "cash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderReq r = order({line("V", 1, 100000, true)}, 0, c.deposit, c.bank);
    r.customerId = c.customerId;
    // The cashier takes the order and the boss cancels it below, so the user name on each cash
    // entry shows whose action filed it.
    Order& o = createOrder(cashier, r);
    bool known = c.customerId == "lan";
    // An unknown customer id is not refused: the order is stored with no customer, and its cash
    // entries carry neither id nor name.
    EXPECT_EQ(o.customerId, known ? "lan" : "");
    // Receipts are numbered PT, payments PC: the entry of a kind.
    auto ofKind = [&](const std::string& kind) {
      std::vector<const CashEntry*> out;
      for (const CashEntry* e : entriesOf(o.code))
        if (e->kind == kind) out.push_back(e);
      return out;
    };
    // The deposit goes in, and back out on cancellation, as it came.
    auto expectDeposit = [&](const CashEntry& e, const std::string& category, const std::string& userName) {
      EXPECT_EQ(e.method, c.method);
      EXPECT_EQ(e.amount, c.deposit);
      EXPECT_EQ(e.category, category);
      EXPECT_EQ(e.partnerType, "customer");
      EXPECT_EQ(e.partnerId, known ? "lan" : "");
      EXPECT_EQ(e.partnerName, known ? "Chị Lan" : "");
      EXPECT_EQ(e.branchId, "CN1");
      EXPECT_EQ(e.userName, userName);
      EXPECT_TRUE(e.auto_);
      EXPECT_TRUE(e.allocs.empty());
    };
    // These pointers lead into the store's own entries. One is read again after the cancellation
    // has filed the refund, so the test relies on entries staying in place when another is added.
    auto filed = ofKind("thu");
    ASSERT_EQ(filed.size(), c.method.empty() ? 0u : 1u);
    if (!c.method.empty()) expectDeposit(*filed[0], "Tiền cọc đặt hàng", "Thu ngân");

    cancelOrder(o, boss);
    EXPECT_EQ(o.status, "cancelled");
    auto paid = ofKind("chi");
    ASSERT_EQ(paid.size(), c.method.empty() ? 0u : 1u);
    // Counting entries of both kinds shows that cancelling added the refund and nothing else.
    ASSERT_EQ(entriesOf(o.code).size(), c.method.empty() ? 0u : 2u);
    if (!c.method.empty()) {
      expectDeposit(*paid[0], "Trả lại tiền cọc", "Chủ tiệm");
      EXPECT_EQ(filed[0]->status, "done");  // the deposit receipt stays, balanced by the refund
    }
    // A second cancellation must change nothing, or the deposit would be paid back twice.
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { cancelOrder(o, boss); }), "Chỉ hủy được đơn đang chờ xử lý");
    EXPECT_EQ(storeText(), before);
  }
}

TEST_F(Orders, ASaleSettlesTheOrderAndItsCancellationReopensIt) {
  Order& o = createOrder(cashier, order({line("V", 1, 100000, true)}, 0, 40000, true));
  InvoiceReq sale;
  sale.customerId = "lan";
  sale.orderId = o.id;
  sale.lines = {line("V", 1, 100000, true)};
  // The line comes to 110000 with its VAT. The order's deposit covers 40000 of it, so 70000
  // settles the rest and nothing remains owed.
  sale.payBank = 70000;
  Invoice& inv = createInvoice(boss, sale);
  EXPECT_EQ(inv.deposit, 40000);
  EXPECT_EQ(inv.paid, 110000);
  EXPECT_EQ(inv.remainCompany + inv.remainCash, 0);
  EXPECT_EQ(inv.orderCode, o.code);
  EXPECT_EQ(o.status, "done");
  EXPECT_EQ(o.invoiceCode, inv.code);
  // The deposit brought no receipt of the invoice: it was filed with the order.
  ASSERT_EQ(entriesOf(inv.code).size(), 1u);
  EXPECT_EQ(entriesOf(inv.code)[0]->amount, 70000);

  EXPECT_EQ(refusal([&] { cancelOrder(o, boss); }), "Chỉ hủy được đơn đang chờ xử lý");
  // The same request is refused the second time because its order is now done; otherwise one
  // deposit would count towards two sales.
  EXPECT_EQ(refusal([&] { createInvoice(boss, sale); }), "Đơn đặt hàng không còn hiệu lực");

  // Cancelling the sale puts the order back to waiting and clears its invoice code. The deposit
  // stays with the order, so no refund is filed yet and its receipt remains the single entry.
  cancelInvoice(inv, boss);
  EXPECT_EQ(o.status, "new");
  EXPECT_EQ(o.invoiceCode, "");
  ASSERT_EQ(entriesOf(o.code).size(), 1u);
  EXPECT_EQ(entriesOf(o.code)[0]->status, "done");
  // Reopened, it can be sold again or cancelled with its deposit paid back.
  cancelOrder(o, boss);
  ASSERT_EQ(entriesOf(o.code).size(), 2u);
  // The refund goes out by bank, as the deposit came in.
  for (const CashEntry* e : entriesOf(o.code)) EXPECT_EQ(e->method, "bank");
}

TEST_F(Orders, WebShopOrdersResolveTheDefaultBranchAndKeepTheirDelivery) {
  // With a second branch in the store, CN1 is a real choice of default and not just the one branch
  // there is.
  db().branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
  User web;
  web.id = "website";
  web.name = "Website";
  web.role = "admin";
  // Name, code and rate are left unset; the order takes the name and code from the product and
  // ends up with a rate of 1.
  Line bare;
  bare.productId = "N";
  bare.unit = "Cái";
  bare.qty = 2;
  bare.price = 15000;
  bare.listPrice = 15000;
  OrderReq r;
  r.lines = {bare};
  // Filled by position, so the values depend on the field order of Delivery. The fee of 20000
  // stays out of the order's total, which is 2 x 15000 = 30000.
  r.delivery = Delivery{"", "", "", "Chị Hoa", "0909", "5 Hàng Bè", 20000, 0, 30000, "pending"};
  const Order& o = createOrder(web, r);
  EXPECT_EQ(o.branchId, "CN1");
  EXPECT_EQ(o.customerId, "");
  EXPECT_EQ(o.total, 30000);  // the delivery fee is charged by the sale
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines.get()[0].name, "Hàng N");
  EXPECT_EQ(o.lines.get()[0].code, "SP-N");
  EXPECT_EQ(o.lines.get()[0].rate, 1);
  ASSERT_TRUE(o.delivery.has_value());
  EXPECT_EQ(o.delivery->status, "pending");
  EXPECT_EQ(o.delivery->cod, 30000);
  EXPECT_TRUE(entriesOf(o.code).empty());
}

}  // namespace
}  // namespace vorda
