// Who sees what: every reply that carries a cost or a figure made of costs
// (profit, margin, the value of stock at cost) gives it as 0 to a user
// without products_cost, as the product list does; an administrator and a
// holder of products_cost get the figures. What the shop owes its suppliers
// reaches only the holders of the supplier list's rights.
#include <set>
#include <string>
#include <vector>

#include "purchase/http.h"
#include "reports/report.h"

namespace vorda {
namespace {

// Every number under one of keys, anywhere in a reply.
void collect(const json::Node& n, const std::set<std::string>& keys, std::vector<double>& out) {
  using K = json::Node::Kind;
  // An array hands its items on without the key they stood under, so a bare number inside a list
  // is not collected, even when the list's own key is in the set.
  if (n.kind() == K::Array) n.eachItem([&](json::Node item) { collect(item, keys, out); });
  if (n.kind() != K::Object) return;
  n.eachMember([&](std::string_view key, json::Node v) {
    K k = v.kind();
    // Only real numbers count. A cost sent as null or as text adds nothing to the list, which is
    // why the tests also ask that the list is not empty.
    if (keys.count(std::string(key)) && (k == K::Int || k == K::UInt || k == K::Double)) out.push_back(v.getDouble());
    collect(v, keys, out);
  });
}

// The parsed document is a temporary that lives until the end of the full expression, so the nodes
// stay valid while collect walks them; only plain numbers are kept afterwards.
std::vector<double> figures(const std::string& reply, const std::set<std::string>& keys) {
  std::vector<double> out;
  collect(json::Document::parse(reply).root(), keys, out);
  return out;
}

// An empty list passes as all zero. A test that expects hidden figures must therefore check
// separately that some were found, while one that expects visible figures fails on an empty list
// by itself.
bool allZero(const std::vector<double>& v) {
  for (double x : v)
    if (x != 0) return false;
  return true;
}

// Builds one document of each kind through the routes themselves, then logs in three users whose
// rights differ in just what the tests compare. The token inherited from the base stands for the
// administrator.
class Costs : public testing::PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    {
      // The lock covers only the direct writes to the store and is released at the end of this
      // block, before the first request goes out.
      std::lock_guard<StoreLock> g(gLock);
      db().branches["CN2"] = Branch{"CN2", "Kho 2", "", ""};
      db().products.at("hat").minStock = 1000;  // so that the reorder list names it
      Customer& c = db().customers["kh"];
      c.id = "kh";
      c.name = "Chị Lan";
    }
    // Bought on credit at 12,000 (the cost), sold at 20,000, one back from
    // the customer, one back to the supplier, one moved, the rest counted.
    purchase = as<Purchase>(post("/api/purchases", R"({"branchId":"CN1","supplierId":"ncc","dueDate":"2020-01-01",
        "lines":[{"productId":"hat","qty":20,"rate":1,"price":12000}]})"));
    // The sale has to follow the purchase: the purchase price of 12,000 must already be the
    // product's cost when the invoice line records it, as the next check confirms.
    invoice = as<Invoice>(post("/api/invoices", sale));
    EXPECT_EQ(invoice.lines.get()[0].cost, 12000);
    ret = as<Return>(post("/api/returns", R"({"branchId":"CN1","invoiceId":")" + invoice.id +
                                              R"(","lines":[{"idx":0,"productId":"hat","qty":1,"price":20000}]})"));
    as<PReturn>(post("/api/preturns", R"({"branchId":"CN1","purchaseId":")" + purchase.id +
                                          R"(","lines":[{"productId":"hat","qty":1,"price":12000}]})"));
    as<Transfer>(post("/api/transfers", transfer));
    // The documents above by themselves leave 20 − 2 + 1 − 1 − 1 = 17 at CN1, so counting 10 gives
    // a difference for valueDiff to price.
    as<StockTake>(post("/api/stocktakes", R"({"branchId":"CN1","balance":true,
        "lines":[{"productId":"hat","actual":10}]})"));

    srv.addUser("thungan", "mat-khau-1", "staff", {"pos", "pos_debt", "returns"});
    // The clerk and the accountant share the same list of rights except for products_cost, so
    // whatever differs between their replies comes from that one right.
    srv.addUser("kho", "mat-khau-2", "staff", backOffice);
    std::vector<std::string> withCost = backOffice;
    withCost.push_back("products_cost");
    srv.addUser("ketoan", "mat-khau-3", "staff", withCost);
    cashier = srv.login("thungan", "mat-khau-1");
    clerk = srv.login("kho", "mat-khau-2");
    accountant = srv.login("ketoan", "mat-khau-3");
  }

  const std::vector<std::string> backOffice = {"pos",   "pos_debt",  "returns", "customers",
                                               "stock", "purchases", "suppliers", "reports"};
  // Two at 20,000 make 40,000, which payCash covers in full. The body is posted again by the
  // document route test, so it must stay valid when repeated.
  const std::string sale = R"({"branchId":"CN1","customerId":"kh","payCash":40000,
      "lines":[{"productId":"hat","qty":2,"rate":1,"price":20000}]})";
  const std::string transfer = R"({"fromBranch":"CN1","toBranch":"CN2","lines":[{"productId":"hat","qty":1}]})";
  Purchase purchase;
  Invoice invoice;
  Return ret;
  std::string cashier, clerk, accountant;
};

