#pragma once
// The period-and-branch query shared by the reports and the lists of the
// cash book, shifts and the audit log.
#include <cstdint>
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
  // Instants (Unix seconds) outside which no time can fall on a day of the
  // period, whatever offset it was recorded with (earliestOn, latestOn).
  int64_t earliest() const;
  int64_t latest() const;
};

// from, to and branch of the query; both dates today when neither is given.
Period qOf(const Request& req);

// An instant before which no time, in any offset, falls on a day from the
// day `from` on (compared as text); INT64_MIN when from is empty or not a
// date, so that nothing is ruled out.
int64_t earliestOn(const std::string& from);
// An instant after which no time falls on a day up to `to`; INT64_MAX when
// to is empty or not a date.
int64_t latestOn(const std::string& to);

}  // namespace vorda
