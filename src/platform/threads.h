#pragma once
// Work shared out over threads of the process.
#include <functional>

namespace vorda::platform {

// Runs work() on that many threads at once, the calling thread among them;
// gives when every one has returned. Fewer run when no more threads can be
// had.
void runWorkers(unsigned threads, const std::function<void()>& work);

}  // namespace vorda::platform
