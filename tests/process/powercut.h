#pragma once
// A power cut, as a disk that keeps only what was flushed would take it:
// the server runs with tests/process/powercut/shim.cpp preloaded, which
// notes what each successful flush made lasting; after the server is
// killed, rebuild() makes the folder such a disk would hold.
#include <string>
#include <vector>

#include "support/files.h"

namespace vorda::proc {

class PowerCut {
 public:
  // root: the folder whose contents the cut decides (it must exist
  // before the server starts; what it holds then counts as flushed).
  explicit PowerCut(std::string root);
  // The environment entries that preload the shim for the root.
  std::vector<std::string> env() const;
  // Where the data folder named by rel (a path below root) would be after
  // the cut: rebuilt at to (made fresh), or false when the disk would hold
  // nothing there at all.
  bool rebuild(const std::string& rel, const std::string& to) const;

 private:
  std::string root_;
  files::TempDir notes_;
};

}  // namespace vorda::proc
