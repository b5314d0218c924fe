#pragma once
// What customers still owe, per part of the money model.
#include <string>
#include <unordered_map>

#include "store/db.h"

namespace vorda {

// A customer's open debt: the company part (VAT sales) and the cash part
// (other sales plus the unpaid opening debt), each rounded to whole đồng.
struct CustomerDebt {
  double company = 0;
  double cash = 0;
};

// The debt of one customer from its "done" invoices and its opening debt.
// Read only; runs under the global lock.
CustomerDebt customerDebt(const Customer& c);

// customerDebt of every stored customer, keyed by id, from one walk of the
// invoices: lists of all customers must not walk the invoices per customer.
std::unordered_map<std::string, CustomerDebt> customerDebts();

}  // namespace vorda
