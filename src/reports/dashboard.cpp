// The dashboard and the reminders. The dashboard reads the documents of its
// days and the newest ones through the time orders; the reminders walk each
// kind of document once; every partner's debt comes from one walk of the
// documents, so nothing grows with customers × invoices.
#include <algorithm>
#include <unordered_map>

#include "purchase/debt.h"
#include "reports/report.h"
#include "reports/rows.h"
#include "sales/debt.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using reportrows::storedIn;

namespace {

// The first n entries of v by better(a, b), the rest dropped.
template <class T, class Better>
void keepBest(std::vector<T>& v, size_t n, Better better) {
  size_t k = std::min(n, v.size());
  std::partial_sort(v.begin(), v.begin() + k, v.end(), better);
  v.resize(k);
}

// Sold value and quantity (or bought value) per product or customer.
struct Tally {
  double value = 0;
  double qty = 0;
};

template <class T>
std::vector<TopEntry> topList(const std::unordered_map<std::string, Tally>& tallies, const IdMap<T>& names) {
  std::vector<TopEntry> out;
  out.reserve(tallies.size());
  for (const auto& [id, t] : tallies) {
    const T* rec = storedIn(names, id);
    out.push_back({id, rec ? rec->name : id, t.value, t.qty});
  }
  keepBest(out, 10, [](const TopEntry& a, const TopEntry& b) { return a.value > b.value; });
  return out;
}

// The calendar day of a time in the offset it was recorded with, as a
// number of days: the same day as its date text, without making the text.
int64_t dayNumber(const Time& t) {
  int64_t local = t.unix() + t.offset();
  return local / 86400 - (local % 86400 < 0 ? 1 : 0);
}

// A document for the activity list, before it is chosen.
struct ActivityRef {
  const Time* time;
  char kind;  // 'i', 'p' or 'r'
  const void* doc;
};

// How many of the newest documents the activity list shows.
constexpr size_t kActivities = 15;

// The newest of refs as activity entries.
std::vector<Activity> recentActivity(std::vector<ActivityRef>& refs) {
  keepBest(refs, kActivities, [](const ActivityRef& a, const ActivityRef& b) { return *a.time > *b.time; });
  std::vector<Activity> out;
  out.reserve(refs.size());
  auto add = [&](const auto& doc, const char* text, const char* kind) {
    out.push_back({doc.time, doc.userName + text, doc.code, doc.total, kind});
  };
  for (const ActivityRef& r : refs) {
    if (r.kind == 'i') add(*static_cast<const Invoice*>(r.doc), " vừa bán đơn hàng", "invoice");
    if (r.kind == 'p') add(*static_cast<const Purchase*>(r.doc), " vừa nhập hàng", "purchase");
    if (r.kind == 'r') add(*static_cast<const Return*>(r.doc), " vừa nhận trả hàng", "return");
  }
  return out;
}

}  // namespace

double shopReceivable() {
  double sum = 0;
  for (const auto& [id, debt] : customerDebts()) sum += debt.company + debt.cash;
  return sum;
}

double shopPayable() {
  double sum = 0;
  for (const auto& [id, debt] : supplierDebts()) sum += debt;
  return sum;
}

Dashboard dashboard(const std::string& branch, ActivityKinds kinds) {
  const DB& d = cdb();
  const Time now = Time::now();
  // Days as numbers: the series runs from 29 days ago to today.
  const int64_t today = dayNumber(now);
  const int64_t first = today - 29;
  const int64_t monthStart = today - (now.civil().day - 1);
  Dashboard out;
  out.series.resize(30);
  for (int i = 0; i < 30; ++i) out.series[i].date = addDays(now, i - 29);
  auto entryOf = [&](int64_t day) -> DaySeries* {
    return day >= first && day <= today ? &out.series[size_t(day - first)] : nullptr;
  };

  // The invoices and returns of the series' and the month's days, found
  // through their time orders (a local day starts at most a day of offset
  // before its instant in UTC) and counted in store order, as one walk of
  // them all would count them.
  auto ofDays = [](const auto& items, auto time, int64_t fromDay) {
    auto found = timedWithinInStoreOrder(items, time, fromDay * 86400 - 86400, INT64_MAX);
    std::erase_if(found, [&](const auto* doc) { return dayNumber((*doc).*time) < fromDay; });
    return found;
  };
  std::unordered_map<std::string, Tally> products, customers;
  for (const Invoice* doc : ofDays(d.invoices, &Invoice::time, std::min(first, monthStart))) {
    const Invoice& inv = *doc;
    if (inv.status != Invoice::kDone || (!branch.empty() && inv.branchId != branch)) continue;
    const int64_t day = dayNumber(inv.time);
    const double v = invRevenue(inv);
    if (day == today) {
      out.todayCount++;
      out.todayRevenue += v;
    }
    if (day == today - 1) out.yesterdayRevenue += v;
    if (DaySeries* e = entryOf(day)) {
      e->revenue += v;
      e->profit += v - lineCost(inv.lines.get());
      e->count++;
    }
    if (day >= monthStart) {
      for (const Line& l : inv.lines) {
        Tally& t = products[l.productId];
        t.value += l.amount;
        t.qty += stockdetail::baseUnits(l);
      }
      if (!inv.customerId.empty()) customers[inv.customerId].value += v;
    }
  }
  for (const Return* doc : ofDays(d.returns, &Return::time, first)) {
    const Return& r = *doc;
    if (r.status != Return::kDone || (!branch.empty() && r.branchId != branch)) continue;
    const int64_t day = dayNumber(r.time);
    if (day == today) {
      out.todayReturnCount++;
      out.todayReturn += r.total;
    }
    if (DaySeries* e = entryOf(day)) {
      e->revenue -= r.total;
      e->profit -= r.total - lineCost(r.lines.get());
    }
  }

  // The newest invoices, purchases and returns (of the kinds asked for),
  // whatever their status and branch, are the candidates for the activity
  // list.
  std::vector<ActivityRef> refs;
  auto newest = [&](const auto& items, auto time, char kind) {
    size_t n = 0;
    eachNewestFirst(items, time, INT64_MAX, [&](const auto& doc) {
      refs.push_back({&(doc.*time), kind, &doc});
      return ++n < kActivities;
    });
  };
  if (kinds.invoices) newest(d.invoices, &Invoice::time, 'i');
  if (kinds.purchases) newest(d.purchases, &Purchase::time, 'p');
  if (kinds.returns) newest(d.returns, &Return::time, 'r');

  out.receivable = shopReceivable();
  out.payable = shopPayable();
  out.activities = recentActivity(refs);
  out.topProducts = topList(products, d.products);
  out.topCustomers = topList(customers, d.customers);
  double stock = 0;
  for (const auto& [id, p] : d.products)
    if (p.type == "normal") stock += stockOf(p, branch) * p.cost;
  out.stockValue = round(stock);
  return out;
}

