#pragma once
// Caches built on the tracked containers (json/tracked.h), kept between
// requests: rows of a map's records joined into a JSON list, indexes of
// records by a value of theirs, and rows kept in an order of their own.
// Each is brought up to date from the keys its map marked since the last
// time, so that it costs what changed, not a walk of the map; where the
// marks no longer reach back far enough, it is made afresh.
//
// They read the marks when they are brought up to date: a record changed
// through a reference taken before that, in the same hold of the global
// lock, is a change they never see. Code that changes records is done
// changing them before it reads through such a cache (the caches serve
// read paths).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/tracked.h"

namespace vorda::json {

// A long JSON list of kept rows, joined in chunks of neighbouring rows: a
// reply is a few hundred pieces rather than one per row, and a changed row
// costs joining its chunk again. Each row is a slot (a kept row) whose
// bytes may be replaced; the list is told which were.
class JoinedRows {
 public:
  // The list is now the rows of these slots, in this order: every chunk is
  // joined anew.
  void reset(std::vector<const SliceBytes*> order);
  // The row in this slot was made again; a slot not in the list is ignored.
  void changed(const SliceBytes* slot);
  // The list as JSON, the chunks of changed rows joined first.
  EncodedParts list();

 private:
  static constexpr size_t kChunkRows = 64;
  std::vector<const SliceBytes*> order_;
  std::unordered_map<const SliceBytes*, size_t> at_;
  std::vector<SliceBytes> chunks_;
  std::vector<size_t> stale_;  // chunks to join again
  EncodedParts reply_;
  bool current_ = false;
};

// The keys m marked after since, sorted and each once, into keys; false
// when m can no longer tell them one by one (see changedKeysSince).
template <class T>
bool changedKeys(const TrackedMap<T>& m, uint64_t since, std::vector<std::string>& keys) {
  if (!m.changedKeysSince(since, [&](const std::string& k) { keys.push_back(k); })) return false;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return true;
}

// What a reply made of a map's records keeps between requests: each
// record's encoding (its row), made again by sync() only for the records
// of keys where the map changed since the last sync (TrackedMap's clock),
// so that a long list costs what changed, not the whole map. Every row is
// made afresh when that cannot be told (a map whose cache was dropped or
// not built yet, another map, or when the caller asks).
class KeptRows {
 public:
  // Brings the rows in step with m: encode(record) gives a row. A record
  // for which dependent(record) holds depends on other records too: its row
  // is made again at every sync; so are the rows of the keys in remake
  // (whose records depend on records that changed elsewhere).
  template <class T, class Encode, class Dependent>
  void sync(const TrackedMap<T>& m, Encode&& encode, Dependent&& dependent, bool all = false,
            const std::vector<std::string>& remake = {});
  const std::map<std::string, SliceBytes>& rows() const { return rows_; }
  // What the last sync did: the keys whose rows it made, and whether keys
  // came or went.
  const std::vector<const std::string*>& made() const { return made_; }
  bool keysChanged() const { return keysChanged_; }
  // The rows in key order, as a JSON list.
  EncodedParts list();
  // Whether the rows are those of m as it is: nothing changed since the
  // last sync, and that could be told.
  template <class T>
  bool current(const TrackedMap<T>& m) const {
    return valid_ && m.built() && m.epoch() == epoch_ && m.clock() == clock_;
  }

