/*
 * Builds the lists of serials and batches, adds product and customer details from the store, and
 * returns them as JSON. An empty filter field means no restriction, and a product filter naming an
 * alias is turned into its base's id before it is compared. Serials are gathered as pointers into
 * the store and copied only at the end, so the store must not change during the call.
 */
#include "stock/lists.h"

#include <algorithm>

#include "stock/find.h"
#include "stock/stock.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::viewProduct;

namespace {

constexpr size_t kMaxSerialRows = 1000;
// Stands in for the days left when a batch has no expiry date, so that it sorts after batches with
// fewer days.
constexpr int64_t kNoExpiry = 99999;

}  // namespace

std::vector<SerialRow> listSerials(const SerialFilter& f) {
  const DB& d = cdb();
  const std::string q = norm(f.q);
  const std::string product = f.product.empty() ? "" : stockProductID(f.product);
  const Customer* none = nullptr;
  // Null both for a serial without a customer and for an id the store does not hold.
  auto customerOf = [&](const Serial& s) {
    auto c = d.customers.find(s.customerId);
    return s.customerId.empty() || c == d.customers.end() ? none : &c->second;
  };
  std::vector<const Serial*> kept;
  // One product's serials through their lookup, every one otherwise.
  std::vector<const Serial*> candidates;
  if (!product.empty()) {
    candidates = serialsOf(product);
  } else {
    candidates.reserve(d.serials.size());
    for (const auto& [id, s] : d.serials) candidates.push_back(&s);
  }
  for (const Serial* sp : candidates) {
    const Serial& s = *sp;
    if (!f.status.empty() && s.status != f.status) continue;
    if (!f.branch.empty() && s.branchId != f.branch) continue;
    if (!q.empty()) {
      const Product* p = viewProduct(s.productId);
      const Customer* c = customerOf(s);
      // A missing product or customer adds only blanks, so the serial can still be found by its
      // other texts. The joined text goes through norm() like the query, or the two would not
      // compare.
      std::string text = s.serial + " " + (p ? p->name : "") + " " + (p ? p->code : "") + " " + s.invoiceCode + " " +
                         (c ? c->name : "") + " " + (c ? c->phone : "");
      if (norm(text).find(q) == std::string::npos) continue;
    }
    kept.push_back(&s);
  }
  // Only the newest are kept: sorted before the cut.
  std::sort(kept.begin(), kept.end(), [](const Serial* a, const Serial* b) { return a->created > b->created; });
  // Of 1500 matches the 500 with the lowest created are dropped, and names are looked up only for
  // the 1000 that stay.
  if (kept.size() > kMaxSerialRows) kept.resize(kMaxSerialRows);
  std::vector<SerialRow> rows;
  rows.reserve(kept.size());
  for (const Serial* s : kept) {
    SerialRow& r = rows.emplace_back();
    // Copies the stored fields into the row's base part; the names stay at their defaults when the
    // lookups below find nothing.
    static_cast<Serial&>(r) = *s;
    if (const Product* p = viewProduct(s->productId)) {
      r.productName = p->name;
      r.productCode = p->code;
    }
    if (const Customer* c = customerOf(*s)) {
      r.customerName = c->name;
      r.customerPhone = c->phone;
    }
  }
  return rows;
}

std::vector<BatchRow> listBatches(const std::string& productFilter, const std::string& branch) {
  const std::string product = productFilter.empty() ? "" : stockProductID(productFilter);
  const std::string day = today();
  std::vector<BatchRow> rows;
  for (const auto& [id, b] : cdb().batches) {
    // Written as a negation so that a quantity that is not a number is skipped along with zero and
    // negative ones.
    if (!(b.qty > 0)) continue;
    if (!product.empty() && b.productId != product) continue;
    if (!branch.empty() && b.branchId != branch) continue;
    BatchRow r;
    static_cast<Batch&>(r) = b;
    if (const Product* p = viewProduct(b.productId)) {
      r.productName = p->name;
      r.productCode = p->code;
    }
    r.days = b.expiry.empty() ? kNoExpiry : dayDiff(day, b.expiry);
    rows.push_back(std::move(r));
  }
  // Fewest days first. Unlike the serials, this list is not cut.
  std::sort(rows.begin(), rows.end(), [](const BatchRow& a, const BatchRow& b) { return a.days < b.days; });
  return rows;
}

Reply handleListSerials(Request& req, Response&, User&) {
  // The values fill the filter by position, so their order must follow that of its fields.
  return replyJSON(listSerials({req.query("q"), req.query("product"), req.query("status"), req.query("branch")}));
}

Reply handleListBatches(Request& req, Response&, User&) {
  return replyJSON(listBatches(req.query("product"), req.query("branch")));
}

}  // namespace vorda
