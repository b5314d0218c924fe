#include "purchase/debt.h"

#include "store/helpers.h"

namespace vorda {

double supplierDebt(const Supplier& s) {
  double open = 0;
  for (const auto& [id, p] : cdb().purchases)
    if (p.supplierId == s.id && p.status == "done") open += p.remain;
  return round(s.openingRemain + open);
}

std::unordered_map<std::string, double> supplierDebts() {
  // Same walking order as supplierDebt: the same sums to the last bit.
  std::unordered_map<std::string, double> open;
  for (const auto& [id, p] : cdb().purchases)
    if (p.status == "done" && !p.supplierId.empty()) open[p.supplierId] += p.remain;
  std::unordered_map<std::string, double> out;
  out.reserve(cdb().suppliers.size());
  for (const auto& [id, s] : cdb().suppliers) {
    auto it = open.find(id);
    out[id] = round(s.openingRemain + (it == open.end() ? 0.0 : it->second));
  }
  return out;
}

}  // namespace vorda
