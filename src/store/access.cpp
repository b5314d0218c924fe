#include "store/access.h"
#include "store/undo.h"

#include <cstdlib>
#include <utility>

#include "store/db.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda {

bool can(const User& u, const std::string& perm) {
  if (u.role == "admin") return true;
  for (const auto& p : u.perms)
    if (p == perm) return true;
  return false;
}

bool seesCost(const User& u) { return can(u, "products_cost"); }

bool canAny(const User& u, std::string_view perms) {
  if (perms.empty()) return true;
  for (;;) {
    const size_t bar = perms.find('|');
    if (can(u, std::string(perms.substr(0, bar)))) return true;
    if (bar == std::string_view::npos) return false;
    perms.remove_prefix(bar + 1);
  }
}

bool seesSupplierDebts(const User& u) { return canAny(u, kReadSuppliers); }

std::string userBranch(const User& u, const std::string& branchId) {
  std::string id = branchId;
  const auto& branches = cdb().branches;
  if (id.empty()) {
    if (!u.branches.empty())
      id = u.branches.get().front();
    else if (!branches.empty())
      id = branches.begin()->first;
  }
  if (!branches.count(id)) throw fail("Chi nhánh không tồn tại");
  mustWorkIn(u, id);
  return id;
}

void mustWorkIn(const User& u, const std::string& branchId) {
  if (!mayWorkIn(u, branchId)) throw fail("Bạn không được làm việc tại chi nhánh này");
}

bool mayWorkIn(const User& u, const std::string& branchId) {
  if (u.role == "admin" || u.branches.empty()) return true;
  for (const auto& b : u.branches)
    if (b == branchId) return true;
  return false;
}

// One slot per thread: readers holding the lock shared run side by side,
// each with its own user.
static thread_local User* gCurrent = nullptr;

User* currentUserSlot() { return gCurrent; }
CurrentUserScope::CurrentUserScope(User* u) { gCurrent = u; }
CurrentUserScope::~CurrentUserScope() { gCurrent = nullptr; }

LockReleased::LockReleased() {
  // What the request changed until now cannot be put back once others
  // have changed the store on top of it.
  StoreUndo::lockReleased();
  shared_ = !gLock.heldHere() && gLock.heldSharedHere();
  if (shared_) {
    requireRead();
  } else {
    requireLock();
  }
  if (User* u = std::exchange(gCurrent, nullptr)) {
    userId_ = u->id;
    hadUser_ = true;
  }
  // Meanwhile this thread holds nothing: a step that takes the lock itself
  // to change the store may.
  readOnlyHolds_ = std::exchange(json::tReadOnlyHolds, 0);
  if (shared_) {
    gLock.unlock_shared();
  } else {
    gLock.unlock();
  }
}
LockReleased::~LockReleased() {
  if (shared_) {
    gLock.lock_shared();
  } else {
    gLock.lock();
  }
  json::tReadOnlyHolds = readOnlyHolds_;
  // The user may have been deleted, or the whole store replaced by a
  // restore, while the lock was free: the slot never keeps a stale pointer.
  if (!hadUser_ || !storeLoaded()) return;
  if (shared_) {
    // A reader never changes the user through the slot.
    auto it = cdb().users.find(userId_);
    if (it != cdb().users.end()) gCurrent = const_cast<User*>(&it->second);
    return;
  }
  auto it = db().users.find(userId_);
  if (it != db().users.end()) gCurrent = &it->second;
}

StoreHold::StoreHold(bool shared) {
  if (shared) {
    gLock.lock_shared();
    state_ = State::Shared;
    checked_ = saveCheckMode();
    if (checked_) ++json::tReadOnlyHolds;
  } else {
    gLock.lock();
    state_ = State::Exclusive;
  }
}

StoreHold::~StoreHold() { unlock(); }

void StoreHold::unlock() {
  if (checked_) --json::tReadOnlyHolds;
  checked_ = false;
  if (state_ == State::Shared) gLock.unlock_shared();
  if (state_ == State::Exclusive) gLock.unlock();
  state_ = State::None;
}

void StoreHold::makeExclusive() {
  if (state_ == State::Exclusive) return;
  unlock();
  gLock.lock();
  state_ = State::Exclusive;
}

void changingAccessWhileReading(const char* caller) {
  logLine(std::string("lock: ") + caller + " asked for the store to change it while the global lock was held only for reading");
  std::abort();
}

void auditAs(const std::string& userName, const std::string& action, const std::string& ref,
             const std::string& detail) {
  auto& log = db().audit.make();
  log.push_back(AuditEntry{Time::now(), userName, action, detail, ref});
  if (log.size() > 30000) log.erase(log.begin(), log.end() - 25000);
}

void audit(const std::string& action, const std::string& ref, const std::string& detail) {
  requireLock();
  User* u = currentUserSlot();
  auditAs(u ? u->name : "Hệ thống", action, ref, detail);
}

void auditRead(const std::string& action, const std::string& ref, const std::string& detail) {
  requireRead();
  User* u = currentUserSlot();
  const std::string name = u ? u->name : "Hệ thống";
  auto add = [&] {
    auditAs(name, action, ref, detail);
    markDirty();
  };
  if (gLock.heldHere()) return add();
  // Held shared, beside other readers: the entry waits for the lock alone.
  withoutLock([&] {
    std::lock_guard<StoreLock> g(gLock);
    add();
  });
}

}  // namespace vorda
