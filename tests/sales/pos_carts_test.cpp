// The carts of tests/fixtures/pos-carts.json, posted as the POS page posts
// them: the stored invoice must carry the totals the page shows for each
// cart (the node tests check the page's side against the same file).
#include <filesystem>

#include "http.h"
#include "sales/invoice.h"
#include "support/files.h"

namespace vorda {
namespace {

namespace fs = std::filesystem;

struct CartTotals {
  double subtotal = 0, vatTotal = 0, discount = 0, pointsValue = 0, deliveryFee = 0, total = 0;
  double companyTotal = 0, cashTotal = 0, paid = 0, change = 0, remainCompany = 0, remainCash = 0;
};
JSON_FIELDS(CartTotals, JF(subtotal), JF(vatTotal), JF(discount), JF(pointsValue), JF(deliveryFee), JF(total),
            JF(companyTotal), JF(cashTotal), JF(paid), JF(change), JF(remainCompany), JF(remainCash))

struct Cart {
  std::string name;
  InvoiceReq request;
  CartTotals totals;
};
JSON_FIELDS(Cart, JF(name), JF(request), JF(totals))

struct CartSettings {
  bool pointsEnabled = false;
  double pointValue = 0;
};
JSON_FIELDS(CartSettings, JF(pointsEnabled), JF(pointValue))

struct CartFixture {
  CartSettings settings;
  std::vector<Product> products;
  std::vector<Customer> customers;
  std::vector<Cart> carts;
};
JSON_FIELDS(CartFixture, JF(settings), JF(products), JF(customers), JF(carts))

CartFixture loadCarts() {
  fs::path file = fs::path(VORDA_FIXTURES) / "pos-carts.json";
  CartFixture f;
  json::decode(files::readFile(file.string()), f);
  return f;
}

class PosCarts : public testing::SalesHttp {
 protected:
  CartFixture fx = loadCarts();

  // A fresh shop holding the fixture's goods, customers and settings, so
  // that every cart meets the same stock and points.
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    db().settings.pointsEnabled = fx.settings.pointsEnabled;
    db().settings.pointValue = fx.settings.pointValue;
    for (const Product& p : fx.products) db().products[p.id] = p;
    for (const Customer& c : fx.customers) db().customers[c.id] = c;
  }
};

TEST_F(PosCarts, TheInvoiceCarriesThePageTotals) {
  ASSERT_FALSE(fx.carts.empty());
  for (const Cart& cart : fx.carts) {
    SCOPED_TRACE(cart.name);
    auto inv = as<Invoice>(post("/api/invoices", json::encode(cart.request)));
    const CartTotals& want = cart.totals;
    EXPECT_EQ(inv.subtotal, want.subtotal);
    EXPECT_EQ(inv.vatTotal, want.vatTotal);
    EXPECT_EQ(inv.discount, want.discount);
    EXPECT_EQ(inv.pointsValue, want.pointsValue);
    EXPECT_EQ(inv.deliveryFee, want.deliveryFee);
    EXPECT_EQ(inv.total, want.total);
    EXPECT_EQ(inv.companyTotal, want.companyTotal);
    EXPECT_EQ(inv.cashTotal, want.cashTotal);
    EXPECT_EQ(inv.paid, want.paid);
    EXPECT_EQ(inv.change, want.change);
    EXPECT_EQ(inv.remainCompany, want.remainCompany);
    EXPECT_EQ(inv.remainCash, want.remainCash);
    EXPECT_EQ(inv.lines.size(), cart.request.lines.size());
  }
}

}  // namespace
}  // namespace vorda
