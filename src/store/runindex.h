#pragma once
// An index of a map's records by values of theirs (a folded code, a phone
// number, a folded name), for a long run of changes, such as an import, that
// would otherwise walk the whole map for every record it reads.
//
// It holds keys, never pointers, so that it outlives a release of the lock,
// and it is made a part at a time, so that a large map is never walked in
// one hold. It may hold keys whose record no longer has the value, or is
// gone: whoever reads it checks the record. It is brought in step with the
// map through the keys the map marks (json/tracked.h): a refresh costs what
// changed since the last one. Where the marks cannot tell (the map's cache
// was dropped, or far too much changed), it is made afresh in one walk.
// Caller holds gLock for every call.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/db.h"

namespace vorda {

template <class T>
class RunIndex {
 public:
  // valuesOf(record, out) appends the values the record is found by.
  using ValuesOf = void (*)(const T&, std::vector<std::string>&);
  RunIndex(IdMap<T> DB::*map, ValuesOf valuesOf) : map_(map), valuesOf_(valuesOf) {}

  // Takes up to n more records into the index; true once the whole map is
  // in and the index is in step with it. What changes between two parts is
  // taken in at the end through the marks, which a map keeps only once its
  // cache is made: a map without one has it made first, as the saver would.
  bool build(size_t n) {
    if (ready_) return true;
    if (!began_) {
      if (!map().built()) (db().*map_).plan();
      seen();
      began_ = true;
      keys_.reserve(2 * map().size());
    }
    const IdMap<T>& m = map();
    auto it = next_ ? m.lower_bound(*next_) : m.begin();
    for (; it != m.end() && n > 0; ++it, --n) add(it->first, it->second);
    if (it != m.end()) {
      next_ = it->first;
      return false;
    }
    ready_ = true;
    refresh();
    return true;
  }

  // Takes in the records the map marked since the last build or refresh.
  void refresh() {
    const IdMap<T>& m = map();
    if (m.epoch() == epoch_ && m.clock() == clock_) return;
    const bool told = m.built() && m.epoch() == epoch_ && m.changedKeysSince(clock_, [&](const std::string& k) {
      if (auto it = m.find(k); it != m.end()) add(k, it->second);
    });
    if (!told) {
      keys_.clear();
      for (const auto& [k, rec] : m) add(k, rec);
    }
    seen();
  }

  // Takes in a record just stored (before the next refresh would).
  void add(const std::string& key, const T& rec) {
    values_.clear();
    valuesOf_(rec, values_);
    for (std::string& v : values_) keys_[std::move(v)].insert(key);
  }

  // The keys of the records that had the value, in key order (the map's
  // order); null for none.
  const std::set<std::string>* find(const std::string& value) const {
    auto it = keys_.find(value);
    return it == keys_.end() ? nullptr : &it->second;
  }

  // The first record in the map's order of those that had the value and
  // for which holds(record) is true; the map's end for none.
  template <class Holds>
  typename IdMap<T>::const_iterator first(const std::string& value, Holds&& holds) const {
    const IdMap<T>& m = map();
    if (const std::set<std::string>* keys = find(value))
      for (const std::string& k : *keys)
        if (auto it = m.find(k); it != m.end() && holds(it->second)) return it;
    return m.end();
  }

 private:
  const IdMap<T>& map() const { return cdb().*map_; }
  void seen() {
    epoch_ = map().epoch();
    clock_ = map().clock();
  }

  IdMap<T> DB::*map_;
  ValuesOf valuesOf_;
  bool began_ = false, ready_ = false;
  std::optional<std::string> next_;  // the key the walk goes on from; none: the first
  uint64_t epoch_ = 0, clock_ = 0;
  std::unordered_map<std::string, std::set<std::string>> keys_;
  std::vector<std::string> values_;  // scratch for add
};

}  // namespace vorda
