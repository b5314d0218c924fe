#pragma once
// A large synthetic shop for the benchmarks: a year of sales in two branches
// with their stock moves, cash receipts and audit entries, the catalogue and
// the customers. The same seed always gives the same store, byte for byte.
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "store/db.h"

namespace vorda::bench {

// The benchmarks' random draws: the same seed, the same draws.
class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t next() { return g_(); }
  // A whole number in lo..hi.
  int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }
  double unit() { return double(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <class C>
  const auto& pick(const C& c) {
    return c[size_t(next() % std::size(c))];
  }
  std::string hex(size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes * 2);
    for (size_t i = 0; i < bytes; ++i) {
      unsigned b = unsigned(next() & 0xff);
      s.push_back(digits[b >> 4]);
      s.push_back(digits[b & 15]);
    }
    return s;
  }
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char('0' + next() % 10));
    return s;
  }
  int32_t nanos() { return int32_t(next() % 1000000000); }

 private:
  std::mt19937_64 g_;
};

struct SynthSize {
  int invoices = 100000;
  int moves = 400000;  // one per stock line of the invoices, the rest from goods receipts
  int products = 20000;
  int customers = 20000;
  int audit = 28000;
};

// Fills an empty store.
void buildStore(DB& d, const SynthSize& size, uint64_t seed);

}  // namespace vorda::bench
