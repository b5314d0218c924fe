/*
 * Checks who holds the global lock and carries out its scoped holds: StoreHold tracks one
 * request's hold in state_, while LockReleased gives up the caller's hold for a scope and retakes
 * it in the same mode.
 */
#include "store/lock.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "store/change.h"
#include "store/log.h"

namespace vorda {

bool lockChecks() {
  // Read once, at the first call; unset, empty and exactly "0" mean off, so "00" means on.
  static const bool on = [] {
    const char* v = std::getenv("VORDA_SAVE_CHECK");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

void requireLock(const char* caller) {
  if (!lockChecks() || gLock.heldHere()) return;
  logLine(std::string("lock: ") + caller +
          (gLock.heldSharedHere() ? " called with the global lock held only for reading" : " called without the global lock"));
  std::abort();
}

void requireRead(const char* caller) {
  if (!lockChecks() || gLock.heldHere() || gLock.heldSharedHere()) return;
  logLine(std::string("lock: ") + caller + " called without the global lock");
  std::abort();
}

void changedWhileReading(const char* what) {
  logLine(std::string("lock: ") + what + " while the global lock was held only for reading");
  std::abort();
}

StoreHold::StoreHold(bool shared) {
  if (shared) {
    gLock.lock_shared();
    state_ = State::Shared;
  } else {
    gLock.lock();
    state_ = State::Exclusive;
  }
}

StoreHold::~StoreHold() { unlock(); }

void StoreHold::unlock() {
  if (state_ == State::Shared) gLock.unlock_shared();
  if (state_ == State::Exclusive) gLock.unlock();
  // Makes a second call do nothing, so the destructor can follow an early unlock().
  state_ = State::None;
}

void StoreHold::makeExclusive() {
  if (state_ == State::Exclusive) return;
  // Keeping the shared hold would deadlock: lock() waits for readers_ to reach 0, and this thread
  // is counted there.
  unlock();
  gLock.lock();
  state_ = State::Exclusive;
}

LockReleased::LockReleased() {
  shared_ = gLock.readingHere();
  if (shared_)
    requireRead();
  else
    requireLock();
  // Comes before the unlock, after which others may change the store.
  if (Change* c = Change::current()) c->lockLetGo();
  if (shared_)
    gLock.unlock_shared();
  else
    gLock.unlock();
}

LockReleased::~LockReleased() {
  if (shared_)
    gLock.lock_shared();
  else
    gLock.lock();
  if (Change* c = Change::current()) c->lockTakenAgain();
}

}  // namespace vorda
