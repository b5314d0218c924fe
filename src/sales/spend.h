#pragma once
// A customer's net spend, which decides the loyalty tier.
#include <string>

namespace vorda {

// Totals of the customer's "done" invoices minus totals of its "done"
// returns. Read only; runs under the global lock.
double customerSpend(const std::string& customerId);

}  // namespace vorda
