#pragma once
// Loyalty tiers by a customer's net spend.
#include "store/settings.h"

namespace vorda {

// The tier of settings.tiers with the largest minSpend not above spend (the
// later of equal ones), or null when spend is below every tier.
const Tier* tierOf(double spend);

}  // namespace vorda
