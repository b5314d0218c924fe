#pragma once
// Customer and supplier ledgers: every debt-changing event of one partner in
// time order, with running balances.
#include <string>
#include <vector>

#include "json/json.h"
#include "store/db.h"

namespace vorda {

struct LedgerRow {
  Time time;
  std::string code;  // empty for the opening row
  std::string type;
  double company = 0;  // signed change of the company part (customers only)
  double cash = 0;     // signed change of the cash part; for suppliers the whole change
  double balCompany = 0;
  double balCash = 0;
  double balance = 0;
  std::string note;
  std::string due;    // sales and purchases only
  std::string vatNo;  // sales and purchases only
  std::string refId;  // sales and purchases only
};
JSON_FIELDS(LedgerRow, JF(time), JF(code), JF(type), JF(company), JF(cash), JF(balCompany), JF(balCash), JF(balance),
            JF(note), JF(due), JF(vatNo), JF(refId))

// Built as an object of named values: keys in byte order.
struct CustomerLedger {
  double debtCash = 0;     // customerDebt: from the documents' open amounts
  double debtCompany = 0;  // customerDebt: from the documents' open amounts
  double openCash = 0;     // balances before the window
  double openCompany = 0;
  std::vector<LedgerRow> rows;
};
JSON_SORTED_FIELDS(CustomerLedger, JF(debtCash), JF(debtCompany), JF(openCash), JF(openCompany), JF(rows))

struct SupplierLedger {
  double debt = 0;  // supplierDebt
  std::vector<LedgerRow> rows;
};
JSON_SORTED_FIELDS(SupplierLedger, JF(debt), JF(rows))

// The customer's ledger, cut to the days from..to (YYYY-MM-DD compared as
// text, empty bound open). Read only; runs under the global lock.
CustomerLedger customerLedger(const Customer& c, const std::string& from, const std::string& to);
// The supplier's whole ledger. Read only; runs under the global lock.
SupplierLedger supplierLedger(const Supplier& s);

}  // namespace vorda
