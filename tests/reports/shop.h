#pragma once
// A small shop over three days (2024-03-01 to 03-03) and two branches whose
// report figures the tests work out by hand: purchases and a purchase
// return, sales with VAT and non-VAT lines, a service and a delivery fee, a
// sale cancelled, a return, a debt payment, a transfer, a stock take,
// manual cash entries and a supplier payment.
//
// Every document goes through the function that makes it; those stamp
// everything with the clock, so each document, with the stock moves and
// cash entries it filed, is then moved to its moment of the fixture
// (Dating::stamp).
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "purchase/debt.h"
#include "purchase/preturn.h"
#include "purchase/purchase.h"
#include "sales/cancel.h"
#include "sales/cash.h"
#include "sales/debt.h"
#include "sales/invoice.h"
#include "sales/returns.h"
#include "stock/stock.h"
#include "stock/stocktake.h"
#include "stock/transfer.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda::testing {

// A moment of the fixture's days, local time: day 1 is 2024-03-01.
inline Time on(int day, int hour, int minute = 0, int second = 0) {
  return Time::local(2024, 3, day, hour, minute, second);
}

// Moves what the real functions filed since the last stamp to a moment of
// the fixture: the new stock moves to that moment, the new cash entries to
// it and one second apart after it, in the order of their codes.
class Dating {
 public:
  Dating() { mark(); }
  void stamp(const Time& t) {
    DB& d = db();
    auto& moves = d.moves.make();
    for (size_t i = moves_; i < moves.size(); ++i) moves[i].time = t;
    std::vector<CashEntry*> fresh;
    for (auto& [id, e] : d.cash)
      if (!cash_.count(id)) fresh.push_back(&e);
    std::sort(fresh.begin(), fresh.end(), [](const CashEntry* a, const CashEntry* b) { return a->code < b->code; });
    for (size_t i = 0; i < fresh.size(); ++i) {
      fresh[i]->time = t.addSeconds(double(i));
      noteTimed(d.cash, fresh[i]->id, fresh[i]->time);
    }
    mark();
  }

 private:
  void mark() {
    moves_ = db().moves.get().size();
    cash_.clear();
    for (const auto& [id, e] : db().cash) cash_.insert(id);
  }
  size_t moves_ = 0;
  std::set<std::string> cash_;
};

// What the tests look up in the shop once it is built.
struct Shop {
  std::string i1, i2, i3, i4;  // invoice ids
  std::string r1;              // the return
  std::string p1, p2;          // purchases
  std::string pr1;             // the purchase return
};

