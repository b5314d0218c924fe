// Supplier payments, purchase returns, purchase orders and the reorder
// suggestions through the API.
#include "purchase/http.h"
#include "purchase/porder.h"
#include "sales/http.h"

namespace vorda {
namespace {

using testing::CashListReply;

// Each test posts a document to the running server, reads the reply, then compares the store with
// what the reply said. The server shares the test's process, so a test also reaches into db()
// directly, under gLock, to seed figures no request here sets or to check what stayed behind.
// Purchases made by buy() are wholly on credit, and debt() adds up what is still owed, so
// payments, returns and cancellations all show in one figure. The second half fills a small shop
// straight into the store and compares the reorder rows with sums done by hand.
class PurchaseDocsRoute : public testing::PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    std::lock_guard<StoreLock> g(gLock);
    Branch& b = db().branches["CN2"];
    b.id = "CN2";
    b.name = "Chi nhánh 2";
  }
  // Buys qty of the nut packets on credit; gives the purchase.
  Purchase buy(double qty, double price, const std::string& pOrderId = "") {
    // No paid amount is sent, so the whole total is owed: buy(10, 5000) adds 50,000 to the debt.
    // An empty pOrderId means the purchase fulfils no order.
    return as<Purchase>(post("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc","pOrderId":")" + pOrderId +
                                                   R"(","lines":[{"productId":"hat","qty":)" + std::to_string(qty) +
                                                   R"(,"rate":1,"price":)" + std::to_string(price) + "}]}"));
  }
  // Works the debt out from the raw records: the opening balance left plus the remain of each
  // purchase that is "done", so a cancelled one drops out. It does not filter by supplier, which
  // holds as long as a test buys from "ncc" alone. It takes gLock itself, and the tests call it
  // where they do not hold the lock.
  static double debt() {
    std::lock_guard<StoreLock> g(gLock);
    double open = db().suppliers.at("ncc").openingRemain;
    for (const auto& [id, p] : db().purchases)
      if (p.status == "done") open += p.remain;
    return open;
  }
};

TEST_F(PurchaseDocsRoute, SupplierPaidThenThePaymentCancelled) {
  {
    // The inner block gives the lock back before the next request, since the server works on the
    // same store.
    std::lock_guard<StoreLock> g(gLock);
    db().suppliers.at("ncc").openingRemain = 20000;
  }
  Purchase p = buy(10, 5000);
  auto e = as<CashEntry>(post("/api/suppliers/ncc/pay",
                              R"({"amount":35000,"method":"bank","note":"trả đợt 1","branchId":"CN1"})"));
  EXPECT_EQ(e.category, "Chi trả nợ NCC");
  EXPECT_EQ(e.method, "bank");
  EXPECT_EQ(e.note, "trả đợt 1");
  // The opening balance is paid before the purchase: of 35,000, 20,000 clears the opening debt and
  // the other 15,000 goes to the purchase.
  ASSERT_EQ(e.allocs.size(), 2u);
  EXPECT_EQ(e.allocs.get()[0].refId, "opening");
  EXPECT_EQ(e.allocs.get()[1].refId, p.id);
  EXPECT_EQ(e.allocs.get()[1].amount, 15000);
  // 20,000 + 50,000 owed, less the 35,000 paid.
  EXPECT_EQ(debt(), 35000);
  EXPECT_EQ(errorOf(post("/api/suppliers/khong-co/pay", R"({"amount":1})")), "Không tìm thấy nhà cung cấp");
  // The paid purchase cannot be cancelled while the payment stands.
  EXPECT_EQ(errorOf(post("/api/purchases/" + p.id + "/cancel", "")),
            "Phiếu nhập đã có phiếu chi trả nợ, hãy hủy phiếu chi trước");

  // Cancelling the payment hands each share back to where it was taken from: 20,000 to the opening
  // balance and 15,000 to the purchase, which owes 50,000 again.
  auto cancelled = as<CashEntry>(post("/api/cash/" + e.id + "/cancel", ""));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(debt(), 70000);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().suppliers.at("ncc").openingRemain, 20000);
    EXPECT_EQ(db().purchases.at(p.id).remain, 50000);
  }
  // The same request that was refused above goes through now that no standing payment refers to
  // the purchase.
  EXPECT_EQ(as<Purchase>(post("/api/purchases/" + p.id + "/cancel", "")).status, "cancelled");
}

