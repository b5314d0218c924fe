#include "sales/spend.h"

#include "store/db.h"
#include "store/lookup.h"

namespace vorda {

double customerSpend(const std::string& customerId) {
  // Invoices then returns, in store order, as the customer list sums them,
  // so both give the same number to the last bit.
  const DB& d = cdb();
  double spend = 0;
  for (const Invoice* inv : invoicesOf(customerId))
    if (inv->status == Invoice::kDone) spend += inv->total;
  for (const auto& [id, ret] : d.returns)
    if (ret.status == Return::kDone && ret.customerId == customerId) spend -= ret.total;
  return spend;
}

}  // namespace vorda