// Builds the shop into the current store (caller holds gLock): the store
// has its defaults (ensure) and nothing else of the fixture's.
inline Shop buildShop() {
  DB& d = db();
  Settings& st = d.settings;
  st.pointsEnabled = true;
  st.pointEvery = 100000;
  st.pointValue = 1000;
  st.vatGoods = 1;
  st.pitGoods = 0.5;
  st.vatService = 5;
  st.pitService = 2;
  d.branches["CN2"] = Branch{"CN2", "Chi nhánh 2", "", ""};
  d.categories["drinks"] = Category{"drinks", "Đồ uống", ""};

  User& boss = d.users["chu"];
  boss.id = "chu";
  boss.username = "chu";
  boss.name = "Chủ tiệm";
  boss.role = "admin";
  boss.active = true;
  User& cashier = d.users["thu-ngan"];
  cashier.id = "thu-ngan";
  cashier.username = "thu-ngan";
  cashier.name = "Thu ngân";
  cashier.role = "staff";
  cashier.active = true;
  cashier.perms = std::vector<std::string>{"pos", "pos_debt", "returns"};

  auto product = [&](const std::string& id, const std::string& name, const std::string& type, double cost,
                     double stockCN1) -> Product& {
    Product& p = d.products[id];
    p.id = id;
    p.code = "SP-" + id;
    p.name = name;
    p.type = type;
    p.unit = type == "service" ? "Lần" : "Cái";
    p.cost = cost;
    p.active = true;
    if (type == "normal") p.stock = std::map<std::string, double>{{"CN1", stockCN1}};
    return p;
  };
  product("A", "Áo thun", "normal", 10000, 100).vatRate = 10;
  product("B", "Bút bi", "normal", 5000, 100);
  product("S", "Lắp đặt", "service", 0, 0);
  product("C", "Cà phê", "normal", 0, 0).categoryId = "drinks";
  product("D", "Bộ quà", "combo", 0, 0);  // bears no stock: no stock row

  Customer& k1 = d.customers["k1"];
  k1.id = "k1";
  k1.code = "KH-k1";
  k1.name = "Chị Lan";
  k1.phone = "0901";
  k1.points = 20;
  k1.created = Time::local(2024, 2, 1, 9);
  Customer& k2 = d.customers["k2"];
  k2.id = "k2";
  k2.code = "KH-k2";
  k2.name = "Anh Minh";
  k2.phone = "0902";
  k2.isDealer = true;
  k2.creditDays = 15;
  k2.creditLimit = 1000000;
  k2.openingDebt = k2.openingRemain = 30000;
  k2.openingDue = "2024-03-02";
  k2.created = Time::local(2024, 2, 20, 9);
  Supplier& s1 = d.suppliers["ncc1"];
  s1.id = "ncc1";
  s1.code = "NCC01";
  s1.name = "Công ty Alpha";
  s1.phone = "0281";
  s1.created = Time::local(2024, 2, 1, 9);
  Supplier& s2 = d.suppliers["ncc2"];
  s2.id = "ncc2";
  s2.code = "NCC02";
  s2.name = "Công ty Beta";
  s2.creditDays = 30;
  s2.openingDebt = s2.openingRemain = 40000;
  s2.created = Time::local(2024, 2, 1, 9);

  auto line = [](const std::string& productId, double qty, double price, bool vat = false) {
    Line l;
    l.productId = productId;
    l.qty = qty;
    l.price = price;
    l.rate = 1;
    l.vat = vat;
    return l;
  };
  auto redate = [&](auto& items, auto& doc, const Time& t) {
    doc.time = t;
    noteTimed(items, doc.id, t);
  };
  auto cash = [&](const std::string& branch, const char* kind, const char* method, double amount,
                  const char* category, const char* partner, bool business) {
    CashEntry e;
    e.branchId = branch;
    e.kind = kind;
    e.method = method;
    e.amount = amount;
    e.category = category;
    e.partnerType = "other";
    e.partnerName = partner;
    e.business = business;
    e.userName = "Chủ tiệm";
    addCash(std::move(e));
  };
  Shop shop;
  Dating dating;

  // Day 1, 00:05 at CN1: 20 A at 10,000 and 30 B at 5,000 from Alpha, 100,000
  // paid at once.
  PurchaseReq pr;
  pr.branchId = "CN1";
  pr.supplierId = "ncc1";
  pr.lines = {line("A", 20, 10000), line("B", 30, 5000)};
  pr.paid = 100000;
  pr.dueDate = "2024-03-02";
  Purchase& p1 = createPurchase(boss, pr);
  redate(d.purchases, p1, on(1, 0, 5));
  dating.stamp(on(1, 0, 5));
  shop.p1 = p1.id;

  // 09:00 at CN1, to Chị Lan by the cashier: 2 A with 10% VAT, 3 B and the
  // service; 10,000 off and 5 points (5,000); 200,000 paid in cash.
  InvoiceReq ir;
  ir.branchId = "CN1";
  ir.customerId = "k1";
  ir.lines = {line("A", 2, 100000, true), line("B", 3, 20000), line("S", 1, 50000)};
  ir.discount = 10000;
  ir.pointsUsed = 5;
  ir.payCash = 200000;
  ir.dueDate = "2024-03-05";
  Invoice& i1 = createInvoice(cashier, ir);
  redate(d.invoices, i1, on(1, 9));
  dating.stamp(on(1, 9));
  shop.i1 = i1.id;

  // 11:00 at CN1, walk-in, by the owner: a box of 10 A and 5 B, delivered
  // for a fee of 20,000; all paid by transfer.
  ir = {};
  ir.branchId = "CN1";
  Line box = line("A", 1, 800000);
  box.unit = "Hộp";
  box.rate = 10;
  ir.lines = {box, line("B", 5, 20000)};
  Delivery dl;
  dl.receiver = "Chú Tư";
  dl.address = "12 Lê Lợi";
  dl.fee = 20000;
  ir.delivery = dl;
  ir.payBank = 920000;
  Invoice& i2 = createInvoice(boss, ir);
  redate(d.invoices, i2, on(1, 11));
  dating.stamp(on(1, 11));
  shop.i2 = i2.id;

  // 16:00 at CN1, to Chị Lan: 1 A with VAT, paid in cash; cancelled on day
  // 2 at 10:00.
  ir = {};
  ir.branchId = "CN1";
  ir.customerId = "k1";
  ir.lines = {line("A", 1, 100000, true)};
  ir.payCash = 110000;
  ir.dueDate = "2024-03-05";
  Invoice& i3 = createInvoice(cashier, ir);
  redate(d.invoices, i3, on(1, 16));
  dating.stamp(on(1, 16));
  shop.i3 = i3.id;

  // 18:00 at CN1: the electricity bill, a business expense.
  cash("CN1", "chi", "cash", 300000, "Tiền điện", "Điện lực", true);
  dating.stamp(on(1, 18));

  // Day 2, 10:00: the cancellation.
  cancelInvoice(i3, boss);
  dating.stamp(on(2, 10));

  // 11:00: Chị Lan brings back one B of the first sale.
  ReturnReq rr;
  rr.branchId = "CN1";
  rr.invoiceId = i1.id;
  ReturnLine back;
  static_cast<Line&>(back) = line("B", 1, 20000);
  back.idx = 1;
  rr.lines = {back};
  Return& r1 = createReturn(cashier, rr);
  redate(d.returns, r1, on(2, 11));
  dating.stamp(on(2, 11));
  shop.r1 = r1.id;

  // 14:00: she pays 50,000 of her debt by transfer.
  PayReq pay;
  pay.amount = 50000;
  pay.method = "bank";
  pay.note = "Chuyển khoản đợt 1";
  pay.branchId = "CN1";
  payCustomer(d.customers.at("k1"), boss, pay);
  dating.stamp(on(2, 14));

  // 15:00: 2 A go back to Alpha against the purchase.
  PReturnReq back2;
  back2.branchId = "CN1";
  back2.purchaseId = p1.id;
  back2.lines = {line("A", 2, 10000)};
  PReturn& pr1 = createPReturn(boss, back2);
  redate(d.pReturns, pr1, on(2, 15));
  dating.stamp(on(2, 15));
  shop.pr1 = pr1.id;

  // 16:00: 5 A leave CN1 for CN2; received on day 3 at 08:00.
  Transfer sent;
  sent.fromBranch = "CN1";
  sent.toBranch = "CN2";
  sent.lines = {line("A", 5, 0)};
  Transfer& t1 = createTransfer(sent, boss);
  redate(d.transfers, t1, on(2, 16));
  dating.stamp(on(2, 16));

  // 17:00 at CN2: another business income.
  cash("CN2", "thu", "bank", 40000, "Thu khác", "Anh Ba", true);
  dating.stamp(on(2, 17));

  // Day 3.
  receiveTransfer(t1, false, boss);
  t1.recvTime = on(3, 8);
  dating.stamp(on(3, 8));

  // 09:00 at CN2, walk-in, by the cashier: 1 A and the service, by card.
  ir = {};
  ir.branchId = "CN2";
  ir.lines = {line("A", 1, 120000), line("S", 1, 50000)};
  ir.payCard = 170000;
  Invoice& i4 = createInvoice(cashier, ir);
  redate(d.invoices, i4, on(3, 9));
  dating.stamp(on(3, 9));
  shop.i4 = i4.id;

  // 10:00 at CN1: the stock take finds 120 B where 123 should be (a loss of
  // 3 × 5,000) and A as it should be.
  // Saved as a draft first, then balanced, as the stock-take screen does.
  StockTakeReq count;
  count.branchId = "CN1";
  count.note = "Kiểm cuối tuần";
  for (auto [id, actual] : {std::pair{"A", 101.0}, std::pair{"B", 120.0}}) {
    Line l;
    l.productId = id;
    l.actual = actual;
    count.lines.make().push_back(l);
  }
  StockTake& take = saveStockTake(boss, count);
  count.id = take.id;
  count.balance = true;
  saveStockTake(boss, count);
  redate(d.stockTakes, take, on(3, 10));
  dating.stamp(on(3, 10));

  // 11:00 at CN2: 10 C at 8,000 from Beta, on credit.
  pr = {};
  pr.branchId = "CN2";
  pr.supplierId = "ncc2";
  pr.lines = {line("C", 10, 8000)};
  pr.dueDate = "2999-12-31";
  Purchase& p2 = createPurchase(boss, pr);
  redate(d.purchases, p2, on(3, 11));
  dating.stamp(on(3, 11));
  shop.p2 = p2.id;

  // 12:00 at CN1: 100,000 paid to Alpha.
  PayReq toAlpha;
  toAlpha.amount = 100000;
  toAlpha.method = "cash";
  toAlpha.note = "Trả đợt 1";
  toAlpha.branchId = "CN1";
  paySupplier(d.suppliers.at("ncc1"), boss, toAlpha);
  dating.stamp(on(3, 12));

  // 13:00 at CN1: a carrier's fee paid (business); 14:00 the wages (not
  // business); 23:59:59 at CN2 a delivery fee received (business).
  cash("CN1", "chi", "bank", 25000, "Phí giao hàng", "Giao Hàng Nhanh", true);
  dating.stamp(on(3, 13));
  cash("CN1", "chi", "cash", 500000, "Lương nhân viên", "Thu ngân", false);
  dating.stamp(on(3, 14));
  cash("CN2", "thu", "cash", 30000, "Phí giao hàng", "Khách lẻ", true);
  dating.stamp(on(3, 23, 59, 59));
  return shop;
}

}  // namespace vorda::testing
