#pragma once
// Products: the rules every stored product satisfies, creation with variant
// groups and opening stock, update with the cost right and the price/cost
// audit, deletion that deactivates goods with history, and bulk prices.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/http.h"
#include "store/db.h"
#include "store/runindex.h"

namespace vorda {

// The products by code and by barcode (both ignoring case), for a run of
// saves (an import) that would otherwise walk every product for each row:
// made a part at a time and kept in step through the products' marks
// (store/runindex.h), so that it outlives a release of the lock. Caller
// holds gLock.
class ProductKeys {
 public:
  ProductKeys();
  // Takes up to n more products in; true once all are in.
  bool build(size_t n) { return index_.build(n); }
  // Takes in what changed since the last build, refresh or note.
  void refresh() { index_.refresh(); }
  // The first product in store order whose code is code, ignoring case.
  const Product* byCode(const std::string& code) const;
  // After p was stored.
  void note(const Product& p) { index_.add(p.id, p); }
  // The first product in store order, other than old, that holds p's code
  // or one of its barcodes (saveProduct's uniqueness rule), or null.
  const Product* clash(const Product* old, const Product& p, const std::vector<std::string>& barcodes) const;

 private:
  RunIndex<Product> index_;
};

// Checks p and stores it: old null creates a product, otherwise old (the
// stored product) is overwritten with p. Refuses with ApiErr before any
// change. Combo parts never reach a combo, not even through an alias, so the
// stock functions never meet a loop. Gives the stored product. keys, when
// given and refreshed, answers the uniqueness checks and notes the product
// stored. Caller holds gLock.
Product& saveProduct(Product* old, Product p, ProductKeys* keys = nullptr);

// The branch an opening quantity goes to: the asked one when it exists and
// the user may work there, else the user's default branch (userBranch with
// no branch, which may refuse). Callers resolve it before storing anything.
std::string openingBranch(const User& user, const std::string& branchId);

// Books qty as the opening stock of a newly created normal product in
// branchId (as resolved by openingBranch): a stock take of that one line,
// balanced at once.
void openingStock(const Product& product, const std::string& branchId, const User& user, double qty);

// One variant of a group created in one request.
struct Variant {
  std::string attrs;
  std::string code;
  std::string barcode;
  double price = 0;
};
JSON_FIELDS(Variant, JK(attrs, "Attrs", bound::name), JK(code, "Code", bound::word),
            JK(barcode, "Barcode", bound::word), JK(price, "Price"))

// What the creation body carries besides the product's own fields.
struct CreateExtras {
  NullableList<Variant> variants;
  double openStock = 0;
  std::string openBranch;
};
JSON_FIELDS(CreateExtras, JF(variants), JF(openStock), JF(openBranch, bound::word))

// The body of POST /api/products, read as both.
struct NewProduct {
  Product product;
  CreateExtras extra;
};
void readBody(const Request& req, NewProduct& b);

// The body of POST /api/products/prices: product id → new price.
struct PriceChanges {
  std::map<std::string, double> prices;
};
void readBody(const Request& req, PriceChanges& b);

// POST /api/products
Reply handleCreateProduct(Request& req, Response& res, User& u, NewProduct& body);
// PUT /api/products/{id}
Reply handleUpdateProduct(Request& req, Response& res, User& u, Product& body);
// DELETE /api/products/{id}
Reply handleDeleteProduct(Request& req, Response& res, User& u);
// POST /api/products/prices
Reply handleProductPrices(Request& req, Response& res, User& u, PriceChanges& body);

}  // namespace vorda
