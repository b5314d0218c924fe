#pragma once
// Products: the rules every stored product satisfies, creation with variant
// groups and opening stock, update with the cost right and the price/cost
// audit, deletion that deactivates goods with history, and bulk prices.
#include <string>

#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Checks p and stores it: old null creates a product, otherwise old (the
// stored product) is overwritten with p. Refuses with ApiErr before any
// change. Combo parts never reach a combo, not even through an alias, so the
// stock functions never meet a loop. Gives the stored product. Caller holds
// gLock.
Product& saveProduct(Product* old, Product p);

// The branch an opening quantity goes to: the asked one when it exists and
// the user may work there, else the user's default branch (userBranch with
// no branch, which may refuse). Callers resolve it before storing anything.
std::string openingBranch(const User& user, const std::string& branchId);

// Books qty as the opening stock of a newly created normal product in
// branchId (as resolved by openingBranch): a stock take of that one line,
// balanced at once.
void openingStock(const Product& product, const std::string& branchId, const User& user, double qty);

// POST /api/products
Reply handleCreateProduct(Request& req, Response& res, User& u);
// PUT /api/products/{id}
Reply handleUpdateProduct(Request& req, Response& res, User& u);
// DELETE /api/products/{id}
Reply handleDeleteProduct(Request& req, Response& res, User& u);
// POST /api/products/prices
Reply handleProductPrices(Request& req, Response& res, User& u);

}  // namespace vorda
