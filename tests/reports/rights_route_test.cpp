// Who reads which figures of the dashboard, the reminders and the POS end of
// day: each follows the right that guards the same figures elsewhere. Sales
// figures are the reports right's, a kind of document in the activity list
// its own list's right, customers' debts the customer right's, and what the
// shop pays its suppliers by transfer the reports' or the supplier lists'.
#include <set>

#include "purchase/http.h"
#include "reports/named.h"
#include "reports/report.h"
#include "sales/fixture.h"

namespace vorda {
namespace {

struct EndOfDayMoney {
  std::map<std::string, double> byCategory;
  double cashIn = 0, cashOut = 0;
  std::map<std::string, double> chi, thu;
};
JSON_FIELDS(EndOfDayMoney, JF(byCategory), JF(cashIn), JF(cashOut), JF(chi), JF(thu))

class SeenByRight : public testing::PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    {
      std::lock_guard<StoreLock> g(gLock);
      testing::SalesStore::customer("kh", "Chị Lan").phone = "0912345678";
      testing::SalesStore::customer("kh2", "Anh Bình").phone = "0987654321";
    }
    // Today: goods bought (by transfer and in cash), sold to both customers
    // on credit, one back.
    as<Purchase>(post("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc","paid":240000,"paidBank":true,
        "lines":[{"productId":"hat","qty":20,"rate":1,"price":12000}]})"));
    as<Purchase>(post("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc","paid":60000,
        "lines":[{"productId":"hat","qty":5,"rate":1,"price":12000}]})"));
    for (const char* who : {"kh", "kh2"}) {
      auto inv = as<Invoice>(post("/api/invoices", std::string(R"({"branchId":"CN1","customerId":")") + who +
                                                       R"(","payCash":10000,"dueDate":"2020-01-01",
          "lines":[{"productId":"hat","qty":2,"rate":1,"price":20000}]})"));
      if (std::string(who) == "kh")
        as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + inv.id +
                                            R"(","lines":[{"idx":0,"productId":"hat","qty":1,"price":20000}]})"));
    }
  }
  std::string userWith(const std::string& name, std::vector<std::string> perms) {
    srv.addUser(name, "mat-khau-1", "staff", std::move(perms));
    return srv.login(name, "mat-khau-1");
  }
};

TEST_F(SeenByRight, TheDashboardsFiguresAndActivities) {
  struct Case {
    std::string name;
    std::vector<std::string> perms;
    bool sales, debts;
    std::set<std::string> kinds;  // of the activities shown
  };
  const Case cases[] = {
      {"no right at all", {}, false, false, {}},
      {"the till only", {"pos", "pos_debt"}, false, false, {"invoice", "return"}},
      {"returns only", {"returns"}, false, false, {"return"}},
      {"the reports", {"reports"}, true, true, {"invoice", "return"}},
      {"customers", {"customers"}, false, true, {"invoice"}},
      {"purchases", {"purchases"}, false, false, {"purchase"}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto d = as<Dashboard>(get("/api/dashboard", userWith("u" + std::to_string(&cs - cases), cs.perms)));
    double series = 0;
    int64_t count = 0;
    for (const DaySeries& day : d.series) series += day.revenue, count += day.count;
    ASSERT_EQ(d.series.size(), 30u);
    // The reports right sees today's two sales and one return, and the
    // month's one product and two customers; nobody else a figure of them.
    const int k = cs.sales ? 1 : 0;
    EXPECT_EQ(d.todayRevenue, k * 80000);
    EXPECT_EQ(d.todayCount, k * 2);
    EXPECT_EQ(d.todayReturn, k * 20000);
    EXPECT_EQ(d.todayReturnCount, k * 1);
    EXPECT_EQ(series, k * 60000);
    EXPECT_EQ(count, k * 2);
    EXPECT_EQ(d.topProducts.size(), size_t(k * 1));
    EXPECT_EQ(d.topCustomers.size(), size_t(k * 2));
    // Each sale left 30,000 owing; the return took 20,000 off the first.
    EXPECT_EQ(d.receivable, cs.debts ? 40000 : 0);
    std::set<std::string> kinds;
    for (const Activity& a : d.activities) kinds.insert(a.kind);
    EXPECT_EQ(kinds, cs.kinds);
  }
}

TEST_F(SeenByRight, CustomersDebtsInTheReminders) {
  const std::string none = userWith("xem", {}), till = userWith("thungan", {"pos"}),
                    collector = userWith("thuno", {"customers"});
  auto partners = [&](const std::string& query, const std::string& who) {
    std::vector<std::string> out;
    for (const RemindRow& r : as<Reminders>(get("/api/reminders" + query, who)).customers)
      out.push_back(r.partner + " " + r.phone);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> both = {"Anh Bình 0987654321", "Chị Lan 0912345678"};
  EXPECT_EQ(partners("", collector), both);
  EXPECT_EQ(partners("", token), both);
  EXPECT_EQ(partners("", none), std::vector<std::string>{});
  EXPECT_EQ(partners("", till), std::vector<std::string>{});
  // The till asks about the customer it is selling to, whose debt it is
  // shown anyway.
  EXPECT_EQ(partners("?customer=kh", till), std::vector<std::string>{"Chị Lan 0912345678"});
  EXPECT_EQ(partners("?customer=kh", none), std::vector<std::string>{});
  EXPECT_EQ(partners("?customer=kh", collector), std::vector<std::string>{"Chị Lan 0912345678"});
}

TEST_F(SeenByRight, TheTillsEndOfDayLeavesOutTransfersToSuppliers) {
  const std::string till = userWith("thungan", {"pos"}), reports = userWith("baocao", {"reports"}),
                    buyer = userWith("nhap", {"pos", "purchases"});
  struct Case {
    std::string who;
    std::string path;
    bool transfers;
  };
  const Case cases[] = {
      {till, "/api/endofday", false},
      {reports, "/api/endofday", true},
      {reports, "/api/report/endofday", true},
      {buyer, "/api/endofday", true},
      {token, "/api/endofday", true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.path + (cs.transfers ? " with" : " without"));
    auto day = as<EndOfDayMoney>(get(cs.path, cs.who));
    // What went through the till is there for everybody: the sales' cash
    // and the supplier paid in cash.
    EXPECT_EQ(day.thu["cash"], 20000);
    EXPECT_EQ(day.chi["cash"], 60000);
    EXPECT_EQ(day.chi.count("bank") ? day.chi["bank"] : 0, cs.transfers ? 240000 : 0);
    EXPECT_EQ(day.byCategory["Chi: Chi tiền trả NCC"], cs.transfers ? 300000 : 60000);
    EXPECT_EQ(day.cashOut, cs.transfers ? 300000 : 60000);
  }
}

}  // namespace
}  // namespace vorda
