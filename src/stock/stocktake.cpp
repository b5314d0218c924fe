// Stock takes: drafts, balancing a counted take, cancelling a draft.
#include "stock/stocktake.h"

#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::branchStock;
using stockdetail::storedProduct;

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
    Product* p = storedProduct(line.productId);
    if (!p || p->type != "normal") continue;
    line.system = branchStock(*p, take.branchId);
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
  // The totals are sums of three-decimal quantities: shown at three
  // decimals, never with the noise of their binary sum.
  audit("Cân bằng kho", take.code,
        "Tăng " + fmtV(round3(take.totalUp)) + ", giảm " + fmtV(round3(take.totalDown)) + ", giá trị lệch " +
            money(take.valueDiff));
}

namespace {

// A saved line completed from its product, with the branch's stock now.
void fillCountLine(Line& line, const Product& p, const std::string& branchId) {
  line.code = p.code;
  line.name = p.name;
  line.unit = p.unit;
  line.system = branchStock(p, branchId);
}

}  // namespace

StockTake& saveStockTake(const User& user, const StockTakeReq& body) {
  DB& d = db();
  const std::string branch = userBranch(user, body.branchId);
  StockTake* take = nullptr;
  if (!body.id.empty()) {
    auto it = d.stockTakes.find(body.id);
    if (it == d.stockTakes.end() || it->second.status != "draft") throw fail("Phiếu không còn ở trạng thái tạm");
    take = &it->second;
    take->lines = body.lines;
    take->note = body.note;
    // Lines of products deleted since stay as they were counted.
    for (Line& l : take->lines)
      if (const Product* p = storedProduct(l.productId)) fillCountLine(l, *p, take->branchId);
  } else {
    for (const Line& l : body.lines)
      if (!storedProduct(l.productId)) throw fail("Hàng hóa không tồn tại");
    take = &newStockTake(branch, user, body.note);
    take->lines = body.lines;
    for (Line& l : take->lines) fillCountLine(l, *storedProduct(l.productId), branch);
  }
  if (body.balance) balanceStockTake(*take);
  return *take;
}

void cancelStockTake(StockTake& take) {
  if (take.status != "draft") throw fail("Chỉ hủy được phiếu tạm");
  take.status = "cancelled";
}

TxRow stockTakeTxRow(const StockTake& t) { return txRow(t, t.time, t.branchId, t.status, t.code + " " + t.note); }

Reply handleSaveStockTake(Request& req, Response&, User& u) {
  StockTakeReq body;
  readJSON(req, body);
  return replyJSON(saveStockTake(u, body));
}

Reply handleCancelStockTake(Request& req, Response&, User&) {
  auto& takes = db().stockTakes;
  auto it = takes.find(req.pathValue("id"));
  if (it == takes.end()) throw fail("Chỉ hủy được phiếu tạm");
  cancelStockTake(it->second);
  return replyJSON(it->second);
}

}  // namespace vorda
