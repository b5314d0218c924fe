// The sales side of a period: end of day, sales by day, month or hour, and
// the sales per product, customer and staff member.
#include <algorithm>
#include <map>

#include "reports/named.h"
#include "reports/report.h"
#include "reports/rows.h"
#include "sales/debt.h"
#include "stock/find.h"
#include "store/helpers.h"

namespace vorda {

using namespace reportrows;
using stockdetail::baseUnits;

namespace {

// The group key of a document's time: "09h", "2024-03" or "2024-03-01",
// all in the offset the time was recorded with.
std::string groupKey(const Time& t, const std::string& group) {
  if (group == "hour") {
    int h = t.civil().hour;
    return std::string{char('0' + h / 10), char('0' + h % 10), 'h'};
  }
  std::string day = t.dateText();
  return group == "month" ? day.substr(0, 7) : day;
}

}  // namespace

EndOfDay reportEndOfDay(const Period& q, bool supplierTransfers) {
  const DB& d = cdb();
  EndOfDay out;
  DaySummary& sum = out.summary;
  Rows<SoldGoods> goods;
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    out.invoices.push_back(&inv);
    sum.count++;
    sum.total += inv.total;
    sum.debt += inv.total - inv.paid;
    sum.discount += inv.discount + inv.pointsValue;
    sum.vat += inv.vatTotal;
    sum.company += inv.companyTotal;
    sum.cashPart += inv.cashTotal;
    for (const Line& l : inv.lines) {
      SoldGoods& g = goods.at(l.productId + "|" + l.unit + "|" + l.name, [&] { return SoldGoods{l.code, l.name, l.unit}; });
      g.qty += l.qty;
      g.amount += l.amount + l.vatAmount;
    }
  });
  std::stable_sort(out.invoices.begin(), out.invoices.end(),
                   [](const Invoice* a, const Invoice* b) { return a->time < b->time; });
  out.products = goods.take();
  largestFirst(out.products, &SoldGoods::amount);
  eachInPeriod(d.returns, q, [&](const Return& r) {
    if (!done(r)) return;
    out.returns.push_back(&r);
    out.returnTotal += r.total;
  });
  eachInPeriod(d.cash, q, [&](const CashEntry& e) {
    if (!done(e)) return;
    const bool supplier = e.partnerType == "supplier" || e.partnerType == "supplier_in";
    if (supplier && e.method != "cash" && !supplierTransfers) return;
    if (e.kind == "thu") {
      out.thu[e.method] += e.amount;
      out.byCategory["Thu: " + e.category] += e.amount;
      out.cashIn += e.amount;
    } else {
      out.chi[e.method] += e.amount;
      out.byCategory["Chi: " + e.category] += e.amount;
      out.cashOut += e.amount;
    }
  });
  return out;
}

std::vector<SalesRow> reportSales(const Period& q, const std::string& group) {
  const DB& d = cdb();
  std::map<std::string, SalesRow> rows;
  auto rowOf = [&](const Time& t) -> SalesRow& {
    std::string key = groupKey(t, group);
    SalesRow& r = rows[key];
    if (r.key.empty()) r.key = std::move(key);
    return r;
  };
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    SalesRow& r = rowOf(inv.time);
    r.count++;
    r.revenue += inv.subtotal;
    r.discount += inv.discount + inv.pointsValue;
    r.cost += lineCost(inv.lines.get());
  });
  eachInPeriod(d.returns, q, [&](const Return& ret) {
    if (!done(ret)) return;
    SalesRow& r = rowOf(ret.time);
    r.returns += ret.total;
    r.cost -= lineCost(ret.lines.get());
  });
  std::vector<SalesRow> out;
  out.reserve(rows.size());
  for (auto& [key, r] : rows) {
    r.net = r.revenue - r.discount - r.returns;
    r.profit = round(r.net - r.cost);
    r.cost = round(r.cost);
    out.push_back(std::move(r));
  }
  return out;  // by key, as the map keeps them
}

