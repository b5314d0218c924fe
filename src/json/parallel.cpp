/*
 * Carries out a prepared encoding plan on worker threads while the calling thread joins the
 * written pieces in plan order, so the bytes do not depend on which worker finishes first. Workers
 * claim task numbers from a counter and leave each result in its own slot; the caller waits for
 * the slots one after another, and each join lets the workers go one task further. Used buffers
 * return to a process-wide pool. A simpler runner serves tasks that need no ordered joining.
 */
#include "json/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorda::json {

namespace {
// Buffers of written slices, kept for the next encoding: their memory has
// been touched already.
std::mutex poolMu;
std::vector<std::string> slicePool;
constexpr size_t kPoolKeep = 48;
constexpr size_t kBufferKeep = 16u << 20;  // larger buffers are freed

// A pooled buffer comes back with whatever capacity it had; want applies only to a fresh one,
// which is reserved after the lock is released.
std::string takeSliceBuffer(size_t want) {
  {
    std::lock_guard<std::mutex> g(poolMu);
    if (!slicePool.empty()) {
      std::string s = std::move(slicePool.back());
      slicePool.pop_back();
      return s;
    }
  }
  std::string s;
  reserveLarge(s, want);
  return s;
}

void giveSliceBuffer(std::string&& s) {
  if (s.capacity() > kBufferKeep) return;
  s.clear();
  std::lock_guard<std::mutex> g(poolMu);
  if (slicePool.size() < kPoolKeep) slicePool.push_back(std::move(s));
}

// Appends s to out; when out must grow, its new buffer gets huge pages too.
void appendGrowing(std::string& out, const std::string& s) {
  // Asking for at least double keeps repeated appends cheap: with 90 of 100 bytes used, adding 20
  // asks for 200.
  if (out.capacity() - out.size() < s.size()) {
    std::string bigger;
    reserveLarge(bigger, std::max(out.capacity() * 2, out.size() + s.size()));
    bigger.append(out);
    out.swap(bigger);
  }
  out.append(s);
}

void runInline(const ParallelPlan& plan, std::string& out) {
  Writer w;
  // The writer borrows the caller's buffer, so steps append behind its present contents; both
  // exits swap it back.
  w.out.swap(out);
  try {
    for (const auto& step : plan.steps) {
      if (step.task)
        step.task(w);
      else
        w.out.append(step.text);
    }
  } catch (...) {
    w.out.swap(out);
    throw;
  }
  w.out.swap(out);
}
}  // namespace

void runTasks(size_t n, const std::function<void(size_t)>& task) {
  static const unsigned cores = usableCores();
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::exception_ptr error;
  runWorkers(unsigned(std::min<size_t>(cores, n)), [&] {
    for (size_t k; (k = next++) < n;) {
      try {
        task(k);
      } catch (...) {
        std::lock_guard<std::mutex> g(mu);
        // Only the first exception caught is kept; the remaining tasks still run.
        if (!error) error = std::current_exception();
      }
    }
  });
  if (error) std::rethrow_exception(error);
}

void runParallelPlan(const ParallelPlan& plan, std::string& out, const ParallelOptions& o) {
  unsigned threads = o.threads ? o.threads : std::max(2u, usableCores());
  if (plan.slices == 0 || threads < 2) {
    runInline(plan, out);
    return;
  }
  threads = unsigned(std::min<size_t>(threads, plan.tasks));
  // A buffer far too small (a first encoding) would be grown and copied
  // many times over.
  if (out.capacity() < plan.estimate / 2) {
    std::string sized;
    reserveLarge(sized, out.size() + plan.estimate + plan.estimate / 8);
    sized.append(out);
    out.swap(sized);
  }

  std::vector<const std::function<void(Writer&)>*> tasks;
  tasks.reserve(plan.tasks);
  for (const auto& step : plan.steps)
    if (step.task) tasks.push_back(&step.task);
  struct Result {
    std::string bytes;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Result> results(tasks.size());

  // Workers take the tasks in order, but never run further ahead of the
  // joining than two tasks per thread: that bounds the buffers in use.
  const size_t window = 2 * size_t(threads);
  std::mutex mu;
  std::condition_variable finished, advanced;
  size_t next = 0, joined = 0;
  bool stop = false;
  const size_t want = std::min(o.sliceBytes + o.sliceBytes / 2, kBufferKeep);
  auto work = [&] {
    for (;;) {
      size_t k;
      {
        std::unique_lock<std::mutex> l(mu);
        advanced.wait(l, [&] { return stop || next >= tasks.size() || next < joined + window; });
        if (stop || next >= tasks.size()) return;
        k = next++;
      }
      Writer w;
      std::exception_ptr error;
      try {
        // Inside the try, since an exception that left the thread function would end the process.
        w.out = takeSliceBuffer(want);
        (*tasks[k])(w);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(mu);
        results[k].bytes = std::move(w.out);
        results[k].error = error;
        // Set after a failure too, or the joining thread would wait for this slot forever.
        results[k].done = true;
      }
      finished.notify_one();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started do the work.
  }
  if (workers.empty()) {
    runInline(plan, out);
    return;
  }

  std::exception_ptr failure;
  try {
    size_t k = 0;
    for (const auto& step : plan.steps) {
      if (!step.task) {
        appendGrowing(out, step.text);
        continue;
      }
      std::string bytes;
      {
        std::unique_lock<std::mutex> l(mu);
        finished.wait(l, [&] { return results[k].done; });
        bytes = std::move(results[k].bytes);
        // Thrown before the append, so nothing of the failed task reaches out; unwinding releases
        // mu before it is locked again below.
        if (results[k].error) std::rethrow_exception(results[k].error);
      }
      appendGrowing(out, bytes);
      giveSliceBuffer(std::move(bytes));
      {
        std::lock_guard<std::mutex> l(mu);
        // Counted after the buffer has been offered to the pool, so a worker this wakes can reuse
        // it.
        joined = ++k;
      }
      advanced.notify_all();
    }
  } catch (...) {
    // Held until the workers are joined: destroying a joinable std::thread terminates the process.
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> l(mu);
    stop = true;
  }
  advanced.notify_all();
  for (auto& t : workers) t.join();
  for (auto& r : results)
    if (r.bytes.capacity() > 0) giveSliceBuffer(std::move(r.bytes));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorda::json
