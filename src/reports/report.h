#pragma once
// The report frame: the named reports behind one dispatch, the dashboard
// and the reminders. Every report reads the whole store afresh under the
// global lock; nothing is cached, stored or marked dirty.
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "server/query.h"
#include "store/db.h"

namespace vorda {

// A named report: GET /api/report/{name} and GET /api/endofday.
// Unknown names are refused with "Báo cáo không tồn tại". Every figure made
// of costs (cost, profit, margin, value at cost, the lines' costs of the
// documents listed) is 0 unless u may see costs.
Reply report(const std::string& name, const Request& req, const User& u);

// The line cost of a document: Σ (rate, 0 counting as 1) × qty × cost, at
// the cost stored on each line when the document was made.
double lineCost(const std::vector<Line>& lines);
// The net sales value of an invoice: total − VAT − delivery fee.
double invRevenue(const Invoice& inv);

// What every customer owes the shop (both parts), and what the shop owes
// every supplier: totals of the whole shop, whatever the period.
double shopReceivable();
double shopPayable();

// One day of the dashboard's series.
struct DaySeries {
  std::string date;
  double revenue = 0;
  double profit = 0;
  int64_t count = 0;
};
JSON_FIELDS(DaySeries, JF(date), JF(revenue), JF(profit), JF(count))

// An entry of a top list.
struct TopEntry {
  std::string id;
  std::string name;
  double value = 0;
  double qty = 0;
};
JSON_FIELDS(TopEntry, JF(id), JF(name), JF(value), JF(qty))

// A recent document.
struct Activity {
  Time time;
  std::string text;
  std::string code;
  double amount = 0;
  std::string kind;  // "invoice", "purchase" or "return"
};
JSON_FIELDS(Activity, JF(time), JF(text), JF(code), JF(amount), JF(kind))

// Built as an object of named values: keys in byte order.
struct Dashboard {
  std::vector<Activity> activities;  // newest 15
  double payable = 0;
  double receivable = 0;
  std::vector<DaySeries> series;  // the last 30 days, oldest first
  double stockValue = 0;
  int64_t todayCount = 0;
  double todayReturn = 0;
  int64_t todayReturnCount = 0;
  double todayRevenue = 0;
  std::vector<TopEntry> topCustomers;
  std::vector<TopEntry> topProducts;
  double yesterdayRevenue = 0;
};
JSON_SORTED_FIELDS(Dashboard, JF(activities), JF(payable), JF(receivable), JF(series), JF(stockValue),
                   JF(todayCount), JF(todayReturn), JF(todayReturnCount), JF(todayRevenue), JF(topCustomers),
                   JF(topProducts), JF(yesterdayRevenue))

// A debt that falls due within the reminder window (or is overdue).
struct RemindRow {
  std::string kind;  // "customer" or "supplier"
  std::string id;    // the partner
  std::string partner;
  std::string phone;
  std::string refId;  // document id, or "opening"
  std::string code;   // document code, or "Nợ đầu kỳ"
  std::string date;   // document day, empty for an opening debt
  std::string due;
  int64_t days = 0;  // days overdue
  double company = 0;
  double cash = 0;
  double remain = 0;
};
JSON_FIELDS(RemindRow, JF(kind), JF(id), JF(partner), JF(phone), JF(refId), JF(code), JF(date), JF(due), JF(days),
            JF(company), JF(cash), JF(remain))

// A batch that expires within the window (or has expired).
struct ExpiringBatch {
  std::string product;
  std::string code;
  std::string batch;
  std::string expiry;
  int64_t days = 0;  // days left, negative once expired
  double qty = 0;
  std::string branch;
};
JSON_FIELDS(ExpiringBatch, JF(product), JF(code), JF(batch), JF(expiry), JF(days), JF(qty), JF(branch))

// An active product below its minimum stock.
struct LowStock {
  std::string id;
  std::string code;
  std::string name;
  double stock = 0;
  double min = 0;
};
JSON_FIELDS(LowStock, JF(id), JF(code), JF(name), JF(stock), JF(min))

// Built as an object of named values: keys in byte order.
struct Reminders {
  std::vector<RemindRow> customers;
  std::vector<ExpiringBatch> expiring;
  std::vector<LowStock> lowStock;
  int64_t remindDays = 0;
  std::vector<RemindRow> suppliers;
};
JSON_SORTED_FIELDS(Reminders, JF(customers), JF(expiring), JF(lowStock), JF(remindDays), JF(suppliers))

// The kinds of document the activity list is made of.
struct ActivityKinds {
  bool invoices = true;
  bool purchases = true;
  bool returns = true;
};

// The dashboard of one branch (empty: the whole shop), its activities of
// the given kinds only.
Dashboard dashboard(const std::string& branch, ActivityKinds kinds = {});
Reminders reminders();

// GET /api/dashboard?branch=: the sales figures (today's, yesterday's, the
// series, the top lists) are 0 or empty unless the caller may see reports,
// the receivable 0 unless reports or customers; the stock value and the
// days' profit 0 unless the caller may see costs, the payable 0 unless the
// caller may see what the shop owes its suppliers. The activities are of
// the kinds of document the caller may list.
Reply handleDashboard(Request& req, Response& res, User& u);
// GET /api/reminders?customer=: the customers' debts for a caller with the
// customers or reports right; one who may only look customers up (a till)
// gets those of the customer asked about, none without one. The suppliers'
// debts only for a caller who may see them (the rights of the supplier
// list).
Reply handleReminders(Request& req, Response& res, User& u);
// GET /api/report/{name}
Reply handleReport(Request& req, Response& res, User& u);
// GET /api/endofday
Reply handleEndOfDay(Request& req, Response& res, User& u);

}  // namespace vorda