Reminders reminders() {
  const DB& d = cdb();
  const Settings& st = d.settings;
  const Time now = Time::now();
  const std::string today = now.dateText();
  const std::string debtHorizon = addDays(now, st.remindDays);
  const std::string expiryHorizon = addDays(now, st.expiryDays);
  Reminders out;
  out.remindDays = st.remindDays;

  for (const Invoice* owing : invoicesOwing()) {
    const Invoice& inv = *owing;
    const double remain = inv.remainCompany + inv.remainCash;
    // An empty due date sorts before every day: always due.
    if (!(remain > 0.5) || inv.dueDate > debtHorizon) continue;
    const Customer* c = storedIn(d.customers, inv.customerId);
    out.customers.push_back({"customer", inv.customerId, inv.customerName, c ? c->phone : "", inv.id, inv.code,
                             inv.time.dateText(), inv.dueDate, dayDiff(inv.dueDate, today), inv.remainCompany,
                             inv.remainCash, remain});
  }
  for (const auto& [id, c] : d.customers) {
    if (!(c.openingRemain > 0.5)) continue;
    std::string due = c.openingDue.empty() ? c.created.dateText() : c.openingDue;
    if (due > debtHorizon) continue;
    int64_t days = dayDiff(due, today);
    out.customers.push_back(
        {"customer", c.id, c.name, c.phone, "opening", "Nợ đầu kỳ", "", std::move(due), days, 0, c.openingRemain,
         c.openingRemain});
  }
  for (const auto& [id, p] : d.purchases) {
    if (p.status != Purchase::kDone || !(p.remain > 0.5) || p.dueDate > debtHorizon) continue;
    const Supplier* s = storedIn(d.suppliers, p.supplierId);
    out.suppliers.push_back({"supplier", p.supplierId, p.supplierName, s ? s->phone : "", p.id, p.code,
                             p.time.dateText(), p.dueDate, dayDiff(p.dueDate, today), 0, p.remain, p.remain});
  }
  auto byDue = [](const RemindRow& a, const RemindRow& b) { return a.due < b.due; };
  std::sort(out.customers.begin(), out.customers.end(), byDue);
  std::sort(out.suppliers.begin(), out.suppliers.end(), byDue);

  for (const auto& [id, b] : d.batches) {
    if (!(b.qty > 0) || b.expiry.empty() || b.expiry > expiryHorizon) continue;
    const Product* p = storedIn(d.products, b.productId);
    if (!p) continue;
    const Branch* br = storedIn(d.branches, b.branchId);
    out.expiring.push_back({p->name, p->code, b.code, b.expiry, dayDiff(today, b.expiry), b.qty, br ? br->name : ""});
  }
  std::sort(out.expiring.begin(), out.expiring.end(),
            [](const ExpiringBatch& a, const ExpiringBatch& b) { return a.expiry < b.expiry; });

  for (const auto& [id, p] : d.products) {
    if (p.type != "normal" || !p.active || !(p.minStock > 0)) continue;
    double stock = stockOf(p, "");
    if (stock < p.minStock) out.lowStock.push_back({p.id, p.code, p.name, stock, p.minStock});
  }
  std::sort(out.lowStock.begin(), out.lowStock.end(),
            [](const LowStock& a, const LowStock& b) { return a.name < b.name; });
  return out;
}

}  // namespace vorda
