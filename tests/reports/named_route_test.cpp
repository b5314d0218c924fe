// The named reports through the real handler chain, on the fixture shop of
// shop.h: every name answers with what its report computes, the query
// values reach it (period, branch, group, book), the end of day is open to
// cashiers, the other reports only to holders of "reports".
#include <mutex>

#include "reports/named.h"
#include "reports/shop.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

class NamedReportRoutes : public testing::HttpTest {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> g(gLock);
    testing::buildShop();
  }
  // What the report gives in process, as the route should send it.
  template <class F>
  static std::string computed(F&& f) {
    std::lock_guard<std::mutex> g(gLock);
    return json::encode(f()) + "\n";
  }
  std::string body(const std::string& path, const std::string& who = "") {
    auto res = get(path, who);
    EXPECT_TRUE(res && res->status == 200) << path << " " << (res ? res->body : "no reply");
    return res ? res->body : "";
  }
};

TEST_F(NamedReportRoutes, EveryNameWithItsQuery) {
  const Period all{"2024-03-01", "2024-03-03", ""};
  const Period cn2{"2024-03-01", "2024-03-03", "CN2"};
  const std::string q = "?from=2024-03-01&to=2024-03-03";
  EXPECT_EQ(body("/api/report/endofday" + q), computed([&] { return reportEndOfDay(all); }));
  EXPECT_EQ(body("/api/endofday" + q + "&branch=CN2"), computed([&] { return reportEndOfDay(cn2); }));
  EXPECT_EQ(body("/api/report/sales" + q + "&group=hour"), computed([&] { return reportSales(all, "hour"); }));
  EXPECT_EQ(body("/api/report/sales" + q + "&group=month&group=hour"),
            computed([&] { return reportSales(all, "month"); }));
  EXPECT_EQ(body("/api/report/products" + q), computed([&] { return reportProducts(all); }));
  EXPECT_EQ(body("/api/report/customers" + q), computed([&] { return reportCustomers(all); }));
  EXPECT_EQ(body("/api/report/staff" + q + "&branch=CN2"), computed([&] { return reportStaff(cn2); }));
  EXPECT_EQ(body("/api/report/pnl" + q), computed([&] { return reportPnL(all); }));
  EXPECT_EQ(body("/api/report/suppliers" + q), computed([&] { return reportSuppliers(all); }));
  EXPECT_EQ(body("/api/report/stock" + q + "&branch=CN2"), computed([&] { return reportStock(cn2); }));
  for (const char* book : {"s1a", "s2c", "s2d", "s2e", ""})
    EXPECT_EQ(body("/api/report/hkd" + q + "&book=" + book), computed([&] { return reportHKD(all, book); }))
        << book;
  // The debts take no period and no branch.
  EXPECT_EQ(body("/api/report/debts" + q + "&branch=CN2"), computed([] { return reportDebts(); }));

  // Figures as worked out in named_test.cpp, to see them arrive.
  EXPECT_NE(body("/api/report/pnl" + q).find(R"("netProfit":870000,)"), std::string::npos);
  EXPECT_EQ(body("/api/report/sales" + q + "&group=month"),
            R"([{"key":"2024-03","count":3,"revenue":1380000,"discount":15000,"returns":20000,"net":1345000,"cost":165000,"profit":1180000}])"
            "\n");
}

TEST_F(NamedReportRoutes, NoQueryMeansToday) {
  // The shop's documents are of 2024.
  for (const char* name : {"sales", "products", "customers", "staff", "suppliers"})
    EXPECT_EQ(body(std::string("/api/report/") + name), "[]\n") << name;
  EXPECT_NE(body("/api/endofday").find(R"("invoices":[],)"), std::string::npos);
  EXPECT_NE(body("/api/report/hkd?book=s2e").find(R"("cash":[],)"), std::string::npos);
  // Only an end: everything up to it.
  EXPECT_NE(body("/api/report/sales?to=2024-03-01"), "[]\n");
}

TEST_F(NamedReportRoutes, WhoMayAsk) {
  auto tokenOf = [&](const std::string& name, const std::string& perm) {
    srv.addUser(name, "mat-khau-1", "staff", {perm});
    return srv.login(name, "mat-khau-1");
  };
  const std::string cashier = tokenOf("ban-hang", "pos");
  const std::string reporter = tokenOf("ke-toan", "reports");
  const std::string nobody = tokenOf("kho", "stock");
  EXPECT_EQ(get("/api/endofday", cashier)->status, 200);
  EXPECT_EQ(get("/api/endofday", reporter)->status, 200);
  EXPECT_EQ(get("/api/endofday", nobody)->status, 403);
  for (const char* name : {"endofday", "sales", "pnl", "hkd", "debts"}) {
    EXPECT_EQ(get(std::string("/api/report/") + name, cashier)->status, 403) << name;
    EXPECT_EQ(get(std::string("/api/report/") + name, reporter)->status, 200) << name;
  }
  EXPECT_EQ(get("/api/report/sales", "sai")->status, 401);
  EXPECT_EQ(errorOf(get("/api/report/endofday2", reporter)), "Báo cáo không tồn tại");
}

}  // namespace
}  // namespace vorda
