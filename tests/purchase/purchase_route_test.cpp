// A purchase received, listed, read back and cancelled through the API.
#include "purchase/http.h"

namespace vorda {
namespace {

using PurchaseRoute = testing::PurchaseHttp;

// Follows one part-paid, discounted receipt of 3 boxes of 10 through its life over HTTP: created,
// found by search and by code, kept from a user without the right, cancelled once, and at last
// checked in the store for stock and audit row.
TEST_F(PurchaseRoute, ReceivedPaidListedAndCancelled) {
  std::string body = R"({"branchId":"CN1","supplierId":"ncc","lines":[
      {"productId":"hat","qty":3,"rate":10,"unit":"Thùng","price":100000,"serials":[],"batchCode":"","expiry":""}],
      "discount":30000,"paid":100000,"paidBank":true,"vatInvoice":true,"vatInvoiceNo":"HDVAT-7",
      "dueDate":"","note":"giao sáng","pOrderId":""})";
  auto p = as<Purchase>(post("/api/purchases", body));
  EXPECT_EQ(p.code, "PN000001");
  // 3 × 100,000 − 30,000 = 270,000, of which 100,000 is paid. Spread over 30 pieces, that makes a
  // cost of 9,000 each.
  EXPECT_EQ(p.total, 270000);
  EXPECT_EQ(p.remain, 170000);
  EXPECT_EQ(p.lines.get()[0].cost, 9000);
  EXPECT_EQ(p.lines.get()[0].unit, "Thùng");

  auto listed = as<std::vector<Purchase>>(get("/api/purchases?q=hdvat-7"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, p.id);
  EXPECT_EQ(as<Purchase>(get("/api/purchases/PN000001")).id, p.id);

  std::string staff = srv.addUser("ban-hang", "mat-khau-1", "staff", {"pos"});
  EXPECT_EQ(post("/api/purchases", body, srv.login("ban-hang", "mat-khau-1"))->status, 403);
  EXPECT_EQ(errorOf(post("/api/purchases/khong-co/cancel", "")), "Không tìm thấy phiếu nhập");

  auto cancelled = as<Purchase>(post("/api/purchases/" + p.id + "/cancel", ""));
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.note, "giao sáng [Hủy bởi Quản trị]");
  // A second cancel is refused, so the 30 pieces leave the stock only once.
  EXPECT_EQ(errorOf(post("/api/purchases/" + p.id + "/cancel", "")), "Phiếu đã hủy");
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().products.at("hat").stock.get().at("CN1"), 0);
  const AuditEntry& last = db().audit.get().back();
  EXPECT_EQ(last.action, "Hủy phiếu nhập");
  EXPECT_EQ(last.ref, "PN000001");
  EXPECT_EQ(last.detail, "270.000");
}

}  // namespace
}  // namespace vorda