TEST_F(PurchaseDocsRoute, ReturnPostedListedAndRead) {
  Purchase p = buy(10, 5000);
  // The supplier is left empty on purpose: the return takes it from the purchase it names, as the
  // supplierName check below shows.
  auto r = as<PReturn>(post("/api/preturns", R"({"branchId":"CN1","supplierId":"","purchaseId":")" + p.id +
                                                 R"(","receivedBank":false,"note":"móp hộp","lines":[
      {"productId":"hat","qty":2,"rate":1,"unit":"Gói","price":4000,"serials":[]},
      {"productId":"hat","qty":0,"rate":1,"unit":"Gói","price":4000,"serials":[]}]})"));
  EXPECT_EQ(r.code, "THN000001");
  // The line with quantity 0 is dropped, not refused.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.total, 8000);
  // Nothing was paid on the purchase, so the 2 × 4,000 lowers the debt and no money comes back:
  // 50,000 − 8,000 = 42,000. The return counts at its own price, not at the 5,000 paid per packet.
  EXPECT_EQ(r.debtReduced, 8000);
  EXPECT_EQ(r.received, 0);
  EXPECT_EQ(r.supplierName, "Công ty Hạt Ngon");
  EXPECT_EQ(debt(), 42000);

  // The search ignores case and looks in the supplier's name; the next one finds the return by the
  // code of its purchase.
  auto listed = as<std::vector<PReturn>>(get("/api/preturns?q=hat%20ngon&branch=CN1&status=done"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, r.id);
  EXPECT_EQ(as<std::vector<PReturn>>(get("/api/preturns?q=" + p.code)).size(), 1u);
  EXPECT_EQ(as<std::vector<PReturn>>(get("/api/preturns?branch=CN2")).size(), 0u);
  // A return can be read by its code or by its id.
  EXPECT_EQ(as<PReturn>(get("/api/preturns/THN000001")).id, r.id);
  EXPECT_EQ(as<PReturn>(get("/api/preturns/" + r.id)).code, "THN000001");
  EXPECT_EQ(errorOf(post("/api/preturns", R"({"branchId":"CN1","lines":[{"productId":"hat","qty":100,"price":1}]})")),
            "Không đủ tồn kho: Hạt điều (còn 8, cần 100)");
  std::lock_guard<StoreLock> g(gLock);
  // Still the 10 bought less the 2 returned: the refused return of 100 took nothing.
  EXPECT_EQ(db().products.at("hat").stock.get().at("CN1"), 8);
}

