#pragma once
// The process's memory: huge pages for the heap where they pay, and for
// large buffers about to be filled.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace vorda::platform {

// Microseconds that the first touch of one fresh 4 KiB page costs, over
// pages of the given number of bytes mapped for the purpose.
double freshPageMicros(size_t bytes);

// Has the allocator take its memory in transparent huge pages where the
// system offers them on request (glibc's malloc.hugetlb setting, which the
// C library reads only when a program starts: the process runs itself anew
// once with it) and where fresh small pages are dear: on some virtual
// machines the first touch of each page costs ten times what it costs
// elsewhere, and loading a large store touches hundreds of thousands of
// them. Where they are cheap, huge pages make a load slower (each one is
// cleared whole), so a short probe decides. Call first thing in main,
// before any thread starts; returns at once when the setting is in force
// already, huge pages are not to be had, or small pages are cheap.
void useHugePageHeap(char** argv);

// Asks for huge pages on the whole 2 MiB pages inside the n bytes at p.
// Touching fresh 4 KiB pages one by one can cost more than writing the
// bytes; the advice works only for memory not touched yet.
void adviseHugePages(const void* p, size_t n);

// While one lives, the heap grows in steps of tens of MB instead of a page
// or so at a time. A decoding that allocates hundreds of MB on many threads
// otherwise changes the protection of its threads' heaps tens of thousands
// of times, and each change stalls the page faults of every other thread.
// When the last one ends the heap grows, and gives back, in small steps as
// before, so that a running server keeps no more free memory than it did.
// A step size chosen in GLIBC_TUNABLES is left as it is.
class HeapInLargeSteps {
 public:
  HeapInLargeSteps();
  ~HeapInLargeSteps();
  HeapInLargeSteps(const HeapInLargeSteps&) = delete;
  HeapInLargeSteps& operator=(const HeapInLargeSteps&) = delete;
};

// Faults in, for writing, the pages of fresh buffers on threads of its own
// while the caller goes on filling them from their start: the first touch
// of each page (the system clearing it) is then spread over several cores
// instead of falling on the one that writes. No byte is changed, so the
// caller may write the same pages meanwhile. The ranges are taken in the
// order given, each from its start, in steps; the work stops when it is
// done or when the object is destroyed, whichever comes first. Where the
// system cannot fault pages in without writing them, nothing is done.
class Prefault {
 public:
  struct Range {
    const void* p;
    size_t n;
  };
  Prefault(std::vector<Range> ranges, unsigned threads);
  ~Prefault();
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;
  // Bytes faulted in so far.
  size_t done() const { return done_.load(); }
  // Waits until every range is done (or cannot be).
  void finish();

 private:
  void work();
  std::vector<Range> steps_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> done_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Buffers from this size on ask for huge pages when they are reserved.
inline constexpr size_t kLargeBuffer = 4u << 20;
// Reserves room for n bytes in s; a large reservation asks for huge pages.
inline void reserveLarge(std::string& s, size_t n) {
  s.reserve(n);
  if (n >= kLargeBuffer) adviseHugePages(s.data(), s.capacity());
}

}  // namespace vorda::platform
