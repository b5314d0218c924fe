#include "platform/threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace vorda::platform {

void runWorkers(unsigned threads, const std::function<void()>& work) {
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started, and this one, do the work.
  }
  work();
  for (auto& t : workers) t.join();
}

}  // namespace vorda::platform