TEST_F(PurchaseDocsRoute, OrderProgressFromPartialReceipts) {
  auto o = as<POrder>(post("/api/porders", R"({"id":"","branchId":"CN2","supplierId":"ncc","expected":"2024-09-01",
      "note":"giao trước tết","lines":[{"productId":"hat","qty":10,"rate":1,"unit":"","price":5000},
      {"productId":"khong-co","qty":5,"price":1},{"productId":"hat","qty":0,"price":1}]})"));
  EXPECT_EQ(o.code, "DHN000001");
  EXPECT_EQ(o.status, "new");
  EXPECT_EQ(o.branchId, "CN2");
  EXPECT_EQ(o.supplierName, "Công ty Hạt Ngon");
  EXPECT_EQ(o.userName, "Quản trị");
  // The unknown product and the zero quantity are left out without an error, as long as one good
  // line remains. An order with no good line is refused, as further down.
  ASSERT_EQ(o.lines.size(), 1u);
  // The unit was sent empty and is filled in from the product.
  EXPECT_EQ(o.lines.get()[0].unit, "Gói");
  EXPECT_EQ(o.lines.get()[0].amount, 50000);
  EXPECT_EQ(o.total, 50000);

  // An edit of a new order keeps its number, branch and time.
  auto edited = as<POrder>(post("/api/porders", R"({"id":")" + o.id + R"(","branchId":"CN1","supplierId":"x",
      "expected":"2024-09-05","note":"","lines":[{"productId":"hat","qty":10,"rate":1,"price":6000}]})"));
  EXPECT_EQ(edited.code, "DHN000001");
  EXPECT_EQ(edited.branchId, "CN2");
  // Unlike the branch, the supplier is taken from the edit, and "x" is no known supplier, so the
  // name is blank.
  EXPECT_EQ(edited.supplierName, "");
  EXPECT_EQ(edited.total, 60000);
  EXPECT_EQ(edited.expected, "2024-09-05");

  buy(4, 6000, o.id);
  auto partial = as<POrder>(get("/api/porders/DHN000001"));
  EXPECT_EQ(partial.status, "partial");
  // On an order line, returned holds the quantity received so far, not goods sent back.
  EXPECT_EQ(partial.lines.get()[0].returned, 4);
  EXPECT_EQ(as<std::vector<POrder>>(get("/api/porders?status=partial&q=dhn000001")).size(), 1u);
  EXPECT_EQ(errorOf(post("/api/porders", R"({"id":")" + o.id + R"(","lines":[{"productId":"hat","qty":1}]})")),
            "Đơn đã nhận hàng, không sửa được");
  buy(9, 6000, o.id);  // more than is left: the order takes what it ordered
  auto done = as<POrder>(get("/api/porders/" + o.id));
  EXPECT_EQ(done.status, "done");
  // 4 + 9 would be 13; the line stops at the 10 ordered, while both purchases stay linked to the
  // order.
  EXPECT_EQ(done.lines.get()[0].returned, 10);
  ASSERT_EQ(done.purchases.size(), 2u);
  EXPECT_EQ(errorOf(post("/api/porders/" + o.id + "/cancel", "")), "Đơn đã nhận đủ hàng");

  auto other = as<POrder>(post("/api/porders", R"({"branchId":"CN1","lines":[{"productId":"hat","qty":3}]})"));
  // A partly received order can still be cancelled, unlike the fully received one above.
  buy(1, 6000, other.id);
  EXPECT_EQ(as<POrder>(post("/api/porders/" + other.id + "/cancel", "")).status, "cancelled");
  // Cancelling an order twice is no error: the second request gives the same cancelled order.
  EXPECT_EQ(as<POrder>(post("/api/porders/" + other.id + "/cancel", "")).status, "cancelled");
  EXPECT_EQ(errorOf(post("/api/porders", R"({"id":")" + other.id + R"(","lines":[{"productId":"hat","qty":1}]})")),
            "Đơn đã nhận hàng, không sửa được");
  EXPECT_EQ(errorOf(post("/api/porders/khong-co/cancel", "")), "Không tìm thấy đơn");
  EXPECT_EQ(errorOf(post("/api/porders", R"({"lines":[{"productId":"khong-co","qty":1}]})")),
            "Đơn đặt hàng chưa có hàng hóa");
  // Two orders were made before this one, so neither the edits nor the refused orders used up a
  // number.
  EXPECT_EQ(as<POrder>(post("/api/porders", R"({"lines":[{"productId":"hat","qty":1}]})")).code, "DHN000003");
}

