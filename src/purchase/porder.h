#pragma once
// Purchase orders (what the shop has ordered from a supplier for one
// branch; purchases record what arrived against them) and the reorder
// suggestions drawn from stock limits, recent sales and open orders.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Saves a new order, or the lines, supplier, expected day and note of an
// order still "new"; refuses (ApiErr) before changing anything.
POrder& savePOrder(const User& user, const POrder& body);
// Marks an order cancelled unless it has received all it ordered. Edits and
// cancellations are for the users of the order's branch.
void cancelPOrder(POrder& o, const User& user);

// One row per stored order for the generic document list.
TxRow pOrderTxRow(const POrder& o);

// A normal product worth ordering (never stored).
struct ReorderRow {
  std::string id;
  std::string code;
  std::string name;
  std::string unit;
  double stock = 0;     // in the branch asked, or the whole shop
  double min = 0;
  double max = 0;
  double sold30 = 0;    // base units sold in the last 30 days
  double incoming = 0;  // base units on open purchase orders of any branch
  double suggest = 0;   // whole units to order
  double cost = 0;
  std::string supplierId;  // of the latest purchase of the product
  std::string supplierName;
};
JSON_FIELDS(ReorderRow, JF(id), JF(code), JF(name), JF(unit), JF(stock), JF(min), JF(max), JF(sold30), JF(incoming),
            JF(suggest), JF(cost), JF(supplierId), JF(supplierName))

// The suggestions for a branch (empty: the whole shop), by supplier name
// and product code.
std::vector<ReorderRow> reorderSuggest(const std::string& branch);

// POST /api/porders
Reply handleSavePOrder(Request& req, Response& res, User& u, POrder& body);
// POST /api/porders/{id}/cancel
Reply handleCancelPOrder(Request& req, Response& res, User& u);
// GET /api/reorder?branch=
Reply handleReorderSuggest(Request& req, Response& res, User& u);

}  // namespace vorda
