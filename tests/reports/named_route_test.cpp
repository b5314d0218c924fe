// The named reports through the real handler chain, on the fixture shop of
// shop.h: every name answers with what its report computes, the query
// values reach it (period, branch, group, book), the end of day is open to
// cashiers, the other reports only to holders of "reports". The ledgers of
// the partner detail routes, and the stock documents in the lists of their
// days, as the documents' own routes leave them.
#include <mutex>

#include "reports/ledger.h"
#include "reports/named.h"
#include "reports/shop.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

// What the tests read of the replies: the ledger of a partner's detail, and
// a document of a list.
struct CustomerDetailReply {
  CustomerLedger ledger;
};
JSON_FIELDS(CustomerDetailReply, JF(ledger))
struct SupplierDetailReply {
  SupplierLedger ledger;
};
JSON_FIELDS(SupplierDetailReply, JF(ledger))
struct Listed {
  std::string code;
  std::string status;
};
JSON_FIELDS(Listed, JF(code), JF(status))

class NamedReportRoutes : public testing::HttpTest {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    shop = testing::buildShop();
  }
  testing::Shop shop;
  // What the report gives in process, as the route should send it.
  template <class F>
  static std::string computed(F&& f) {
    std::lock_guard<StoreLock> g(gLock);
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

TEST_F(NamedReportRoutes, LedgersOfTheDetailRoutes) {
  // The shop's ledgers (worked out in named_test.cpp) as the detail routes
  // carry them, byte for byte, the window of the customer's included.
  auto ledgerOf = [](auto&& f) {
    std::lock_guard<StoreLock> g(gLock);
    return "\"ledger\":" + json::encode(f()) + ",";
  };
  for (const char* q : {"", "?from=2024-03-02", "?to=2024-03-01"}) {
    const std::string from = std::string(q).rfind("?from=", 0) == 0 ? q + 6 : "";
    const std::string to = std::string(q).rfind("?to=", 0) == 0 ? q + 4 : "";
    EXPECT_NE(body(std::string("/api/customers/k1/detail") + q)
                  .find(ledgerOf([&] { return customerLedger(db().customers.at("k1"), from, to); })),
              std::string::npos)
        << q;
  }
  EXPECT_NE(body("/api/suppliers/ncc1/detail").find(ledgerOf([] { return supplierLedger(db().suppliers.at("ncc1")); })),
            std::string::npos);

  auto beta = [&] {
    SupplierLedger l = as<SupplierDetailReply>(get("/api/suppliers/ncc2/detail")).ledger;
    std::vector<std::string> out;
    for (const LedgerRow& r : l.rows)
      out.push_back(r.code + " " + r.type + " " + json::encode(r.cash + 0.0) + " = " + json::encode(r.balance) + " [" +
                    r.note + "]");
    out.push_back("debt " + json::encode(l.debt));
    return out;
  };
  // Beta owes 40,000 from before and 80,000 for P2. Goods worth 100,000 go
  // back without naming a purchase: the opening debt first, then 60,000 off
  // P2; the rest of P2 is paid by transfer.
  auto ret = as<PReturn>(post("/api/preturns", R"({"branchId":"CN2","supplierId":"ncc2",
      "lines":[{"productId":"C","qty":10,"price":10000}]})"));
  EXPECT_EQ(ret.debtReduced, 100000);
  EXPECT_EQ(ret.received, 0);
  auto pay = as<CashEntry>(post("/api/suppliers/ncc2/pay", R"({"amount":20000,"method":"bank","note":"Trả nốt",)"
                                                           R"("branchId":"CN2","refId":")" + shop.p2 + "\"}"));
  const std::vector<std::string> paid = {
      " Nợ đầu kỳ 40000 = 40000 []",
      "PN000002 Nhập hàng 80000 = 120000 []",
      "THN000002 Trả hàng nhập -100000 = 20000 []",
      pay.code + " Thanh toán -20000 = 0 [ Trả nốt]",
      "debt 0",
  };
  EXPECT_EQ(beta(), paid);
  // A return when nothing is owed is refunded whole: neither the return
  // (no debt reduced) nor the refund (no allocation) is a ledger row.
  auto refunded = as<PReturn>(post("/api/preturns", R"({"branchId":"CN1","supplierId":"ncc2","receivedBank":true,
      "lines":[{"productId":"B","qty":2,"price":5000}]})"));
  EXPECT_EQ(refunded.debtReduced, 0);
  EXPECT_EQ(refunded.received, 10000);
  EXPECT_EQ(beta(), paid);
  // The payment cancelled in the cash book: its row goes, P2 owes again.
  ASSERT_EQ(post("/api/cash/" + pay.id + "/cancel", "")->status, 200);
  EXPECT_EQ(beta(), (std::vector<std::string>{paid[0], paid[1], paid[2], "debt 20000"}));
}