 private:
  bool valid_ = false;
  uint64_t epoch_ = 0, clock_ = 0;
  std::map<std::string, SliceBytes> rows_;
  std::set<std::string> dependent_;
  std::vector<const std::string*> made_;
  bool keysChanged_ = false;
  // The list in key order: whether its order must be made again, else the
  // slots of rows made since it was last given.
  JoinedRows joined_;
  bool reorder_ = true;
  std::vector<const SliceBytes*> unjoined_;
};

template <class T, class Encode, class Dependent>
void KeptRows::sync(const TrackedMap<T>& m, Encode&& encode, Dependent&& dependent, bool all,
                    const std::vector<std::string>& remake) {
  made_.clear();
  keysChanged_ = false;
  // Makes the row at it from rec.
  auto make = [&](std::map<std::string, SliceBytes>::iterator it, const T& rec) {
    it->second = std::make_shared<const std::string>(encode(rec));
    made_.push_back(&it->first);
    if (dependent(rec))
      dependent_.insert(it->first);
    else
      dependent_.erase(it->first);
  };
  // The row of key k as the map has it now: made, made anew or gone.
  auto follow = [&](const std::string& k) {
    auto mi = m.find(k);
    auto ri = rows_.find(k);
    if (mi != m.end()) {
      if (ri == rows_.end()) {
        ri = rows_.emplace(k, nullptr).first;
        keysChanged_ = true;
      }
      make(ri, mi->second);
    } else if (ri != rows_.end()) {
      dependent_.erase(ri->first);
      rows_.erase(ri);
      keysChanged_ = true;
    }
  };
  if (all || !valid_ || !m.built() || m.epoch() != epoch_) {
    rows_.clear();
    dependent_.clear();
    for (const auto& [k, rec] : m) make(rows_.emplace_hint(rows_.end(), k, nullptr), rec);
    keysChanged_ = true;
  } else {
    // The keys changed, one by one where the map still knows them, else
    // every key of the runs that hold a change.
    std::vector<std::string> keys;
    if (changedKeys(m, clock_, keys)) {
      for (const std::string& k : keys) follow(k);
    } else {
      m.changedSince(clock_, [&](const std::string* from, const std::string* to) {
        auto mi = from ? m.lower_bound(*from) : m.begin(), me = to ? m.lower_bound(*to) : m.end();
        auto ri = from ? rows_.lower_bound(*from) : rows_.begin(), re = to ? rows_.lower_bound(*to) : rows_.end();
        while (mi != me || ri != re) {
          if (ri == re || (mi != me && mi->first < ri->first)) {
            make(rows_.emplace_hint(ri, mi->first, nullptr), mi->second);
            keysChanged_ = true;
            ++mi;
          } else if (mi == me || ri->first < mi->first) {
            dependent_.erase(ri->first);
            ri = rows_.erase(ri);
            keysChanged_ = true;
          } else {
            make(ri, mi->second);
            ++mi;
            ++ri;
          }
        }
      });
    }
    // Rows that depend on other records are made at every sync.
    auto again = [&](const std::string& k) {
      auto mi = m.find(k);
      auto ri = rows_.find(k);
      if (mi != m.end() && ri != rows_.end()) make(ri, mi->second);
    };
    for (const std::string& k : std::vector<std::string>(dependent_.begin(), dependent_.end())) again(k);
    for (const std::string& k : remake) again(k);
  }
  if (keysChanged_ || made_.size() + unjoined_.size() > rows_.size()) {
    reorder_ = true;
    unjoined_.clear();
  } else if (!reorder_) {
    for (const std::string* k : made_) unjoined_.push_back(&rows_.find(*k)->second);
  }
  valid_ = m.built();
  epoch_ = m.epoch();
  clock_ = m.clock();
}

// An index of a map's records by a value of theirs, kept in step with the
// map through the keys it marks: a change costs the records it reached, not
// a walk of the whole map (which is taken when that cannot be told).
class KeptIndex {
 public:
  // Brings the index in step with m: valueOf(record) gives the value the
  // record is found by, or nothing to leave it out. changed(value) hears
  // the values, before and after, of the records that changed; false when
  // that could not be told and the index was made afresh.
  template <class T, class ValueOf, class Changed>
  bool sync(const TrackedMap<T>& m, ValueOf&& valueOf, Changed&& changed);
  template <class T, class ValueOf>
  void sync(const TrackedMap<T>& m, ValueOf&& valueOf) {
    sync(m, valueOf, [](const std::string&) {});
  }
  // The keys of the records found by value, in key order; null for none.
  const std::set<std::string>* find(const std::string& value) const {
    auto it = keys_.find(value);
    return it == keys_.end() || it->second.empty() ? nullptr : &it->second;
  }

