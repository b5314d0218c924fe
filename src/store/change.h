#pragma once
// One change of the store per request, in plain sight: the door opens a
// Change for every request it serves (server/door.h), and everything the
// request does to the store goes through it.
//
// A Change holds
//   - the global lock, in its mode: Read (shared: the request changes
//     nothing, beside other readers) or Write (exclusive);
//   - the request's user (currentUserSlot(), store/access.h);
//   - the undo: from beginUndo on, the recorder (store/recorder.h) keeps
//     what is needed to put the store back;
//   - the journal entries its holds made (store/journal_writer.h).
// It ends in one place, either way:
//   - commit: keep() (the undo ends), then unlock(): the hold's end takes
//     what changed as one journal entry and tells the saver; durable()
//     then holds the reply until that entry is on disk;
//   - rollback: rollback() (a handler that failed half-way), or the
//     Change's end with its undo still running: the store is put back as
//     it was at beginUndo, and nothing of it is journaled.
//
// Every exclusive hold of the lock ends the same way (StoreLock::unlock):
// what changed is taken, journaled and told to the saver, so that a task
// outside any request (the saver, a login, start-up) changes the store as
// a request does. A hold taken while a Change is current on the thread
// (a handler's own lock_guard, a step after withoutLock) gives its entry
// to that Change.
//
// Letting the lock go in the middle (withoutLock) ends the undo (others
// change the store meanwhile) and sets the user aside until the lock is
// taken again (store/lock.h, LockReleased).
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "store/lock.h"

namespace vorda {

struct User;

class Change {
 public:
  enum class Mode { Read, Write };
  // Takes the lock in mode. undoable: beginUndo may start an undo (a route
  // that may change the store).
  Change(Mode mode, bool undoable);
  // No lock: a request whose code takes the lock itself (a login), or a
  // scope that only needs a user slot; the holds it takes are its own.
  struct NoLock {};
  explicit Change(NoLock);
  ~Change();
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // The Change of this thread's request, if any (the innermost).
  static Change* current();

  bool reading() const { return hold_.shared(); }
  // From Read to Write. The lock is let go in between, so anything read
  // from the store before may have changed.
  void makeWrite() { hold_.makeExclusive(); }

  User* user() const { return user_; }
  void setUser(User* u) { user_ = u; }

  // From now on a failure puts the store back as it is now (a Write
  // Change that is undoable; nothing otherwise).
  void beginUndo();
  // The request succeeded (or was refused, keeping what came before the
  // refusal): what it changed stays.
  void keep();
  // The request failed: the store is put back as it was at beginUndo.
  void rollback();

  // Lets the lock go: the hold's end journals what changed.
  void unlock() { hold_.unlock(); }
  // Waits until every entry this Change's holds made is on disk (caller
  // does not hold the lock); a failure when one never will be.
  Status durable();
  // The last entry this Change's holds made (0: none).
  uint64_t entry() const { return entry_; }

  // ---- store/lock.h and the hold's end
  // The lock is let go in the middle: the undo ends, the user is set aside.
  void lockLetGo();
  // Taken again: the user is the stored user of the same id, or nobody.
  void lockTakenAgain();
  // A hold of this Change made entry seq.
  void noteEntry(uint64_t seq) {
    if (seq > entry_) entry_ = seq;
  }
  // A hold of this Change changed the store and no entry could be made.
  void noteFailed(const Status& why) { failed_ = why; }

 private:
  StoreHold hold_;
  bool undoable_ = false;
  User* user_ = nullptr;
  std::string asideId_;  // the user set aside while the lock is let go
  bool aside_ = false;
  uint64_t entry_ = 0;
  Status failed_;
  Change* outer_ = nullptr;
};

}  // namespace vorda
