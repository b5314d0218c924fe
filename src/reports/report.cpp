#include "reports/report.h"

#include <map>

#include "reports/named.h"
#include "store/access.h"

namespace vorda {

namespace {

// A named report: the period-and-branch query and the request, for the
// reports that read one more query value.
using NamedReport = Reply (*)(const Period& q, const Request& req);

// Every named report, by its exact name; a name that is not here does not
// exist.
const std::map<std::string, NamedReport>& namedReports() {
  static const std::map<std::string, NamedReport> table = {
      {"hkd", [](const Period& q, const Request& req) { return replyJSON(reportHKD(q, req.query("book"))); }},
      {"pnl", [](const Period& q, const Request&) { return replyJSON(reportPnL(q)); }},
      {"staff", [](const Period& q, const Request&) { return replyJSON(reportStaff(q)); }},
      {"stock", [](const Period& q, const Request&) { return replyJSON(reportStock(q)); }},
      {"debts", [](const Period&, const Request&) { return replyJSON(reportDebts()); }},
      {"sales", [](const Period& q, const Request& req) { return replyJSON(reportSales(q, req.query("group"))); }},
      // Every invoice of the period goes out whole: a long period makes a
      // large reply, encoded on several threads.
      {"endofday", [](const Period& q, const Request&) { return replyLargeJSON(reportEndOfDay(q)); }},
      {"products", [](const Period& q, const Request&) { return replyJSON(reportProducts(q)); }},
      {"customers", [](const Period& q, const Request&) { return replyJSON(reportCustomers(q)); }},
      {"suppliers", [](const Period& q, const Request&) { return replyJSON(reportSuppliers(q)); }},
  };
  return table;
}

}  // namespace

Reply report(const std::string& name, const Request& req) {
  const auto& table = namedReports();
  auto it = table.find(name);
  if (it == table.end()) throw fail("Báo cáo không tồn tại");
  return it->second(qOf(req), req);
}

double lineCost(const std::vector<Line>& lines) {
  double sum = 0;
  for (const Line& l : lines) sum += (l.rate == 0 ? 1 : l.rate) * (l.qty * l.cost);
  return sum;
}

double invRevenue(const Invoice& inv) { return inv.total - inv.vatTotal - inv.deliveryFee; }

Reply handleDashboard(Request& req, Response&, User&) { return replyJSON(dashboard(req.query("branch"))); }

Reply handleReminders(Request&, Response&, User&) { return replyJSON(reminders()); }

Reply handleReport(Request& req, Response&, User&) { return report(req.pathValue("name"), req); }

Reply handleEndOfDay(Request& req, Response&, User&) { return report("endofday", req); }

}  // namespace vorda
