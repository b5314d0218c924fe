// The current-user slot around a step run with the global lock released.
#include "store/access.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "store/db.h"
#include "store/persist.h"

namespace vorda {
namespace {

TEST(LockReleased, TheSlotIsEmptyMeanwhileAndNeverKeepsAUserThatWent) {
  gStore = std::make_unique<DB>();
  std::unique_lock<StoreLock> held(gLock);
  db().users["u1"] = User{"u1", "an", "An", "", "", "", "staff", {}, {}, true, {}};
  {
    CurrentUserScope scope(&db().users["u1"]);
    withoutLock([] {
      // The lock is free, and nothing done meanwhile is booked to An.
      ASSERT_TRUE(gLock.try_lock());
      EXPECT_EQ(currentUserSlot(), nullptr);
      gLock.unlock();
    });
    EXPECT_EQ(currentUserSlot(), &db().users["u1"]);
    // Deleted while the lock was free: the slot is empty afterwards, not a
    // pointer to what was freed.
    withoutLock([] {
      std::lock_guard<StoreLock> g(gLock);
      db().users.erase("u1");
    });
    EXPECT_EQ(currentUserSlot(), nullptr);
    audit("Thử", "", "");
    EXPECT_EQ(db().audit.get().back().user, "Hệ thống");
    auditAs("An", "Thử", "R1", "chi tiết");
    const AuditEntry& a = db().audit.get().back();
    EXPECT_EQ(a.user, "An");
    EXPECT_EQ(a.ref, "R1");
    EXPECT_EQ(a.detail, "chi tiết");
  }
  held.unlock();
  gStore.reset();
}

// A function that needs the global lock stops the process when its caller
// does not hold it (checking mode, which the tests run in); the holder
// itself passes.
TEST(LockCheck, ACallerWithoutTheLockIsStopped) {
  if (!saveCheckMode()) GTEST_SKIP() << "checking mode is off";
  EXPECT_DEATH(audit("Thử", "", ""), "audit.* called without the global lock");
  std::thread other([] { EXPECT_FALSE(gLock.heldHere()); });
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_TRUE(gLock.heldHere());
  requireLock();
  other.join();
}

}  // namespace
}  // namespace vorda