// Reorder suggestions on a small shop worked out by hand.
class Reorder : public testing::PurchaseHttp {
 protected:
  // Takes no lock: SetUp holds it while these helpers write. The product is returned so that the
  // caller can set what only some need, such as baseId or combo.
  static Product& goods(const std::string& id, double min, double max, std::map<std::string, double> stock,
                        const std::string& type = "normal") {
    Product& p = db().products[id];
    p.id = id;
    p.code = "SP-" + id;
    p.name = "Hàng " + id;
    p.unit = "Cái";
    p.type = type;
    p.cost = 100;
    p.active = true;
    p.minStock = min;
    p.maxStock = max;
    p.stock = std::move(stock);
    return p;
  }
  static Line sold(const std::string& productId, double qty, double rate = 1) {
    Line l;
    l.productId = productId;
    l.qty = qty;
    l.rate = rate;
    return l;
  }
  // Times are counted back from now, so the sales keep their place around the 30-day limit on
  // whatever day the test runs.
  static void invoice(const std::string& id, double daysAgo, const std::string& branch, std::vector<Line> lines,
                      const std::string& status = "done") {
    Invoice& inv = db().invoices[id];
    inv.id = id;
    inv.code = "HD-" + id;
    inv.branchId = branch;
    inv.status = status;
    inv.time = Time::now().addSeconds(-daysAgo * 86400);
    inv.lines = std::move(lines);
  }
  static void order(const std::string& id, const std::string& branch, const std::string& status,
                    std::vector<Line> lines) {
    POrder& o = db().pOrders[id];
    o.id = id;
    o.branchId = branch;
    o.status = status;
    o.lines = std::move(lines);
  }
  // What is still to come is (qty − returned) × rate: 10 ordered with 4 received leaves 6.
  static Line ordered(const std::string& productId, double qty, double returned, double rate = 1) {
    Line l = sold(productId, qty, rate);
    l.returned = returned;
    return l;
  }
  static void bought(const std::string& id, double daysAgo, const std::string& supplierId,
                     const std::string& supplierName, std::vector<std::string> products,
                     const std::string& status = "done") {
    Purchase& p = db().purchases[id];
    p.id = id;
    p.status = status;
    p.supplierId = supplierId;
    p.supplierName = supplierName;
    p.time = Time::now().addSeconds(-daysAgo * 86400);
    std::vector<Line> lines;
    for (const auto& pid : products) lines.push_back(sold(pid, 1));
    p.lines = std::move(lines);
  }

  void SetUp() override {
    PurchaseHttp::SetUp();
    std::lock_guard<StoreLock> g(gLock);
    // A: below its minimum without a maximum: the larger of twice the
    //    minimum and the sales; goods on order at another branch count.
    goods("A", 10, 0, {{"CN1", 3}});
    // B: a maximum to fill up to.
    goods("B", 10, 50, {{"CN1", 3}});
    // C: no minimum: half the sales once stock and orders fall below a
    //    quarter of them; sold through an alias and a combo.
    goods("C", 0, 0, {{"CN1", 5}});
    // Sales of the alias count for C: 30 here, and 5 combos of 2 add 10, which makes the 40 in C's
    // row.
    goods("C-alias", 0, 0, {}, "alias").baseId = "C";
    goods("K", 10, 0, {}, "combo").combo = std::vector<ComboItem>{{"C", 2}};
    // D: as C with one more in stock: exactly a quarter, no row.
    goods("D", 0, 0, {{"CN1", 6}});
    // F: a need of 2.2 is rounded up.
    goods("F", 5, 6.2, {{"CN1", 4}});
    // J: stock and orders exactly at the minimum, whatever the sales.
    goods("J", 10, 0, {{"CN1", 4}});
    // Never listed: inactive, a service, below their minimum all the same.
    goods("G", 10, 0, {}).active = false;
    goods("S", 10, 0, {}, "service");

    // A is sold in packs: 10 at rate 3 count as 30 pieces.
    invoice("i1", 10, "CN1", {sold("A", 10, 3), sold("C-alias", 30), sold("K", 5), sold("D", 40), sold("J", 500)});
    invoice("i2", 29, "CN1", {sold("C", 0, 0)});  // rate 0 counts as 1: nothing here, qty 0
    // A day past the limit, so it adds nothing: B shows 0 sold.
    invoice("old", 31, "CN1", {sold("A", 100), sold("B", 100)});
    invoice("void", 1, "CN1", {sold("A", 100)}, "cancelled");
    invoice("cn2", 2, "CN2", {sold("A", 50)});

    order("o1", "CN2", "new", {ordered("A", 1, 0, 2)});
    // J has 4 in stock and 6 to come, just its minimum of 10. C reaches 5 + 4 = 9, under a quarter
    // of its 40 sold, and D 6 + 4 = 10, not under it.
    order("o2", "CN1", "partial", {ordered("J", 10, 4), ordered("C", 4, 0), ordered("D", 4, 0)});
    // Neither a done nor a cancelled order has goods to come, or A and B would need nothing.
    order("o3", "CN1", "done", {ordered("A", 100, 0)});
    order("o4", "CN1", "cancelled", {ordered("B", 100, 0)});

    // The supplier suggested is that of the latest purchase that counts: p2 for A, as p3 is
    // cancelled, and p1 for C, as p4 names no supplier.
    bought("p1", 20, "an", "An Phát", {"A", "C"});
    bought("p2", 5, "binh", "Bình Minh", {"A"});
    bought("p3", 1, "gamma", "Gamma", {"A"}, "cancelled");
    bought("p4", 1, "", "", {"C"});
  }
};

