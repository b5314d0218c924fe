// Posting of document lines: the outgoing check, stock moves, batches,
// serials and the moving-average cost.
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "store/access.h"
#include "stock/find.h"
#include "stock/stock.h"
#include "store/fmtv.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

using stockdetail::baseUnits;
using stockdetail::viewProduct;

bool saneRate(double rate) { return rate >= kMinRate && rate <= kMaxRate; }

double sentRate(double rate, const std::string& name) {
  if (!(rate > 0)) return 1;
  if (!saneRate(rate)) throw fail("Quy đổi đơn vị không hợp lệ: " + name);
  return rate;
}

double amountOf(const std::vector<Line>& lines) {
  double sum = 0;
  for (const Line& l : lines) sum = finiteAmount(sum + l.amount);
  return sum;
}

void checkOut(const std::vector<Line>& lines, const std::string& branchId) {
  // Need per stock-bearing product, in the order the lines first name it.
  std::vector<std::pair<Product*, double>> need;
  // Serial records already chosen in this document: one unit cannot be
  // sold or sent twice, whichever way its number was written.
  std::set<const Serial*> chosen;
  for (const Line& line : lines) {
    const Product* product = viewProduct(line.productId);
    if (!product) throw fail("Không tìm thấy hàng hóa: " + line.name);
    double n = baseUnits(line);
    if (!(n > 0)) throw fail("Số lượng không hợp lệ: " + product->name);
    for (const Target& t : stockTargets(*product, n)) {
      auto it = std::find_if(need.begin(), need.end(), [&](const auto& e) { return e.first == t.p; });
      if (it == need.end()) it = need.insert(need.end(), {t.p, 0.0});
      it->second += t.qty;
      // A quantity too large to keep would make the store unsavable.
      if (!std::isfinite(round3(it->second))) throw fail("Số lượng không hợp lệ: " + product->name);
    }
    if (product->trackSerial) {
      size_t given = line.serials.size();
      if (double(given) != n)
        throw fail("Hàng " + product->name + " cần chọn đủ " + fmtV(n) + " số Serial/IMEI (đang có " +
                   std::to_string(given) + ")");
      for (const std::string& serial : line.serials) {
        const Serial* rec = findSerial(product->id, serial);
        if (!rec || rec->status != Serial::kIn) throw fail("Serial/IMEI " + serial + " không có trong kho");
        if (rec->branchId != branchId) throw fail("Serial/IMEI " + serial + " đang ở chi nhánh khác");
        if (!chosen.insert(rec).second) throw fail("Serial/IMEI " + serial + " bị chọn trùng trong phiếu");
      }
    }
  }
  if (cdb().settings.allowNegative) return;
  for (const auto& [p, qty] : need) {
    const auto& stock = p->stock.get();
    auto it = stock.find(branchId);
    double have = it == stock.end() ? 0 : it->second;
    if (qty > have + 1e-9)
      throw fail("Không đủ tồn kho: " + p->name + " (còn " + fmtV(round3(have)) + ", cần " + fmtV(round3(qty)) + ")");
  }
}

void applyOut(Line& line, const std::string& branchId, const std::string& type, const std::string& refCode,
              const std::string& partner, const Time& time) {
  // Documents post only checked lines; a product deleted since (a combo or a
  // service leaves no move that would keep it) has nothing left to post.
  const Product* product = viewProduct(line.productId);
  if (!product) return;
  double n = baseUnits(line);
  line.cost = costOf(*product);
  for (const Target& t : stockTargets(*product, n)) {
    moveStock(*t.p, branchId, type, refCode, partner, -t.qty, t.p->cost, time);
    if (t.p->trackBatch) {
      auto taken = takeBatches(t.p->id, branchId, line.batchCode, t.qty);
      if (!taken.empty()) line.allocs.make().insert(line.allocs.end(), taken.begin(), taken.end());
    }
  }
}

