#pragma once
// What the shop still owes its suppliers.
#include <string>
#include <unordered_map>

#include "store/db.h"

namespace vorda {

// The unpaid opening debt plus what the supplier's "done" purchases still
// owe, rounded to whole đồng. Read only; runs under the global lock.
double supplierDebt(const Supplier& s);

// supplierDebt of every stored supplier, keyed by id, from one walk of the
// purchases.
std::unordered_map<std::string, double> supplierDebts();

}  // namespace vorda
