/*
 * Answers the chain app's cross-origin requests, totals the shop's sales for a period and manages
 * its paired phones. The summary turns the period name into a time range and a comparison range,
 * then walks the invoices and returns once each, adding to both ranges in the same pass. Pair keys
 * live in the store: revoking needs the global lock and leaves an audit entry, and the handlers
 * send back the list as it stands afterwards.
 */
#include "integrations/chain.h"

#include <algorithm>

#include "reports/report.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

// The headers are set before next runs, and a pre-flight OPTIONS on these paths ends here with
// 204, so it never reaches the handlers behind.
Handler chainCORS(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/api/whoami" || p == "/api/login" || p.starts_with("/api/chain/")) {
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Access-Control-Allow-Headers", "Content-Type, X-Token, ngrok-skip-browser-warning");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.setHeader("Access-Control-Max-Age", "86400");
      if (req.method == "OPTIONS") {
        res.status = 204;
        return;
      }
    }
    next(req, res);
  };
}

namespace {

// Half-open: a sale at exactly midnight belongs to the day that starts, so adjoining periods never
// count it twice.
bool within(const Time& t, const Time& from, const Time& to) { return !(t < from) && t < to; }

}  // namespace

ChainSummary chainSummary(const std::string& r, const Time& now, const User& user) {
  const DB& d = cdb();
  const Civil c = now.civil();
  // n may lead outside the month (day 0, day 32); this relies on Time::local carrying it over.
  auto day = [&](int n) { return Time::local(c.year, c.month, c.day + n); };
  const Time today0 = day(0);
  Time from = today0, to = day(1);
  if (r == "yday") {
    from = day(-1);
    to = today0;
  } else if (r == "week") {
    // Seven days with today: on 10 March, 4 to 10 March.
    from = day(-6);
  } else if (r == "month") {
    from = Time::local(c.year, c.month, 1);
  }
  const int64_t length = to.sub(from);
  Time prevFrom = from.addNanos(-length), prevTo = from;
  // On 10 March the range is 1 to 10 March, ten days long, so it is compared with 1 to 10
  // February.
  if (r == "month") {
    // Late in a month that follows a shorter one this reaches into the
    // current month.
    prevFrom = Time::local(c.year, c.month - 1, 1);
    prevTo = prevFrom.addNanos(length);
  } else if (r == "today" || r.empty()) {
    // Yesterday up to the present time of day.
    prevTo = prevFrom.addNanos(now.sub(from));
  }

  ChainSummary out;
  out.at = now;
  double sales = 0;
  std::map<std::string, ChainItem> items;
  for (const auto& [id, inv] : d.invoices) {
    const bool done = inv.status == Invoice::kDone;
    // Tested before the period filter below, which would skip these older invoices.
    if (done && within(inv.time, prevFrom, prevTo)) out.prev += inv.total;
    if (!within(inv.time, from, to)) continue;
    if (!done) {
      out.voids++;
      continue;
    }
    out.count++;
    sales += inv.total;
    out.discount += inv.pointsValue + inv.discount + inv.voucherValue;
    // Net of change: 200 handed over with 50 given back counts as 150.
    out.byMethod["cash"] += inv.payCash - inv.change;
    out.byMethod["transfer"] += inv.payBank;
    out.byMethod["card"] += inv.payCard;
    if (inv.deposit > 0) out.byMethod["deposit"] += inv.deposit;
    // A remainder of half a unit or less is not counted as debt.
    if (inv.total - inv.paid > 0.5) out.byMethod["debt"] += inv.total - inv.paid;
    for (const Line& l : inv.lines) {
      ChainItem& item = items[l.name];
      item.name = l.name;
      item.qty += l.qty;
      item.amt += l.amount;
    }
  }
  // Returns count by their own time, whenever the goods were sold, and do not reduce the best
  // sellers.
  for (const auto& [id, ret] : d.returns) {
    if (ret.status != Return::kDone) continue;
    if (within(ret.time, from, to)) out.returns += ret.total;
    if (within(ret.time, prevFrom, prevTo)) out.prev -= ret.total;
  }
  out.revenue = sales - out.returns;
  for (auto& [name, item] : items) out.top.push_back(std::move(item));
  // With fewer than five names, this keeps the sort inside the vector.
  const size_t n = std::min<size_t>(5, out.top.size());
  std::partial_sort(out.top.begin(), out.top.begin() + ptrdiff_t(n), out.top.end(),
                    [](const ChainItem& a, const ChainItem& b) { return a.amt > b.amt; });
  out.top.resize(n);
  out.receivable = shopReceivable();
  out.payable = shopPayable();
  out.from = from.dateText();
  // to is exclusive, so the day before it is the last one included.
  out.to = addDays(to, -1);
  out.today = now.dateText();
  out.shop = d.settings.shopName;
  out.user = user.name;
  out.version = kVersion;
  return out;
}

bool revokePairKey(const std::string& id) {
  requireLock();
  std::string name;
  bool removed = false;
  if (auto* keys = db().pairKeys.ptr())
    erase_if(*keys, [&](const PairKey& k) {
      if (k.id != id) return false;
      // Copied while the key still exists, for the audit entry after the erase.
      name = k.name;
      removed = true;
      return true;
    });
  if (removed) audit("Thu hồi kết nối app Quản lý chuỗi", "", name);
  return removed;
}

std::vector<PairKeyView> pairKeyViews() {
  const DB& d = cdb();
  std::vector<PairKeyView> out;
  for (const PairKey& k : d.pairKeys) {
    auto u = d.users.find(k.userId);
    out.push_back({k.id, k.name, u == d.users.end() ? "?" : u->second.name, k.created, k.lastUsed, k.lastIp});
  }
  return out;
}

Reply handleChainSummary(Request& req, Response&, User& u) {
  return replyJSON(chainSummary(req.query("r"), Time::now(), u));
}

Reply handlePairKeys(Request&, Response&, User&) { return replyJSON(pairKeyViews()); }

Reply handleRevokePairKey(Request&, Response&, User&, PairRevokeReq& body) {
  bool removed = revokePairKey(body.id);
  Reply r = replyJSON(pairKeyViews());
  // Revoking an unknown id still returns the list, but marked as unchanged.
  return removed ? r : unchangedReply(std::move(r));
}

}  // namespace vorda