void applyIn(Line& line, const std::string& branchId, const std::string& type, const std::string& refCode,
             const std::string& partner, double unitCost, const Time& time, bool isPurchase) {
  // An invoice of a combo or a service can outlive its product (nothing
  // kept it from deletion); such a line has no targets left to post.
  const Product* product = viewProduct(line.productId);
  if (!product) return;
  double n = baseUnits(line);
  const std::vector<Target> targets = stockTargets(*product, n);
  bool average = isPurchase && targets.size() == 1;
  for (const Target& t : targets) {
    Product& p = *t.p;
    double q = t.qty;
    double moveCost = p.cost;
    if (average) {
      // The whole shop's stock before this receipt; a shortfall is no stock
      // at the old cost.
      double d = std::max(0.0, stockOf(p, ""));
      if (q + d > 0) p.cost = round((d * p.cost + q * unitCost) / (q + d));
      moveCost = unitCost;
    }
    moveStock(p, branchId, type, refCode, partner, q, moveCost, time);
    if (!p.trackBatch) continue;
    if (line.allocs.empty() || isPurchase) {
      addBatch(p.id, branchId, line.batchCode, line.expiry, q);
      continue;
    }
    std::vector<BatchAlloc> own;
    const auto& batches = cdb().batches;
    for (const BatchAlloc& a : line.allocs) {
      auto it = batches.find(a.batchId);
      if (it != batches.end() && it->second.productId == p.id) own.push_back(a);
    }
    returnBatches(own, q, branchId);
  }
}

std::vector<BatchAlloc> takeBatches(const std::string& productId, const std::string& branchId,
                                    const std::string& code, double qty) {
  struct Candidate {
    const std::string* id;
    Batch* b;
  };
  std::vector<Candidate> found;
  const auto& batches = cdb().batches;
  for (auto it = batches.begin(); it != batches.end(); ++it) {
    const Batch& b = it->second;
    if (b.productId == productId && b.branchId == branchId && b.qty > 0)
      found.push_back({&it->first, &db().batches.edit(it)});
  }
  auto key = [&](const Candidate& c) {
    bool preferred = !code.empty() && c.b->code == code;
    std::string_view expiry = c.b->expiry;
    return std::pair(!preferred, expiry.empty() ? std::string_view("9999") : expiry);
  };
  std::stable_sort(found.begin(), found.end(), [&](const Candidate& x, const Candidate& y) { return key(x) < key(y); });
  std::vector<BatchAlloc> out;
  double remaining = qty;
  for (const Candidate& c : found) {
    if (!(remaining > 1e-9)) break;
    double take = std::min(remaining, c.b->qty);
    c.b->qty = round3(c.b->qty - take);
    out.push_back({*c.id, take});
    remaining -= take;
  }
  return out;
}

void addBatch(const std::string& productId, const std::string& branchId, const std::string& code,
              const std::string& expiry, double qty) {
  std::string lot = code.empty() && expiry.empty() ? "KHÔNG LÔ" : code;
  const auto& batches = cdb().batches;
  for (auto it = batches.begin(); it != batches.end(); ++it) {
    const Batch& b = it->second;
    if (b.productId == productId && b.branchId == branchId && b.code == lot && b.expiry == expiry) {
      Batch& kept = db().batches.edit(it);
      kept.qty = round3(kept.qty + qty);
      return;
    }
  }
  std::string id = newID();
  db().batches[id] = Batch{id, productId, branchId, lot, expiry, qty};
}

void returnBatches(const std::vector<BatchAlloc>& allocs, double qty, const std::string& branchId) {
  double remaining = qty;
  for (const BatchAlloc& a : allocs) {
    if (remaining <= 1e-9) break;
    auto it = db().batches.find(a.batchId);
    if (it == cdb().batches.end()) continue;
    double give = std::min(a.qty, remaining);
    Batch& b = it->second;
    if (b.branchId == branchId) {
      b.qty = round3(b.qty + give);
    } else {
      // Taken in one branch, coming back into another (a customer return at
      // another branch): the same lot, in the branch that now holds it.
      Batch lot = b;
      addBatch(lot.productId, branchId, lot.code, lot.expiry, give);
    }
    remaining -= give;
  }
}

const Serial* serialSeen(const std::string& productId, const std::string& text) {
  std::string number = trimSpace(text);
  std::string base = productId.empty() ? std::string() : stockProductID(productId);
  for (const Serial* s : serialsNumbered(number))
    if (productId.empty() || s->productId == productId || s->productId == base) return s;
  return nullptr;
}

Serial* findSerial(const std::string& productId, const std::string& text) {
  const Serial* s = serialSeen(productId, text);
  return s ? &db().serials.edit(cdb().serials.find(s->id)) : nullptr;
}

}  // namespace vorda
