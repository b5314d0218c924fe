#pragma once
// A small disk that a test can fill: a tmpfs of a given size at a fresh
// folder, mounted in a mount namespace of the calling thread's own, so that
// nothing outside the test (and the processes it starts from this thread)
// ever sees it, and it goes away with the test process.
#include <cstddef>
#include <string>

namespace vorda::files {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why the disk could not be mounted (a test skips with it); empty when it
  // is mounted.
  const std::string& unavailable() const { return unavailable_; }
  const std::string& path() const { return path_; }

  // Takes every free byte with a file of its own; release gives them back.
  void fill();
  void release();

 private:
  std::string path_;
  std::string unavailable_;
  bool mounted_ = false;
};

}  // namespace vorda::files
