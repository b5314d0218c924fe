#pragma once
// The real server with one product and one supplier to buy it from.
#include <mutex>

#include "sales/http.h"

namespace vorda::testing {

class PurchaseHttp : public HttpTest {
 protected:
  void SetUp() override {
    std::lock_guard<StoreLock> g(gLock);
    Product& p = db().products["hat"];
    p.id = "hat";
    p.code = "HAT01";
    p.name = "Hạt điều";
    p.type = "normal";
    p.unit = "Gói";
    p.active = true;
    Supplier& s = db().suppliers["ncc"];
    s.id = "ncc";
    s.name = "Công ty Hạt Ngon";
    s.phone = "0909";
  }
};

}  // namespace vorda::testing
