/*
 * Scans every tier, so the list needs no sorting.
 */
#include "sales/tiers.h"

#include "store/db.h"

namespace vorda {

const Tier* tierOf(double spend) {
  const Tier* best = nullptr;
  for (const auto& t : cdb().settings.tiers)
    if (t.minSpend <= spend && (!best || t.minSpend >= best->minSpend)) best = &t;
  // Points into the stored settings, so don't keep it past a settings change.
  return best;
}

}  // namespace vorda