// Walks the read routes twice: users without the cost right must get the figures present but zero,
// and those with it must get at least one that is not zero.
TEST_F(Costs, EveryReplyWithACostFigureFollowsTheCostRight) {
  struct Case {
    std::string path;
    std::set<std::string> keys;  // the figures made of costs in its reply
    bool cashier;                // a user with pos, pos_debt and returns may open it
  } cases[] = {
      {"/api/dashboard", {"stockValue", "profit"}, true},
      {"/api/invoices", {"cost"}, true},
      {"/api/invoices/" + invoice.id, {"cost"}, true},
      {"/api/returns", {"cost"}, true},
      {"/api/returns/" + ret.id, {"cost"}, true},
      {"/api/endofday", {"cost"}, true},
      {"/api/customers/kh/detail", {"cost"}, true},
      {"/api/purchases", {"cost"}, false},
      {"/api/purchases/" + purchase.id, {"cost"}, false},
      {"/api/preturns", {"cost"}, false},
      {"/api/transfers", {"cost", "amount", "total"}, false},
      {"/api/stocktakes", {"cost", "valueDiff"}, false},
      {"/api/reorder", {"cost"}, false},
      {"/api/suppliers/ncc/detail", {"cost"}, false},
      {"/api/report/sales", {"cost", "profit"}, false},
      {"/api/report/products", {"cost", "profit", "margin"}, false},
      {"/api/report/customers", {"profit"}, false},
      {"/api/report/staff", {"profit"}, false},
      {"/api/report/stock", {"cost", "value"}, false},
      {"/api/report/pnl", {"cogs", "grossProfit", "stockLoss", "netProfit"}, false},
      {"/api/report/hkd?book=s2c", {"cogs", "profit"}, false},
      {"/api/report/hkd?book=s2d", {"cost", "value"}, false},
      {"/api/report/endofday", {"cost"}, false},
  };
  for (const Case& c : cases) {
    for (const std::string* who : {&cashier, &clerk}) {
      // The cashier lacks the rights for the back office routes, so those are tried with the clerk
      // alone.
      if (who == &cashier && !c.cashier) continue;
      auto res = get(c.path, *who);
      ASSERT_EQ(res->status, 200) << c.path;
      std::vector<double> got = figures(res->body, c.keys);
      // Guards the next check: a misspelt key or an empty reply would otherwise pass as all zero.
      EXPECT_FALSE(got.empty()) << c.path;
      EXPECT_TRUE(allZero(got)) << c.path << (who == &cashier ? " (thu ngân): " : " (kho): ") << res->body;
    }
    for (const std::string* who : {&accountant, &token}) {
      auto res = get(c.path, *who);
      ASSERT_EQ(res->status, 200) << c.path;
      // One non-zero figure is enough here, since some costs in a reply may rightly be 0.
      EXPECT_FALSE(allZero(figures(res->body, c.keys))) << c.path << ": " << res->body;
    }
  }
}

