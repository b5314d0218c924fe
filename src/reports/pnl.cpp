// Profit and loss of a period: sales before VAT less deductions and the
// cost of goods at the cost stored on the lines, the cash book's business
// entries and the stock-take differences.
#include "reports/named.h"
#include "reports/report.h"
#include "reports/rows.h"
#include "stock/stocktake.h"
#include "store/helpers.h"

namespace vorda {

using reportrows::done;

ProfitAndLoss reportPnL(const Period& q) {
  const DB& d = cdb();
  ProfitAndLoss out;
  double cogs = 0;
  eachInPeriod(d.invoices, q, [&](const Invoice& inv) {
    if (!done(inv)) return;
    out.gross += inv.subtotal;
    out.discount += inv.discount + inv.pointsValue;
    out.vat += inv.vatTotal;
    out.deliveryFee += inv.deliveryFee;
    cogs += lineCost(inv.lines.get());
  });
  eachInPeriod(d.returns, q, [&](const Return& r) {
    if (!done(r)) return;
    out.returns += r.total;
    cogs -= lineCost(r.lines.get());
  });
  eachInPeriod(d.cash, q, [&](const CashEntry& e) {
    if (!done(e) || !e.business) return;
    // The carrier's fee is a shipping cost whichever way the money went.
    if (e.category == "Phí giao hàng") {
      out.shipCost += e.amount;
    } else if (e.kind == "thu") {
      out.otherIn[e.category] += e.amount;
      out.otherInTotal += e.amount;
    } else {
      out.otherOut[e.category] += e.amount;
      out.otherOutTotal += e.amount;
    }
  });
  eachInPeriod(d.stockTakes, q, [&](const StockTake& t) {
    // A shortage (negative difference) is a loss; a surplus lowers it.
    // Opening stock entered (a new product's, an import's) is bought
    // goods, not a surplus: its cost is counted when they are sold.
    if (t.status == StockTake::kBalanced && !entersOpeningStock(t)) out.stockLoss -= t.valueDiff;
  });
  const double net = out.gross - out.discount - out.returns + out.deliveryFee;
  const double grossProfit = net - cogs;
  const double netProfit = grossProfit - out.shipCost - out.stockLoss + out.otherInTotal - out.otherOutTotal;
  // Every figure is rounded on its own, from the unrounded sums.
  for (double* v : {&out.gross, &out.discount, &out.returns, &out.deliveryFee, &out.vat, &out.shipCost,
                    &out.stockLoss, &out.otherInTotal, &out.otherOutTotal})
    *v = round(*v);
  out.net = round(net);
  out.cogs = round(cogs);
  out.grossProfit = round(grossProfit);
  out.netProfit = round(netProfit);
  return out;
}

}  // namespace vorda
