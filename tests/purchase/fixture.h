#pragma once
// A fresh store with a second branch and the supplier "ncc" to buy from,
// and the lines the purchase screens send.
#include "sales/fixture.h"

namespace vorda::testing {

class SupplierStore : public SalesStore {
 protected:
  void SetUp() override {
    Branch& b = db().branches["CN2"];
    b.id = "CN2";
    b.name = "Chi nhánh 2";
    Supplier& s = db().suppliers["ncc"];
    s.id = "ncc";
    s.code = "NCC00001";
    s.name = "Công ty Hạt Ngon";
    s.creditDays = 30;
  }
  static Supplier& ncc() { return db().suppliers.at("ncc"); }
  // A line of goods bought or sent back, as the purchase screens send it.
  static Line in(const std::string& productId, double qty, double price, double rate = 1,
                 std::vector<std::string> serials = {}) {
    Line l;
    l.productId = productId;
    l.qty = qty;
    l.price = price;
    l.rate = rate;
    l.serials = std::move(serials);
    return l;
  }
};

}  // namespace vorda::testing
