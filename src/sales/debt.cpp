#include "sales/debt.h"

#include "store/helpers.h"

namespace vorda {

namespace {

// Unrounded open amounts of a customer's "done" invoices.
struct Open {
  double company = 0;
  double cash = 0;
};

CustomerDebt debtOf(const Customer& c, const Open& o) { return {round(o.company), round(c.openingRemain + o.cash)}; }

}  // namespace

CustomerDebt customerDebt(const Customer& c) {
  Open o;
  for (const auto& [id, inv] : db().invoices) {
    if (inv.customerId != c.id || inv.status != "done") continue;
    o.company += inv.remainCompany;
    o.cash += inv.remainCash;
  }
  return debtOf(c, o);
}

std::unordered_map<std::string, CustomerDebt> customerDebts() {
  // Invoices are walked in the same order as customerDebt walks them, so
  // both give the same sums to the last bit.
  std::unordered_map<std::string, Open> open;
  for (const auto& [id, inv] : db().invoices) {
    if (inv.status != "done" || inv.customerId.empty()) continue;
    Open& o = open[inv.customerId];
    o.company += inv.remainCompany;
    o.cash += inv.remainCash;
  }
  std::unordered_map<std::string, CustomerDebt> out;
  out.reserve(db().customers.size());
  for (const auto& [id, c] : db().customers) {
    auto it = open.find(id);
    out[id] = debtOf(c, it == open.end() ? Open{} : it->second);
  }
  return out;
}

}  // namespace vorda
