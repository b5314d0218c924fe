#pragma once
// A fresh store with the defaults of a first start, held under the global
// lock for one test, and short builders of what sales need.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sales/cash.h"
#include "server/http.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"

namespace vorda::testing {

// A new order with a cash deposit, and the deposit's receipt as the order
// files it when the deposit is taken (caller holds gLock).
inline Order& depositOrder(const std::string& id, const std::string& code, const std::string& customerId,
                           double deposit) {
  Order& o = db().orders[id];
  o.id = id;
  o.code = code;
  o.branchId = "CN1";
  o.customerId = customerId;
  o.status = "new";
  o.deposit = deposit;
  CashEntry receipt;
  receipt.branchId = "CN1";
  receipt.kind = "thu";
  receipt.method = "cash";
  receipt.amount = deposit;
  receipt.category = "Tiền cọc đặt hàng";
  receipt.partnerType = "customer";
  receipt.partnerId = customerId;
  receipt.refCode = code;
  receipt.auto_ = true;
  addCash(receipt);
  return o;
}

// A phone-like product at CN1 whose units are the serial records S1, S2, …
// numbered "IMEI-S1", …, all in stock (caller holds gLock).
inline void serialsInStock(Product& p, int count) {
  p.trackSerial = true;
  p.stock = std::map<std::string, double>{{"CN1", double(count)}};
  for (int i = 1; i <= count; ++i) {
    std::string id = "S" + std::to_string(i);
    Serial& s = db().serials[id];
    s.id = id;
    s.productId = p.id;
    s.branchId = "CN1";
    s.serial = "IMEI-" + id;
    s.status = "in";
  }
}

// A batch-tracked product at CN1 with two lots: L1 (3 units, the earlier
// expiry, so taken first) and L2 (5 units).
inline void twoLots(Product& p) {
  p.trackBatch = true;
  p.stock = std::map<std::string, double>{{"CN1", 8}};
  db().batches["L1"] = Batch{"L1", p.id, "CN1", "LO1", "2027-01-01", 3};
  db().batches["L2"] = Batch{"L2", p.id, "CN1", "LO2", "2027-06-01", 5};
}

class SalesStore : public ::testing::Test {
 protected:
  SalesStore() : lock_(gLock) {
    initAccentTable();
    gStore = std::make_unique<DB>();
    ensure(*gStore);
    boss.id = "boss";
    boss.name = "Chủ tiệm";
    boss.role = "admin";
    cashier.id = "thu-ngan";
    cashier.name = "Thu ngân";
    cashier.role = "staff";
    cashier.perms = std::vector<std::string>{"pos"};
    db().users[boss.id] = boss;
    db().users[cashier.id] = cashier;
  }
  ~SalesStore() override { gStore.reset(); }

 public:
  // The builders also serve HTTP tests (caller holds gLock).
  // A normal product with 100 units at CN1.
  static Product& product(const std::string& id, double vatRate = 0, double stock = 100) {
    Product& p = db().products[id];
    p.id = id;
    p.code = "SP-" + id;
    p.name = "Hàng " + id;
    p.type = "normal";
    p.unit = "Cái";
    p.vatRate = vatRate;
    p.cost = 1000;
    p.active = true;
    p.stock = std::map<std::string, double>{{"CN1", stock}};
    return p;
  }
  static Customer& customer(const std::string& id, const std::string& name = "") {
    Customer& c = db().customers[id];
    c.id = id;
    c.code = "KH-" + id;
    c.name = name.empty() ? "Khách " + id : name;
    c.created = Time::now();
    return c;
  }

 protected:
  // A sale line as the POS sends it.
  static Line line(const std::string& productId, double qty, double price, bool vat = false, double vatRate = 0) {
    Line l;
    l.productId = productId;
    l.qty = qty;
    l.price = price;
    l.listPrice = price;
    l.rate = 1;
    l.vat = vat;
    l.vatRate = vatRate;
    return l;
  }
  // A "done" invoice already in the store, owing what it owes.
  static Invoice& owing(const std::string& id, const std::string& customerId, const std::string& due, Time t,
                        double remainCompany, double remainCash) {
    Invoice& inv = db().invoices[id];
    inv.id = id;
    inv.code = "HD-" + id;
    inv.branchId = "CN1";
    inv.customerId = customerId;
    inv.time = t;
    inv.dueDate = due;
    inv.status = "done";
    inv.companyTotal = inv.remainCompany = remainCompany;
    inv.cashTotal = inv.remainCash = remainCash;
    inv.total = remainCompany + remainCash;
    return inv;
  }
  // The refusal text of a call, empty when it passes.
  static std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const ApiErr& e) {
      return e.what();
    }
    return "";
  }
  // The whole store as text, to see that a refusal changed nothing.
  static std::string storeText() { return json::encode(db()); }
  // Cash entries of a document, in filing order (their codes count up).
  static std::vector<const CashEntry*> entriesOf(const std::string& refCode) {
    std::vector<const CashEntry*> out;
    for (const auto& [id, e] : db().cash)
      if (e.refCode == refCode) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const CashEntry* a, const CashEntry* b) { return a->code < b->code; });
    return out;
  }

  User boss;
  User cashier;

 private:
  std::lock_guard<StoreLock> lock_;
};

}  // namespace vorda::testing
