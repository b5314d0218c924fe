// Stock takes: drafts, balancing a counted take, cancelling a draft.
#include "stock/stocktake.h"
#include "store/db.h"

#include <map>
#include <optional>
#include <vector>

#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/costs.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::branchStock;
using stockdetail::storedProduct;
using stockdetail::viewProduct;

StockTake draftStockTake(const std::string& branchId, const User& user, const std::string& note) {
  requireLock();
  StockTake take;
  take.id = newID();
  take.code = nextCode("KK", 6);
  take.branchId = branchId;
  take.userName = user.name;
  take.time = Time::now();
  take.status = StockTake::kDraft;
  take.note = note;
  return take;
}

namespace {

StockTake& storeTake(StockTake take) {
  std::string id = take.id;
  return db().stockTakes[id] = std::move(take);
}

}  // namespace

StockTake& newStockTake(const std::string& branchId, const User& user, const std::string& note) {
  StockTake& stored = storeTake(draftStockTake(branchId, user, note));
  noteTimed(db().stockTakes, stored.id, stored.time);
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

namespace {

// What balancing posts for one line: nothing for a product that is gone or
// bears no stock of its own; otherwise the branch's stock now, the counted
// difference and the cost it is valued at.
struct Counted {
  bool posts = false;
  double system = 0;
  double qty = 0;
  double cost = 0;
};

// The line of product p (null: gone) counted where the branch holds system
// of it now.
Counted countLine(const Line& line, const Product* p, double system) {
  Counted c;
  if (!p || p->type != "normal") return c;
  c.posts = true;
  c.system = system;
  c.qty = round3(line.actual - c.system);  // a count just below the stock gives 0, not -0
  c.cost = p->cost;
  return c;
}

// What balancing lines in a branch posts, with the totals. Computed, and
// refused when the value is no amount the store could keep, before
// anything changes.
struct Balance {
  std::vector<Counted> lines;
  StockTakeTotals totals;
};

Balance balanceOf(const std::vector<Line>& lines, const std::string& branchId) {
  Balance b;
  // A product counted on two lines: the second finds the stock the first
  // one's move left, as moveStock keeps it.
  std::map<const Product*, double> left;
  for (const Line& line : lines) {
    const Product* p = viewProduct(line.productId);
    auto earlier = left.find(p);
    Counted c = countLine(line, p, !p ? 0 : earlier != left.end() ? earlier->second : branchStock(*p, branchId));
    if (c.posts) {
      left[p] = c.qty == 0 ? c.system : round3(c.system + c.qty);
      b.totals.add(c.qty, c.cost);
    }
    b.lines.push_back(c);
  }
  return b;
}

// Posts what was worked out for the take's line i.
void postLine(StockTake& take, size_t i, const Counted& c, const Time& now) {
  if (!c.posts) return;
  Line& line = take.lines.make()[i];
  Product* p = storedProduct(line.productId);
  line.system = c.system;
  line.qty = c.qty;
  line.cost = c.cost;
  if (line.qty == 0) return;
  moveStock(*p, take.branchId, "Kiểm kho", take.code, "", line.qty, c.cost, now);
  if (p->trackBatch) {
    if (line.qty < 0)
      takeBatches(p->id, take.branchId, "", -line.qty);
    else
      addBatch(p->id, take.branchId, nzs(line.batchCode, "KIỂM KHO"), line.expiry, line.qty);
  }
}

// Marks the stored take, its lines posted at now, balanced.
void markBalanced(StockTake& take, const StockTakeTotals& t, const Time& now) {
  take.totalUp = t.up;
  take.totalDown = t.down;
  take.valueDiff = round(t.value);  // t.value was refused as each line was added if it was not finite
  take.status = StockTake::kBalanced;
  take.time = now;
  noteTimed(db().stockTakes, take.id, take.time);
  // The totals are sums of three-decimal quantities: shown at three
  // decimals, never with the noise of their binary sum.
  audit("Cân bằng kho", take.code,
        "Tăng " + fmtV(round3(take.totalUp)) + ", giảm " + fmtV(round3(take.totalDown)) + ", giá trị lệch " +
            money(take.valueDiff));
}

// Posts a balance worked out for the take's own lines and branch.
void applyBalance(StockTake& take, const Balance& b) {
  Time now = Time::now();
  for (size_t i = 0; i < b.lines.size(); ++i) postLine(take, i, b.lines[i], now);
  markBalanced(take, b.totals, now);
}

// A saved line completed from its product, with the branch's stock now.
void fillCountLine(Line& line, const Product& p, const std::string& branchId) {
  line.code = p.code;
  line.name = p.name;
  line.unit = p.unit;
  line.system = branchStock(p, branchId);
}

}  // namespace

void balanceStockTake(StockTake& take) {
  requireLock();
  if (take.status != StockTake::kDraft) throw fail("Phiếu kiểm kho đã cân bằng hoặc đã hủy");
  applyBalance(take, balanceOf(take.lines.get(), take.branchId));
}

void StockTakeTotals::add(double qty, double cost) {
  if (qty > 0)
    up += qty;
  else
    down += -qty;
  value = finiteAmount(value + qty * cost);
}

StockTakeInSteps::StockTakeInSteps(StockTake take) : take_(std::move(take)), now_(Time::now()) {}

bool StockTakeInSteps::done() const { return next_ >= take_.lines.size(); }

void StockTakeInSteps::postNext() {
  requireLock();
  const Line& line = take_.lines.get()[next_];
  // A product counted on an earlier line has the stock that line's move
  // left by now.
  const Product* p = viewProduct(line.productId);
  Counted c = countLine(line, p, p ? branchStock(*p, take_.branchId) : 0);
  if (c.posts) totals_.add(c.qty, c.cost);
  postLine(take_, next_++, c, now_);
}

StockTake& StockTakeInSteps::finish() {
  requireLock();
  StockTake& stored = storeTake(std::move(take_));
  markBalanced(stored, totals_, now_);
  return stored;
}

StockTake& saveStockTake(const User& user, const StockTakeReq& body) {
  DB& d = db();
  const std::string branch = userBranch(user, body.branchId);
  std::vector<Line> lines = body.lines.get();
  StockTake* take = nullptr;
  if (!body.id.empty()) {
    auto it = d.stockTakes.find(body.id);
    if (it == d.stockTakes.end() || it->second.status != StockTake::kDraft) throw fail("Phiếu không còn ở trạng thái tạm");
    take = &it->second;
    mustWorkIn(user, take->branchId);
    // Lines of products deleted since stay as they were counted.
    for (Line& l : lines)
      if (const Product* p = viewProduct(l.productId)) fillCountLine(l, *p, take->branchId);
  } else {
    for (const Line& l : lines)
      if (!viewProduct(l.productId)) throw fail("Hàng hóa không tồn tại");
    for (Line& l : lines) fillCountLine(l, *viewProduct(l.productId), branch);
  }
  std::optional<Balance> counted;
  if (body.balance) counted = balanceOf(lines, take ? take->branchId : branch);

  // Every check has passed: from here on the take only writes.
  if (take) {
    take->note = body.note;
  } else {
    take = &newStockTake(branch, user, body.note);
  }
  // Lines sent as null stay null.
  take->lines = body.lines.isNull() ? NullableList<Line>() : NullableList<Line>(std::move(lines));
  if (counted) applyBalance(*take, *counted);
  return *take;
}

void cancelStockTake(StockTake& take, const User& user) {
  mustWorkIn(user, take.branchId);
  if (take.status != StockTake::kDraft) throw fail("Chỉ hủy được phiếu tạm");
  take.status = StockTake::kCancelled;
}

TxRow stockTakeTxRow(const StockTake& t) { return txRow(t, t.time, t.branchId, t.status, t.code + " " + t.note); }

Reply handleSaveStockTake(Request&, Response&, User& u, StockTakeReq& body) {
  StockTake shown;
  return replyJSON(seenBy(u, saveStockTake(u, body), shown));
}

Reply handleCancelStockTake(Request& req, Response&, User& u) {
  auto& takes = db().stockTakes;
  auto it = takes.find(req.pathValue("id"));
  if (it == takes.end()) throw fail("Chỉ hủy được phiếu tạm");
  cancelStockTake(it->second, u);
  StockTake shown;
  return replyJSON(seenBy(u, it->second, shown));
}

}  // namespace vorda
