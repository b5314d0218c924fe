#include "sales/spend.h"

#include "store/db.h"

namespace vorda {

double customerSpend(const std::string& customerId) {
  // Invoices then returns, in store order, as the customer list sums them,
  // so both give the same number to the last bit.
  DB& d = db();
  double spend = 0;
  for (const auto& [id, inv] : d.invoices)
    if (inv.status == "done" && inv.customerId == customerId) spend += inv.total;
  for (const auto& [id, ret] : d.returns)
    if (ret.status == "done" && ret.customerId == customerId) spend -= ret.total;
  return spend;
}

}  // namespace vorda
