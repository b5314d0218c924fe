/*
 * Saves and cancels purchase orders and works out what to reorder. An order is edited only while
 * new; once goods arrive, the purchase code advances its lines and status, and reorderSuggest
 * reads those lines as stock still to come. The suggestions combine three passes, over recent
 * invoices, open orders and past purchases, into maps keyed by product id, then weigh them against
 * each product's stock and limits. The handlers add the record lookup and hide costs.
 */
#include "purchase/porder.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "purchase/purchase.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::baseUnits;
using stockdetail::viewProduct;

POrder& savePOrder(const User& user, const POrder& body) {
  DB& d = db();
  const std::string branch = userBranch(user, body.branchId);
  std::vector<Line> lines;
  // Lines of unknown products or without a quantity are left out.
  for (const Line& s : body.lines) {
    const Product* p = viewProduct(s.productId);
    if (!p || !(s.qty > 0)) continue;
    Line l = boughtLine(s, *p);
    // On an order line, returned counts what has already arrived, in the line's own unit;
    // advanceOrder in purchase.cpp raises it. A value sent by the client is therefore dropped.
    l.returned = 0;
    l.allocs.setNull();
    lines.push_back(std::move(l));
  }
  if (lines.empty()) throw fail("Đơn đặt hàng chưa có hàng hóa");
  const double total = amountOf(lines);

  POrder* o = nullptr;
  // An id that matches no stored order is not an error: a new order is made under a fresh id.
  if (auto it = d.pOrders.find(body.id); !body.id.empty() && it != d.pOrders.end()) {
    o = &it->second;
    mustWorkIn(user, o->branchId);
    // The lines are replaced below with returned at 0, so editing a partly received order would
    // lose the record of what arrived.
    if (o->status != POrder::kNew) throw fail("Đơn đã nhận hàng, không sửa được");
  } else {
    POrder neu;
    neu.id = newID();
    neu.code = nextCode("DHN", 6);
    neu.time = Time::now();
    neu.userName = user.name;
    neu.status = POrder::kNew;
    // The body's branch is used for a new order alone; an edited order stays in its own branch.
    neu.branchId = branch;
    // Copied out because neu is moved from before noteTimed needs the id.
    std::string id = neu.id;
    o = &(d.pOrders[id] = std::move(neu));
    noteTimed(d.pOrders, id, o->time);
  }
  o->lines = std::move(lines);
  o->supplierId = body.supplierId;
  o->expected = body.expected;
  o->note = body.note;
  auto sup = d.suppliers.find(o->supplierId);
  // An unknown supplier id is kept on the order, with an empty name.
  o->supplierName = !o->supplierId.empty() && sup != d.suppliers.end() ? sup->second.name : "";
  o->total = total;
  return *o;
}

void cancelPOrder(POrder& o, const User& user) {
  mustWorkIn(user, o.branchId);
  // A partly received order can still be cancelled; later receipts against it leave the status
  // cancelled.
  if (o.status == POrder::kDone) throw fail("Đơn đã nhận đủ hàng");
  o.status = POrder::kCancelled;
}

TxRow pOrderTxRow(const POrder& o) {
  return txRow(o, o.time, o.branchId, o.status, o.code + " " + o.supplierName + " " + o.note);
}

