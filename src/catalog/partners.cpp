#include "catalog/partners.h"

#include <algorithm>
#include <unordered_map>

#include "purchase/debt.h"
#include "sales/debt.h"
#include "sales/tiers.h"
#include "server/generic.h"
#include "store/lookup.h"

namespace vorda {

std::vector<CustomerRow> customerRows() {
  const DB& d = cdb();
  struct Sales {
    double total = 0;
    std::string last;
  };
  std::unordered_map<std::string, Sales> sales;
  for (const auto& [id, inv] : d.invoices) {
    if (inv.status != "done" || inv.customerId.empty()) continue;
    Sales& s = sales[inv.customerId];
    s.total += inv.total;
    std::string day = inv.time.dateText();
    if (day > s.last) s.last = std::move(day);
  }
  for (const auto& [id, ret] : d.returns)
    if (ret.status == "done" && !ret.customerId.empty()) sales[ret.customerId].total -= ret.total;

  auto debts = customerDebts();
  std::vector<CustomerRow> rows;
  rows.reserve(d.customers.size());
  for (const auto& [id, c] : d.customers) {
    CustomerRow r;
    static_cast<Customer&>(r) = c;
    const CustomerDebt& debt = debts[id];
    r.debtCompany = debt.company;
    r.debtCash = debt.cash;
    r.debt = debt.company + debt.cash;
    if (auto it = sales.find(id); it != sales.end()) {
      r.totalSale = it->second.total;
      r.lastBuy = it->second.last;
    }
    if (const Tier* t = tierOf(r.totalSale)) r.tier = t->name;
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const CustomerRow& a, const CustomerRow& b) { return a.created > b.created; });
  return rows;
}

std::vector<SupplierRow> supplierRows() {
  const DB& d = cdb();
  std::unordered_map<std::string, double> bought;
  for (const auto& [id, p] : d.purchases)
    if (p.status == "done" && !p.supplierId.empty()) bought[p.supplierId] += p.total;
  auto debts = supplierDebts();
  std::vector<SupplierRow> rows;
  rows.reserve(d.suppliers.size());
  for (const auto& [id, s] : d.suppliers) {
    SupplierRow r;
    static_cast<Supplier&>(r) = s;
    r.debt = debts[id];
    if (auto it = bought.find(id); it != bought.end()) r.totalPurchase = it->second;
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const SupplierRow& a, const SupplierRow& b) { return a.created > b.created; });
  return rows;
}

Reply handleCustomerList(Request&, Response&, User&) { return replyJSON(customerRows()); }

Reply handleSupplierList(Request&, Response&, User&) { return replyJSON(supplierRows()); }

Reply handleCustomerDetail(Request& req, Response&, User&) {
  const DB& d = cdb();
  const Customer& c = pathRecord(d.customers, req, "Không tìm thấy khách hàng");
  CustomerDetail out;
  out.customer = &c;
  out.invoices = invoicesOf(c.id);
  std::sort(out.invoices.begin(), out.invoices.end(),
            [](const Invoice* a, const Invoice* b) { return a->time > b->time; });
  for (const auto& [id, ret] : d.returns)
    if (ret.customerId == c.id) out.returns.push_back(&ret);
  out.ledger = customerLedger(c, req.query("from"), req.query("to"));
  return replyJSON(out);
}

Reply handleSupplierDetail(Request& req, Response&, User&) {
  const DB& d = cdb();
  const Supplier& s = pathRecord(d.suppliers, req, "Không tìm thấy nhà cung cấp");
  SupplierDetail out;
  out.supplier = &s;
  for (const auto& [id, p] : d.purchases)
    if (p.supplierId == s.id) out.purchases.push_back(&p);
  std::sort(out.purchases.begin(), out.purchases.end(),
            [](const Purchase* a, const Purchase* b) { return a->time > b->time; });
  out.ledger = supplierLedger(s);
  return replyJSON(out);
}

}  // namespace vorda
