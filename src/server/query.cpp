#include "server/query.h"

#include "store/helpers.h"

namespace vorda {

Period qOf(const Request& req) {
  Period q{req.query("from"), req.query("to"), req.query("branch")};
  if (q.from.empty() && q.to.empty()) q.from = q.to = today();
  return q;
}

bool Period::ok(const Time& time, const std::string& branchId) const {
  if (!branch.empty() && branch != branchId) return false;
  return inRange(time, from, to);
}

}  // namespace vorda
