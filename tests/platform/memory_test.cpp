// Faulting in fresh memory on other threads while its owner writes it.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace vorda {
namespace {

using platform::Prefault;

long minorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Fresh anonymous memory of its own, in small pages, so that faults count
// pages.
struct Fresh {
  explicit Fresh(size_t n) : n(n) {
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    p = m == MAP_FAILED ? nullptr : static_cast<unsigned char*>(m);
    if (p) ::madvise(p, n, MADV_NOHUGEPAGE);
  }
  ~Fresh() {
    if (p) ::munmap(p, n);
  }
  size_t n;
  unsigned char* p;
};

// Whether this system faults pages in for writing without writing them.
bool populateOffered() {
  Fresh probe(1 << 16);
  return probe.p && ::madvise(probe.p, probe.n, MADV_POPULATE_WRITE) == 0;
}

constexpr size_t kPage = 4096;

TEST(Prefault, OwnersWritesMeanwhileStandAndItsLaterWritesFindThePagesThere) {
  if (!populateOffered()) GTEST_SKIP() << "this system does not fault pages in for writing";
  // Two ranges, the second given first: both are done, neither is changed.
  constexpr size_t kBytes = 48u << 20;
  Fresh a(kBytes), b(kBytes);
  ASSERT_TRUE(a.p && b.p);
  {
    Prefault pre({{b.p, b.n}, {a.p + 100, a.n - 100}}, 3);
    // The owner writes its bytes from the start while the helpers work: a
    // byte per page, each page's own value.
    for (size_t at = 0; at < kBytes; at += kPage) {
      b.p[at] = uint8_t(at / kPage) | 1;
      a.p[at + 7] = uint8_t(at / kPage) | 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pre.done() < 2 * kBytes - 100 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pre.done(), 2 * kBytes - 100);
  }
  for (size_t at = 0; at < kBytes; at += kPage) {
    ASSERT_EQ(b.p[at], uint8_t(at / kPage) | 1) << at;
    ASSERT_EQ(a.p[at + 7], uint8_t(at / kPage) | 1) << at;
    ASSERT_EQ(a.p[at + 8], 0) << at;
  }
  // Every page is there: writing each of them again costs no fresh page
  // (a few for the test's own stack and heap).
  const long before = minorFaults();
  for (size_t at = 0; at < kBytes; at += kPage) {
    a.p[at + 9] = 1;
    b.p[at + 9] = 1;
  }
  EXPECT_LT(minorFaults() - before, 64);
}

TEST(Prefault, StopsWhenDestroyedBeforeItIsDone) {
  if (!populateOffered()) GTEST_SKIP() << "this system does not fault pages in for writing";
  // A range far larger than one helper gets through before the object
  // goes: the rest is left untouched.
  constexpr size_t kBytes = size_t(2) << 30;
  Fresh big(kBytes);
  ASSERT_TRUE(big.p);
  { Prefault pre({{big.p, big.n}}, 1); }
  std::vector<unsigned char> resident(kBytes / kPage);
  ASSERT_EQ(::mincore(big.p, kBytes, resident.data()), 0);
  size_t in = 0;
  for (unsigned char r : resident) in += r & 1;
  EXPECT_LT(in, resident.size() / 4);
}

}  // namespace
}  // namespace vorda
