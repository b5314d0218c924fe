/*
 * Joins kept rows into a JSON list: stale chunks are rebuilt from their rows, then a reply is put
 * together that shares the chunks. A change only marks its chunk; the joining waits for the next
 * list(). Slots are bare pointers, so once a row is erased, reset() must come before the next
 * join.
 */
#include "json/kept.h"

namespace vorda::json {

void JoinedRows::reset(std::vector<const SliceBytes*> order) {
  order_ = std::move(order);
  at_.clear();
  at_.reserve(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) at_.emplace(order_[i], i);
  // Rounds up: 65 rows give (65 + 63) / 64 = 2 chunks, the second with one row.
  chunks_.assign((order_.size() + kChunkRows - 1) / kChunkRows, nullptr);
  stale_.clear();
  for (size_t c = 0; c < chunks_.size(); ++c) stale_.push_back(c);
  current_ = false;
}

void JoinedRows::changed(const SliceBytes* slot) {
  auto it = at_.find(slot);
  if (it == at_.end()) return;
  stale_.push_back(it->second / kChunkRows);
  current_ = false;
}

EncodedParts JoinedRows::list() {
  if (current_) return reply_;
  // Several changed rows may have marked the same chunk; it is joined once.
  std::sort(stale_.begin(), stale_.end());
  stale_.erase(std::unique(stale_.begin(), stale_.end()), stale_.end());
  for (size_t c : stale_) {
    const size_t from = c * kChunkRows, to = std::min(order_.size(), from + kChunkRows);
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += (*order_[i])->size() + 1;
    // A new string, since replies given earlier may still share the old chunk.
    auto chunk = std::make_shared<std::string>();
    chunk->reserve(n);
    for (size_t i = from; i < to; ++i) {
      if (i > from) chunk->push_back(',');
      chunk->append(**order_[i]);
    }
    chunks_[c] = std::move(chunk);
  }
  stale_.clear();
  reply_ = {};
  reply_.views.reserve(2 * chunks_.size() + 1);
  reply_.owners.reserve(chunks_.size());
  reply_.literal("[");
  for (size_t c = 0; c < chunks_.size(); ++c) {
    if (c) reply_.literal(",");
    reply_.shared(chunks_[c]);
  }
  reply_.literal("]");
  current_ = true;
  return reply_;
}

EncodedParts KeptRows::list() {
  if (reorder_) {
    std::vector<const SliceBytes*> order;
    order.reserve(rows_.size());
    for (const auto& [k, row] : rows_) order.push_back(&row);
    joined_.reset(std::move(order));
    reorder_ = false;
  } else {
    for (const SliceBytes* slot : unjoined_) joined_.changed(slot);
  }
  unjoined_.clear();
  return joined_.list();
}

void KeptIndex::drop(const std::string& key) {
  auto it = valueOf_.find(key);
  if (it == valueOf_.end()) return;
  if (auto k = keys_.find(it->second); k != keys_.end()) {
    k->second.erase(key);
    // Emptied sets go too, so abandoned values do not pile up.
    if (k->second.empty()) keys_.erase(k);
  }
  valueOf_.erase(it);
}

}  // namespace vorda::json
