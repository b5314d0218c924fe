#pragma once
// The process's memory: huge pages for the heap where they pay, and for
// large buffers about to be filled.
#include <cstddef>
#include <string>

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

// Buffers from this size on ask for huge pages when they are reserved.
inline constexpr size_t kLargeBuffer = 4u << 20;
// Reserves room for n bytes in s; a large reservation asks for huge pages.
inline void reserveLarge(std::string& s, size_t n) {
  s.reserve(n);
  if (n >= kLargeBuffer) adviseHugePages(s.data(), s.capacity());
}

}  // namespace vorda::platform
