// Stock levels, cost and the stock-move ledger.
#include <algorithm>
#include <cmath>

#include "stock/find.h"
#include "stock/stock.h"
#include "store/helpers.h"

namespace vorda {

namespace {

using stockdetail::storedProduct;
using stockdetail::viewProduct;

// The products on the path from the product asked about down to the one
// being looked at. A product met again on its own path is a loop (a combo
// that reaches itself through an alias of it, or a combo listed in itself):
// that part bears no stock, so the walk ends there instead of recursing
// forever. Products met twice on different branches of the walk (two
// aliases of one base in a combo) are no loop and count every time.
class Chain {
 public:
  bool has(const Product* p) const { return std::find(path_.begin(), path_.end(), p) != path_.end(); }
  void push(const Product* p) { path_.push_back(p); }
  void pop() { path_.pop_back(); }

 private:
  std::vector<const Product*> path_;
};

// Steps onto the chain for one scope; entered() is false when p already is
// on it.
class Step {
 public:
  Step(Chain& c, const Product& p) : c_(c), entered_(!c.has(&p)) {
    if (entered_) c_.push(&p);
  }
  ~Step() {
    if (entered_) c_.pop();
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  bool entered() const { return entered_; }

 private:
  Chain& c_;
  bool entered_;
};

// An alias's base, when it exists and is not itself an alias.
const Product* viewAliasBase(const Product& alias) {
  const Product* base = viewProduct(alias.baseId);
  return base && base->type != "alias" ? base : nullptr;
}

void collectTargets(const Product& p, const Product* self, double qty, Chain& chain, std::vector<SeenTarget>& out) {
  Step step(chain, p);
  if (!step.entered()) return;
  if (p.type == "alias") {
    if (const Product* base = viewAliasBase(p)) collectTargets(*base, base, qty, chain, out);
  } else if (p.type == "combo") {
    for (const ComboItem& item : p.combo) {
      const Product* part = viewProduct(item.productId);
      if (!part || part->type == "combo") continue;
      collectTargets(*part, part, qty * item.qty, chain, out);
    }
  } else if (p.type != "service") {
    if (self) out.push_back({self, qty});
  }
}

// Whole combo units that a component's stock makes: truncated toward zero,
// with a tolerance for the binary fraction (0.3 / 0.1 is 2.9999999999999996
// and still makes 3).
double wholeUnits(double x) {
  if (x <= 0) return std::trunc(x);
  return std::floor(x + 1e-9 * std::max(1.0, x));
}

double stockIn(const Product& p, const std::string& branchId, Chain& chain) {
  Step step(chain, p);
  if (!step.entered()) return 0;
  if (p.type == "alias") {
    const Product* base = viewAliasBase(p);
    return base ? stockIn(*base, branchId, chain) : 0;
  }
  if (p.type == "combo") {
    bool counted = false;
    double least = 0;
    for (const ComboItem& item : p.combo) {
      const Product* part = viewProduct(item.productId);
      if (!part || !(item.qty > 0)) continue;
      double whole = wholeUnits(stockIn(*part, branchId, chain) / item.qty);
      least = counted ? std::min(least, whole) : whole;
      counted = true;
    }
    return counted && least > 0 ? least : 0;
  }
  if (p.type == "service") return 0;
  const auto& stock = p.stock.get();
  if (branchId.empty()) {
    double sum = 0;
    for (const auto& [branch, qty] : stock) sum += qty;
    return sum;
  }
  auto it = stock.find(branchId);
  return it == stock.end() ? 0 : it->second;
}

double costIn(const Product& p, Chain& chain) {
  Step step(chain, p);
  if (!step.entered()) return 0;
  if (p.type == "alias") {
    const Product* base = viewAliasBase(p);
    return base ? costIn(*base, chain) : p.cost;
  }
  if (p.type == "combo") {
    double sum = 0;
    for (const ComboItem& item : p.combo) {
      const Product* part = viewProduct(item.productId);
      if (!part || part->type == "combo") continue;
      sum += costIn(*part, chain) * item.qty;
    }
    return sum;
  }
  return p.cost;
}

}  // namespace

std::vector<SeenTarget> stockTargetsSeen(const Product& product, double qty) {
  std::vector<SeenTarget> out;
  Chain chain;
  // The product asked about may be a copy; a target is always the stored one.
  collectTargets(product, viewProduct(product.id), qty, chain, out);
  return out;
}

std::vector<Target> stockTargets(const Product& product, double qty) {
  std::vector<Target> out;
  for (const SeenTarget& t : stockTargetsSeen(product, qty)) out.push_back({storedProduct(t.p->id), t.qty});
  return out;
}

double stockOf(const Product& product, const std::string& branchId) {
  Chain chain;
  return stockIn(product, branchId, chain);
}

double costOf(const Product& product) {
  Chain chain;
  return costIn(product, chain);
}

void moveStock(Product& product, const std::string& branchId, const std::string& type, const std::string& refCode,
               const std::string& partner, double delta, double cost, const Time& time) {
  // The ledger's qty is exactly what the balance changed by (the stock
  // report rebuilds earlier balances from it), so the change is rounded
  // before it is added.
  double qty = round3(delta);
  double& onHand = product.stock.make()[branchId];
  onHand = round3(onHand + qty);
  db().moves.make().push_back(StockMove{time, product.id, branchId, qty, onHand, cost, type, refCode, partner});
}

std::string stockProductID(const std::string& productId) {
  const Product* p = viewProduct(productId);
  return p && p->type == "alias" ? p->baseId : productId;
}

}  // namespace vorda
