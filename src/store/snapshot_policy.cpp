/*
 * Works out when a snapshot falls due from the state passed in, under one process-wide policy
 * whose bound and quiet time the environment may override.
 */
#include "store/snapshot_policy.h"

#include <cstdlib>
#include <string>

namespace vorda {

std::optional<SnapshotPolicy::Clock::time_point> SnapshotPolicy::due(const State& s) const {
  if (s.asked) return Clock::time_point::min();
  if (!s.pending) return std::nullopt;
  if (!s.journaling) return s.firstChange + gather;
  // Time point min() lies before any now, so a full journal ends the wait; below the bound, each
  // change restarts the quiet time.
  if (s.journalBytes >= journalBound) return Clock::time_point::min();
  return s.lastChange + quiet;
}

namespace {

// A positive whole number from the environment, or nothing.
std::optional<uint64_t> fromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // "200ms" stops at the m and counts as unset.
  if (*end || n == 0) return std::nullopt;
  return n;
}

}  // namespace

const SnapshotPolicy& snapshotPolicy() {
  static const SnapshotPolicy p = [] {
    SnapshotPolicy out;
    if (auto b = fromEnv("VORDA_JOURNAL_BOUND")) out.journalBound = *b;
    if (auto q = fromEnv("VORDA_SNAPSHOT_QUIET_MS")) out.quiet = std::chrono::milliseconds(*q);
    return out;
  }();
  return p;
}

}  // namespace vorda