std::vector<ProductSales> reportProducts(const Period& q) {
  const DB& d = cdb();
  Rows<ProductSales> rows;
  // Costs are summed apart and rounded at the end, like revenue.
  auto rowOf = [&](const std::string& productId) -> ProductSales& {
    return rows.at(productId, [&] {
      ProductSales r;
      r.id = productId;
      if (const Product* p = storedIn(d.products, productId)) {
        r.code = p->code;
        r.name = p->name;
        r.unit = p->unit;
      }
      return r;
    });
  };
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    // The share of each line in what the invoice fetched after its
    // discount and points (a voucher stays inside).
    const double f = inv.subtotal > 0 ? (inv.subtotal - inv.discount - inv.pointsValue) / inv.subtotal : 1;
    for (const Line& l : inv.lines) {
      ProductSales& r = rowOf(l.productId);
      r.qty += baseUnits(l);
      r.revenue += l.amount * f;
      r.cost += baseUnits(l) * l.cost;
    }
  });
  eachInPeriod(d.returns, q, [&](const Return& ret) {
    if (!done(ret)) return;
    for (const Line& l : ret.lines) {
      ProductSales& r = rowOf(l.productId);
      r.retQty += baseUnits(l);
      r.retValue += l.amount;
      r.cost -= baseUnits(l) * l.cost;
    }
  });
  std::vector<ProductSales> out = rows.take();
  for (ProductSales& r : out) {
    r.revenue = round(r.revenue);
    r.cost = round(r.cost);
    r.profit = r.revenue - r.retValue - r.cost;
    const double net = r.revenue - r.retValue;
    r.margin = net != 0 ? round((net - r.cost) / net * 1000) / 10 : 0;
  }
  largestFirst(out, &ProductSales::revenue);
  return out;
}

namespace {

// The sales of the period at their net sales value, in rows by a key of
// each document (the customer, the seller): count and revenue of the
// invoices, returns, and the profit of both, rounded; largest revenue
// first. make builds a row from its key.
template <class Row, class Make>
std::vector<Row> netSalesBy(const Period& q, const std::string Invoice::*invKey, const std::string Return::*retKey,
                            Make&& make) {
  const DB& d = cdb();
  Rows<Row> rows;
  auto rowOf = [&](const std::string& key) -> Row& { return rows.at(key, [&] { return make(key); }); };
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    Row& r = rowOf(inv.*invKey);
    const double v = invRevenue(inv);
    r.count++;
    r.revenue += v;
    r.profit += v - lineCost(inv.lines.get());
  });
  eachInPeriod(d.returns, q, [&](const Return& ret) {
    if (!done(ret)) return;
    Row& r = rowOf(ret.*retKey);
    r.returns += ret.total;
    r.profit -= ret.total - lineCost(ret.lines.get());
  });
  std::vector<Row> out = rows.take();
  for (Row& r : out) r.profit = round(r.profit);
  largestFirst(out, &Row::revenue);
  return out;
}

}  // namespace

std::vector<CustomerSales> reportCustomers(const Period& q) {
  const DB& d = cdb();
  return netSalesBy<CustomerSales>(q, &Invoice::customerId, &Return::customerId, [&](const std::string& id) {
    CustomerSales r;
    r.id = id;
    r.name = "Khách lẻ";
    if (const Customer* c = storedIn(d.customers, id)) {
      r.code = c->code;
      r.name = c->name;
      r.phone = c->phone;
      // The customer's own invoices only: a short period reads little.
      CustomerDebt debt = customerDebt(*c);
      r.debt = debt.company + debt.cash;
    }
    return r;
  });
}

std::vector<StaffSales> reportStaff(const Period& q) {
  // By the seller's name as it stood on each document.
  return netSalesBy<StaffSales>(q, &Invoice::userName, &Return::userName,
                                [](const std::string& name) { return StaffSales{name}; });
}

}  // namespace vorda
