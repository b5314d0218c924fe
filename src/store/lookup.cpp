#include "store/lookup.h"

#include <algorithm>
#include <optional>
#include <set>

namespace vorda {

namespace {

// Puts id into a list kept in store order, once.
void addSorted(std::vector<std::string>& ids, const std::string& id) {
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) ids.insert(it, id);
}

// Whether the index built for seen records of a map, now of size records,
// takes in the one just stored there (counting it when it is new). Unbuilt,
// or out of step already: no, the next lookup indexes afresh.
bool keepsStep(size_t& seen, size_t size) {
  if (seen == Lookups::kUnbuilt || seen + 1 < size) return false;
  if (seen + 1 == size) ++seen;
  return true;
}

void indexInvoice(Lookups& l, const std::string& id, const Invoice& inv) {
  if (!inv.code.empty()) l.invoiceByCode[inv.code] = id;
  if (!inv.customerId.empty()) addSorted(l.invoicesByCustomer[inv.customerId], id);
}

Lookups& invoiceLookups() {
  const DB& d = cdb();
  Lookups& l = d.lookups;
  FillGuard fill(gFillLock);
  if (l.invoicesSeen != d.invoices.size()) {
    l.invoiceByCode.clear();
    l.invoicesByCustomer.clear();
    // Walked in store order, so every list comes out sorted.
    for (const auto& [id, inv] : d.invoices) indexInvoice(l, id, inv);
    l.invoicesSeen = d.invoices.size();
  }
  return l;
}

Lookups& serialLookups() {
  const DB& d = cdb();
  Lookups& l = d.lookups;
  FillGuard fill(gFillLock);
  if (l.serialsSeen != d.serials.size()) {
    l.serialsByNumber.clear();
    l.serialsByProduct.clear();
    for (const auto& [id, s] : d.serials) {
      l.serialsByNumber[s.serial].push_back(id);
      l.serialsByProduct[s.productId].push_back(id);
    }
    l.serialsSeen = d.serials.size();
  }
  return l;
}

// The moves' index by product, brought up to the moves as they are.
Lookups& moveLookups() {
  const auto& moves = cdb().moves.get();
  Lookups& l = cdb().lookups;
  FillGuard fill(gFillLock);
  if (l.movesIndexed > moves.size()) {
    l.movesByProduct.clear();
    l.movesIndexed = 0;
  }
  for (size_t i = l.movesIndexed; i < moves.size(); ++i) l.movesByProduct[moves[i].productId].push_back(i);
  l.movesIndexed = moves.size();
  return l;
}

// The records of m with these ids that keep(record) holds; through a
// non-const m each one is marked changed (json/tracked.h).
template <class Map, class Keep>
auto pick(Map& m, const std::vector<std::string>* ids, Keep keep) {
  std::vector<decltype(&m.begin()->second)> out;
  if (!ids) return out;
  out.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto it = m.find(id);
    // A record changed without a note no longer belongs here.
    if (it != m.end() && keep(it->second)) out.push_back(&it->second);
  }
  return out;
}

