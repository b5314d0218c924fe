// The report routes through the real handler chain: a purchase received on
// credit shows on the dashboard and in the reminders; unknown report names
// and missing permissions are refused.
#include "reports/report.h"
#include "purchase/http.h"
#include "store/helpers.h"

namespace vorda {
namespace {

using ReportRoutes = testing::PurchaseHttp;

TEST_F(ReportRoutes, PurchaseOnTheDashboardAndInTheReminders) {
  auto p = as<Purchase>(post("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc","lines":[
      {"productId":"hat","qty":10,"rate":1,"price":12000}],"paid":20000,"dueDate":"2020-01-01"})"));
  ASSERT_EQ(p.remain, 100000);

  // Any logged-in user reads both; the stock value, the payable, the
  // suppliers' reminders and the purchases among the activities only those
  // who may see them.
  std::string plain = srv.addUser("nhan-vien", "mat-khau-1", "staff", {});
  std::string who = srv.login("nhan-vien", "mat-khau-1");
  auto d = as<Dashboard>(get("/api/dashboard?branch=CN1", who));
  EXPECT_TRUE(d.activities.empty()) << "a purchase is for the purchases right";
  srv.addUser("nhap-hang", "mat-khau-2", "staff", {"purchases"});
  d = as<Dashboard>(get("/api/dashboard?branch=CN1", srv.login("nhap-hang", "mat-khau-2")));
  ASSERT_FALSE(d.activities.empty());
  EXPECT_EQ(d.activities[0].kind, "purchase");
  EXPECT_EQ(d.activities[0].text, "Quản trị vừa nhập hàng");
  EXPECT_EQ(d.activities[0].amount, 120000);
  d = as<Dashboard>(get("/api/dashboard?branch=CN1", who));
  EXPECT_EQ(d.payable, 0);
  EXPECT_EQ(d.stockValue, 0);
  EXPECT_TRUE(as<Reminders>(get("/api/reminders", who)).suppliers.empty());
  d = as<Dashboard>(get("/api/dashboard?branch=CN1"));
  EXPECT_EQ(d.payable, 100000);
  EXPECT_EQ(d.stockValue, 120000);
  EXPECT_EQ(as<Dashboard>(get("/api/dashboard?branch=CN9")).stockValue, 0);

  auto r = as<Reminders>(get("/api/reminders"));
  ASSERT_EQ(r.suppliers.size(), 1u);
  EXPECT_EQ(r.suppliers[0].code, p.code);
  EXPECT_EQ(r.suppliers[0].phone, "0909");
  EXPECT_EQ(r.suppliers[0].days, dayDiff("2020-01-01", today()));

  // Cancelled, it owes nothing and leaves the stock value.
  as<Purchase>(post("/api/purchases/" + p.id + "/cancel", ""));
  d = as<Dashboard>(get("/api/dashboard"));
  EXPECT_EQ(d.payable, 0);
  EXPECT_EQ(d.stockValue, 0);
  EXPECT_TRUE(as<Reminders>(get("/api/reminders")).suppliers.empty());

  EXPECT_EQ(get("/api/report/khong-co", who)->status, 403);
  EXPECT_EQ(get("/api/endofday", who)->status, 403);
  EXPECT_EQ(get("/api/dashboard", "sai")->status, 401);
}

TEST_F(ReportRoutes, UnknownReportName) {
  for (const char* path : {"/api/report/khong-co", "/api/report/Sales", "/api/report/sales%20"})
    EXPECT_EQ(errorOf(get(path)), "Báo cáo không tồn tại") << path;
}

}  // namespace
}  // namespace vorda