 private:
  void drop(const std::string& key);
  bool valid_ = false;
  uint64_t epoch_ = 0, clock_ = 0;
  std::unordered_map<std::string, std::string> valueOf_;         // record key → its value
  std::unordered_map<std::string, std::set<std::string>> keys_;  // value → record keys
};

template <class T, class ValueOf, class Changed>
bool KeptIndex::sync(const TrackedMap<T>& m, ValueOf&& valueOf, Changed&& changed) {
  // The record at key k as the map has it now.
  auto follow = [&](const std::string& k, const T& rec) {
    if (std::optional<std::string> v = valueOf(rec)) {
      keys_[*v].insert(k);
      valueOf_[k] = std::move(*v);
    }
  };
  // The clock moves at every change, cached or not: an index of a map that
  // has not changed since is in step even before the map has slices.
  const bool same = valid_ && m.epoch() == epoch_;
  if (same && m.clock() == clock_) return true;
  std::vector<std::string> keys;
  const bool told = same && m.built() && changedKeys(m, clock_, keys);
  if (told) {
    for (const std::string& k : keys) {
      if (auto was = valueOf_.find(k); was != valueOf_.end()) changed(was->second);
      drop(k);
      if (auto it = m.find(k); it != m.end()) {
        follow(k, it->second);
        if (auto now = valueOf_.find(k); now != valueOf_.end()) changed(now->second);
      }
    }
  } else {
    valueOf_.clear();
    keys_.clear();
    for (const auto& [k, rec] : m) follow(k, rec);
  }
  valid_ = true;
  epoch_ = m.epoch();
  clock_ = m.clock();
  return told;
}

// A long list reply of a map's records in an order of their own: each
// record's row kept (KeptRows) and the rows joined (JoinedRows) in the order
// of a sort key made from each record, Before deciding which goes first
// (ties as std::sort leaves them from store order). The order is made again
// only when keys came or went or a row made again has another sort key;
// otherwise only the chunks of the rows made again are joined anew.
template <class SortKey, class Before>
class OrderedRows {
 public:
  // The list as m has it: encode, dependent, all and remake as for
  // KeptRows::sync; sortKey(record) gives a record's sort key.
  template <class T, class Encode, class Dependent, class KeyOf>
  EncodedParts list(const TrackedMap<T>& m, Encode&& encode, Dependent&& dependent, KeyOf&& sortKey, bool all,
                    const std::vector<std::string>& remake = {}) {
    rows_.sync(m, encode, dependent, all, remake);
    bool reorder = rows_.keysChanged();
    for (const std::string* id : rows_.made()) {
      SortKey k = sortKey(m.at(*id));
      auto [it, fresh] = keys_.try_emplace(*id, k);
      if (!fresh && it->second == k) continue;
      it->second = std::move(k);
      reorder = true;
    }
    if (reorder) {
      if (rows_.keysChanged()) std::erase_if(keys_, [&](const auto& e) { return !m.contains(e.first); });
      struct Entry {
        const SortKey* key;
        const SliceBytes* slot;
      };
      std::vector<Entry> order;
      order.reserve(m.size());
      for (const auto& [id, rec] : m) order.push_back({&keys_.at(id), &rows_.rows().at(id)});
      std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return Before()(*a.key, *b.key); });
      std::vector<const SliceBytes*> slots;
      slots.reserve(order.size());
      for (const Entry& e : order) slots.push_back(e.slot);
      joined_.reset(std::move(slots));
    } else {
      for (const std::string* id : rows_.made()) joined_.changed(&rows_.rows().at(*id));
    }
    return joined_.list();
  }
  // The list as last given, nothing brought up to date.
  EncodedParts last() { return joined_.list(); }

 private:
  KeptRows rows_;
  JoinedRows joined_;
  std::unordered_map<std::string, SortKey> keys_;
};

}  // namespace vorda::json
