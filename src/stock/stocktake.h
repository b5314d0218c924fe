#pragma once
// Stock takes: counted quantities of one branch, kept as a draft until
// balanced (the branch's stock set to the counts) or cancelled.
#include "json/json.h"
#include "server/generic.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

struct User;

// The notes of the takes that enter opening stock rather than count it: a
// new product's opening quantity and an import's stock column. What they
// move is stock the shop brings in at cost, never a gain found by counting.
inline constexpr const char* kNewProductStockNote = "Tồn đầu khi tạo hàng";
inline constexpr const char* kImportStockNote = "Nhập tồn kho từ file";
inline bool entersOpeningStock(const StockTake& t) {
  return t.note == kNewProductStockNote || t.note == kImportStockNote;
}

// A new draft take of the branch by the user (code KK…), not stored.
// Caller holds gLock (checked).
StockTake draftStockTake(const std::string& branchId, const User& user, const std::string& note);
// The same, stored at once.
StockTake& newStockTake(const std::string& branchId, const User& user, const std::string& note);
// Appends a line counting the product at actual base units.
void addCountLine(StockTake& take, const Product& product, double actual);

// Sets the take's branch to its counted quantities: posts each difference
// as a "Kiểm kho" move, adjusts batches, fills the totals and marks the take
// balanced. Refuses (ApiErr) a take that is no longer a draft, before any
// change. Caller holds gLock (checked).
void balanceStockTake(StockTake& take);

// What the posted lines of a take move in all: the quantities up and down
// and the value at cost.
struct StockTakeTotals {
  double up = 0;
  double down = 0;
  double value = 0;
  // A line moving qty at cost; refused (ApiErr) when the value becomes no
  // amount the store could keep.
  void add(double qty, double cost);
};

// Balances a draft take of many lines (draftStockTake) a line at a time,
// each call under a hold of the lock that may differ from the last: the
// take stays out of the store, out of everyone else's reach, until
// finish() stores it balanced. Each line is counted against the stock its
// product has when it is posted, so that a product counted on an earlier
// line finds the stock that line left, as in a take balanced at once.
// Caller holds gLock for every call (checked).
class StockTakeInSteps {
 public:
  explicit StockTakeInSteps(StockTake take);
  bool done() const;
  // Posts the next line: its move and batches.
  void postNext();
  // Once done: stores the take, balanced, and gives it.
  StockTake& finish();

 private:
  StockTake take_;
  size_t next_ = 0;
  StockTakeTotals totals_;
  Time now_;
};

// Body of POST /api/stocktakes: the take as the browser keeps it, and
// whether to balance it right after saving.
struct StockTakeReq : StockTake {
  bool balance = false;
};
JSON_FIELDS(StockTakeReq, JBASE(StockTake), JF(balance))

// Stores a new draft, or the lines and note of a stored draft, then
// balances it when asked; refuses (ApiErr) before changing anything.
StockTake& saveStockTake(const User& user, const StockTakeReq& body);
// Cancels a draft; refuses (ApiErr) any other take, and a user who does not
// work in its branch (who may not edit it either).
void cancelStockTake(StockTake& take, const User& user);

// One row per stored take for the generic document list.
TxRow stockTakeTxRow(const StockTake& t);

// POST /api/stocktakes
Reply handleSaveStockTake(Request& req, Response& res, User& u, StockTakeReq& body);
// POST /api/stocktakes/{id}/cancel
Reply handleCancelStockTake(Request& req, Response& res, User& u);

}  // namespace vorda
