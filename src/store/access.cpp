/*
 * Answers what a user may do, settles the branch to work in, and appends audit entries under the
 * acting user's name. Permission questions end in can(), branch refusals in mayWorkIn. The acting
 * user sits in the thread's current Change, where CurrentUserScope puts it and audit and auditRead
 * find it. Appending needs the exclusive lock, so auditRead lets a shared hold go first:
 * references into the store taken before it may be stale afterwards.
 */
#include "store/access.h"

#include <cstdlib>
#include <utility>

#include "store/change.h"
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
    // For "suppliers|purchases" bar is 9: "suppliers" is tested, ten characters go, and
    // "purchases" is left. With no bar, substr(0, npos) takes the whole rest.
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
  // Needed before mustWorkIn, which lets an admin through even for an unknown id.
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

User* currentUserSlot() {
  Change* c = Change::current();
  return c ? c->user() : nullptr;
}

CurrentUserScope::CurrentUserScope(User* u) {
  Change* c = Change::current();
  if (!c) {
    own_ = std::make_unique<Change>(Change::NoLock{});
    c = own_.get();
  }
  before_ = c->user();
  c->setUser(u);
}

CurrentUserScope::~CurrentUserScope() {
  // The scope's own Change goes with own_, slot included, so there is nothing to put back.
  if (own_) return;
  if (Change* c = Change::current()) c->setUser(before_);
}

void auditAs(const std::string& userName, const std::string& action, const std::string& ref,
             const std::string& detail) {
  auto& log = db().audit.make();
  log.push_back(AuditEntry{Time::now(), userName, action, detail, ref});
  // The 30,001st entry drops the oldest 5,001, so the costly erase at the front runs once in
  // thousands of appends.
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
  // Copied while the lock is held: letting it go empties the slot, and the user may be deleted
  // meanwhile.
  const std::string name = u ? u->name : "Hệ thống";
  auto add = [&] { auditAs(name, action, ref, detail); };
  if (gLock.heldHere()) return add();
  // Held shared, beside other readers: the entry waits for the lock alone.
  withoutLock([&] {
    std::lock_guard<StoreLock> g(gLock);
    add();
  });
}

}  // namespace vorda