TEST_F(Reorder, SuggestionsWorkedOutByHand) {
  auto rows = as<std::vector<ReorderRow>>(get("/api/reorder?branch=CN1"));
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.id);
  // Never bought first (by code), then by supplier name and code.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "F", "C", "A"}));
  // Stops the test on a wrong count, because the loop below reads want at the same positions as
  // rows.
  ASSERT_EQ(rows.size(), 4u);
  struct Want {
    double stock, min, max, sold30, incoming, suggest;
    std::string supplierId, supplierName;
  };
  const std::vector<Want> want = {
      {3, 10, 50, 0, 0, 47, "", ""},                 // B: 50 − 3
      {4, 5, 6.2, 0, 0, 3, "", ""},                  // F: 2.2 up to 3
      {5, 0, 0, 40, 4, 11, "an", "An Phát"},          // C: 9 < 10, 20 − 9
      {3, 10, 0, 30, 2, 25, "binh", "Bình Minh"},    // A: max(20, 30) − 3 − 2
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(rows[i].stock, want[i].stock);
    EXPECT_EQ(rows[i].min, want[i].min);
    EXPECT_EQ(rows[i].max, want[i].max);
    EXPECT_EQ(rows[i].sold30, want[i].sold30);
    EXPECT_EQ(rows[i].incoming, want[i].incoming);
    EXPECT_EQ(rows[i].suggest, want[i].suggest);
    EXPECT_EQ(rows[i].supplierId, want[i].supplierId);
    EXPECT_EQ(rows[i].supplierName, want[i].supplierName);
    EXPECT_EQ(rows[i].unit, "Cái");
    EXPECT_EQ(rows[i].cost, 100);
    EXPECT_EQ(rows[i].code, "SP-" + rows[i].id);
  }

  // The whole shop: the other branch's sales count too (A: 80 sold).
  auto shop = as<std::vector<ReorderRow>>(get("/api/reorder"));
  ASSERT_EQ(shop.size(), 4u);
  EXPECT_EQ(shop[3].id, "A");
  EXPECT_EQ(shop[3].sold30, 80);
  // max(20, 80) − 3 in stock − 2 to come.
  EXPECT_EQ(shop[3].suggest, 75);
  // A branch that sold nothing: only the minimums speak.
  auto quiet = as<std::vector<ReorderRow>>(get("/api/reorder?branch=CN2"));
  std::vector<std::string> ids;
  for (const auto& r : quiet) ids.push_back(r.id);
  // J appears here because its stock is at CN1: only the 6 to come stand against its minimum of
  // 10. C and D have no minimum and no sales in CN2, so they give no row.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "F", "J", "A"}));
}

}  // namespace
}  // namespace vorda
