#pragma once
// Stock takes.
#include "store/db.h"

namespace vorda {

// Sets the take's branch to its counted quantities: posts each difference
// as a "Kiểm kho" move, adjusts batches, fills the totals and marks the take
// balanced. Refuses (ApiErr) a take that is no longer a draft, before any
// change. Caller holds gLock.
void balanceStockTake(StockTake& take);

}  // namespace vorda
