#include "store/change.h"

#include "store/db.h"
#include "store/durability.h"
#include "store/journal_writer.h"
#include "store/persist.h"
#include "store/recorder.h"

namespace vorda {

namespace {
thread_local Change* tCurrent = nullptr;
}  // namespace

Change::Change(Mode mode, bool undoable) : hold_(mode == Mode::Read), undoable_(undoable && mode == Mode::Write) {
  outer_ = std::exchange(tCurrent, this);
}

Change::Change(NoLock) { outer_ = std::exchange(tCurrent, this); }

Change::~Change() {
  // Still undoing: the request did not get as far as keep() (an exception
  // on its way out).
  rollback();
  hold_.unlock();
  tCurrent = outer_;
}

Change* Change::current() { return tCurrent; }

void Change::beginUndo() {
  if (!undoable_ || !gLock.heldHere() || !storeLoaded()) return;
  recorder().beginUndo(this);
}

void Change::keep() {
  if (recorder().undoing(this)) recorder().endUndo();
}

void Change::rollback() {
  if (recorder().undoing(this)) recorder().rollback();
}

Status Change::durable() {
  if (!failed_.ok()) return failed_;
  return journal::await(entry_);
}

void Change::lockLetGo() {
  if (recorder().undoing(this)) recorder().endUndo();
  if (user_) {
    asideId_ = user_->id;
    aside_ = true;
    user_ = nullptr;
  }
}

void Change::lockTakenAgain() {
  if (!std::exchange(aside_, false)) return;
  // The user may have been deleted, or the whole store replaced by a
  // restore, while the lock was free: the slot never keeps a stale pointer.
  if (!storeLoaded()) return;
  if (gLock.heldHere()) {
    auto it = db().users.find(asideId_);
    if (it != db().users.end()) user_ = &it->second;
  } else {
    // A reader never changes the user through the slot.
    auto it = cdb().users.find(asideId_);
    if (it != cdb().users.end()) user_ = const_cast<User*>(&it->second);
  }
}

namespace detail {

void exclusiveHoldEnding() {
  if (!storeLoaded()) return;
  const bool journaling = journal::active();
  Recorder::Taken taken;
  try {
    taken = recorder().take(journaling);
  } catch (const std::exception& e) {
    // A value no JSON can hold: no entry can be made of this change, and
    // none after it is durable until a snapshot holds it (which fails on
    // the same value until it is mended).
    signalSaver();
    if (!journaling) return;
    const Status why = Status::error(std::string("encode journal entry: ") + e.what());
    durability().entriesFailed(journal::lastSeq() + 1, why);
    if (Change* c = Change::current()) c->noteFailed(why);
    return;
  }
  if (!taken.changed) return;
  signalSaver();
  if (!journaling || !taken.draft || taken.draft->empty()) return;
  const uint64_t seq = journal::append(std::move(taken.draft));
  if (Change* c = Change::current()) c->noteEntry(seq);
}

}  // namespace detail

}  // namespace vorda
