/*
 * Holds gLock for the whole life of a test and keeps gStore filled meanwhile, so test bodies use
 * db() without locking. The builders write straight into the store's maps and return references to
 * the entries, which a test can change further or pass to the code under test. They post nothing
 * to the ledger, so moves() starts empty.
 */
#pragma once
// A fresh store under the global lock for one test, and short builders of
// its products, batches and serials.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vorda::testing {

class StockStore : public ::testing::Test {
 protected:
  StockStore() : lock_(gLock) { gStore = std::make_unique<DB>(); }
  // Members are destroyed after this body, so the store goes while the lock is still held.
  ~StockStore() override { gStore.reset(); }

  // A product of a kind; stock given per branch.
  Product& product(const std::string& id, const std::string& type = "normal", double cost = 0,
                   std::map<std::string, double> stock = {}) {
    Product& p = db().products[id];
    // Clears an entry left under the same id, so a loop can rebuild a product for each row.
    p = Product{};
    p.id = id;
    p.code = "SP-" + id;
    p.name = "Hàng " + id;
    p.type = type;
    p.cost = cost;
    // Without stock given the field stays untouched, so a test can still see it as null.
    if (!stock.empty()) p.stock = std::move(stock);
    return p;
  }
  Product& alias(const std::string& id, const std::string& baseId, double cost = 0) {
    Product& p = product(id, "alias", cost);
    p.baseId = baseId;
    return p;
  }
  Product& combo(const std::string& id, std::vector<ComboItem> parts) {
    Product& p = product(id, "combo");
    p.combo = std::move(parts);
    return p;
  }
  Batch& batch(const std::string& id, const std::string& productId, const std::string& branchId,
               const std::string& code, const std::string& expiry, double qty) {
    return db().batches[id] = Batch{id, productId, branchId, code, expiry, qty};
  }
  Serial& serial(const std::string& id, const std::string& productId, const std::string& branchId,
                 const std::string& number, const std::string& status = "in") {
    Serial& s = db().serials[id];
    s.id = id;
    s.productId = productId;
    s.branchId = branchId;
    s.serial = number;
    s.status = status;
    return s;
  }
  static double stockAt(const Product& p, const std::string& branchId) {
    // Looks up without inserting: an unknown branch reads as 0 and is not added.
    auto it = p.stock.get().find(branchId);
    return it == p.stock.get().end() ? 0 : it->second;
  }
  static Line line(const std::string& productId, double qty, double rate = 1) {
    Line l;
    l.productId = productId;
    l.name = "dòng " + productId;
    l.qty = qty;
    l.rate = rate;
    return l;
  }
  static const std::vector<StockMove>& moves() { return db().moves.get(); }

 private:
  std::lock_guard<StoreLock> lock_;
};

}  // namespace vorda::testing
