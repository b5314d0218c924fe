// Cancelling an invoice undoes its sale whole; its guards refuse without
// changing anything; the edit of its descriptive fields.
#include "sales/cancel.h"

#include <fmt/format.h>

#include "fixture.h"
#include "sales/debt.h"
#include "sales/delivery.h"
#include "sales/invoice.h"
#include "sales/order.h"
#include "sales/returns.h"

namespace vorda {
namespace {

// These tests call the sales functions directly on the store, without HTTP. The products cover the
// ways a sale takes stock: N is plain, V carries 10 percent VAT, P is sold by serial number with a
// warranty, and B comes in two lots.
class Cancel : public testing::SalesStore {
 protected:
  void SetUp() override {
    product("N");
    product("V", 10);
    Product& phone = product("P");
    phone.warrantyMonths = 6;
    testing::serialsInStock(phone, 2);
    testing::twoLots(product("B"));
    Customer& lan = customer("lan", "Chị Lan");
    // Starting from balances above zero lets a case spend points, and the two different numbers
    // would show a mix-up between the current balance and the running total.
    lan.points = 50;
    lan.totalPoints = 80;
    db().settings.pointsEnabled = true;
    // A point is earned for each 10000 sold and is worth 100 when spent: a sale of 120000 earns 12
    // points, and 10 points take 1000 off.
    db().settings.pointEvery = 10000;
    db().settings.pointValue = 100;
    Voucher& v = db().vouchers["v1"];
    v.id = "v1";
    v.code = "GIAM10";
    v.value = 10000;
    v.active = true;
  }

