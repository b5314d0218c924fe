#include "catalog/productlist.h"

#include <algorithm>
#include <memory>

#include "json/parallel.h"
#include "server/generic.h"
#include "stock/stock.h"
#include "store/access.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

constexpr size_t kDetailMoves = 300;

// The browsers of a shop ask for the same product list again and again: a
// reply of many megabytes is made once per view (branch, costs shown or
// not) and store change, and shared (DB::lookups.productList). Between
// changes each product's row is kept: a change makes again only the rows of
// the products it reached (and of the aliases, combos and variants, whose
// rows show other products too), and all of them when a category changed.
constexpr size_t kListViews = 16;

// Products whose row shows what other products hold.
bool rowDependsOnOthers(const Product& p) { return p.type == "alias" || p.type == "combo" || !p.baseId.empty(); }

// The order of productRows: newest first, equal times the greater code
// first (Lookups::ProductListBefore, which the kept list sorts by); the same
// sort of the same products in store order, so ties come out alike.
struct RowKey {
  Time created;
  const Product* p;
};
std::vector<RowKey> rowOrder(const IdMap<Product>& products) {
  std::vector<RowKey> order;
  order.reserve(products.size());
  for (const auto& [id, p] : products) order.push_back({p.created, &p});
  std::sort(order.begin(), order.end(), [](const RowKey& a, const RowKey& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.p->code > b.p->code;
  });
  return order;
}

json::EncodedParts productListJSON(const std::string& branch, bool showCost) {
  const DB& d = cdb();
  FillGuard fill(gFillLock);
  auto& views = d.lookups.productList;
  const std::string name = (showCost ? "cost|" : "|") + branch;
  auto v = std::find_if(views.begin(), views.end(), [&](const auto& x) { return x.view == name; });
  if (v == views.end()) {
    if (views.size() >= kListViews) views.erase(views.begin());
    v = views.emplace(views.end());
    v->view = name;
  }
  // Every row is made from the products and the categories alone, so the
  // list stands while neither map has marked a change. Whether the store
  // was signalled to the saver does not tell: a refused request (a variant
  // group stopped by its third variant) keeps what it stored before the
  // refusal without signalling.
  const bool categories =
      v->made && v->categoriesEpoch == d.categories.epoch() && v->categoriesClock == d.categories.clock();
  const bool products = v->made && v->productsEpoch == d.products.epoch() && v->productsClock == d.products.clock();
  if (products && categories) return v->rows.last();

  json::EncodedParts out = v->rows.list(
      d.products, [&](const Product& p) { return json::encode(productRow(p, branch, showCost), 512); },
      rowDependsOnOthers, [](const Product& p) { return Lookups::ProductListKey{p.created, p.code}; }, !categories);
  v->made = true;
  v->productsEpoch = d.products.epoch();
  v->productsClock = d.products.clock();
  v->categoriesEpoch = d.categories.epoch();
  v->categoriesClock = d.categories.clock();
  return out;
}

}  // namespace

ProductRowView productRow(const Product& p, const std::string& branchId, bool showCost) {
  const DB& d = cdb();
  ProductRowView r;
  r.product = &p;
  r.cost = showCost ? costOf(p) : 0;
  r.onHand = round3(stockOf(p, branchId));
  r.totalStock = branchId.empty() ? r.onHand : round3(stockOf(p, ""));
  if (!p.categoryId.empty())
    if (auto it = d.categories.find(p.categoryId); it != d.categories.end()) r.category = &it->second.name;
  if (!p.baseId.empty())
    if (auto it = d.products.find(p.baseId); it != d.products.end())
      r.baseName = it->second.code + " - " + it->second.name;
  return r;
}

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
  // The times are sorted beside the products: comparing them in place
  // would reach into every product many times over.
  std::vector<ProductRowView> rows;
  for (const RowKey& k : rowOrder(cdb().products)) rows.push_back(productRow(*k.p, branchId, showCost));
  return rows;
}

ProductDetail productDetail(const Product& p, bool showCost) {
  const DB& d = cdb();
  ProductDetail out;
  const std::string history = stockProductID(p.id);

  const auto& moves = d.moves.get();
  const std::vector<size_t>& own = movesOf(history);
  for (auto it = own.rbegin(); it != own.rend() && out.moves.size() < kDetailMoves; ++it) {
    out.moves.push_back(moves[*it]);
    if (!showCost) out.moves.back().cost = 0;
  }

  for (const auto& [id, b] : d.batches)
    if (b.productId == history && b.qty > 0) out.batches.push_back(&b);
  std::stable_sort(out.batches.begin(), out.batches.end(),
                   [](const Batch* a, const Batch* b) { return a->expiry < b->expiry; });

  out.serials = serialsOf(history);
  std::stable_sort(out.serials.begin(), out.serials.end(),
                   [](const Serial* a, const Serial* b) { return a->created > b->created; });

  for (const auto& [id, b] : d.branches) out.stock[id] = stockOf(p, id);

  out.product = p;
  if (!showCost) out.product.cost = 0;

  for (const Product* other : aliasesOf(p.id)) {
    out.aliases.push_back(*other);
    if (!showCost) out.aliases.back().cost = 0;
  }
  return out;
}

Reply handleListProducts(Request& req, Response&, User& u) {
  return sharedReply(productListJSON(req.query("branch"), seesCost(u)));
}

Reply handleProductDetail(Request& req, Response&, User& u) {
  return replyJSON(productDetail(pathRecord(cdb().products, req, "Không tìm thấy hàng hóa"), seesCost(u)));
}

}  // namespace vorda
