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
  return b.active && (b.from.empty() || b.from <= day) && (b.to.empty() || b.to >= day);
}

}  // namespace

json::Object customerPricing(const std::string& customerId) {
  DB& d = db();
  json::Object out;
  std::map<std::string, double> last;
  out.set("book", std::map<std::string, double>{}).set("groupDiscount", 0.0).set("last", last);
  auto cit = d.customers.find(customerId);
  if (customerId.empty() || cit == d.customers.end()) return out;
  const Customer& c = cit->second;

  if (d.settings.dealerLastPrice) {
    // Keys are "customer|product|unit": the customer's entries are one run of
    // the sorted map.
    const std::string prefix = c.id + "|";
    for (auto it = d.lastPrices.lower_bound(prefix); it != d.lastPrices.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      last[it->first.substr(prefix.size())] = it->second;
    }
    out.set("last", last);
  }

  if (auto git = d.customerGroups.find(c.groupId); !c.groupId.empty() && git != d.customerGroups.end()) {
    const CustomerGroup& g = git->second;
    out.set("groupDiscount", g.discountPct);
    auto bit = d.priceBooks.find(g.priceBookId);
    if (!g.priceBookId.empty() && bit != d.priceBooks.end() && bookApplies(bit->second, today())) {
      out.set("book", bit->second.items.get());
      out.set("bookName", bit->second.name);
    }
  }

  CustomerDebt debt = customerDebt(c);
  out.set("debtCompany", debt.company).set("debtCash", debt.cash);
  double spend = customerSpend(c.id);
  out.set("spend", spend);
  if (const Tier* t = tierOf(spend)) {
    out.set("tierName", t->name).set("tierDiscount", t->discountPct).set("pointMul", t->pointMul);
  }
  return out;
}

Reply handlePricing(Request& req, Response&, User&) { return replyJSON(customerPricing(req.query("customer"))); }

}  // namespace vorda
