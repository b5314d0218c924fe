/*
 * Rebuilds a partner's debt history by turning the opening debt and each finished document that
 * changed the debt into a signed row, then adding the rows up in time order. Both ledgers gather
 * rows by kind of document, sort them, and only then compute balances, since a running balance
 * means nothing before the sort. A customer's debt runs as two sums, company and cash, and can be
 * cut to a window of days; a supplier's runs as one sum over the whole history.
 */
#include "reports/ledger.h"

#include <algorithm>

#include "purchase/debt.h"
#include "sales/debt.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

std::string methodLabel(const std::string& method) {
  if (method == "cash") return "tiền mặt";
  if (method == "bank") return "chuyển khoản";
  if (method == "card") return "thẻ";
  return "";
}

// A partner's opening debt, dated when the partner was made; none when it
// is 0. Customers and suppliers carry it on the cash side alike.
void addOpeningRow(std::vector<LedgerRow>& rows, const Time& created, double openingDebt) {
  // Only an exact 0 is skipped: a negative opening debt still gets a row and starts the balance
  // below zero.
  if (openingDebt == 0) return;
  LedgerRow r;
  r.time = created;
  r.type = "Nợ đầu kỳ";
  r.cash = openingDebt;
  rows.push_back(std::move(r));
}

// Rows are gathered opening first; the stable sort keeps the opening row
// ahead of an event at the very same instant.
void sortByTime(std::vector<LedgerRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const LedgerRow& a, const LedgerRow& b) { return a.time < b.time; });
}

}  // namespace

CustomerLedger customerLedger(const Customer& c, const std::string& from, const std::string& to) {
  const DB& d = cdb();
  std::vector<LedgerRow> all;
  addOpeningRow(all, c.created, c.openingDebt);
  for (const Invoice* inv : invoicesOf(c.id)) {
    if (inv->status != Invoice::kDone) continue;
    LedgerRow r;
    r.time = inv->time;
    r.code = inv->code;
    r.type = "Bán hàng";
    // The invoice's full amounts, not what is still open: payments and returns lower the balance
    // through rows of their own.
    r.company = inv->companyTotal;
    r.cash = inv->cashTotal;
    r.due = inv->dueDate;
    r.vatNo = inv->vatInvoiceNo;
    r.refId = inv->id;
    all.push_back(std::move(r));
  }
  for (const auto& [id, e] : d.cash) {
    if (e.status != CashEntry::kDone || e.partnerType != "customer" || e.partnerId != c.id || e.allocs.empty()) continue;
    LedgerRow r;
    r.time = e.time;
    r.code = e.code;
    r.type = "Thanh toán (" + methodLabel(e.method) + ")";
    // The conditional picks the field to subtract from, and a part other than "company" counts as
    // cash. Allocations of 300 to "company" and 200 to another part give company -300 and cash
    // -200 in one row.
    for (const auto& a : e.allocs) (a.part == "company" ? r.company : r.cash) -= a.amount;
    r.note = e.note + " " + e.refCode;
    all.push_back(std::move(r));
  }
  for (const auto& [id, ret] : d.returns) {
    if (ret.customerId != c.id || ret.status != Return::kDone || ret.debtReduced == 0) continue;
    LedgerRow r;
    r.time = ret.time;
    r.code = ret.code;
    r.type = "Trả hàng";
    r.company = -ret.debtCompany;
    r.cash = -ret.debtCash;
    r.note = ret.invoiceCode;
    all.push_back(std::move(r));
  }
  sortByTime(all);

  CustomerLedger out;
  double a = 0, b = 0, openA = 0, openB = 0;
  for (auto& r : all) {
    // The sums stay unrounded and each balance is rounded from them, so rounding errors don't
    // build up from row to row.
    a += r.company;
    b += r.cash;
    r.balCompany = round(a);
    r.balCash = round(b);
    r.balance = round(a + b);
    std::string day = r.time.dateText();
    // Rows before the window still count: the last one leaves its sums as the opening balances.
    // With +500 before from and -200 on that day, the ledger opens at 500 and its first row shows
    // 300.
    if (!from.empty() && day < from) {
      openA = a;
      openB = b;
      continue;
    }
    if (!to.empty() && day > to) continue;
    out.rows.push_back(std::move(r));
  }
  out.openCompany = round(openA);
  out.openCash = round(openB);
  // Takes no account of from and to, so it need not equal the last row's balance.
  CustomerDebt debt = customerDebt(c);
  out.debtCompany = debt.company;
  out.debtCash = debt.cash;
  return out;
}

SupplierLedger supplierLedger(const Supplier& s) {
  const DB& d = cdb();
  SupplierLedger out;
  auto& rows = out.rows;
  addOpeningRow(rows, s.created, s.openingDebt);
  for (const Purchase* p : purchasesOf(s.id)) {
    if (p->status != Purchase::kDone) continue;
    LedgerRow r;
    r.time = p->time;
    r.code = p->code;
    r.type = "Nhập hàng";
    r.cash = p->total;
    r.due = p->dueDate;
    r.vatNo = p->vatInvoiceNo;
    r.refId = p->id;
    rows.push_back(std::move(r));
  }
  for (const auto& [id, e] : d.cash) {
    if (e.status != CashEntry::kDone || e.partnerType != "supplier" || e.partnerId != s.id || e.allocs.empty()) continue;
    LedgerRow r;
    r.time = e.time;
    r.code = e.code;
    r.type = "Thanh toán";
    // Allocations are summed whatever their part, so balCompany stays 0 on supplier rows.
    for (const auto& a : e.allocs) r.cash -= a.amount;
    r.note = e.refCode + " " + e.note;
    rows.push_back(std::move(r));
  }
  for (const auto& [id, pr] : d.pReturns) {
    if (pr.supplierId != s.id || pr.status != PReturn::kDone || !(pr.debtReduced > 0)) continue;
    LedgerRow r;
    r.time = pr.time;
    r.code = pr.code;
    r.type = "Trả hàng nhập";
    r.cash = -pr.debtReduced;
    rows.push_back(std::move(r));
  }
  sortByTime(rows);
  double sum = 0;
  for (auto& r : rows) {
    sum += r.cash;
    r.balCash = r.balance = round(sum);
  }
  out.debt = supplierDebt(s);
  return out;
}

}  // namespace vorda
