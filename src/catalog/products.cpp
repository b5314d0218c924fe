#include "catalog/products.h"
#include "store/db.h"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "store/codes.h"
#include "store/access.h"
#include "server/generic.h"
#include "stock/stock.h"
#include "stock/stocktake.h"
#include "store/helpers.h"
#include "store/lookup.h"

namespace vorda {

namespace {

struct MsgReply {
  std::string msg;
};
JSON_FIELDS(MsgReply, JF(msg))

bool inSet(std::string_view text, const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (equalFold(text, t)) return true;
  return false;
}

// A fresh "SP" code that no product holds (ignoring case): numbers held by
// codes typed earlier are skipped.
std::string newProductCode(const ProductKeys* keys) {
  return freshCode("SP", 6, [&](const std::string& code) {
    return keys ? keys->byCode(code) != nullptr : codeHeld(cdb().products, code);
  });
}

// A fresh "SP" code for a variant group that is neither a product's code nor
// another group's code.
std::string newGroupCode() {
  return freshCode("SP", 6, [](const std::string& code) {
    for (const auto& [id, p] : cdb().products)
      if (equalFold(p.code, code) || equalFold(p.groupCode, code)) return true;
    return false;
  });
}

bool comboHasPart(const Product& combo, const std::string& id) {
  for (const ComboItem& item : combo.combo)
    if (item.productId == id) return true;
  return false;
}

// The combo (other than self) that lists the product directly or through an
// alias of it, or null.
const Product* comboUsing(const std::string& id, const Product* self) {
  const auto& products = cdb().products;
  for (const auto& [cid, combo] : products) {
    if (&combo == self || combo.type != "combo") continue;
    for (const ComboItem& item : combo.combo) {
      if (item.productId == id) return &combo;
      auto it = products.find(item.productId);
      if (it != products.end() && it->second.type == "alias" && it->second.baseId == id) return &combo;
    }
  }
  return nullptr;
}

// Any document line naming the product: goods that have been sold, bought,
// moved or counted, whatever their kind (aliases, combos and services move no
// stock of their own but their documents still need them).
bool onAnyDocument(const std::string& id) {
  const DB& d = cdb();
  // Whether a document in docs names the product in the lines that the member
  // pointer picks (repair tickets keep theirs as parts).
  auto named = [&id](const auto& docs, auto lines) {
    for (const auto& [k, x] : docs)
      for (const Line& l : x.*lines)
        if (l.productId == id) return true;
    return false;
  };
  return named(d.invoices, &Invoice::lines) || named(d.orders, &Order::lines) || named(d.returns, &Return::lines) ||
         named(d.purchases, &Purchase::lines) || named(d.pReturns, &PReturn::lines) ||
         named(d.pOrders, &POrder::lines) || named(d.transfers, &Transfer::lines) ||
         named(d.stockTakes, &StockTake::lines) || named(d.repairs, &Repair::parts);
}

bool hasHistory(const std::string& id) { return !movesOf(id).empty() || onAnyDocument(id); }

std::string priceChange(const std::string& name, double from, double to) {
  return name + ": " + money(from) + " → " + money(to);
}

// A copy without its cost for users who may not see costs.
Product shownTo(const Product& p, const User& u) {
  Product out = p;
  if (!seesCost(u)) out.cost = 0;
  return out;
}

// How saveProduct finds a product named by the one being saved: on update
// the product's own identifier stands for its new state, so a product cannot
// become its own base or its own part.
struct ProductFinder {
  const Product* old;
  const Product& self;
  const Product* operator()(const std::string& id) const {
    if (old && id == old->id) return &self;
    auto it = cdb().products.find(id);
    return it == cdb().products.end() ? nullptr : &it->second;
  }
};

// Name, code and barcode trimmed; a name is required; no kind means normal.
void trimFields(Product& p) {
  p.name = trimSpace(p.name);
  p.code = trimSpace(p.code);
  p.barcode = trimSpace(p.barcode);
  if (p.name.empty()) throw fail("Nhập tên hàng hóa");
  if (p.type.empty()) p.type = "normal";
}

// An alias takes its base's tracking and, without a unit, its unit; any
// other kind has no base.
void aliasBase(Product& p, const ProductFinder& find) {
  if (p.type != "alias") {
    p.baseId.clear();
    return;
  }
  const Product* base = find(p.baseId);
  if (!base || base->type == "alias") throw fail("Chọn mã hàng gốc (hàng thường) cho tên bán khác");
  p.trackSerial = base->trackSerial;
  p.trackBatch = base->trackBatch;
  p.warrantyMonths = base->warrantyMonths;
  if (p.unit.empty()) p.unit = base->unit;
}

// A combo's parts exist, are no combos (not even through an alias), have a
// quantity within the bounds of a unit's rate (the combo's stock is each
// part's stock divided by it) and track no serials; any other kind has no
// parts.
void comboParts(Product& p, const ProductFinder& find) {
  if (p.type != "combo") {
    p.combo.setNull();
    return;
  }
  if (p.combo.empty()) throw fail("Combo cần có hàng thành phần");
  for (const ComboItem& item : p.combo) {
    const Product* part = find(item.productId);
    if (!part || part->type == "combo" || !saneRate(item.qty)) throw fail("Thành phần combo không hợp lệ");
    // An alias of a combo would bring a combo into the combo.
    if (part->type == "alias") {
      const Product* base = find(part->baseId);
      if (base && base->type == "combo")
        throw fail("Không đưa tên bán khác của combo (" + part->name + ") vào combo");
    }
    if (part->trackSerial) throw fail("Không đưa hàng quản lý Serial/IMEI (" + part->name + ") vào combo");
  }
}

// Only normal goods track batches and serials; an alias keeps what it copied
// from its base.
void tidyTracking(Product& p) {
  if (p.type != "normal" && p.type != "alias") {
    p.trackBatch = false;
    p.trackSerial = false;
  }
}

// Only units with a name and a rate are kept, in order (their names are
// stored as sent); a rate beyond the bounds of a unit is refused, as the
// lines of documents in that unit would be.
void keepUnits(Product& p) {
  if (!p.units.isNull()) {
    std::vector<UnitConv> kept;
    for (UnitConv& u : p.units.make()) {
      if (trimSpace(u.name).empty() || !(u.rate > 0)) continue;
      if (!saneRate(u.rate)) throw fail("Quy đổi đơn vị không hợp lệ: " + u.name);
      kept.push_back(std::move(u));
    }
    p.units = std::move(kept);
  }
}

// A sale price from a client: the product form and the bulk price list
// refuse the same.
void checkPrice(double price) {
  if (price < 0) throw fail("Giá bán không được âm");
}

// Prices, cost and VAT rate within their range. A value already stored is
// let through, so that other edits of such a product stay possible.
void checkAmounts(const Product* old, const Product& p) {
  if (!(old && p.price == old->price)) checkPrice(p.price);
  if (p.cost < 0 && !(old && p.cost == old->cost)) throw fail("Giá vốn không được âm");
  for (const UnitConv& u : p.units)
    if (u.price < 0) throw fail("Giá bán của đơn vị " + u.name + " không được âm");
  if (!isPercent(p.vatRate) && !(old && p.vatRate == old->vatRate))
    throw fail(p.vatRate < 0 ? "Thuế suất VAT không được âm" : "Thuế suất VAT không được quá 100%");
}

// Whether other holds p's code (ignoring case).
bool holdsCode(const Product& p, const Product& other) { return !p.code.empty() && equalFold(p.code, other.code); }
// Whether other has one of p's barcodes as its barcode or code.
bool holdsBarcode(const std::vector<std::string>& barcodes, const Product& other) {
  return !barcodes.empty() && ((!other.barcode.empty() && inSet(other.barcode, barcodes)) || inSet(other.code, barcodes));
}

// p's own barcode and those of its units.
std::vector<std::string> barcodesOf(const Product& p) {
  std::vector<std::string> barcodes;
  if (!p.barcode.empty()) barcodes.push_back(p.barcode);
  for (const UnitConv& u : p.units)
    if (!u.barcode.empty()) barcodes.push_back(u.barcode);
  return barcodes;
}

// No other product holds the code (ignoring case), and none has one of this
// product's barcodes as its barcode or code. The first such product in
// store order is named.
void checkUnique(const Product* old, const Product& p, const ProductKeys* keys) {
  const std::vector<std::string> barcodes = barcodesOf(p);
  const Product* other = nullptr;
  if (keys) {
    other = keys->clash(old, p, barcodes);
  } else {
    for (const auto& [id, x] : cdb().products)
      if (&x != old && (holdsCode(p, x) || holdsBarcode(barcodes, x))) {
        other = &x;
        break;
      }
  }
  if (!other) return;
  if (holdsCode(p, *other)) throw fail("Mã hàng " + p.code + " đã tồn tại (" + other->name + ")");
  throw fail("Mã vạch đã dùng cho hàng " + other->name);
}

// An update keeps the stored identity and stock, and the stored code when
// none is sent.
void keepIdentity(const Product& old, Product& p) {
  p.id = old.id;
  p.created = old.created;
  p.stock = old.stock;
  if (p.code.empty()) p.code = old.code;
}

// Goods in stock keep their kind, and combos stay free of combos: neither
// may a part become one, nor may an alias that is a part take a combo as its
// base.
void checkKindChange(const Product& old, const Product& p, const ProductFinder& find) {
  // Compared at three decimals: +0.1 +0.2 -0.3 is not exactly 0 in binary.
  if (p.type != old.type && old.type == "normal" && round3(stockOf(old, "")) != 0)
    throw fail("Hàng còn tồn kho, không đổi loại được");
  if (p.type == "combo" && old.type != "combo") {
    if (const Product* holder = comboUsing(old.id, &old))
      throw fail("Hàng đang nằm trong combo " + holder->name + ", không đổi thành combo được");
  }
  if (p.type == "alias" && find(p.baseId)->type == "combo") {
    for (const auto& [cid, combo] : cdb().products)
      if (&combo != &old && combo.type == "combo" && comboHasPart(combo, old.id))
        throw fail("Hàng đang nằm trong combo " + combo.name + ", không làm tên bán khác của combo được");
  }
}

// A new product: a fresh identifier and, without a code, a fresh code; made
// now, without stock, on sale.
Product& storeNew(Product p, const ProductKeys* keys) {
  DB& d = db();
  do p.id = newID();
  while (d.products.count(p.id));
  if (p.code.empty()) p.code = newProductCode(keys);
  p.created = Time::now();
  p.stock = std::map<std::string, double>{};
  p.active = true;
  std::string id = p.id;
  return d.products[id] = std::move(p);
}

}  // namespace

namespace {

// A product is found by its code and by its barcode, each folded, told
// apart by a first letter.
std::string codeKey(std::string_view code) { return "c" + foldCase(code); }
std::string barcodeKey(std::string_view barcode) { return "b" + foldCase(barcode); }

void productKeys(const Product& p, std::vector<std::string>& out) {
  if (!p.code.empty()) out.push_back(codeKey(p.code));
  if (!p.barcode.empty()) out.push_back(barcodeKey(p.barcode));
}

}  // namespace

ProductKeys::ProductKeys() : index_(&DB::products, productKeys) {}

const Product* ProductKeys::byCode(const std::string& code) const {
  auto it = index_.first(codeKey(code), [&](const Product& p) { return equalFold(p.code, code); });
  return it == cdb().products.end() ? nullptr : &it->second;
}

const Product* ProductKeys::clash(const Product* old, const Product& p, const std::vector<std::string>& barcodes) const {
  std::set<std::string> ids;
  auto holders = [&](const std::string& key) {
    if (const std::set<std::string>* found = index_.find(key)) ids.insert(found->begin(), found->end());
  };
  if (!p.code.empty()) holders(codeKey(p.code));
  for (const std::string& b : barcodes) {
    holders(barcodeKey(b));
    holders(codeKey(b));
  }
  const auto& products = cdb().products;
  for (const std::string& id : ids) {
    auto it = products.find(id);
    if (it == products.end() || &it->second == old) continue;
    if (holdsCode(p, it->second) || holdsBarcode(barcodes, it->second)) return &it->second;
  }
  return nullptr;
}

Product& saveProduct(Product* old, Product p, ProductKeys* keys) {
  requireLock();
  const ProductFinder find{old, p};
  trimFields(p);
  aliasBase(p, find);
  if (p.unit.empty()) p.unit = "Cái";
  comboParts(p, find);
  tidyTracking(p);
  keepUnits(p);
  checkAmounts(old, p);
  checkUnique(old, p, keys);
  Product* stored = old;
  if (!old) {
    stored = &storeNew(std::move(p), keys);
  } else {
    keepIdentity(*old, p);
    checkKindChange(*old, p, find);
    *old = std::move(p);
  }
  if (keys) keys->note(*stored);
  return *stored;
}

std::string openingBranch(const User& user, const std::string& branchId) {
  if (cdb().branches.count(branchId) && mayWorkIn(user, branchId)) return branchId;
  return userBranch(user, "");
}

void openingStock(const Product& product, const std::string& branchId, const User& user, double qty) {
  StockTake& take = newStockTake(branchId, user, kNewProductStockNote);
  addCountLine(take, product, qty);
  balanceStockTake(take);
}

void readBody(const Request& req, NewProduct& b) {
  readJSON(req, b.product);
  readJSON(req, b.extra);
}

Reply handleCreateProduct(Request&, Response&, User& u, NewProduct& b) {
  Product& body = b.product;
  const CreateExtras& extra = b.extra;
  // The cost sent is stored whoever sends it: opening stock and profit need
  // it from the first day. Only the reply hides it from those who may not
  // see costs.

  if (!extra.variants.empty()) {
    std::string group = body.code.empty() ? newGroupCode() : body.code;
    std::vector<Product> made;
    int n = 0;
    for (const Variant& v : extra.variants) {
      ++n;
      Product p = body;
      p.groupCode = group;
      p.attrs = v.attrs;
      p.code = v.code.empty() ? fmt::format("{}-{}", group, n) : v.code;
      p.barcode = v.barcode;
      if (v.price > 0) p.price = v.price;
      made.push_back(shownTo(saveProduct(nullptr, std::move(p)), u));
    }
    return replyJSON(made);
  }

  bool open = extra.openStock != 0 && (body.type.empty() || body.type == "normal");
  std::string branch;
  if (open) {
    // Refusals come before the product is stored: the branch, and an amount
    // whose stock or value would not be a finite number.
    branch = openingBranch(u, extra.openBranch);
    if (!std::isfinite(round3(extra.openStock)) || !std::isfinite(extra.openStock * body.cost))
      refuseBody(json::tooLarge("openStock"));
  }
  Product& stored = saveProduct(nullptr, std::move(body));
  if (open) openingStock(stored, branch, u, extra.openStock);
  return replyJSON(shownTo(stored, u));
}

Reply handleUpdateProduct(Request& req, Response&, User& u, Product& body) {
  Product& old = pathRecord(db().products, req, "Không tìm thấy hàng hóa");
  if (!seesCost(u)) body.cost = old.cost;
  std::string oldName = old.name;
  double oldPrice = old.price, oldCost = old.cost;
  Product& stored = saveProduct(&old, std::move(body));
  if (stored.price != oldPrice) audit("Đổi giá bán", stored.code, priceChange(oldName, oldPrice, stored.price));
  if (stored.cost != oldCost) audit("Đổi giá vốn", stored.code, priceChange(oldName, oldCost, stored.cost));
  return replyJSON(shownTo(stored, u));
}

Reply handleDeleteProduct(Request& req, Response&, User&) {
  auto& products = db().products;
  Product& p = pathRecord(products, req, "Không tìm thấy hàng hóa");
  if (hasHistory(p.id)) {
    p.active = false;
    return replyJSON(MsgReply{"Hàng hóa đã có giao dịch nên được chuyển sang Ngừng kinh doanh"});
  }
  for (const auto& [id, other] : std::as_const(products)) {
    if (&other == &p) continue;
    if (other.baseId == p.id) throw fail("Đang có tên bán khác dùng mã này: " + other.name);
    if (comboHasPart(other, p.id)) throw fail("Hàng nằm trong combo " + other.name);
  }
  std::string code = p.code, name = p.name;
  products.erase(req.pathValue("id"));
  audit("Xóa hàng hóa", code, name);
  return replyJSON(MsgReply{"Đã xóa"});
}

void readBody(const Request& req, PriceChanges& b) { readJSON(req, b.prices, bound::perProduct); }

Reply handleProductPrices(Request&, Response&, User&, PriceChanges& b) {
  const std::map<std::string, double>& prices = b.prices;
  auto& products = db().products;
  // The new prices of the products they name, checked before any is stored.
  std::vector<std::pair<Product*, double>> changes;
  for (const auto& [id, price] : prices) {
    auto it = products.find(id);
    if (it == products.end() || price == it->second.price) continue;
    checkPrice(price);
    changes.push_back({&it->second, price});
  }
  for (auto [p, price] : changes) {
    audit("Đổi giá bán", p->code, priceChange(p->name, p->price, price));
    p->price = price;
  }
  return okReply();
}

}  // namespace vorda
