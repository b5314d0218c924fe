#pragma once
// Lookups over the store's invoices and serial records, kept beside the
// store (DB::lookups) so that a sale finds a code, a customer's invoices or
// a serial number without walking every record. They are built on first use
// for each store (loaded, restored or made by a test), and kept in step by
// the code that stores an invoice or a serial record (noteInvoice,
// noteSerial). A map whose size differs from the size they were kept for is
// indexed afresh, so a record added or removed elsewhere is never missed.
// An invoice's code and customer, and a serial record's number, are fixed
// once stored; code that changes one calls the matching note function.
// The time orders of document maps (timeOrder) are kept the same way: a
// map whose size changed unnoted is ordered afresh, and a record stored
// under its id is noted with noteTimed.
// Everything here runs under the global lock, held shared or exclusively:
// readers fill under gFillLock (store/db.h).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "store/db.h"

namespace vorda {

// Whether a stored invoice carries this code.
bool invoiceCodeTaken(const std::string& code);
// The customer's invoices, in store order.
std::vector<const Invoice*> invoicesOf(const std::string& customerId);
std::vector<Invoice*> invoicesOfMutable(const std::string& customerId);
// Serial records with exactly this number, in store order.
std::vector<const Serial*> serialsNumbered(const std::string& number);
// The serial records of a product (its stock id), in store order.
std::vector<const Serial*> serialsOf(const std::string& productId);
// The alias products that stand for this one, in store order.
std::vector<const Product*> aliasesOf(const std::string& productId);
// The invoices and the cash entries filed to a shift, in store order.
std::vector<const Invoice*> invoicesOfShift(const std::string& shiftId);
std::vector<const CashEntry*> cashOfShift(const std::string& shiftId);
// The done invoices of a customer with anything left to pay (or paid over),
// in store order: every debt figure sums these and no settled invoice.
std::vector<const Invoice*> invoicesOwing();
// The positions in the stock moves of the moves of a product (its stock
// id), oldest first. The moves are only ever appended: they are indexed as
// they grow, and afresh when they shrank or an entry no longer matches.
const std::vector<size_t>& movesOf(const std::string& productId);
// The supplier's purchases, in store order. Kept in step through the
// purchases' marks (json/kept.h), so no change is missed.
std::vector<const Purchase*> purchasesOf(const std::string& supplierId);
// What the supplier's done purchases still owe: the sum of their remainders
// in store order, kept per supplier until one of its purchases changes.
double supplierOpenDebt(const std::string& supplierId);
// The position in the stock moves from which on a move may lie at or after
// the instant (Unix seconds): every move before it is earlier. The moves
// are only ever appended; a list that shrank is looked at afresh.
size_t firstMoveFrom(int64_t unixSec);

// After an invoice has been stored under its id (or its code or customer
// changed).
void noteInvoice(const Invoice& inv);
// After a serial record has been stored under its id (or its number
// changed).
void noteSerial(const Serial& s);
// After a purchase has been stored under its id (or its time changed).
void notePurchase(const Purchase& p);

// Where an entry of time t and id sorts among a time order's entries.
inline bool timeOrderBefore(const std::pair<Time, std::string>& a, const std::pair<Time, std::string>& b) {
  if (a.first != b.first) return a.first < b.first;
  return a.second > b.second;
}

// The time order of a map of the store, ordered by the member time of its
// records; built when first asked for or when the map's size changed
// without a note.
template <class T>
const TimeOrder& timeOrder(const IdMap<T>& items, Time T::*time) {
  FillGuard fill(gFillLock);
  TimeOrder& o = cdb().lookups.timeOrders[&items];
  if (o.seen != items.size()) {
    o.entries.clear();
    o.entries.reserve(items.size() + items.size() / 8);
    for (const auto& [id, rec] : items) o.entries.emplace_back(rec.*time, id);
    std::stable_sort(o.entries.begin(), o.entries.end(), timeOrderBefore);
    o.seen = items.size();
  }
  return o;
}

// After a record of items has been stored under its id (or its time
// changed); a time order not built yet, or out of step already, is left to
// be built afresh.
template <class T>
void noteTimed(const IdMap<T>& items, const std::string& id, const Time& t) {
  auto& orders = db().lookups.timeOrders;
  auto it = orders.find(&items);
  if (it == orders.end()) return;
  TimeOrder& o = it->second;
  if (o.seen + 1 == items.size())
    ++o.seen;
  else if (o.seen != items.size())
    return;
  std::pair<Time, std::string> e{t, id};
  auto at = std::upper_bound(o.entries.begin(), o.entries.end(), e, timeOrderBefore);
  // Noted twice at the same time: one entry, so that no reader sees the
  // record twice.
  if (at != o.entries.begin() && std::prev(at)->first == t && std::prev(at)->second == id) return;
  o.entries.insert(at, std::move(e));
}

// The entries of a time order whose times lie between the instants from
// and to (Unix seconds, both inclusive; INT64_MIN and INT64_MAX leave a
// side open).
inline std::pair<std::vector<std::pair<Time, std::string>>::const_iterator,
                 std::vector<std::pair<Time, std::string>>::const_iterator>
timeOrderSpan(const TimeOrder& o, int64_t from, int64_t to) {
  using Entry = std::pair<Time, std::string>;
  auto b = o.entries.begin(), e = o.entries.end();
  if (from != INT64_MIN)
    b = std::lower_bound(b, e, from, [](const Entry& x, int64_t s) { return x.first.unix() < s; });
  if (to != INT64_MAX) e = std::upper_bound(b, e, to, [](int64_t s, const Entry& x) { return s < x.first.unix(); });
  return {b, e};
}

// Calls f for the records of items newest first by the member time, up to
// the instant latest (Unix seconds, inclusive; INT64_MAX for no bound),
// through the map's time order, until f gives false: the newest few cost
// what they are, not the whole map. Records of equal time come in store
// order.
template <class T, class F>
void eachNewestFirst(const IdMap<T>& items, Time T::*time, int64_t latest, F&& f) {
  const TimeOrder& order = timeOrder(items, time);
  auto end = order.entries.end();
  if (latest != INT64_MAX)
    end = std::upper_bound(order.entries.begin(), end, Time::fromUnix(latest, 999999999, 0),
                           [](const Time& t, const std::pair<Time, std::string>& e) { return t < e.first; });
  for (auto it = end; it != order.entries.begin();) {
    --it;
    auto rec = items.find(it->second);
    // An entry of a record removed, or of a time since changed (and noted
    // anew), stands for nothing.
    if (rec == items.end() || !(rec->second.*time == it->first)) continue;
    if (!f(rec->second)) return;
  }
}

// Whether a span of n entries is better read by one walk of a map of size
// records than by looking each entry up: past an eighth of a large map, a
// lookup per entry costs more than passing every record once (below a
// thousand records either costs little).
inline bool wholeMapCheaper(size_t n, size_t size) { return size >= 1024 && n > size / 8; }

// Calls f for each record of items whose member time lies between the
// instants from and to (Unix seconds, both inclusive), in no set order:
// found through the map's time order, so that a short span reads the
// records of that span, not the whole map; a span of much of the map is
// read in one walk of it.
template <class T, class F>
void eachTimedWithin(const IdMap<T>& items, Time T::*time, int64_t from, int64_t to, F&& f) {
  const auto [b, e] = timeOrderSpan(timeOrder(items, time), from, to);
  if (wholeMapCheaper(size_t(e - b), items.size())) {
    for (const auto& [id, rec] : items)
      if (const int64_t s = (rec.*time).unix(); s >= from && s <= to) f(rec);
    return;
  }
  for (auto it = b; it != e; ++it) {
    auto rec = items.find(it->second);
    // An entry of a record removed, or of a time since changed (and noted
    // anew), stands for nothing.
    if (rec == items.end() || !(rec->second.*time == it->first)) continue;
    f(rec->second);
  }
}

// The records of items whose member time lies between the instants from
// and to (as eachTimedWithin), in store order: what a walk of the whole
// map would meet, in the order it would meet it (sums come out the same to
// the last bit).
template <class T>
std::vector<const T*> timedWithinInStoreOrder(const IdMap<T>& items, Time T::*time, int64_t from, int64_t to) {
  std::vector<const T*> found;
  eachTimedWithin(items, time, from, to, [&](const T& rec) { found.push_back(&rec); });
  std::sort(found.begin(), found.end(), [](const T* a, const T* b) { return a->id < b->id; });
  return found;
}

// The same, oldest first; records of equal time in reverse store order, as
// the time order keeps them.
template <class T, class F>
void eachTimedBetween(const IdMap<T>& items, Time T::*time, int64_t from, int64_t to, F&& f) {
  const auto [b, e] = timeOrderSpan(timeOrder(items, time), from, to);
  if (!wholeMapCheaper(size_t(e - b), items.size())) {
    eachTimedWithin(items, time, from, to, f);
    return;
  }
  // Gathered in one walk and put in order: the times sort without reaching
  // back into the records.
  struct Found {
    Time t;
    const std::string* id;
    const T* rec;
  };
  std::vector<Found> found;
  found.reserve(size_t(e - b));
  for (const auto& [id, rec] : items)
    if (const int64_t s = (rec.*time).unix(); s >= from && s <= to) found.push_back({rec.*time, &id, &rec});
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.t != b.t) return a.t < b.t;
    return *a.id > *b.id;
  });
  for (const Found& x : found) f(*x.rec);
}

}  // namespace vorda
