#include "server/query.h"

#include <optional>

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

int64_t Period::earliest() const { return earliestOn(from); }

int64_t Period::latest() const { return latestOn(to); }

namespace {

// The day of a YYYY-MM-DD text as days since 1970-01-01, when it is one
// that sorts as text the way it does by date: a month 1..12 with a day of
// that month. A day beyond the month, or none, counts as day 1 of the
// month when `late` is false, as the last day when true; no month, no day.
std::optional<int64_t> dayOf(const std::string& s, bool late) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  if (m < 1 || m > 12) return std::nullopt;
  const int64_t first = daysFromCivil(y, unsigned(m), 1);
  const int64_t days = (m == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, unsigned(m + 1), 1)) - first;
  if (d >= 1 && d <= days) return first + d - 1;
  return late ? first + days - 1 : first;
}

}  // namespace

// A time's day is taken in its own offset, less than a day either side
// of UTC.
int64_t earliestOn(const std::string& from) {
  auto d = dayOf(from, false);
  return d ? (*d - 1) * 86400 : INT64_MIN;
}

int64_t latestOn(const std::string& to) {
  auto d = dayOf(to, true);
  return d ? (*d + 2) * 86400 : INT64_MAX;
}

}  // namespace vorda
