#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

}  // namespace vorda::platform
