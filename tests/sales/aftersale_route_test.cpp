// An order sold, delivered with cash on delivery, returned in part and then
// refused for cancellation, through the routes the screens call.
#include "fixture.h"
#include "http.h"
#include "store/persist.h"

namespace vorda {
namespace {

// The fixture puts 50 units of one product at CN1 and one customer into the store the routes work
// on. The tests then act through HTTP and read that store directly, under gLock, to see what a
// request really changed.
class AfterSale : public testing::SalesHttp {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    Product& p = testing::SalesStore::product("ca-phe", 0, 50);
    p.name = "Cà phê hạt";
    testing::SalesStore::customer("lan", "Chị Lan");
  }
  // The map's at() throws when the product has no CN1 entry, so a lost entry fails the test
  // instead of reading as 0.
  static double stock() {
    std::lock_guard<StoreLock> g(gLock);
    return db().products["ca-phe"].stock.get().at("CN1");
  }
  static std::string storeText() {
    std::lock_guard<StoreLock> g(gLock);
    DB copy = db();
    // Sessions are blanked in the copy so that a login or a touched session between two snapshots
    // does not count as a changed document.
    copy.sessions.setNull();
    return json::encode(copy);
  }
  // A refusal with its text that changes nothing and signals no save.
  void refused(const httplib::Result& res, const std::string& before, const std::string& text) {
    EXPECT_EQ(errorOf(res), text);
    EXPECT_EQ(storeText(), before);
    // The flag stays up after an accepted change, so a test calls TEST_clearDirty before its first
    // refusal; otherwise an earlier save would show up here.
    EXPECT_FALSE(TEST_dirtyPending()) << text;
  }
};

// One story in which later steps use the ids and stock left by earlier ones: 50 units, still 50
// after the order, 47 after the invoice, 48 after the return. Steps can't be reordered without
// redoing these numbers.
TEST_F(AfterSale, OrderSoldDeliveredReturnedInPartThenNeverCancelled) {
  auto order = as<Order>(post("/api/orders", R"({"branchId":"CN1","customerId":"lan","lines":[
      {"productId":"ca-phe","unit":"Gói","rate":1,"qty":3,"price":50000,"listPrice":50000}],
      "discount":0,"deposit":50000,"depositBank":false,"delivery":null,"expectedDate":"2030-01-02","note":"giao chiều"})"));
  EXPECT_EQ(order.code, "DH000001");
  // 3 x 50000 with no discount; the deposit of 50000 is not taken off the order's total.
  EXPECT_EQ(order.total, 150000);
  EXPECT_EQ(order.status, "new");
  // The search text has no accents, yet it must find the note "giao chiều".
  EXPECT_EQ(as<std::vector<Order>>(get("/api/orders?q=giao%20chieu")).size(), 1u);
  EXPECT_EQ(as<Order>(get("/api/orders/DH000001")).id, order.id);
  EXPECT_EQ(stock(), 50);  // an order takes nothing

