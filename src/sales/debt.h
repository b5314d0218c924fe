#pragma once
// What customers still owe, per part of the money model, the open items a
// payment settles, debt payments and their reversal.
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "server/http.h"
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

// One open amount a payment can settle (of a customer or a supplier);
// remain points at the stored amount.
struct DebtItem {
  std::string id;    // invoice or purchase id, or "opening"
  std::string code;  // its code, or "Nợ đầu kỳ"
  std::string due;   // YYYY-MM-DD, "0000" for the opening debt
  double* remain = nullptr;
  std::string part;  // customers: "company" or "cash"; suppliers: empty
};

// The customer's open items in the order payments settle them: the opening
// debt, then invoices by due date and time, company part before cash part.
// part is "auto" (both parts), "company" or "cash"; any other text gives none.
std::vector<DebtItem> customerDebtItems(Customer& c, const std::string& part);

// How a payment of amount settles items, in their order: each item gives
// up a whole amount, at most what it owes, while more than half a đồng is
// left. Nothing is changed until apply; a cancelled payment gives back
// exactly what its allocations say (revertAllocs).
struct Allocation {
  std::vector<PayAlloc> allocs;
  std::vector<std::pair<double*, double>> takes;  // stored amount, what it gives up
  void apply() const;
};
Allocation allocate(const std::vector<DebtItem>& items, double amount);
// What the items still owe in all.
double owedOn(const std::vector<DebtItem>& items);

// Body of a debt payment.
struct PayReq {
  double amount = 0;
  std::string part;    // "auto" (empty), "company" or "cash"
  std::string method;  // "cash" when empty
  std::string note;
  std::string refId;  // pay only the items of this document
  std::string time;   // YYYY-MM-DD: the receipt's day
  std::string branchId;
  std::string attemptKey;  // the payment dialog's attempt (sales/attempts.h)
};
JSON_FIELDS(PayReq, JF(amount), JF(part, bound::word), JF(method, bound::word), JF(note, bound::note),
            JF(refId, bound::word), JF(time, bound::word), JF(branchId, bound::word), JF(attemptKey, bound::word))

// Files a debt payment (a customer's or to a supplier) whose side the
// caller has filled in (kind, category, partner): the request's amount in
// whole đồng, its method ("cash" when none) and note, by u at branch, with
// the allocations of split, which are then taken off the debts. Call it
// once every check has passed.
CashEntry& fileDebtPayment(CashEntry e, const PayReq& req, const User& u, const std::string& branch,
                           const Allocation& split);

// Files a debt receipt for the customer and takes its amount off the open
// items in order. Refuses (ApiErr) before changing anything.
CashEntry& payCustomer(Customer& c, const User& u, const PayReq& req);

// Gives every allocation of a cash entry back to the debt it paid; debts
// and documents that no longer exist are passed over.
void revertAllocs(const CashEntry& e);

// POST /api/customers/{id}/pay
Reply handlePayCustomer(Request& req, Response& res, User& u, PayReq& body);

}  // namespace vorda