// A create or update route answers with the document it saved, so its reply needs the same hiding
// as a read. Each body is posted twice, first by a restricted user and then by the accountant, and
// both must succeed.
TEST_F(Costs, WhatADocumentRouteAnswersFollowsTheCostRightToo) {
  struct Case {
    std::string path, body;
    std::set<std::string> keys;
    bool cashier;
  } cases[] = {
      {"/api/invoices", sale, {"cost"}, true},
      {"/api/returns", R"({"branchId":"CN1","customerId":"kh","lines":[{"productId":"hat","qty":1,"price":1000}]})",
       {"cost"}, true},
      {"/api/invoices/" + invoice.id + "/delivery", R"({"status":"done"})", {"cost"}, true},
      {"/api/purchases", R"({"branchId":"CN1","lines":[{"productId":"hat","qty":1,"price":12000}],"paid":12000})",
       {"cost"}, false},
      {"/api/transfers", transfer, {"cost", "amount", "total"}, false},
      {"/api/stocktakes", R"({"branchId":"CN1","balance":true,"lines":[{"productId":"hat","actual":3}]})",
       {"cost", "valueDiff"}, false},
  };
  {
    // The invoice has a delivery, so that its delivery route answers.
    std::lock_guard<StoreLock> g(gLock);
    db().invoices.at(invoice.id).delivery = Delivery{};
  }
  for (const Case& c : cases) {
    // The cashier is the narrower user and is taken wherever the route is open to him; the clerk
    // stands in for the rest.
    const std::string& restricted = c.cashier ? cashier : clerk;
    auto hidden = post(c.path, c.body, restricted);
    ASSERT_EQ(hidden->status, 200) << c.path << ": " << hidden->body;
    std::vector<double> got = figures(hidden->body, c.keys);
    EXPECT_FALSE(got.empty()) << c.path;
    EXPECT_TRUE(allZero(got)) << c.path << ": " << hidden->body;
    auto shown = post(c.path, c.body, accountant);
    ASSERT_EQ(shown->status, 200) << c.path << ": " << shown->body;
    EXPECT_FALSE(allZero(figures(shown->body, c.keys))) << c.path << ": " << shown->body;
  }
  // What was stored is the shop's own: the cashier's sale kept its cost.
  std::lock_guard<StoreLock> g(gLock);
  // Covers the invoice from SetUp as well as those posted here. Zeroing the stored lines instead
  // of the reply alone would show up as a cost of 0.
  for (const auto& [id, inv] : db().invoices) EXPECT_EQ(inv.lines.get()[0].cost, 12000) << inv.code;
}

// Either right, suppliers or purchases, is enough to see the debts; the cashier has neither.
TEST_F(Costs, SupplierDebtsFollowTheSupplierListsRight) {
  srv.addUser("ncc-only", "mat-khau-4", "staff", {"suppliers"});
  srv.addUser("nhap-only", "mat-khau-5", "staff", {"purchases"});
  struct Case {
    std::string who;
    bool sees;
  } cases[] = {
      {cashier, false},
      {srv.login("ncc-only", "mat-khau-4"), true},
      {srv.login("nhap-only", "mat-khau-5"), true},
      {token, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get("/api/suppliers-list", c.who)->status, c.sees ? 200 : 403);
    // Reminders and the dashboard still answer a user who may not see supplier debts. Only that
    // part is blanked, as an empty list and a payable of 0, whereas the supplier list itself
    // refuses with 403.
    auto r = as<Reminders>(get("/api/reminders", c.who));
    auto d = as<Dashboard>(get("/api/dashboard", c.who));
    if (c.sees) {
      // The single row comes from the SetUp purchase, bought on credit and due in 2020, so it is
      // overdue whenever the test runs.
      ASSERT_EQ(r.suppliers.size(), 1u);
      EXPECT_EQ(r.suppliers[0].partner, "Công ty Hạt Ngon");
      EXPECT_EQ(r.suppliers[0].phone, "0909");
      EXPECT_GT(d.payable, 0);
    } else {
      EXPECT_TRUE(r.suppliers.empty()) << json::encode(r.suppliers);
      EXPECT_EQ(d.payable, 0);
    }
  }
}

}  // namespace
}  // namespace vorda
