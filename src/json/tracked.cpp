/*
 * Brings the caches of tracked containers up to date by encoding their changed slices on several
 * threads, and joins or compares the resulting text. A refresh runs in three phases: cut
 * containers that have no slices, encode dirty slices from a shared task list, then commit the
 * pieces. Workers only fill separate entries of the results table; the caches themselves change in
 * the first and last phases.
 */
#include "json/tracked.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "json/parallel.h"

namespace vorda::json {

namespace {
std::atomic<size_t> target{32u << 10};
}  // namespace

uint64_t newEpoch() {
  static std::atomic<uint64_t> last{0};
  // The first number given is 1, so 0 is never an epoch handed out here.
  return ++last;
}

size_t sliceTarget() { return target.load(std::memory_order_relaxed); }
// At least 1: with a target of 0, encodeSlice would cut an empty piece before the first member.
void setSliceTarget(size_t bytes) { target = std::max<size_t>(1, bytes); }

std::string EncodedParts::joined() const {
  std::string s;
  reserveLarge(s, size);
  for (auto v : views) s.append(v);
  return s;
}

size_t EncodedParts::firstDifference(std::string_view whole) const {
  size_t at = 0;
  for (auto v : views) {
    // The inner min keeps the subtraction from wrapping. With whole 5 bytes long, at 3 and a view
    // of 4, n is 2; if both bytes match, the result is 5, where whole ends.
    const size_t n = std::min(v.size(), whole.size() - std::min(whole.size(), at));
    for (size_t k = 0; k < n; ++k)
      if (v[k] != whole[at + k]) return at + k;
    if (n < v.size()) return at + n;
    at += v.size();
  }
  return at == whole.size() ? std::string_view::npos : at;
}

SliceBytes joinSlices(const std::string& a, const std::string& b) {
  auto s = std::make_shared<std::string>();
  s->reserve(a.size() + b.size() + 1);
  s->append(a);
  if (!a.empty() && !b.empty()) s->push_back(',');
  s->append(b);
  return s;
}

bool refreshSlices(const std::vector<SliceCache*>& caches, std::chrono::steady_clock::time_point deadline,
                   size_t* bytes) {
  // Containers without slices are cut first, one at a time while the
  // deadline allows (at least one, so that every call gets on): cutting a
  // large map walks all of it, and a store just loaded has every container
  // to cut.
  bool planned = true, cut = false;
  for (auto* c : caches) {
    if (c->built()) continue;
    if (cut && std::chrono::steady_clock::now() >= deadline) {
      planned = false;
      continue;
    }
    c->plan();
    cut = true;
  }
  struct Task {
    size_t cache;
    size_t slice;
  };
  std::vector<Task> tasks;
  std::vector<std::vector<std::vector<SlicePiece>>> done(caches.size());
  for (size_t c = 0; c < caches.size(); ++c) {
    if (caches[c]->dirtySlices() == 0) continue;
    const size_t n = caches[c]->sliceCount();
    done[c].resize(n);
    for (size_t i = 0; i < n; ++i)
      if (caches[c]->isDirty(i)) tasks.push_back({c, i});
  }
  if (tasks.empty()) return planned;

  std::atomic<size_t> next{0}, finished{0}, encoded{0};
  std::exception_ptr error;
  std::mutex errorMu;
  auto work = [&] {
    Writer w;
    size_t mine = 0;
    for (;;) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      const size_t k = next++;
      if (k >= tasks.size()) break;
      try {
        auto pieces = caches[tasks[k].cache]->encodeSlice(tasks[k].slice, w);
        for (const auto& p : pieces) mine += p.bytes->size();
        done[tasks[k].cache][tasks[k].slice] = std::move(pieces);
        ++finished;
      } catch (...) {
        std::lock_guard<std::mutex> g(errorMu);
        if (!error) error = std::current_exception();
        // Moves the counter past the last task, so that no worker starts another slice.
        next = tasks.size();
      }
      // A large buffer grown by one huge member is not kept.
      if (w.out.capacity() > 4 * sliceTarget() + (1u << 20)) w.out = std::string();
    }
    encoded += mine;
  };
  static const unsigned cores = usableCores();
  runWorkers(unsigned(std::min<size_t>(cores, (tasks.size() + 3) / 4)), work);

  // Commits before rethrowing, so slices that were encoded are kept; those failed or not reached
  // have no pieces and stay dirty.
  for (size_t c = 0; c < caches.size(); ++c)
    if (!done[c].empty()) caches[c]->commit(done[c]);
  if (bytes) *bytes += encoded.load();
  if (error) std::rethrow_exception(error);
  return planned && finished.load() == tasks.size();
}

}  // namespace vorda::json
