#pragma once
// Encoding and decoding on several threads. Encoding: the large lists and
// maps of a value are cut into slices that worker threads write at once,
// and the slices are joined in order; the bytes are those of json::encode.
// Decoding: the large lists and maps of a record are read in parts at once
// and joined in order; the record is the one json::decodeDocument gives.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/tracked.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace vorda::json {

using platform::runWorkers;
using platform::usableCores;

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
template <class T>
inline constexpr bool isSliceable<TrackedMap<T>> = true;
template <class T>
inline constexpr bool isSliceable<TrackedList<T>> = true;
template <class C>
inline constexpr bool isNullableOf = false;
template <class C>
inline constexpr bool isNullableOf<Nullable<C>> = true;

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
    auto it = m.begin();
    for (size_t i = 0; i < n; i += per) {
      auto b = it;
      std::advance(it, std::min(per, n - i));
      p.addTask([b, e = it, first = i == 0](Writer& w) { writeItems(w, b, e, first); });
      ++p.slices;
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

// ---------------------------------------------------------------- reading

// Runs task(0) .. task(n - 1) on the cores this process may use, the
// calling thread among them; gives when all are done. A task's exception is
// rethrown then.
void runTasks(size_t n, const std::function<void(size_t)>& task);

// A list or map with fewer members is read as one task.
inline constexpr size_t kSplitRead = 4096;

// The parts of decoding one field of a record on several threads: tasks
// that may run at once (each gives false on a fault), then steps that
// finish the field in order.
struct ReadPlan {
  std::vector<std::function<bool()>> tasks;
  std::vector<std::function<void()>> after;
  size_t chunks(size_t n) const { return std::max<size_t>(1, std::min(n / kSplitRead, size_t(64))); }
};

template <class M>
void planRead(ReadPlan& p, const Node& n, M& m, std::string_view key, Bounds bounds) {
  auto whole = [&p, n, &m, key, bounds] {
    p.tasks.push_back([n, &m, key, bounds] {
      ReadCtx c(bounds);
      c.push(key);
      read(n, m, c);
      return c.error().empty();
    });
  };
  if constexpr (isNullableOf<M>) {
    if (n.isNull()) {
      m.setNull();
      return;
    }
    m = std::remove_cvref_t<decltype(m.get())>{};
    planRead(p, n, m.make(), key, bounds);
  } else if constexpr (requires { m.whole(); }) {
    planRead(p, n, m.whole(), key, bounds);
  } else if constexpr (isSliceable<M>) {
    constexpr bool isMap = requires { m.begin()->second; };
    const auto kind = n.kind();
    if (kind != (isMap ? Node::Kind::Object : Node::Kind::Array) || n.count() < 2 * kSplitRead || !m.empty())
      return whole();
    if constexpr (isMap) {
      using T = typename M::mapped_type;
      auto members = std::make_shared<std::vector<std::pair<std::string_view, Node>>>();
      members->reserve(n.count());
      n.eachMember([&](std::string_view k, Node v) { members->emplace_back(k, v); });
      const size_t parts = p.chunks(members->size());
      auto maps = std::make_shared<std::vector<M>>(parts);
      for (size_t k = 0; k < parts; ++k)
        p.tasks.push_back([members, maps, k, parts, key, bounds] {
          const size_t a = members->size() * k / parts, b = members->size() * (k + 1) / parts;
          M& out = (*maps)[k];
          ReadCtx c(bounds);
          c.push(key);
          auto hint = out.end();
          for (size_t i = a; i < b; ++i) {
            T x{};
            c.push((*members)[i].first);
            read((*members)[i].second, x, c);
            c.pop();
            hint = out.insert_or_assign(hint, std::string((*members)[i].first), std::move(x));
            ++hint;
          }
          return c.error().empty();
        });
      // In order, so that a key met twice keeps its later value, as one
      // reader gives it.
      p.after.push_back([maps, &m] {
        for (M& part : *maps)
          while (!part.empty()) {
            auto node = part.extract(part.begin());
            auto at = m.insert(m.end(), std::move(node));
            if (!node.empty()) at->second = std::move(node.mapped());
          }
      });
    } else {
      auto items = std::make_shared<std::vector<Node>>();
      items->reserve(n.count());
      n.eachItem([&](Node v) { items->push_back(v); });
      m.clear();
      m.resize(items->size());
      const size_t parts = p.chunks(items->size());
      for (size_t k = 0; k < parts; ++k)
        p.tasks.push_back([items, &m, k, parts, key, bounds] {
          const size_t a = items->size() * k / parts, b = items->size() * (k + 1) / parts;
          ReadCtx c(bounds);
          c.push(key);
          for (size_t i = a; i < b; ++i) read((*items)[i], m[i], c);
          return c.error().empty();
        });
    }
  } else {
    whole();
  }
}

// Reads a parsed document into a record as decodeDocument does, its large
// lists and maps on several threads: the same record, and on a fault the
// same message (the document is then read again by one thread, which
// reports the first fault met).
template <Record T>
void decodeDocumentParallel(const Document& d, T& v, Bounds bounds) {
  // Many threads allocate at once here, hundreds of MB between them.
  platform::HeapInLargeSteps steps;
  const Node root = d.root();
  bool plain = root.kind() == Node::Kind::Object;
  std::vector<std::pair<int, Node>> fields;
  if (plain) {
    const FieldTable& t = fieldTable<T>();
    std::vector<bool> seen(t.keys.size());
    root.eachMember([&](std::string_view key, Node val) {
      int i = t.find(key, 0);
      if (i < 0) return;
      if (seen[size_t(i)]) plain = false;  // a key met twice: read in order
      seen[size_t(i)] = true;
      fields.emplace_back(i, val);
    });
  }
  if (plain) {
    ReadPlan p;
    int index = 0;
    eachField<T>([&](const auto& f) {
      const int mine = index++;
      for (const auto& [i, val] : fields)
        if (i == mine) planRead(p, val, v.*(f.member), f.key, bounds);
    });
    std::vector<char> ok(p.tasks.size(), 0);
    runTasks(p.tasks.size(), [&](size_t k) { ok[k] = p.tasks[k]() ? 1 : 0; });
    plain = std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; });
    if (plain)
      for (auto& step : p.after) step();
  }
  if (!plain) {
    v = T{};
    decodeDocument(d, v, bounds);
  }
}

// decodePadded() with the large lists and maps read on several threads.
template <Record T>
void decodePaddedParallel(std::string_view text, T& v) {
  decodeDocumentParallel(Document::parsePadded(text), v, Bounds::None);
}

}  // namespace vorda::json
