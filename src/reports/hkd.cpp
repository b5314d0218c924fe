// The household business's tax books: the daily revenue book split into
// goods and services with the VAT and personal income tax due, and per
// book the revenue-and-cost figures (s2c), the goods in and out (s2d) and
// the cash and bank book (s2e).
#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "reports/named.h"
#include "reports/report.h"
#include "reports/rows.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using namespace reportrows;

namespace {

// The day rows of the period, by date; with cogs, the line cost of its
// sales less that of its returns too.
std::vector<TaxDay> revenueDays(const Period& q, double* cogs) {
  const DB& d = cdb();
  std::map<std::string, TaxDay> days;
  auto dayOf = [&](const Time& t) -> TaxDay& {
    std::string date = t.dateText();
    TaxDay& day = days[date];
    if (day.date.empty()) day.date = std::move(date);
    return day;
  };
  // Whether a product is a service, asked once per product of the period.
  std::unordered_map<std::string_view, bool> services;
  auto isService = [&](const std::string& productId) {
    auto [it, fresh] = services.try_emplace(productId, false);
    if (fresh) {
      const Product* p = storedIn(d.products, productId);
      it->second = p && p->type == "service";
    }
    return it->second;
  };
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    TaxDay& day = dayOf(inv.time);
    day.count++;
    day.codes.push_back(inv.code);
    // Each line's share, with its VAT, of what the invoice fetched less
    // the delivery fee; the fee itself is a service.
    const double base = inv.vatTotal + inv.subtotal;
    const double w = base > 0 ? (inv.total - inv.deliveryFee) / base : 1;
    for (const Line& l : inv.lines) (isService(l.productId) ? day.service : day.goods) += (l.amount + l.vatAmount) * w;
    day.service += inv.deliveryFee;
    if (cogs) *cogs += lineCost(inv.lines.get());
  });
  eachInPeriod(d.returns, q, [&](const Return& r) {
    if (!done(r)) return;
    TaxDay& day = dayOf(r.time);
    day.goods -= r.total;
    day.codes.push_back(r.code);
    if (cogs) *cogs -= lineCost(r.lines.get());
  });
  std::vector<TaxDay> out;
  out.reserve(days.size());
  for (auto& [date, day] : days) {
    std::sort(day.codes.begin(), day.codes.end());
    day.from = day.codes.front();
    day.to = day.codes.back();
    day.goods = round(day.goods);
    day.service = round(day.service);
    day.total = day.goods + day.service;
    day.desc = "Bán hàng hóa, dịch vụ ngày " + day.date.substr(8) + "/" + day.date.substr(5, 2);
    out.push_back(std::move(day));
  }
  return out;  // by date, as the map keeps them
}

// Book s2c: the costs against the revenue, cogs that of the goods sold.
void revenueAndCosts(const Period& q, double cogs, TaxBooks& out) {
  const DB& d = cdb();
  double ship = 0, other = 0;
  std::map<std::string, double> cats;
  // Business payments only: receipts never count here, not even a
  // delivery fee received.
  eachInPeriod(d.cash, q, [&](const CashEntry& e) {
    if (!done(e) || e.kind != "chi" || !e.business) return;
    if (e.category == "Phí giao hàng") {
      ship += e.amount;
    } else {
      cats[e.category] += e.amount;
      other += e.amount;
    }
  });
  out.cogs = round(cogs);
  out.ship = round(ship);
  out.other = round(other);
  out.otherCats = std::move(cats);
  out.profit = round(out.total - cogs - ship - other);
}

// Book s2e: every entry of the branch in time order, with a running
// balance per book (cash, or bank for transfers and cards); what lies
// before the period only opens the balances.
void cashAndBank(const Period& q, TaxBooks& out) {
  const DB& d = cdb();
  std::map<std::string, double> balance, open;
  std::vector<CashBookRow> cash, bank;
  // Entries after the period change nothing that is shown (a period that
  // ends before it begins opens its balances with every entry before its
  // first day).
  const bool inverted = !q.from.empty() && !q.to.empty() && q.to < q.from;
  eachTimedBetween(d.cash, &CashEntry::time, INT64_MIN, inverted ? INT64_MAX : q.latest(), [&](const CashEntry& e) {
    if (!done(e) || (!q.branch.empty() && e.branchId != q.branch)) return;
    const std::string book = e.method == "card" ? "bank" : e.method;
    const double signed_ = e.kind == "chi" ? -e.amount : e.amount;
    double& bal = balance[book];
    bal += signed_;
    const std::string day = e.time.dateText();
    if (!q.from.empty() && day < q.from) {
      open[book] = bal;
      return;
    }
    if (!q.to.empty() && day > q.to) return;
    std::vector<CashBookRow>* rows = book == "cash" ? &cash : book == "bank" ? &bank : nullptr;
    if (!rows) return;  // another method moves only its own balance
    CashBookRow r;
    r.time = e.time;
    r.code = e.code;
    r.desc = e.category + " " + e.partnerName + " " + e.refCode;
    if (signed_ > 0)
      r.in = signed_;
    else
      r.out = -signed_;
    r.bal = round(bal);
    r.method = book;
    rows->push_back(std::move(r));
  });
  out.cash = std::move(cash);
  out.bank = std::move(bank);
  out.open = std::move(open);
}

}  // namespace

TaxBooks reportHKD(const Period& q, const std::string& book) {
  const Settings& st = cdb().settings;
  TaxBooks out;
  out.book = book;
  double cogs = 0;
  out.rows = revenueDays(q, book == "s2c" ? &cogs : nullptr);
  for (const TaxDay& day : out.rows) {
    out.goods += day.goods;
    out.service += day.service;
  }
  out.total = out.goods + out.service;
  out.vatGoods = st.vatGoods;
  out.pitGoods = st.pitGoods;
  out.vatService = st.vatService;
  out.pitService = st.pitService;
  out.vat = round(out.vatService * out.service / 100 + out.vatGoods * out.goods / 100);
  out.pit = round(out.pitService * out.service / 100 + out.pitGoods * out.goods / 100);
  if (book == "s2c") revenueAndCosts(q, cogs, out);
  if (book == "s2d") out.items = reportStock(q);
  if (book == "s2e") cashAndBank(q, out);
  return out;
}

}  // namespace vorda
