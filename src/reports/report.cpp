#include "reports/report.h"

#include <map>

#include "store/access.h"

namespace vorda {

namespace {

// A named report: the period-and-branch query and the request, for the
// reports that read one more query value.
using NamedReport = Reply (*)(const Period& q, const Request& req);

// Every named report, by its exact name. Each report adds its own entry
// here as it is built; a name that is not here does not exist.
const std::map<std::string, NamedReport>& namedReports() {
  static const std::map<std::string, NamedReport> table = {};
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
