#include "reports/report.h"

#include <deque>
#include <map>

#include "reports/named.h"
#include "store/access.h"
#include "store/costs.h"

namespace vorda {

namespace {

// A named report: the period-and-branch query, the request (for the reports
// that read one more query value) and the caller.
using NamedReport = Reply (*)(const Period& q, const Request& req, const User& u);

// Figures of every row at 0: for a caller who may not see costs, the ones
// made of them.
template <class Row, class... Figures>
void zeroed(std::vector<Row>& rows, Figures Row::*... figures) {
  for (Row& r : rows) ((r.*figures = 0), ...);
}

// A report of rows, with the figures made of costs at 0 unless the caller
// may see costs.
template <class Row, class... Figures>
Reply rowsReply(std::vector<Row> rows, const User& u, Figures Row::*... figures) {
  if (!seesCost(u)) zeroed(rows, figures...);
  return replyJSON(rows);
}

Reply taxBooks(const Period& q, const Request& req, const User& u) {
  TaxBooks books = reportHKD(q, req.query("book"));
  if (!seesCost(u)) {
    if (books.cogs) books.cogs = 0;
    if (books.profit) books.profit = 0;
    if (books.items) zeroed(*books.items, &StockRow::cost, &StockRow::value);
  }
  return replyJSON(books);
}

Reply profitAndLoss(const Period& q, const Request&, const User& u) {
  ProfitAndLoss pnl = reportPnL(q);
  if (!seesCost(u)) pnl.cogs = pnl.grossProfit = pnl.stockLoss = pnl.netProfit = 0;
  return replyJSON(pnl);
}

// Every invoice and return of the period goes out whole: a long period makes
// a large reply, encoded on several threads.
Reply endOfDay(const Period& q, const Request&, const User& u) {
  // What the shop pays its suppliers by transfer is for those who see the
  // reports or what is owed to suppliers, not for every till.
  EndOfDay day = reportEndOfDay(q, can(u, "reports") || seesSupplierDebts(u));
  std::deque<Invoice> invoices;
  std::deque<Return> returns;
  seenBy(u, day.invoices, invoices);
  seenBy(u, day.returns, returns);
  return replyLargeJSON(day);
}

// Every named report, by its exact name; a name that is not here does not
// exist.
const std::map<std::string, NamedReport>& namedReports() {
  static const std::map<std::string, NamedReport> table = {
      {"hkd", taxBooks},
      {"pnl", profitAndLoss},
      {"staff",
       [](const Period& q, const Request&, const User& u) {
         return rowsReply(reportStaff(q), u, &StaffSales::profit);
       }},
      {"stock",
       [](const Period& q, const Request&, const User& u) {
         return rowsReply(reportStock(q), u, &StockRow::cost, &StockRow::value);
       }},
      {"debts", [](const Period&, const Request&, const User&) { return replyJSON(reportDebts()); }},
      {"sales",
       [](const Period& q, const Request& req, const User& u) {
         return rowsReply(reportSales(q, req.query("group")), u, &SalesRow::cost, &SalesRow::profit);
       }},
      {"endofday", endOfDay},
      {"products",
       [](const Period& q, const Request&, const User& u) {
         return rowsReply(reportProducts(q), u, &ProductSales::cost, &ProductSales::profit,
                          &ProductSales::margin);
       }},
      {"customers",
       [](const Period& q, const Request&, const User& u) {
         return rowsReply(reportCustomers(q), u, &CustomerSales::profit);
       }},
      {"suppliers", [](const Period& q, const Request&, const User&) { return replyJSON(reportSuppliers(q)); }},
  };
  return table;
}

}  // namespace

Reply report(const std::string& name, const Request& req, const User& u) {
  const auto& table = namedReports();
  auto it = table.find(name);
  if (it == table.end()) throw fail("Báo cáo không tồn tại");
  return it->second(qOf(req), req, u);
}

double lineCost(const std::vector<Line>& lines) {
  double sum = 0;
  for (const Line& l : lines) sum += (l.rate == 0 ? 1 : l.rate) * (l.qty * l.cost);
  return sum;
}

double invRevenue(const Invoice& inv) { return inv.total - inv.vatTotal - inv.deliveryFee; }

Reply handleDashboard(Request& req, Response&, User& u) {
  ActivityKinds kinds;
  kinds.invoices = canAny(u, kReadInvoices);
  kinds.purchases = canAny(u, kReadPurchases);
  kinds.returns = canAny(u, kReadReturns);
  Dashboard d = dashboard(req.query("branch"), kinds);
  // The sales figures are the reports'.
  if (!can(u, "reports")) {
    d.todayRevenue = d.yesterdayRevenue = d.todayReturn = 0;
    d.todayCount = d.todayReturnCount = 0;
    for (DaySeries& day : d.series) day.revenue = day.profit = 0, day.count = 0;
    d.topProducts.clear();
    d.topCustomers.clear();
  }
  if (!can(u, "reports") && !can(u, "customers")) d.receivable = 0;
  if (!seesCost(u)) {
    d.stockValue = 0;
    for (DaySeries& day : d.series) day.profit = 0;
  }
  if (!seesSupplierDebts(u)) d.payable = 0;
  return replyJSON(d);
}

Reply handleReminders(Request& req, Response&, User& u) {
  Reminders r = reminders();
  // Every customer's debts for those who look after debts; a till asking
  // about the one customer it serves (whose debt it shows anyway) gets that
  // customer's; anybody else none. Asked about one customer, only theirs.
  const std::string customer = req.query("customer");
  const bool everyCustomer = can(u, "customers") || can(u, "reports");
  if (!everyCustomer && (customer.empty() || !canAny(u, kReadCustomers))) r.customers.clear();
  if (!customer.empty())
    std::erase_if(r.customers, [&](const RemindRow& row) { return row.id != customer; });
  if (!seesSupplierDebts(u)) r.suppliers.clear();
  return replyJSON(r);
}

Reply handleReport(Request& req, Response&, User& u) { return report(req.pathValue("name"), req, u); }

Reply handleEndOfDay(Request& req, Response&, User& u) { return report("endofday", req, u); }

}  // namespace vorda
