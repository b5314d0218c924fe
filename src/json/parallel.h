#pragma once
// Encoding on several threads: the large lists and maps of a value are cut
// into slices that worker threads write at once, and the slices are joined
// in order. The bytes are those of json::encode.
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace vorda::json {


// Where the slices of the large maps of a record began in its last
// encoding, by key: the next encoding finds each slice with one lookup
// instead of walking the map from its start (a walk through a few hundred
// thousand scattered nodes costs more than a tenth of a second). Any keys
// give the same bytes; these keep the slices of even size. The hints of a
// record are for one encoding at a time.
class SliceHints {
 public:
  const std::vector<std::string>* starts(const void* map) const {
    auto it = starts_.find(map);
    return it == starts_.end() ? nullptr : &it->second;
  }
  void set(const void* map, std::vector<std::string> keys) { starts_[map] = std::move(keys); }
  void clear() { starts_.clear(); }

 private:
  std::map<const void*, std::vector<std::string>> starts_;
};

// What encodeParallel writes, in order: texts of its own and values that
// the worker threads write, each into a buffer of its own.
struct ParallelPlan {
  struct Step {
    std::string text;  // written as it stands when task is empty
    std::function<void(Writer&)> task;
  };
  std::vector<Step> steps;
  size_t tasks = 0;
  size_t slices = 0;  // tasks that write part of a split list or map
  size_t estimate = 0;  // bytes of the split lists and maps, judged by their first element
  // Keys at which the slices of each split map begin (or could begin), as
  // the slices find them, for the next encoding's hints.
  std::deque<std::vector<std::string>> found;
  std::vector<std::pair<const void*, std::pair<size_t, size_t>>> foundOf;

  void addText(std::string_view s) {
    if (steps.empty() || steps.back().task) steps.emplace_back();
    steps.back().text.append(s);
  }
  void addTask(std::function<void(Writer&)> f) {
    steps.push_back({{}, std::move(f)});
    ++tasks;
  }
};

struct ParallelOptions {
  // Worker threads; 0: one per core, at least 2.
  unsigned threads = 0;
  // The encoded size aimed at for one slice of a large list or map,
  // estimated from its first element.
  size_t sliceBytes = 1u << 20;
  // Read and renewed when given.
  SliceHints* hints = nullptr;
};

// Runs the plan and appends what it writes to out, in the plan's order. A
// task's exception is rethrown once everything before it is in out; nothing
// is left running.
void runParallelPlan(const ParallelPlan& plan, std::string& out, const ParallelOptions& o);

template <class C>
inline constexpr bool isSliceable = false;
template <class T>
inline constexpr bool isSliceable<std::vector<T>> = true;
template <class T>
inline constexpr bool isSliceable<std::map<std::string, T>> = true;
template <class C>
inline constexpr bool isNullableOf = false;
template <class C>
inline constexpr bool isNullableOf<Nullable<C>> = true;

// The members of a map from b to e, as writeItems writes them; the key of
// every per-th member, counting from b, is added to keys.
template <class It>
void writeMapSlice(Writer& w, It b, It e, bool first, size_t per, std::vector<std::string>& keys) {
  size_t j = 0;
  for (It it = b; it != e; ++it, ++j) {
    if (j % per == 0) keys.push_back(it->first);
    writeItems(w, it, std::next(it), first && j == 0);
  }
}

// A list or map large enough to be worth splitting is written as slices of
// about o.sliceBytes; any other value as one task.
template <class M>
void planValue(ParallelPlan& p, const M& m, const ParallelOptions& o) {
  if constexpr (isNullableOf<M>) {
    if (m.isNull())
      p.addText("null");
    else
      planValue(p, m.get(), o);
  } else if constexpr (isSliceable<M>) {
    const size_t n = m.size();
    size_t per = n;
    if (n >= 2) {
      Writer probe;
      writeItems(probe, m.begin(), std::next(m.begin()), true);
      per = std::max<size_t>(1, o.sliceBytes / std::max<size_t>(1, probe.out.size()));
      if (per < n) p.estimate += probe.out.size() * n;
    }
    if (per >= n) {
      p.addTask([&m](Writer& w) { write(w, m); });
      return;
    }
    constexpr bool isMap = requires { m.begin()->second; };
    p.addText(isMap ? "{" : "[");
    if constexpr (isMap) {
      const std::vector<std::string>* hinted = o.hints ? o.hints->starts(&m) : nullptr;
      const size_t firstFound = p.found.size();
      auto addSlice = [&](auto b, auto e) {
        auto& keys = p.found.emplace_back();
        p.addTask([b, e, first = b == m.begin(), per, &keys](Writer& w) { writeMapSlice(w, b, e, first, per, keys); });
        ++p.slices;
      };
      if (hinted && !hinted->empty()) {
        auto b = m.begin();
        for (size_t i = 1; i <= hinted->size() && b != m.end(); ++i) {
          auto e = i < hinted->size() ? m.lower_bound((*hinted)[i]) : m.end();
          // Keys out of order would give no slice; an empty one is left out.
          if (e == b || (e != m.end() && !(b->first < e->first))) continue;
          addSlice(b, e);
          b = e;
        }
      } else {
        auto it = m.begin();
        for (size_t i = 0; i < n; i += per) {
          auto b = it;
          std::advance(it, std::min(per, n - i));
          addSlice(b, it);
        }
      }
      p.foundOf.push_back({&m, {firstFound, p.found.size()}});
    } else {
      for (size_t i = 0; i < n; i += per) {
        auto b = m.begin() + ptrdiff_t(i), e = b + ptrdiff_t(std::min(per, n - i));
        p.addTask([b, e, first = i == 0](Writer& w) { writeItems(w, b, e, first); });
        ++p.slices;
      }
    }
    p.addText(isMap ? "}" : "]");
  } else {
    p.addTask([&m](Writer& w) { write(w, m); });
  }
}

// Encodes a record, list or map exactly as encode() does, with its large
// lists and maps written in slices by several threads at once. The value
// must not change meanwhile (the store and replies are encoded under the
// global lock). out is the buffer to write into, cleared first: reusing the
// previous one spares fresh memory. A small value is written on the calling
// thread alone.
template <class T>
std::string encodeParallel(const T& v, std::string out = {}, const ParallelOptions& o = {}) {
  out.clear();
  ParallelPlan p;
  if constexpr (Record<T>) {
    // The fields as writeValue writes them; each key goes into the plan
    // ahead of its value, the first one's comma made the opening brace.
    Writer key;
    writeFields(key, v, [&](const auto&, const auto& m) {
      if (p.steps.empty()) key.out[0] = '{';
      p.addText(key.out);
      key.out.clear();
      planValue(p, m, o);
    });
    p.addText(p.steps.empty() ? "{}" : "}");
  } else {
    planValue(p, v, o);
  }
  runParallelPlan(p, out, o);
  return out;
}

}  // namespace vorda::json