  // Everything a sale changes that its cancellation gives back.
  static std::string undoable() {
    // Serials are compared by the fields listed here, so a change in another field of a serial
    // goes unnoticed. Cash entries, stock moves and the invoice itself are left out on purpose:
    // cancelling keeps them as records, and the tests check them separately.
    std::string serials;
    for (const auto& [id, s] : db().serials)
      serials += id + ":" + s.status + "," + s.branchId + "," + s.invoiceId + "," + s.invoiceCode + "," +
                 s.customerId + "," + s.warrantyUntil + ";";
    return json::encode(db().products) + json::encode(db().batches) + json::encode(db().customers) +
           json::encode(db().vouchers) + serials;
  }
  // With no payment given, the whole sale stays owed.
  static InvoiceReq sale(std::vector<Line> lines, double cash = 0, double bank = 0, double card = 0) {
    InvoiceReq r;
    r.lines = std::move(lines);
    r.payCash = cash;
    r.payBank = bank;
    r.payCard = card;
    return r;
  }
  static Line serials(Line l, std::vector<std::string> s) {
    l.serials = std::move(s);
    return l;
  }
};

// The cases share one store, and the cancelled invoices, cash entries and moves of earlier cases
// stay in it. Each round therefore compares with its own snapshot and looks entries up by its own
// invoice's code.
TEST_F(Cancel, UndoesEverySaleWhole) {
  struct Case {
    std::string name;
    // A function rather than a ready request, because it runs after the snapshot and one case must
    // first create an order.
    std::function<InvoiceReq()> req;
    size_t cancelled;  // entries filed under the invoice's code, all cancelled with it
    // Left empty in most cases, and tested before it is called.
    std::function<void(Invoice&)> after = {};  // what happens to the invoice before it is cancelled
  };
  // Filled by the deposit case and cleared at the start of each round, so the order checks below
  // run for that case alone.
  std::string orderId;
  const Case cases[] = {
      {"cash", [] { return sale({line("N", 2, 30000)}, 60000); }, 1},
      {"bank", [] { return sale({line("V", 1, 100000, true)}, 0, 110000); }, 1},
      {"bank and card", [] { return sale({line("V", 1, 100000, true)}, 0, 60000, 50000); }, 2},
      {"debt of a customer",
       [] {
         // 3 x 40000 with nothing paid leaves a debt and files no cash entry, hence the count of
         // 0.
         InvoiceReq r = sale({line("N", 3, 40000)});
         r.customerId = "lan";
         return r;
       },
       0},
      {"deposit of an order",
       [&] {
         OrderReq o;
         o.customerId = "lan";
         o.lines = {line("N", 1, 50000)};
         // The deposit of 20000 and the 30000 in cash make up the price of 50000. The deposit is
         // filed under the order's code, so just one entry belongs to the invoice.
         o.deposit = 20000;
         orderId = createOrder(boss, o).id;
         InvoiceReq r = sale({line("N", 1, 50000)}, 30000);
         r.customerId = "lan";
         r.orderId = orderId;
         return r;
       },
       1},
      {"voucher",
       [] {
         InvoiceReq r = sale({line("N", 1, 50000)}, 40000);
         // The stored code is GIAM10, so the lookup must ignore letter case. The voucher takes
         // 10000 off 50000, leaving the 40000 paid.
         r.voucherCode = "giam10";
         return r;
       },
       1},
      {"serials", [] { return sale({serials(line("P", 2, 500000), {"IMEI-S1", " IMEI-S2"})}, 1000000); }, 1},
      {"batches", [] { return sale({line("B", 5, 10000)}, 50000); }, 1},
      {"points used and earned",
       [] {
         // 4 x 25000 is 100000, less 10 points at 100 each, which leaves 99000 to pay.
         InvoiceReq r = sale({line("N", 4, 25000)}, 99000);
         r.customerId = "lan";
         r.pointsUsed = 10;
         return r;
       },
       1},
      {"delivery arrived without collecting: its carrier fee goes too",
       [] {
         InvoiceReq r = sale({line("N", 1, 50000)});
         // The customer owes 50000 plus the fee of 20000. As nothing is collected on arrival, the
         // one entry under the invoice's code is the carrier's cost of 15000.
         r.delivery = Delivery{"", "Giao Nhanh", "GN1", "Chị Hoa", "0909", "5 Hàng Bè", 20000, 15000, 70000, ""};
         return r;
       },
       1, [&](Invoice& inv) { updateDelivery(inv, "done", false, boss); }},
      {"cash on delivery, its receipt cancelled in the cash book first",
       [] {
         // V costs 50000 plus 10 percent VAT, and N adds 10000, so 65000 is owed in two parts:
         // 55000 on the company side and 10000 in cash.
         InvoiceReq r = sale({line("V", 1, 50000, true), line("N", 1, 10000)});
         r.delivery = Delivery{"", "Giao Nhanh", "GN2", "Chị Hoa", "0909", "5 Hàng Bè", 0, 15000, 65000, ""};
         return r;
       },
       2,
       [&](Invoice& inv) {
         updateDelivery(inv, "done", true, boss);
         for (auto& [id, e] : db().cash)
           if (e.category == "Thu tiền COD" && e.refCode == inv.code) {
             // Reverting the allocations puts the collected money back on the invoice as debt. The
             // entry then has to be marked cancelled too, as a receipt still in force blocks the
             // cancellation.
             revertAllocs(e);
             e.status = "cancelled";
           }
         EXPECT_EQ(inv.remainCompany + inv.remainCash, 65000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orderId.clear();
    // Must come before the request is built and the sale is made, as it is the state the
    // cancellation has to restore.
    std::string before = undoable();
    InvoiceReq r = c.req();
    Invoice& inv = createInvoice(boss, r);
    // If the sale had changed nothing, the comparison after the cancellation would pass without
    // proving anything.
    ASSERT_NE(undoable(), before);
    if (c.after) c.after(inv);
    // Counted after the extra step, which may file a delivery fee and a receipt of its own.
    size_t cashBefore = db().cash.size();

    cancelInvoice(inv, boss);
    EXPECT_EQ(inv.status, "cancelled");
    EXPECT_EQ(undoable(), before);
    EXPECT_EQ(db().cash.size(), cashBefore);  // nothing new is filed
    auto filed = entriesOf(inv.code);
    EXPECT_EQ(filed.size(), c.cancelled);
    for (const CashEntry* e : filed) EXPECT_EQ(e->status, "cancelled") << e->category;
    // Cancelling the invoice frees its order to be sold again: the order goes back to new and
    // loses the link to the invoice.
    if (!orderId.empty()) {
      const Order& o = db().orders.at(orderId);
      EXPECT_EQ(o.status, "new");
      EXPECT_EQ(o.invoiceCode, "");
      ASSERT_EQ(entriesOf(o.code).size(), 1u);
      EXPECT_EQ(entriesOf(o.code)[0]->status, "done");  // the deposit is still held
    }
    // The stock moves of the cancellation balance those of the sale.
    double net = 0;
    // Sale and cancellation move the same quantity in opposite directions: 2 units out and 2 back
    // in add up to 0.
    for (const StockMove& m : db().moves)
      if (m.refCode == inv.code) net += m.qty;
    EXPECT_EQ(net, 0);
    EXPECT_EQ(db().moves.get().back().type, "Hủy hóa đơn");
  }
}

TEST_F(Cancel, GuardsInTheirOrderRefuseWithoutChangingAnything) {
  customer("an", "Anh An");
  // The sale is worth 2 x 30000, so 60000 pays it in full and 0 leaves it all owed.
  auto sold = [&](double cash, const std::string& customerId = "an") -> Invoice& {
    InvoiceReq r = sale({line("N", 2, 30000)}, cash);
    r.customerId = customerId;
    return createInvoice(boss, r);
  };
  auto refusedWith = [&](Invoice& inv, const std::string& text) {
    // The whole store is compared here, not just the parts a sale changes, so a refusal must leave
    // no trace at all.
    std::string before = storeText();
    EXPECT_EQ(refusal([&] { cancelInvoice(inv, boss); }), text);
    EXPECT_EQ(storeText(), before);
  };
  const std::string returned = "Hóa đơn đã có phiếu trả hàng, không thể hủy";
  const std::string paidAfter = "Hóa đơn đã có phiếu thu nợ. Hãy hủy phiếu thu trước.";

  Invoice& done = sold(60000);
  cancelInvoice(done, boss);
  refusedWith(done, "Hóa đơn đã hủy");

  // A return worth money, and one worth nothing: its fee as large as the
  // goods leaves the return total at 0, yet the goods came back.
  for (double fee : {0.0, 30000.0}) {
    SCOPED_TRACE(fee);
    Invoice& inv = sold(60000);
    ReturnReq back;
    back.invoiceId = inv.id;
    ReturnLine l;
    // line() gives a plain Line, so it is assigned to the base part of the return line; the fields
    // a ReturnLine adds keep their defaults.
    static_cast<Line&>(l) = line("N", 1, 30000);
    back.lines = {l};
    back.fee = fee;
    const Return& ret = createReturn(boss, back);
    // One unit at 30000 less the fee: 30000 without a fee, and 0 when the fee is 30000. A guard
    // that looked at the return total alone would miss the second case.
    EXPECT_EQ(ret.total, fee == 0 ? 30000 : 0);
    EXPECT_EQ(inv.returnTotal, ret.total);
    // The returned unit is already back in stock, and cancelling the invoice would add it a second
    // time.
    double stock = db().products["N"].stock.get().at("CN1");
    refusedWith(inv, returned);
    EXPECT_EQ(db().products["N"].stock.get().at("CN1"), stock);
  }
  // A line marked returned, or a stored return naming the invoice, each
  // block on its own.
  Invoice& marked = sold(60000);
  // Half a unit is enough to block, so the guard must not round the returned quantity down.
  marked.lines.make()[0].returned = 0.5;
  refusedWith(marked, returned);
  Invoice& named = sold(60000);
  // Put straight into the store, so the invoice's own lines and return total know nothing of it
  // and the block can come from the stored return alone.
  Return& orphan = db().returns["r-x"];
  orphan.id = "r-x";
  orphan.invoiceId = named.id;
  orphan.status = "done";
  refusedWith(named, returned);

  // A debt payment blocks until it is cancelled in the cash book, which
  // gives the debt back.
  Invoice& owed = sold(0);
  PayReq pay;
  // The payment equals the debt of the one unpaid invoice, so it must clear it completely.
  pay.amount = 60000;
  CashEntry& receipt = payCustomer(db().customers["an"], boss, pay);
  EXPECT_EQ(owed.remainCash, 0);
  refusedWith(owed, paidAfter);
  revertAllocs(receipt);
  receipt.status = "cancelled";
  EXPECT_EQ(owed.remainCash, 60000);
  cancelInvoice(owed, boss);
  EXPECT_EQ(owed.status, "cancelled");
  EXPECT_EQ(receipt.status, "cancelled");

  // So does cash collected on delivery; the carrier's fee goes with the
  // invoice.
  InvoiceReq r = sale({line("N", 1, 50000)});
  // Nothing is paid at the sale, so the 50000 is collected on arrival, and the carrier's 15000 is
  // filed as a cost.
  r.delivery = Delivery{"", "Giao Nhanh", "", "Chị Hoa", "0909", "5 Hàng Bè", 0, 15000, 50000, ""};
  Invoice& shipped = createInvoice(boss, r);
  updateDelivery(shipped, "done", true, boss);
  refusedWith(shipped, paidAfter);
  for (auto& [id, e] : db().cash)
    if (e.category == "Thu tiền COD") {
      revertAllocs(e);
      e.status = "cancelled";
    }
  // The receipt was cancelled by hand above, but the carrier's fee was still in force, so this
  // call has to cancel it.
  cancelInvoice(shipped, boss);
  for (const CashEntry* e : entriesOf(shipped.code)) EXPECT_EQ(e->status, "cancelled") << e->category;
}

TEST_F(Cancel, NoteAuditRepairTicketAndSpentPoints) {
  Repair& rp = db().repairs["r1"];
  rp.id = "r1";
  rp.code = "SC000001";
  // The ticket starts as done. The sale marks it returned, and the cancellation has to bring back
  // done and remove the link to the invoice.
  rp.status = "done";
  InvoiceReq r = sale({line("N", 3, 40000)}, 120000);
  r.customerId = "lan";
  r.repairId = "r1";
  // The leading spaces are there to show that the note is trimmed before the cancellation text is
  // added.
  r.note = "  giao sau";
  Invoice& inv = createInvoice(cashier, r);
  // 120000 divided by 10000 earns 12 points.
  EXPECT_EQ(inv.pointsEarned, 12);
  EXPECT_EQ(rp.status, "returned");
  db().customers["lan"].points = 5;  // spent since the sale

  cancelInvoice(inv, boss);
  // The 12 points earned are taken back from the 5 left, and the balance may drop below zero: 5 -
  // 12 = -7. The running total was not touched in between, so it returns from 92 to 80.
  EXPECT_EQ(db().customers["lan"].points, -7);
  EXPECT_EQ(db().customers["lan"].totalPoints, 80);
  EXPECT_EQ(rp.status, "done");
  EXPECT_EQ(rp.invoiceId, "");
  EXPECT_EQ(rp.invoiceCode, "");
  Civil c = Time::now().inLocal().civil();
  // The stamp uses local time with two digits for each number, so nine past seven on 5 March reads
  // 05/03 07:09.
  EXPECT_EQ(inv.note, fmt::format("giao sau [Hủy bởi Chủ tiệm {:02d}/{:02d} {:02d}:{:02d}]", c.day, c.month, c.hour,
                                  c.minute));
  // The store appends to the audit log, so the newest entry is at the back.
  const AuditEntry& a = db().audit.get().back();
  EXPECT_EQ(a.action, "Hủy hóa đơn");
  EXPECT_EQ(a.ref, inv.code);
  // The amount is written with a dot between the thousands.
  EXPECT_EQ(a.detail, "120.000");
}

// These tests follow one delivery from the sale to its arrival and check the money that moves with
// each change of status.
class Deliveries : public testing::SalesStore {
 protected:
  void SetUp() override {
    product("N");
    product("V", 10);
    customer("lan", "Chị Lan");
  }
  // A delivered sale owing 55 000 on the company part and 30 000 in cash.
  Invoice& shipped(const std::string& partner) {
    InvoiceReq r;
    r.customerId = "lan";
    r.lines = {line("V", 1, 50000, true), line("N", 1, 10000)};
    // V at 50000 plus 10 percent VAT makes the 55000 of the company part. N at 10000 plus the
    // delivery fee of 20000 makes the 30000 in cash. Together they are the 85000 to collect; the
    // carrier's cost of 18000 is not owed by the customer.
    r.delivery = Delivery{"gh", partner, "", "Chị Hoa", "0909", "5 Hàng Bè", 20000, 18000, 85000, ""};
    Invoice& inv = createInvoice(boss, r);
    EXPECT_EQ(inv.remainCompany, 55000);
    EXPECT_EQ(inv.remainCash, 30000);
    // A reference to the stored invoice, so the tests see later changes without looking it up
    // again.
    return inv;
  }
  // Gives pointers to the stored entries in the order entriesOf lists them. Cancelled entries are
  // included, since the status is not looked at.
  static std::vector<const CashEntry*> byCategory(const std::string& code, const std::string& category) {
    std::vector<const CashEntry*> out;
    for (const CashEntry* e : entriesOf(code))
      if (e->category == category) out.push_back(e);
    return out;
  }
};

TEST_F(Deliveries, ArrivalCollectsWhatIsOwedAndPaysTheCarrier) {
  Invoice& inv = shipped("Giao Nhanh");
  updateDelivery(inv, "done", true, cashier);
  EXPECT_EQ(inv.delivery->status, "done");
  EXPECT_EQ(inv.remainCompany, 0);
  EXPECT_EQ(inv.remainCash, 0);
  auto cod = byCategory(inv.code, "Thu tiền COD");
  ASSERT_EQ(cod.size(), 1u);
  EXPECT_EQ(cod[0]->kind, "thu");
  EXPECT_EQ(cod[0]->method, "cash");
  // One receipt covers both parts, 30000 and 55000. Its own part is therefore empty, and the
  // allocations say how much went to which part.
  EXPECT_EQ(cod[0]->amount, 85000);
  EXPECT_EQ(cod[0]->partnerType, "customer");
  EXPECT_EQ(cod[0]->partnerId, "lan");
  // The receipt belongs to the customer by id but shows the name of the carrier who hands over the
  // money.
  EXPECT_EQ(cod[0]->partnerName, "Giao Nhanh");
  EXPECT_EQ(cod[0]->part, "");
  EXPECT_FALSE(cod[0]->auto_);
  EXPECT_EQ(cod[0]->userName, "Thu ngân");
  ASSERT_EQ(cod[0]->allocs.size(), 2u);
  EXPECT_EQ(cod[0]->allocs.get()[0].part, "cash");
  EXPECT_EQ(cod[0]->allocs.get()[0].amount, 30000);
  EXPECT_EQ(cod[0]->allocs.get()[1].part, "company");
  EXPECT_EQ(cod[0]->allocs.get()[1].amount, 55000);
  auto fee = byCategory(inv.code, "Phí giao hàng");
  ASSERT_EQ(fee.size(), 1u);
  EXPECT_EQ(fee[0]->kind, "chi");
  // The cost paid to the carrier, 18000, not the 20000 charged to the customer.
  EXPECT_EQ(fee[0]->amount, 18000);
  EXPECT_EQ(fee[0]->partnerType, "delivery");
  EXPECT_EQ(fee[0]->partnerId, "gh");
  EXPECT_TRUE(fee[0]->auto_);
  EXPECT_TRUE(fee[0]->business);
  // Cancelling the COD receipt by hand gives the debt back.
  revertAllocs(*cod[0]);
  EXPECT_EQ(inv.remainCompany, 55000);
  EXPECT_EQ(inv.remainCash, 30000);
}

TEST_F(Deliveries, EachEntryIntoDoneHasItsEffectsOnce) {
  // Without a partner name the COD receipt names the customer.
  Invoice& inv = shipped("");
  updateDelivery(inv, "done", false, boss);  // arrived, nothing collected
  EXPECT_EQ(inv.remainCompany + inv.remainCash, 85000);
  EXPECT_TRUE(byCategory(inv.code, "Thu tiền COD").empty());
  EXPECT_EQ(byCategory(inv.code, "Phí giao hàng").size(), 1u);

  // What counts is the step into done, not the request for it, so a repeated done neither collects
  // the debt nor files another fee.
  updateDelivery(inv, "done", true, boss);  // already done: nothing happens
  EXPECT_EQ(inv.remainCompany + inv.remainCash, 85000);
  EXPECT_EQ(byCategory(inv.code, "Phí giao hàng").size(), 1u);

  // Leaving done is what makes the next arrival count again. Its collect flag has no effect, since
  // the single COD receipt comes from the step after it.
  updateDelivery(inv, "shipping", true, boss);
  updateDelivery(inv, "done", true, boss);  // in again: collects and files a second fee
  ASSERT_EQ(byCategory(inv.code, "Thu tiền COD").size(), 1u);
  EXPECT_EQ(byCategory(inv.code, "Thu tiền COD")[0]->partnerName, "Chị Lan");
  EXPECT_EQ(byCategory(inv.code, "Phí giao hàng").size(), 2u);

  updateDelivery(inv, "failed", false, boss);
  // The debt was collected the time before, so no second receipt is filed, while the fee depends
  // on the arrival alone.
  updateDelivery(inv, "done", true, boss);  // a third time: nothing owed, a third fee
  EXPECT_EQ(byCategory(inv.code, "Thu tiền COD").size(), 1u);
  EXPECT_EQ(byCategory(inv.code, "Phí giao hàng").size(), 3u);
  EXPECT_EQ(inv.delivery->status, "done");
}

TEST_F(Deliveries, RefusedWithoutDeliveryOrOnceCancelled) {
  InvoiceReq r;
  r.lines = {line("N", 1, 10000)};
  r.payCash = 10000;
  Invoice& counter = createInvoice(boss, r);
  Invoice& inv = shipped("Giao Nhanh");
  cancelInvoice(inv, boss);
  // Pointers let both invoices stand in one list without copying them, so the call works on the
  // stored documents.
  for (auto [doc, text] : {std::pair{&counter, "Hóa đơn không có giao hàng"}, std::pair{&inv, "Hóa đơn đã hủy"}}) {
    std::string before = storeText();
    // A structured binding can't be captured directly by a lambda in C++17, so the pointer is
    // copied into d.
    EXPECT_EQ(refusal([&, d = doc] { updateDelivery(*d, "done", true, boss); }), text);
    EXPECT_EQ(storeText(), before);
  }
}

}  // namespace
}  // namespace vorda
