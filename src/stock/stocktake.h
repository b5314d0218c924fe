#pragma once
// Stock takes: counted quantities of one branch, kept as a draft until
// balanced (the branch's stock set to the counts) or cancelled.
#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

struct User;

// A new draft take of the branch by the user, stored at once (code KK…).
// Caller holds gLock (checked).
StockTake& newStockTake(const std::string& branchId, const User& user, const std::string& note);
// Appends a line counting the product at actual base units.
void addCountLine(StockTake& take, const Product& product, double actual);

// Sets the take's branch to its counted quantities: posts each difference
// as a "Kiểm kho" move, adjusts batches, fills the totals and marks the take
// balanced. Refuses (ApiErr) a take that is no longer a draft, before any
// change. Caller holds gLock (checked).
void balanceStockTake(StockTake& take);

// Body of POST /api/stocktakes: the take as the browser keeps it, and
// whether to balance it right after saving.
struct StockTakeReq : StockTake {
  bool balance = false;
};
JSON_FIELDS(StockTakeReq, JBASE(StockTake), JF(balance))

// Stores a new draft, or the lines and note of a stored draft, then
// balances it when asked; refuses (ApiErr) before changing anything.
StockTake& saveStockTake(const User& user, const StockTakeReq& body);
// Cancels a draft; refuses (ApiErr) any other take.
void cancelStockTake(StockTake& take);

// One row per stored take for the generic document list.
TxRow stockTakeTxRow(const StockTake& t);

// POST /api/stocktakes
Reply handleSaveStockTake(Request& req, Response& res, User& u);
// POST /api/stocktakes/{id}/cancel
Reply handleCancelStockTake(Request& req, Response& res, User& u);

}  // namespace vorda
