// The current-user slot around a step run with the global lock released.
#include "store/access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "store/db.h"
#include "store/persist.h"

namespace vorda {
namespace {

TEST(LockReleased, TheSlotIsEmptyMeanwhileAndNeverKeepsAUserThatWent) {
  gStore = std::make_unique<DB>();
  std::unique_lock<StoreLock> held(gLock);
  db().users["u1"] = User{"u1", "an", "An", "", "", "", "staff", {}, {}, true, {}, ""};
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
  // Held for reading is not enough to change the store.
  EXPECT_DEATH(
      {
        std::shared_lock<StoreLock> r(gLock);
        audit("Thử", "", "");
      },
      "audit.* called with the global lock held only for reading");
  std::thread other([] { EXPECT_FALSE(gLock.heldHere()); });
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_TRUE(gLock.heldHere());
  requireLock();
  other.join();
}

// A reader's hold of the lock forbids any change of the store on its thread
// (checking mode): asking for the store to change it, or marking one of its
// tracked maps through a reference taken before, ends the process; a
// writer's hold taken after the reader's passes.
TEST(LockCheck, AChangeUnderAReadersHoldIsStopped) {
  if (!saveCheckMode()) GTEST_SKIP() << "checking mode is off";
  gStore = std::make_unique<DB>();
  IdMap<Customer>& customers = db().customers;
  EXPECT_DEATH(
      {
        StoreHold reading(true);
        db();
      },
      "asked for the store to change it while the global lock was held only for reading");
  EXPECT_DEATH(
      {
        StoreHold reading(true);
        customers["c1"].name = "Lan";
      },
      "marked changed while the global lock was held only for reading");
  {
    StoreHold reading(true);
    EXPECT_TRUE(cdb().customers.empty());
    reading.makeExclusive();
    EXPECT_TRUE(gLock.heldHere());
    db().customers["c1"].name = "Lan";
  }
  EXPECT_TRUE(gLock.try_lock());
  gLock.unlock();
  gStore.reset();
}

// Readers hold the lock side by side; a writer waits for the readers in,
// and readers that came while it waited go in when it lets go, before a
// writer that came after them.
TEST(StoreLock, ReadersShareAndPhasesAlternate) {
  StoreLock l;
  l.lock_shared();
  ASSERT_TRUE(l.try_lock_shared());  // a second reader beside the first
  EXPECT_TRUE(l.heldSharedHere());
  EXPECT_FALSE(l.heldHere());
  EXPECT_FALSE(l.try_lock());

  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard<std::mutex> g(mu);
    order.push_back(std::move(s));
  };
  std::atomic<int> started{0};
  std::thread w1([&] {
    ++started;
    l.lock();
    note("w1");
    EXPECT_TRUE(l.heldHere());
    EXPECT_FALSE(l.heldSharedHere());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l.unlock();
  });
  while (started < 1) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A writer waits: a new reader is not let past it.
  EXPECT_FALSE(l.try_lock_shared());
  std::thread r([&] {
    l.lock_shared();
    note("r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l.unlock_shared();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  l.unlock_shared();
  l.unlock_shared();
  EXPECT_FALSE(l.heldSharedHere());
  // Wait until the first writer is in, then queue a second behind the reader.
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!order.empty()) break;
    }
    std::this_thread::yield();
  }
  std::thread w2([&] {
    l.lock();
    note("w2");
    l.unlock();
  });
  w1.join();
  r.join();
  w2.join();
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "r", "w2"}));
}

TEST(LockReleased, ASharedHoldIsLetGoAndTakenAgainShared) {
  gStore = std::make_unique<DB>();
  gLock.lock_shared();
  withoutLock([] {
    // Free: a writer gets in meanwhile.
    ASSERT_TRUE(gLock.try_lock());
    gLock.unlock();
    EXPECT_FALSE(gLock.heldSharedHere());
  });
  EXPECT_TRUE(gLock.heldSharedHere());
  EXPECT_FALSE(gLock.heldHere());
  requireRead();
  gLock.unlock_shared();
  gStore.reset();
}

// A reader's step run with the lock released may take the lock itself to
// change the store (checking mode); once the reader's hold is back, it
// forbids changes again.
TEST(LockReleased, AReadersStepMayTakeTheLockToChangeTheStore) {
  gStore = std::make_unique<DB>();
  {
    StoreHold reading(true);
    withoutLock([] {
      std::lock_guard<StoreLock> g(gLock);
      db().customers["c1"].name = "Lan";
    });
    EXPECT_TRUE(gLock.readingHere());
    EXPECT_EQ(cdb().customers.at("c1").name, "Lan");
  }
  if (saveCheckMode()) {
    EXPECT_DEATH(
        {
          StoreHold reading(true);
          withoutLock([] {});
          db();
        },
        "asked for the store to change it while the global lock was held only for reading");
  }
  gStore.reset();
}

}  // namespace
}  // namespace vorda