  auto inv = as<Invoice>(post("/api/invoices", R"({"branchId":"CN1","customerId":"lan","orderId":")" + order.id +
                                                   R"(","lines":[{"productId":"ca-phe","rate":1,"qty":3,"price":50000}],
      "payCash":0,"payBank":0,"payCard":0,"delivery":{"partner":"Giao Nhanh","receiver":"Chị Hoa","phone":"0909",
      "address":"5 Hàng Bè","fee":20000,"shipCost":15000,"cod":120000}})"));
  EXPECT_EQ(inv.deposit, 50000);
  // 150000 of goods plus the 20000 fee the customer pays. Less the 50000 deposit, 120000 stays
  // owed, which is the cod amount. The shipCost of 15000 is not part of the total.
  EXPECT_EQ(inv.total, 170000);
  EXPECT_EQ(inv.remainCash, 120000);
  EXPECT_EQ(as<Order>(get("/api/orders/" + order.id)).status, "done");
  EXPECT_EQ(stock(), 47);

  // Keys in another letter case must still reach their fields.
  auto edited = as<Invoice>(put("/api/invoices/" + inv.id, R"({"NOTE":"gọi trước","vatinvoiceno":"0000123"})"));
  EXPECT_EQ(edited.note, "gọi trước");
  EXPECT_EQ(edited.vatInvoiceNo, "0000123");
  EXPECT_EQ(edited.dueDate, inv.dueDate);  // kept when none is sent
  // A note that is not sent is cleared, unlike the due date, which is kept.
  EXPECT_EQ(as<Invoice>(put("/api/invoices/" + inv.id, R"({"DueDate":"2031-05-06"})")).note, "");

  auto delivered = as<Invoice>(post("/api/invoices/" + inv.id + "/delivery", R"({"status":"done","collect":true})"));
  EXPECT_EQ(delivered.delivery->status, "done");
  EXPECT_EQ(delivered.remainCash + delivered.remainCompany, 0);

  auto ret = as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + inv.id +
                                                 R"(","lines":[{"idx":0,"productId":"ca-phe","qty":1,"price":50000,"serials":[]}],
      "fee":0,"refundBank":false,"note":""})"));
  EXPECT_EQ(ret.code, "TH000001");
  // The delivery collected the whole debt, so the return has none to reduce and 1 x 50000 is
  // refunded in full.
  EXPECT_EQ(ret.debtReduced, 0);
  EXPECT_EQ(ret.refund, 50000);
  EXPECT_EQ(stock(), 48);
  auto listed = as<std::vector<Return>>(get("/api/returns?q=" + inv.code));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].customerName, "Chị Lan");
  EXPECT_EQ(as<Invoice>(get("/api/invoices/" + inv.id)).lines.get()[0].returned, 1);

  // Taken after the last accepted change, so one snapshot serves the whole run of refusals below.
  std::string before = storeText();
  TEST_clearDirty();
  refused(post("/api/invoices/" + inv.id + "/cancel", "{}"), before, "Hóa đơn đã có phiếu trả hàng, không thể hủy");
  EXPECT_EQ(stock(), 48);  // the returned unit is counted once
  // This route looks invoices up by id, so the code of an existing invoice is not found.
  refused(post("/api/invoices/" + inv.code + "/cancel", "{}"), before, "Không tìm thấy hóa đơn");
  refused(post("/api/invoices/nope/delivery", R"({"status":"done"})"), before, "Không tìm thấy hóa đơn");
  refused(put("/api/invoices/nope", "{}"), before, "Không tìm thấy hóa đơn");
  refused(post("/api/orders/" + order.id + "/cancel", "{}"), before, "Chỉ hủy được đơn đang chờ xử lý");
  refused(post("/api/orders/nope/cancel", "{}"), before, "Không tìm thấy đơn");
  // 3 sold less 1 already returned leaves 2, so asking for 3 is refused.
  refused(post("/api/returns", R"({"invoiceId":")" + inv.id + R"(","lines":[{"idx":0,"productId":"ca-phe","qty":3}]})"),
          before, "Cà phê hạt chỉ còn trả được 2");
}

TEST_F(AfterSale, EachRouteNeedsItsRight) {
  srv.addUser("tn", "1234", "staff", {"pos"});
  srv.addUser("kho", "1234", "staff", {"stock"});
  std::string tn = srv.login("tn", "1234"), kho = srv.login("kho", "1234");
  auto inv = as<Invoice>(post("/api/invoices", R"({"lines":[{"productId":"ca-phe","qty":1,"price":50000}],"payCash":50000})", tn));
  // A missing reply gives 0, so a failed connection shows as a mismatch instead of dereferencing
  // an empty result.
  auto status = [](const httplib::Result& r) { return r ? r->status : 0; };
  EXPECT_EQ(status(post("/api/invoices/" + inv.id + "/cancel", "{}", tn)), 403);  // needs pos_cancel
  // An empty body is enough here, since the missing right must be answered before the body is
  // judged.
  EXPECT_EQ(status(post("/api/returns", "{}", tn)), 403);
  EXPECT_EQ(status(get("/api/orders", kho)), 403);
  EXPECT_EQ(status(post("/api/orders", "{}", kho)), 403);
  EXPECT_EQ(status(get("/api/returns", kho)), 403);
  auto order = as<Order>(post("/api/orders", R"({"lines":[{"productId":"ca-phe","qty":1,"price":50000}]})", tn));
  EXPECT_EQ(status(post("/api/orders/" + order.id + "/cancel", "{}", tn)), 403);  // needs orders
  EXPECT_EQ(status(get("/api/returns", tn)), 200);

  auto cancelled = as<Invoice>(post("/api/invoices/" + inv.id + "/cancel", "{}"));
  EXPECT_EQ(cancelled.status, "cancelled");
  // The sale took one unit and its cancellation gives it back; the open order holds none.
  EXPECT_EQ(stock(), 50);
  EXPECT_EQ(as<std::vector<Invoice>>(get("/api/invoices?status=cancelled")).size(), 1u);
  std::string before = storeText();
  // With the flag lowered here, the refusal must leave it down and the accepted order cancellation
  // must raise it again.
  TEST_clearDirty();
  refused(post("/api/invoices/" + inv.id + "/cancel", "{}"), before, "Hóa đơn đã hủy");
  EXPECT_EQ(as<Order>(post("/api/orders/" + order.id + "/cancel", "{}")).status, "cancelled");
  EXPECT_TRUE(TEST_dirtyPending());
}

}  // namespace
}  // namespace vorda
