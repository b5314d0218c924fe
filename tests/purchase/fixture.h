#pragma once
// A fresh store with a second branch and the supplier "ncc" to buy from.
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
};

}  // namespace vorda::testing
