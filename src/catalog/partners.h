#pragma once
// Customer and supplier lists with their debt and totals, and the customer
// and supplier detail with documents and ledger.
#include <string>
#include <vector>

#include "json/json.h"
#include "reports/ledger.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// A customer with its debt, net sales, latest purchase day and tier.
struct CustomerRow : Customer {
  double debtCompany = 0;
  double debtCash = 0;
  double debt = 0;       // debtCompany + debtCash
  double totalSale = 0;  // "done" invoice totals minus "done" return totals
  std::string lastBuy;   // YYYY-MM-DD of the latest "done" invoice, or empty
  std::string tier;      // name of the tier of totalSale, or empty
};
JSON_FIELDS(CustomerRow, JBASE(Customer), JF(debtCompany), JF(debtCash), JF(debt), JF(totalSale), JF(lastBuy),
            JF(tier))

// A supplier with its debt and purchase total.
struct SupplierRow : Supplier {
  double debt = 0;
  double totalPurchase = 0;  // totals of its "done" purchases
};
JSON_FIELDS(SupplierRow, JBASE(Supplier), JF(debt), JF(totalPurchase))

// Built as objects of named values: keys in byte order.
struct CustomerDetail {
  const Customer* customer = nullptr;
  std::vector<const Invoice*> invoices;  // newest first
  CustomerLedger ledger;
  std::vector<const Return*> returns;
};
JSON_SORTED_FIELDS(CustomerDetail, JF(customer), JF(invoices), JF(ledger), JF(returns))

struct SupplierDetail {
  SupplierLedger ledger;
  std::vector<const Purchase*> purchases;  // newest first
  const Supplier* supplier = nullptr;
};
JSON_SORTED_FIELDS(SupplierDetail, JF(ledger), JF(purchases), JF(supplier))

// Every customer as a CustomerRow, newest first.
std::vector<CustomerRow> customerRows();
// Every supplier as a SupplierRow, newest first.
std::vector<SupplierRow> supplierRows();

// GET /api/customers-list
Reply handleCustomerList(Request& req, Response& res, User& u);
// GET /api/suppliers-list
Reply handleSupplierList(Request& req, Response& res, User& u);
// GET /api/customers/{id}/detail?from=&to=
Reply handleCustomerDetail(Request& req, Response& res, User& u);
// GET /api/suppliers/{id}/detail
Reply handleSupplierDetail(Request& req, Response& res, User& u);

}  // namespace vorda
