#pragma once
// The recorder: what changed in the store during one exclusive hold of the
// global lock, kept for the two uses a change has (store/change.h):
//   - undoing it, when the request fails half-way: before-images of what
//     the request changed, put back newest state first;
//   - journaling it, when the hold ends: a draft of the entry
//     (store/journal_format.h) holding what changed since the last entry.
//
// It hears of every change to the store's maps and lists as their observer
// (json/tracked.h: a key, an index, the front or the whole), field by field
// in the store's groups (store/fields.h):
//   - a map keeps each marked key's record as it was at the last take (past
//     a bound, "the whole map"), so that a record marked and left as it
//     was (every record compares with ==) is not journaled, and, while
//     undoing, each key's record as it was at its first change;
//   - a list keeps its lowest changed index (its front dropped counts as
//     index 0) and, while undoing, its tail from there as it was;
//   - a nullable map or list is also compared at each take with what it
//     was: made, dropped or replaced, it is taken whole;
//   - a small field (version, seq, settings, remote) is compared with its
//     value at the last take, and copied at the start of an undo.
//
// Only changes made by the holder of the lock exclusively are recorded; in
// checking mode a mark while this thread holds the lock only for reading
// ends the process with a message. The recorder follows one store at a
// time (gStore): db() makes it follow a store it does not know yet, and
// replacing the store whole (a restore) follows the new one, forgetting
// what was recorded.
#include <memory>

namespace vorda {

struct DB;
namespace journal {
struct Draft;
}

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Follows d (null: none), as it is now: nothing recorded until it
  // changes. An undo running ends without putting anything back.
  void follow(DB* d);
  // Follows gStore when it is not the store followed.
  void followCurrent();

  // From now on, until endUndo or the hold's end, keeps what is needed to
  // put the store back as it is now (caller holds the lock exclusively).
  // owner is whoever may put it back.
  void beginUndo(const void* owner);
  bool undoing(const void* owner) const;
  // The undo ends; what changed stays.
  void endUndo();
  // Puts the store back as it was at beginUndo and ends the undo; the
  // lookups made from the store are dropped. A container replaced
  // meanwhile (a nullable one made anew) cannot be put back: that is
  // logged and the store left as it is.
  void rollback();

  // What changed since the last take (caller holds the lock exclusively,
  // at the end of its hold): whether anything did and, when forJournal,
  // the entry's draft (null when nothing did). Ends a running undo.
  struct Taken {
    bool changed = false;
    std::shared_ptr<journal::Draft> draft;
  };
  Taken take(bool forJournal);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The store's one recorder.
Recorder& recorder();

}  // namespace vorda
