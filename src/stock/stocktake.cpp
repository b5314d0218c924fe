// Stock takes: balancing a counted take.
#include "stock/stocktake.h"

#include "store/access.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

StockTake& newStockTake(const std::string& branchId, const User& user, const std::string& note) {
  StockTake take;
  take.id = newID();
  take.code = nextCode("KK", 6);
  take.branchId = branchId;
  take.userName = user.name;
  take.time = Time::now();
  take.status = "draft";
  take.note = note;
  std::string id = take.id;
  StockTake& stored = db().stockTakes[id] = std::move(take);
  noteTimed(db().stockTakes, id, stored.time);
  return stored;
}

void addCountLine(StockTake& take, const Product& product, double actual) {
  Line line;
  line.productId = product.id;
  line.code = product.code;
  line.name = product.name;
  line.unit = product.unit;
  line.actual = actual;
  take.lines.make().push_back(std::move(line));
}

void balanceStockTake(StockTake& take) {
  if (take.status != "draft") throw fail("Phiếu kiểm kho đã cân bằng hoặc đã hủy");
  Time now = Time::now();
  take.totalUp = 0;
  take.totalDown = 0;
  double value = 0;
  for (Line& line : take.lines) {
    Product* p = stockdetail::storedProduct(line.productId);
    if (!p || p->type != "normal") continue;
    const auto& stock = p->stock.get();
    auto it = stock.find(take.branchId);
    line.system = it == stock.end() ? 0 : it->second;
    line.qty = round3(line.actual - line.system);  // a count just below the stock gives 0, not -0
    line.cost = p->cost;
    if (line.qty == 0) continue;
    moveStock(*p, take.branchId, "Kiểm kho", take.code, "", line.qty, p->cost, now);
    if (p->trackBatch) {
      if (line.qty < 0)
        takeBatches(p->id, take.branchId, "", -line.qty);
      else
        addBatch(p->id, take.branchId, nzs(line.batchCode, "KIỂM KHO"), line.expiry, line.qty);
    }
    if (line.qty > 0)
      take.totalUp += line.qty;
    else
      take.totalDown += -line.qty;
    value += line.qty * line.cost;
  }
  take.valueDiff = round(value);
  take.status = "balanced";
  take.time = now;
  noteTimed(db().stockTakes, take.id, take.time);
  audit("Cân bằng kho", take.code,
        "Tăng " + fmtV(take.totalUp) + ", giảm " + fmtV(take.totalDown) + ", giá trị lệch " + money(take.valueDiff));
}

}  // namespace vorda
