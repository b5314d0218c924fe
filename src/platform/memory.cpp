#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/platform.h"

namespace vorda::platform {

double freshPageMicros(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  ::madvise(p, bytes, MADV_NOHUGEPAGE);
  const auto a = std::chrono::steady_clock::now();
  for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
  const auto b = std::chrono::steady_clock::now();
  ::munmap(p, bytes);
  return std::chrono::duration<double, std::micro>(b - a).count() / double(bytes / 4096);
}

void useHugePageHeap(char** argv) {
  constexpr std::string_view kSetting = "glibc.malloc.hugetlb=";
  const char* now = std::getenv("GLIBC_TUNABLES");
  std::string tunables = now ? now : "";
  if (tunables.find(kSetting) != std::string::npos) return;  // in force (or chosen otherwise)
  // "always" gives huge pages without asking; "never" gives none.
  Result<std::string> mode = readFile("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!mode.ok() || mode->find("[madvise]") == std::string::npos) return;
  // Measured here: a fresh small page that costs about 2.5 µs makes a
  // large load faster in small pages than in huge ones; at 20 µs and more
  // huge pages win.
  constexpr double kDearPageMicros = 8;
  if (freshPageMicros(8u << 20) < kDearPageMicros) return;
  tunables += (tunables.empty() ? "" : ":") + std::string(kSetting) + "1";
  // By its own path, so that the process keeps its name.
  Result<std::string> self = programPath();
  if (!self.ok()) return;
  ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  ::execv(self->c_str(), argv);
  // Not run anew: go on with small pages.
}

void adviseHugePages(const void* p, size_t n) {
  constexpr uintptr_t kHugePage = 2u << 20;
  const auto from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

namespace {
// glibc's own step (mallopt(3)), and the one taken for a large decoding:
// each thread's heap is at most 64 MiB, so a larger step gains nothing.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kLargeTopPad = 64 << 20;
std::mutex stepsMu;
int stepsHeld = 0;

bool stepChosenByUser() {
  const char* t = std::getenv("GLIBC_TUNABLES");
  return t && std::strstr(t, "glibc.malloc.top_pad=");
}
}  // namespace

HeapInLargeSteps::HeapInLargeSteps() {
  std::lock_guard<std::mutex> g(stepsMu);
  if (stepsHeld++ == 0 && !stepChosenByUser()) ::mallopt(M_TOP_PAD, kLargeTopPad);
}

HeapInLargeSteps::~HeapInLargeSteps() {
  std::lock_guard<std::mutex> g(stepsMu);
  if (--stepsHeld == 0 && !stepChosenByUser()) ::mallopt(M_TOP_PAD, kDefaultTopPad);
}

namespace {
// A step of the prefault: several huge pages, few enough system calls.
constexpr size_t kPrefaultStep = 8u << 20;
}  // namespace

Prefault::Prefault(std::vector<Range> ranges, unsigned threads) {
  for (const Range& r : ranges)
    for (size_t at = 0; at < r.n; at += kPrefaultStep)
      steps_.push_back({static_cast<const char*>(r.p) + at, std::min(kPrefaultStep, r.n - at)});
  try {
    for (unsigned t = 0; t < threads && t < steps_.size(); ++t) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No more threads to be had: the writer faults the rest in itself.
  }
}

Prefault::~Prefault() {
  stop_ = true;
  finish();
}

void Prefault::finish() {
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void Prefault::work() {
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  for (size_t k; !stop_ && (k = next_++) < steps_.size();) {
    // The advice takes whole pages: the step is widened to the pages it
    // lies on, which are the caller's as well.
    const auto from = reinterpret_cast<uintptr_t>(steps_[k].p) & ~(page - 1);
    const auto to = (reinterpret_cast<uintptr_t>(steps_[k].p) + steps_[k].n + page - 1) & ~(page - 1);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
      // Not offered by this system (or the range is not ours to fault):
      // the writer faults its pages in itself.
      stop_ = true;
      return;
    }
    done_ += steps_[k].n;
  }
}

}  // namespace vorda::platform
