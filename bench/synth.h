#pragma once
// A large synthetic shop for the benchmarks: a year of sales in two branches
// with their stock moves, cash receipts and audit entries, the catalogue and
// the customers. The same seed always gives the same store, byte for byte.
#include <cstdint>

#include "store/db.h"

namespace vorda::bench {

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
