#pragma once
// When db.json is written: the snapshot policy.
//
// Every change is in db.journal, on disk, before it is answered, so db.json
// need not be rewritten after each one (a whole store per sale wore a shop's
// disk out in a few years). db.json is written, whole, when
//   - the journal holds more than journalBound bytes of entries after it,
//     so that a start replays at most that much;
//   - changes have waited and the shop has been quiet for `quiet` (no
//     change since), so that a shop that closes for the night starts the
//     next morning from db.json alone;
//   - someone asks: a clean stop, the mode switch, a restore (the restored
//     store's first snapshot), the owner's "backup now", a save that
//     failed and is tried again;
//   - without a journal (the benchmark's reference), `gather` after the
//     first change, as when db.json was the only copy.
// The journal's bytes are what a start would replay (journal::
// bytesToReplay); the saver asks the policy at each change and wakes when it
// says.
#include <chrono>
#include <cstdint>
#include <optional>

namespace vorda {

struct SnapshotPolicy {
  using Clock = std::chrono::steady_clock;

  uint64_t journalBound = uint64_t(32) << 20;
  Clock::duration quiet = std::chrono::minutes(5);
  Clock::duration gather = std::chrono::milliseconds(200);

  // What the saver knows when it asks.
  struct State {
    bool pending = false;         // changes since the last snapshot was encoded
    bool asked = false;           // a snapshot asked for
    bool journaling = false;      // a journal runs
    uint64_t journalBytes = 0;    // entries after db.json
    Clock::time_point firstChange{}, lastChange{};  // of those pending
  };
  // When the next snapshot is due (at or before now: at once), or nothing
  // until something changes.
  std::optional<Clock::time_point> due(const State& s) const;
};

// The policy of this process: the defaults above, or, for tests that need
// snapshots often, VORDA_JOURNAL_BOUND (bytes) and VORDA_SNAPSHOT_QUIET_MS
// read once at start.
const SnapshotPolicy& snapshotPolicy();

}  // namespace vorda
