#pragma once
// Lookups shared by the stock sources.
#include <string>

#include "store/db.h"

namespace vorda::stockdetail {

// The stored product with that identifier, or null; marked as changed
// (store/db.h).
inline Product* storedProduct(const std::string& id) {
  auto& products = db().products;
  auto it = products.find(id);
  return it == products.end() ? nullptr : &it->second;
}
// The same for reading.
inline const Product* viewProduct(const std::string& id) {
  const auto& products = cdb().products;
  auto it = products.find(id);
  return it == products.end() ? nullptr : &it->second;
}

// What the product's own stock map holds for the branch; 0 when absent.
inline double branchStock(const Product& p, const std::string& branchId) {
  const auto& stock = p.stock.get();
  auto it = stock.find(branchId);
  return it == stock.end() ? 0 : it->second;
}

// Quantity of a line in base units; a rate of exactly 0 counts as 1.
inline double baseUnits(const Line& line) { return (line.rate == 0 ? 1 : line.rate) * line.qty; }

}  // namespace vorda::stockdetail
