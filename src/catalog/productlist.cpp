#include "catalog/productlist.h"

#include <algorithm>
#include <memory>

#include "catalog/products.h"
#include "json/parallel.h"
#include "server/generic.h"
#include "stock/stock.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

constexpr size_t kDetailMoves = 300;

// The browsers of a shop ask for the same product list again and again: a
// reply of many megabytes is made once per view (branch, costs shown or
// not) and store change, and shared (DB::lookups.productList).
constexpr size_t kListViews = 16;

std::shared_ptr<const std::string> productListJSON(const std::string& branch, bool showCost) {
  auto& c = cdb().lookups.productList;
  if (c.changes != storeChanges()) {
    c.byView.clear();
    c.changes = storeChanges();
  }
  const std::string view = (showCost ? "cost|" : "|") + branch;
  for (const auto& [v, bytes] : c.byView)
    if (v == view) return bytes;
  auto bytes = std::make_shared<const std::string>(json::encodeParallel(productRows(branch, showCost)));
  if (c.byView.size() >= kListViews) c.byView.erase(c.byView.begin());
  c.byView.emplace_back(view, bytes);
  return bytes;
}

}  // namespace

void writeValue(json::Writer& w, const ProductRowView& r) {
  const size_t open = w.out.size();
  json::writeFields(w, *r.product, [&](const auto& f, const auto& m) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m)>, double>)
      if (f.member == &Product::cost) return w.number(r.cost);
    json::write(w, m);
  });
  w.out.append(",\"onHand\":");
  w.number(r.onHand);
  w.out.append(",\"totalStock\":");
  w.number(r.totalStock);
  w.out.append(",\"costValue\":0,\"category\":");
  w.string(r.category ? std::string_view(*r.category) : std::string_view());
  w.out.append(",\"baseName\":");
  w.string(r.baseName);
  json::closeFields(w, open);
}

std::vector<ProductRowView> productRows(const std::string& branchId, bool showCost) {
  const DB& d = cdb();
  // The times are sorted beside the products: comparing them in place
  // would reach into every product many times over.
  struct Key {
    Time created;
    const Product* p;
  };
  std::vector<Key> order;
  order.reserve(d.products.size());
  for (const auto& [id, p] : d.products) order.push_back({p.created, &p});
  std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.p->code > b.p->code;
  });

  std::vector<ProductRowView> rows(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const Product& p = *order[i].p;
    ProductRowView& r = rows[i];
    r.product = &p;
    r.cost = showCost ? costOf(p) : 0;
    r.onHand = round3(stockOf(p, branchId));
    r.totalStock = branchId.empty() ? r.onHand : round3(stockOf(p, ""));
    if (!p.categoryId.empty())
      if (auto it = d.categories.find(p.categoryId); it != d.categories.end()) r.category = &it->second.name;
    if (!p.baseId.empty())
      if (auto it = d.products.find(p.baseId); it != d.products.end())
        r.baseName = it->second.code + " - " + it->second.name;
  }
  return rows;
}

ProductDetail productDetail(const Product& p, bool showCost) {
  const DB& d = cdb();
  ProductDetail out;
  const std::string history = stockProductID(p.id);

  const auto& moves = d.moves.get();
  for (auto it = moves.rbegin(); it != moves.rend() && out.moves.size() < kDetailMoves; ++it) {
    if (it->productId != history) continue;
    out.moves.push_back(*it);
    if (!showCost) out.moves.back().cost = 0;
  }

  for (const auto& [id, b] : d.batches)
    if (b.productId == history && b.qty > 0) out.batches.push_back(&b);
  std::stable_sort(out.batches.begin(), out.batches.end(),
                   [](const Batch* a, const Batch* b) { return a->expiry < b->expiry; });

  for (const auto& [id, s] : d.serials)
    if (s.productId == history) out.serials.push_back(&s);
  std::stable_sort(out.serials.begin(), out.serials.end(),
                   [](const Serial* a, const Serial* b) { return a->created > b->created; });

  for (const auto& [id, b] : d.branches) out.stock[id] = stockOf(p, id);

  for (const auto& [id, other] : d.products) {
    if (other.type != "alias" || other.baseId != p.id) continue;
    out.aliases.push_back(other);
    if (!showCost) out.aliases.back().cost = 0;
  }
  return out;
}

Reply handleListProducts(Request& req, Response&, User& u) {
  return sharedReply(productListJSON(req.query("branch"), seesCost(u)));
}

Reply handleProductDetail(Request& req, Response&, User& u) {
  return replyJSON(productDetail(pathRecord(db().products, req, "Không tìm thấy hàng hóa"), seesCost(u)));
}

}  // namespace vorda
