/*
 * Builds one customer's pricing object from the store and answers the pricing request with it as
 * JSON. An unknown customer ends the work early with the defaults; a known one gets last prices if
 * the setting is on, then the group's discount and book, then debt, spend and tier. The tier is
 * picked from the spend, so spend comes first.
 */
#include "catalog/pricing.h"

#include <map>

#include "sales/debt.h"
#include "sales/spend.h"
#include "sales/tiers.h"
#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

namespace {

// A price book applies while active and today lies within its dates.
bool bookApplies(const PriceBook& b, const std::string& day) {
  // An empty bound is open and both end days count. Dates compare as text, so text order must
  // match date order.
  return b.active && (b.from.empty() || b.from <= day) && (b.to.empty() || b.to >= day);
}

}  // namespace

CustomerPricing customerPricing(const std::string& customerId) {
  const DB& d = cdb();
  CustomerPricing out;
  auto cit = d.customers.find(customerId);
  if (customerId.empty() || cit == d.customers.end()) return out;
  const Customer& c = cit->second;

  if (d.settings.dealerLastPrice) {
    // Keys are "customer|product|unit": the customer's entries are one run of
    // the sorted map.
    const std::string prefix = c.id + "|";
    // The "|" in the prefix keeps customer "c1" from also matching keys of "c10".
    for (auto it = d.lastPrices.lower_bound(prefix); it != d.lastPrices.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      // Cutting off a shared prefix keeps the keys sorted, so each entry belongs at the end.
      out.last.emplace_hint(out.last.end(), it->first.substr(prefix.size()), it->second);
    }
  }

  if (auto git = d.customerGroups.find(c.groupId); !c.groupId.empty() && git != d.customerGroups.end()) {
    const CustomerGroup& g = git->second;
    out.groupDiscount = g.discountPct;
    auto bit = d.priceBooks.find(g.priceBookId);
    if (!g.priceBookId.empty() && bit != d.priceBooks.end() && bookApplies(bit->second, today())) {
      // Points into the stored book, not a copy: use the result before that book is changed or
      // erased.
      out.book = &bit->second.items.get();
      out.bookName = bit->second.name;
    }
  }

  CustomerDebt debt = customerDebt(c);
  out.debtCompany = debt.company;
  out.debtCash = debt.cash;
  out.spend = customerSpend(c.id);
  if (const Tier* t = tierOf(*out.spend)) {
    out.tierName = t->name;
    out.tierDiscount = t->discountPct;
    out.pointMul = t->pointMul;
  }
  return out;
}

Reply handlePricing(Request& req, Response&, User&) { return replyJSON(customerPricing(req.query("customer"))); }

}  // namespace vorda
