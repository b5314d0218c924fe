// The supplier report of a period, the stock movement of every normal
// product over a period, and the debts owed to and by the shop today.
#include <algorithm>
#include <unordered_map>

#include "purchase/debt.h"
#include "reports/named.h"
#include "reports/rows.h"
#include "sales/debt.h"
#include "stock/stock.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using namespace reportrows;

std::vector<SupplierPurchases> reportSuppliers(const Period& q) {
  const DB& d = cdb();
  Rows<SupplierPurchases> rows;
  auto rowOf = [&](const std::string& supplierId) -> SupplierPurchases& {
    return rows.at(supplierId, [&] {
      SupplierPurchases r;
      r.id = supplierId;
      r.name = "(Không có NCC)";
      if (const Supplier* s = storedIn(d.suppliers, supplierId)) {
        r.code = s->code;
        r.name = s->name;
        // The supplier's own purchases only: a short period reads little.
        r.debt = supplierDebt(*s);
      }
      return r;
    });
  };
  eachInPeriod(d.purchases, q, [&](const Purchase& p) {
    if (!done(p)) return;
    SupplierPurchases& r = rowOf(p.supplierId);
    r.count++;
    r.total += p.total;
  });
  eachInPeriod(d.pReturns, q, [&](const PReturn& pr) {
    if (done(pr)) rowOf(pr.supplierId).returned += pr.total;
  });
  std::vector<SupplierPurchases> out = rows.take();
  largestFirst(out, &SupplierPurchases::total);
  return out;
}

std::vector<StockRow> reportStock(const Period& q) {
  const DB& d = cdb();
  std::vector<StockRow> out;
  std::unordered_map<std::string, size_t> rowOf;
  for (const auto& [id, p] : d.products) {
    if (p.type != "normal") continue;
    StockRow r;
    r.id = p.id;
    r.code = p.code;
    r.name = p.name;
    r.unit = p.unit;
    r.cost = p.cost;
    if (const Category* c = storedIn(d.categories, p.categoryId)) r.category = c->name;
    r.close = stockOf(p, q.branch);
    rowOf.emplace(p.id, out.size());
    out.push_back(std::move(r));
  }
  // From the newest move back: those after the period wind the stock back
  // to its end, those inside it are the goods in and out. Moves before the
  // period change nothing, so the walk stops where they begin (a period
  // that ends before it begins winds back every move after its end).
  const std::vector<StockMove>& moves = d.moves.get();
  const bool inverted = !q.from.empty() && !q.to.empty() && q.to < q.from;
  const size_t first = q.from.empty() || inverted ? 0 : firstMoveFrom(q.earliest());
  for (size_t i = moves.size(); i-- > first;) {
    const StockMove& m = moves[i];
    if (!q.branch.empty() && m.branchId != q.branch) continue;
    auto it = rowOf.find(m.productId);
    if (it == rowOf.end()) continue;
    StockRow& r = out[it->second];
    const std::string day = m.time.dateText();
    if (!q.to.empty() && day > q.to)
      r.close -= m.qty;
    else if (q.from.empty() || day >= q.from) {
      if (m.qty > 0)
        r.in += m.qty;
      else
        r.out -= m.qty;  // out is positive
    }
  }
  for (StockRow& r : out) {
    r.open = round((r.close - r.in + r.out) * 1000) / 1000;
    r.value = round(r.close * r.cost);
  }
  std::sort(out.begin(), out.end(), [](const StockRow& a, const StockRow& b) { return a.code < b.code; });
  return out;
}

Debts reportDebts() {
  const DB& d = cdb();
  const std::string today = vorda::today();
  Debts out;
  // Every partner's debt and overdue part from one walk of the documents.
  std::unordered_map<std::string, double> overdue;
  for (const Invoice* inv : invoicesOwing())
    // An empty due date sorts before every day: overdue.
    if (inv->dueDate < today) overdue[inv->customerId] += inv->remainCash + inv->remainCompany;
  const auto customerDebt = customerDebts();
  for (const auto& [id, c] : d.customers) {
    auto debt = customerDebt.find(id);
    if (debt == customerDebt.end()) continue;
    const double total = debt->second.company + debt->second.cash;
    if (total == 0) continue;
    DebtRow r{c.id, c.code, c.name, c.phone, c.isDealer, debt->second.company, debt->second.cash, total};
    if (auto o = overdue.find(id); o != overdue.end()) r.overdue = o->second;
    if (c.openingRemain > 0 && (c.openingDue.empty() || c.openingDue < today)) r.overdue += c.openingRemain;
    r.creditDays = c.creditDays;
    r.limit = c.creditLimit;
    out.customers.push_back(std::move(r));
  }
  overdue.clear();
  for (const auto& [id, p] : d.purchases)
    if (done(p) && !p.supplierId.empty() && p.dueDate < today) overdue[p.supplierId] += p.remain;
  const auto supplierDebt = supplierDebts();
  for (const auto& [id, s] : d.suppliers) {
    auto debt = supplierDebt.find(id);
    if (debt == supplierDebt.end() || debt->second == 0) continue;
    // The supplier's opening debt never counts as overdue.
    DebtRow r{s.id, s.code, s.name, s.phone, false, 0, debt->second, debt->second};
    if (auto o = overdue.find(id); o != overdue.end()) r.overdue = o->second;
    r.creditDays = s.creditDays;
    out.suppliers.push_back(std::move(r));
  }
  largestFirst(out.customers, &DebtRow::total);
  largestFirst(out.suppliers, &DebtRow::total);
  return out;
}

}  // namespace vorda