template <class V>
const V* found(const std::unordered_map<std::string, V>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// The records of items that index, brought in step through valueOf, finds
// by value, in store order.
// The records of items that an index in step with them finds by value, in
// store order.
template <class T>
std::vector<const T*> foundIn(const IdMap<T>& items, const json::KeptIndex& index, const std::string& value) {
  std::vector<const T*> out;
  if (const std::set<std::string>* keys = index.find(value)) {
    out.reserve(keys->size());
    for (const std::string& k : *keys) out.push_back(&items.at(k));
  }
  return out;
}

template <class T, class ValueOf>
std::vector<const T*> indexed(const IdMap<T>& items, json::KeptIndex& index, ValueOf&& valueOf,
                              const std::string& value) {
  {
    FillGuard fill(gFillLock);
    index.sync(items, valueOf);
  }
  return foundIn(items, index, value);
}

// A value when the text is not empty.
std::optional<std::string> unlessEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

bool invoiceCodeTaken(const std::string& code) {
  const std::string* id = found(invoiceLookups().invoiceByCode, code);
  if (!id) return false;
  const auto& invoices = cdb().invoices;
  auto it = invoices.find(*id);
  if (it != invoices.end() && it->second.code == code) return true;
  // The invoice that had it changed its code unnoted: ask every invoice.
  return std::any_of(invoices.begin(), invoices.end(), [&](const auto& e) { return e.second.code == code; });
}

std::vector<Invoice*> invoicesOfMutable(const std::string& customerId) {
  return pick(db().invoices, found(invoiceLookups().invoicesByCustomer, customerId),
              [&](const Invoice& inv) { return inv.customerId == customerId; });
}

std::vector<const Invoice*> invoicesOf(const std::string& customerId) {
  return pick(cdb().invoices, found(invoiceLookups().invoicesByCustomer, customerId),
              [&](const Invoice& inv) { return inv.customerId == customerId; });
}

std::vector<const Serial*> serialsNumbered(const std::string& number) {
  return pick(cdb().serials, found(serialLookups().serialsByNumber, number),
              [&](const Serial& s) { return s.serial == number; });
}

std::vector<const Serial*> serialsOf(const std::string& productId) {
  return pick(cdb().serials, found(serialLookups().serialsByProduct, productId),
              [&](const Serial& s) { return s.productId == productId; });
}

std::vector<const Product*> aliasesOf(const std::string& productId) {
  return indexed(cdb().products, cdb().lookups.aliasesByBase, [](const Product& p) {
    return p.type == "alias" ? std::optional<std::string>(p.baseId) : std::nullopt;
  }, productId);
}

std::vector<const Invoice*> invoicesOfShift(const std::string& shiftId) {
  return indexed(cdb().invoices, cdb().lookups.invoicesByShift,
                 [](const Invoice& inv) { return unlessEmpty(inv.shiftId); }, shiftId);
}

std::vector<const CashEntry*> cashOfShift(const std::string& shiftId) {
  return indexed(cdb().cash, cdb().lookups.cashByShift, [](const CashEntry& e) { return unlessEmpty(e.shiftId); },
                 shiftId);
}

std::vector<const Invoice*> invoicesOwing() {
  return indexed(cdb().invoices, cdb().lookups.invoicesOwing, [](const Invoice& inv) {
    const bool owing = inv.status == Invoice::kDone && !inv.customerId.empty() && (inv.remainCompany != 0 || inv.remainCash != 0);
    return owing ? std::optional<std::string>("") : std::nullopt;
  }, "");
}

const std::vector<size_t>& movesOf(const std::string& productId) {
  static const std::vector<size_t> none;
  const auto& moves = cdb().moves.get();
  const std::vector<size_t>* at = found(moveLookups().movesByProduct, productId);
  // A list replaced in place by another as long: indexed afresh. Other
  // readers may be walking the index meanwhile: a reader finds this
  // product's moves by a walk of its own.
  if (at && !std::all_of(at->begin(), at->end(), [&](size_t i) { return moves[i].productId == productId; })) {
    if (gLock.heldSharedHere() && !gLock.heldHere()) {
      thread_local std::vector<size_t> walked;
      walked.clear();
      for (size_t i = 0; i < moves.size(); ++i)
        if (moves[i].productId == productId) walked.push_back(i);
      return walked;
    }
    Lookups& l = cdb().lookups;
    l.movesByProduct.clear();
    l.movesIndexed = 0;
    at = found(moveLookups().movesByProduct, productId);
  }
  return at ? *at : none;
}

namespace {

// The purchases' index by supplier, in step with the purchases; a supplier
// whose purchases changed loses its kept sum.
Lookups& purchaseLookups() {
  Lookups& l = cdb().lookups;
  FillGuard fill(gFillLock);
  auto stale = [&](const std::string& supplierId) { l.supplierOpen.erase(supplierId); };
  if (!l.purchasesBySupplier.sync(cdb().purchases, [](const Purchase& p) { return unlessEmpty(p.supplierId); }, stale))
    l.supplierOpen.clear();
  return l;
}

}  // namespace

std::vector<const Purchase*> purchasesOf(const std::string& supplierId) {
  return foundIn(cdb().purchases, purchaseLookups().purchasesBySupplier, supplierId);
}

double supplierOpenDebt(const std::string& supplierId) {
  FillGuard fill(gFillLock);
  Lookups& l = purchaseLookups();
  auto [it, fresh] = l.supplierOpen.try_emplace(supplierId, 0.0);
  if (fresh)
    for (const Purchase* p : purchasesOf(supplierId))
      if (p->status == Purchase::kDone) it->second += p->remain;
  return it->second;
}

size_t firstMoveFrom(int64_t unixSec) {
  const auto& moves = cdb().moves.get();
  std::vector<int64_t>& latest = cdb().lookups.movesLatest;
  FillGuard fill(gFillLock);
  if (latest.size() > moves.size()) latest.clear();
  latest.reserve(moves.size());
  for (size_t i = latest.size(); i < moves.size(); ++i)
    latest.push_back(std::max(moves[i].time.unix(), i ? latest[i - 1] : INT64_MIN));
  // Every move before the first whose running latest reaches the instant
  // is earlier than it.
  return size_t(std::lower_bound(latest.begin(), latest.end(), unixSec) - latest.begin());
}

void noteInvoice(const Invoice& inv) {
  const DB& d = cdb();
  noteTimed(d.invoices, inv.id, inv.time);
  Lookups& l = d.lookups;
  if (keepsStep(l.invoicesSeen, d.invoices.size())) indexInvoice(l, inv.id, inv);
}

void noteSerial(const Serial& s) {
  const DB& d = cdb();
  Lookups& l = d.lookups;
  if (keepsStep(l.serialsSeen, d.serials.size())) {
    addSorted(l.serialsByNumber[s.serial], s.id);
    addSorted(l.serialsByProduct[s.productId], s.id);
  }
}

void notePurchase(const Purchase& p) {
  const DB& d = cdb();
  noteTimed(d.purchases, p.id, p.time);
}

}  // namespace vorda
