#pragma once
// The period-and-branch query shared by the reports and the lists of the
// cash book, shifts and the audit log.
#include <string>

#include "json/time.h"
#include "server/http.h"

namespace vorda {

struct Period {
  std::string from;    // YYYY-MM-DD or empty (open)
  std::string to;      // YYYY-MM-DD or empty (open)
  std::string branch;  // empty: every branch

  // Whether a document of that time and branch falls in the period and
  // the branch (the days compared as text, both bounds inclusive).
  bool ok(const Time& time, const std::string& branchId) const;
};

// from, to and branch of the query; both dates today when neither is given.
Period qOf(const Request& req);

}  // namespace vorda
