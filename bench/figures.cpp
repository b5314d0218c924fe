/*
 * Turns clock readings and samples into numbers and text, and prints cells as an aligned table,
 * measuring every cell before printing any.
 */
#include "figures.h"

#include <fmt/format.h>

#include <algorithm>

namespace vorda::bench {

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Sorts its own copy, so the caller's order stays; 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

void printTable(const std::vector<std::vector<std::string>>& rows) {
  auto width = [](const std::string& s) {  // code points, for the column widths
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped: "ã" takes two bytes but counts once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<size_t> w;
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      w[i] = std::max(w[i], width(r[i]));
    }
  size_t total = 0;
  for (size_t x : w) total += x + 2;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string s;
    for (size_t i = 0; i < rows[k].size(); ++i) {
      s += rows[k][i];
      if (i + 1 < rows[k].size()) s.append(w[i] - width(rows[k][i]) + 2, ' ');
    }
    fmt::print("{}\n", s);
    // No gap follows the last column: widths 5 and 3 total 12, so 10 dashes.
    if (k == 0) fmt::print("{}\n", std::string(total - 2, '-'));
  }
}

}  // namespace vorda::bench
