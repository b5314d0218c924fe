// The current-user slot around a step run with the global lock released.
#include "store/access.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "store/db.h"

namespace vorda {
namespace {

TEST(LockReleased, TheSlotIsEmptyMeanwhileAndNeverKeepsAUserThatWent) {
  gStore = std::make_unique<DB>();
  std::unique_lock<std::mutex> held(gLock);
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
      std::lock_guard<std::mutex> g(gLock);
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

}  // namespace
}  // namespace vorda
