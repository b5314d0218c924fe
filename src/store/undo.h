#pragma once
// Undoing a change that failed half-way: a handler that throws after it
// changed the store (a Status, a refusal thrown too late, any exception)
// leaves the store as it was before the request.
//
// While a StoreUndo lives on a thread, the store's tracked maps and lists
// keep what they held at their first change (json/tracked.h, UndoLog), and
// the small fields (version, seq, settings, remote) are copied at its
// start. Destroyed without keep() — the exception passing through — it
// puts every kept record back, newest change first, restores the small
// fields and drops the lookups made from the store (their entries may
// name what no longer is). No journal entry is written for such a request:
// the front door signals a change only after a handler that returned.
//
// A request that let the lock go (withoutLock) cannot be undone: others
// changed the store meanwhile, on top of what it had changed. Letting the
// lock go ends the undo for the request; what it changed stays, as it did
// before undo existed.
#include <functional>
#include <vector>

#include "json/tracked.h"

namespace vorda {

struct DB;

class StoreUndo {
 public:
  // Off: nothing is kept (a route that changes nothing). Caller holds the
  // global lock exclusively.
  explicit StoreUndo(bool on);
  ~StoreUndo();
  StoreUndo(const StoreUndo&) = delete;
  StoreUndo& operator=(const StoreUndo&) = delete;
  // The request succeeded: nothing is put back.
  void keep() { kept_ = true; }
  // The lock is let go on this thread: the running undo, if any, ends
  // without putting anything back.
  static void lockReleased();

 private:
  void rollback();
  bool on_ = false;
  bool kept_ = false;
  DB* store_ = nullptr;
  json::UndoLog log_;
  json::UndoLog* outer_ = nullptr;
  std::vector<std::function<void()>> small_;  // puts a small field back
  std::vector<const void*> present_;          // the nullable containers present at the start
};

}  // namespace vorda
