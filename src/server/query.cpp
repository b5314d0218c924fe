#include "server/query.h"

#include "store/helpers.h"

namespace vorda {

Period qOf(const Request& req) {
  Period q{req.query("from"), req.query("to"), req.query("branch")};
  if (q.from.empty() && q.to.empty()) q.from = q.to = today();
  return q;
}

}  // namespace vorda
