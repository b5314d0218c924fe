#pragma once
// What the shop still owes its suppliers, and payments of that debt.
#include <string>
#include <unordered_map>
#include <vector>

#include "sales/debt.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// The unpaid opening debt plus what the supplier's "done" purchases still
// owe, rounded to whole đồng. Read only; runs under the global lock.
double supplierDebt(const Supplier& s);

// supplierDebt of every stored supplier, keyed by id.
std::unordered_map<std::string, double> supplierDebts();

// The supplier's "done" purchases that still owe something, oldest due
// date first: the order in which payments and returns settle them. refId
// not empty: only that purchase.
std::vector<Purchase*> supplierOpenPurchases(const std::string& supplierId, const std::string& refId = "");

// Files a payment to the supplier in the cash book and takes it off the
// opening debt, then off the purchases by due date (refId: that purchase
// only, never the opening debt). Refuses (ApiErr) before changing anything.
CashEntry& paySupplier(Supplier& s, const User& u, const PayReq& req);

// POST /api/suppliers/{id}/pay
Reply handlePaySupplier(Request& req, Response& res, User& u, PayReq& body);

}  // namespace vorda