TEST_F(NamedReportRoutes, StockDocumentsListedOnTheirDays) {
  auto listed = [&](const std::string& kind, const std::string& from, const std::string& to) {
    std::string out;
    for (const Listed& d : as<std::vector<Listed>>(get("/api/" + kind + "?from=" + from + "&to=" + to)))
      out += (out.empty() ? "" : " ") + d.code + ":" + d.status;
    return out;
  };
  // The shop's: the transfer under the day it was sent, not received; the
  // stock take once, under the day it was balanced. These lists also build
  // the time orders that what follows must keep in step.
  EXPECT_EQ(listed("preturns", "2024-03-02", "2024-03-02"), "THN000001:done");
  EXPECT_EQ(listed("transfers", "2024-03-02", "2024-03-02"), "CH000001:received");
  EXPECT_EQ(listed("transfers", "2024-03-03", "2024-03-03"), "");
  EXPECT_EQ(listed("stocktakes", "2024-03-01", "2024-03-03"), "KK000001:balanced");

  const std::string now = vorda::today();
  as<PReturn>(post("/api/preturns", R"({"branchId":"CN1","purchaseId":")" + shop.p1 +
                                        R"(","supplierId":"ncc1","lines":[{"productId":"A","qty":1,"price":10000}]})"));
  EXPECT_EQ(listed("preturns", now, now), "THN000002:done");
  EXPECT_NE(body("/api/report/suppliers").find(R"("returned":10000,)"), std::string::npos);
  auto t = as<Transfer>(post("/api/transfers", R"({"fromBranch":"CN1","toBranch":"CN2",
      "lines":[{"productId":"A","qty":1}]})"));
  EXPECT_EQ(listed("transfers", now, now), "CH000002:sending");
  as<Transfer>(post("/api/transfers/" + t.id + "/cancel", ""));
  EXPECT_EQ(listed("transfers", now, now), "CH000002:cancelled");

  // A draft saved on day 1 and balanced today moves to today, in the lists
  // and in the profit and loss; a draft cancelled keeps its time.
  auto draft = as<StockTake>(post("/api/stocktakes", R"({"branchId":"CN1","lines":[{"productId":"B","actual":118}]})"));
  {
    std::lock_guard<StoreLock> g(gLock);
    StockTake& take = db().stockTakes.at(draft.id);
    take.time = testing::on(1, 12);
    noteTimed(db().stockTakes, take.id, take.time);
  }
  EXPECT_EQ(listed("stocktakes", "2024-03-01", "2024-03-01"), "KK000002:draft");
  auto balanced = as<StockTake>(post("/api/stocktakes", R"({"id":")" + draft.id + R"(","branchId":"CN1",
      "balance":true,"lines":[{"productId":"B","actual":118}]})"));
  EXPECT_EQ(balanced.valueDiff, -10000);  // 2 of the 120 B short at 5,000
  EXPECT_EQ(listed("stocktakes", "2024-03-01", "2024-03-01"), "");
  EXPECT_EQ(listed("stocktakes", now, now), "KK000002:balanced");
  EXPECT_NE(body("/api/report/pnl?from=" + now + "&to=" + now).find(R"("stockLoss":10000,)"), std::string::npos);
  EXPECT_NE(body("/api/report/pnl?from=2024-03-01&to=2024-03-01").find(R"("stockLoss":0,)"), std::string::npos);
  auto other = as<StockTake>(post("/api/stocktakes", R"({"branchId":"CN1","lines":[{"productId":"A","actual":0}]})"));
  as<StockTake>(post("/api/stocktakes/" + other.id + "/cancel", ""));
  EXPECT_EQ(listed("stocktakes", now, now), "KK000003:cancelled KK000002:balanced");
}

}  // namespace
}  // namespace vorda
