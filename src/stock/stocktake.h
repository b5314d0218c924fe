#pragma once
// Stock takes.
#include "store/db.h"

namespace vorda {

struct User;

// A new draft take of the branch by the user, stored at once (code KK…).
// Caller holds gLock.
StockTake& newStockTake(const std::string& branchId, const User& user, const std::string& note);
// Appends a line counting the product at actual base units.
void addCountLine(StockTake& take, const Product& product, double actual);

// Sets the take's branch to its counted quantities: posts each difference
// as a "Kiểm kho" move, adjusts batches, fills the totals and marks the take
// balanced. Refuses (ApiErr) a take that is no longer a draft, before any
// change. Caller holds gLock.
void balanceStockTake(StockTake& take);

}  // namespace vorda