std::vector<ReorderRow> reorderSuggest(const std::string& branch) {
  const DB& d = cdb();
  // The same time of day 30 calendar days ago.
  const Time now = Time::now();
  const Civil c = now.civil();
  // The day can be zero or negative: on the 10th it is -20, which Time::local has to carry back
  // into earlier months. The nanoseconds are added separately because the call takes whole
  // seconds.
  const Time since = Time::local(c.year, c.month, c.day - 30, c.hour, c.minute, c.second).addNanos(now.nanos());

  // Sales since then, walked in time order from the first one not before.
  std::unordered_map<std::string, double> sold;
  const TimeOrder& order = timeOrder(d.invoices, &Invoice::time);
  auto from = std::lower_bound(order.entries.begin(), order.entries.end(), since,
                               [](const auto& e, const Time& t) { return e.first < t; });
  for (auto it = from; it != order.entries.end(); ++it) {
    auto inv = d.invoices.find(it->second);
    // An entry counts only if its invoice still exists with that same time, so a stale entry
    // cannot add a sale.
    if (inv == d.invoices.end() || !(inv->second.time == it->first)) continue;
    const Invoice& v = inv->second;
    if (v.status != Invoice::kDone || (!branch.empty() && v.branchId != branch)) continue;
    for (const Line& l : v.lines) {
      const Product* p = viewProduct(l.productId);
      if (!p) continue;
      // Sales are credited to the products whose stock they draw on, which may differ from the
      // product on the line.
      for (const SeenTarget& t : stockTargetsSeen(*p, baseUnits(l))) sold[t.p->id] += t.qty;
    }
  }

  // Still to come on open orders of every branch.
  std::unordered_map<std::string, double> incoming;
  for (const auto& [id, o] : d.pOrders) {
    if (o.status != POrder::kNew && o.status != POrder::kPartial) continue;
    // A rate of 0 counts as 1. Ten boxes of 12 with 4 boxes arrived leave 12 * (10 - 4) = 72 base
    // units to come.
    for (const Line& l : o.lines) incoming[l.productId] += (l.rate == 0 ? 1 : l.rate) * (l.qty - l.returned);
  }

  // The supplier each product was last bought from: the latest purchase wins.
  struct Source {
    std::string id, name;
  };
  std::unordered_map<std::string, Source> last;
  for (const auto& [t, id] : timeOrder(d.purchases, &Purchase::time).entries) {
    auto it = d.purchases.find(id);
    if (it == d.purchases.end() || !(it->second.time == t)) continue;
    const Purchase& p = it->second;
    // A purchase without a supplier is passed over, so the last named supplier stands.
    if (p.status != Purchase::kDone || p.supplierId.empty()) continue;
    for (const Line& l : p.lines) last[l.productId] = {p.supplierId, p.supplierName};
  }

  std::vector<ReorderRow> rows;
  for (const auto& [id, p] : d.products) {
    if (p.type != "normal" || !p.active) continue;
    const double stock = stockOf(p, branch);
    const double s = sold.count(id) ? sold[id] : 0;
    const double in = incoming.count(id) ? incoming[id] : 0;
    double need = 0;
    if (p.minStock > 0 && stock + in < p.minStock) {
      // Without a maximum, the target is twice the minimum or the 30-day sales, whichever is
      // larger. With minimum 10, sales 30, stock 4 and 2 incoming, the target is 30 and the need
      // 24.
      double target = p.maxStock > 0 ? p.maxStock : std::max(2 * p.minStock, s);
      need = target - stock - in;
    } else if (p.minStock == 0 && s > 0 && stock + in < 0.25 * s) {
      // Without a minimum, a product qualifies when stock and incoming fall below a quarter of its
      // 30-day sales, and is refilled to half of them: sales 40, stock 5 and 3 incoming give 20 -
      // 8 = 12.
      need = 0.5 * s - stock - in;
    }
    // The need can be negative when the maximum is set below the minimum; such a product gets no
    // row.
    if (!(need > 0)) continue;
    ReorderRow r;
    r.id = p.id;
    r.code = p.code;
    r.name = p.name;
    r.unit = p.unit;
    r.stock = round3(stock);
    r.min = p.minStock;
    r.max = p.maxStock;
    r.sold30 = round3(s);
    r.incoming = round3(in);
    r.suggest = std::ceil(need);
    r.cost = p.cost;
    if (auto it = last.find(id); it != last.end()) {
      r.supplierId = it->second.id;
      r.supplierName = it->second.name;
    }
    rows.push_back(std::move(r));
  }
  // Products never bought first, then the rows of one supplier together,
  // each group by code. Two keys: a name glued to a code would sort a
  // supplier called "An" before a never-bought "SP01", and could split a
  // supplier's rows around another's.
  std::sort(rows.begin(), rows.end(), [](const ReorderRow& a, const ReorderRow& b) {
    return std::tie(a.supplierName, a.code) < std::tie(b.supplierName, b.code);
  });
  return rows;
}

Reply handleSavePOrder(Request&, Response&, User& u, POrder& body) {
  return replyJSON(savePOrder(u, body));
}

Reply handleCancelPOrder(Request& req, Response&, User& u) {
  POrder& o = pathRecord(db().pOrders, req, "Không tìm thấy đơn");
  cancelPOrder(o, u);
  return replyJSON(o);
}

Reply handleReorderSuggest(Request& req, Response&, User& u) {
  std::vector<ReorderRow> rows = reorderSuggest(req.query("branch"));
  if (!seesCost(u))
    for (ReorderRow& r : rows) r.cost = 0;
  // Costs were blanked in the rows, which are copies, so the stored products keep theirs.
  return replyJSON(rows);
}

}  // namespace vorda
