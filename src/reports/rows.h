#pragma once
// Small helpers the reports share: the stored record of an id, rows kept
// by key in the order first met, and sorting rows by a figure.
#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "store/db.h"

namespace vorda::reportrows {

// The stored record with that id, or null.
template <class T>
const T* storedIn(const IdMap<T>& items, const std::string& id) {
  auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// Rows in the order they were first met, found again by key; make builds
// a row the first time its key is seen.
template <class Row>
class Rows {
 public:
  template <class Make>
  Row& at(const std::string& key, Make&& make) {
    auto [it, fresh] = index_.try_emplace(key, rows_.size());
    if (fresh) rows_.push_back(make());
    return rows_[it->second];
  }
  std::vector<Row> take() { return std::move(rows_); }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<Row> rows_;
};

// Largest first by a figure; ties in no defined order.
template <class Row>
void largestFirst(std::vector<Row>& rows, double Row::*by) {
  std::sort(rows.begin(), rows.end(), [by](const Row& a, const Row& b) { return a.*by > b.*by; });
}

// Whether a document counts in the reports: invoices, returns, purchases,
// purchase returns and cash entries when "done".
inline bool done(const auto& doc) { return doc.status == std::remove_cvref_t<decltype(doc)>::kDone; }

}  // namespace vorda::reportrows
