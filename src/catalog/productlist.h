#pragma once
// The product list the browser keeps as its product table, and one
// product's detail: recent moves, open batches, serials, stock per branch
// and aliases. Costs reach only users who may see them.
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// A product with its stock in the asked branch and in the whole shop and
// the names of its category and base: one row of the list as a client reads
// it.
struct ProductRow : Product {
  double onHand = 0;      // in the asked branch (every branch when none), three decimals
  double totalStock = 0;  // in the whole shop, three decimals
  double costValue = 0;   // always 0
  std::string category;   // the category's name, or empty
  std::string baseName;   // the base's code + " - " + name, or empty
};
JSON_FIELDS(ProductRow, JBASE(Product), JF(onHand), JF(totalStock), JF(costValue), JF(category), JF(baseName))

// Keys in byte order. product is the record as stored (its own cost, not
// the computed cost of the list's alias and combo rows), so that a client
// can send it back whole without changing what it did not edit.
struct ProductDetail {
  std::vector<Product> aliases;
  std::vector<const Batch*> batches;  // open ones, earliest expiry first
  std::vector<StockMove> moves;       // newest first, at most 300
  Product product;
  std::vector<const Serial*> serials; // newest first
  std::map<std::string, double> stock;  // branch id → stock
};
JSON_SORTED_FIELDS(ProductDetail, JF(aliases), JF(batches), JF(moves), JF(product), JF(serials), JF(stock))

// A row of the list as it is written: the stored product, not copied, with
// the row's own values; encodes to the bytes of the equal ProductRow.
struct ProductRowView {
  const Product* product = nullptr;
  double cost = 0;
  double onHand = 0;
  double totalStock = 0;
  const std::string* category = nullptr;  // the category's name, or none
  std::string baseName;
};
void writeValue(json::Writer& w, const ProductRowView& r);

// Every product, newest first (equal times: the greater code first); cost
// is costOf for showCost, else 0. branchId empty: onHand over every branch.
std::vector<ProductRowView> productRows(const std::string& branchId, bool showCost);
// One product's row of that list.
ProductRowView productRow(const Product& p, const std::string& branchId, bool showCost);

// The detail of a stored product; costs of moves, aliases and the product
// are 0 unless showCost.
ProductDetail productDetail(const Product& p, bool showCost);

// GET /api/products?branch=
Reply handleListProducts(Request& req, Response& res, User& u);
// GET /api/products/{id}/detail
Reply handleProductDetail(Request& req, Response& res, User& u);

}  // namespace vorda
