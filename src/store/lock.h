#pragma once
// The global lock and every way of holding it: the lock itself, a hold for
// one request (StoreHold, which the door's Change takes), a task's hold
// (underLock), the checks of who holds it (requireLock, requireRead), and
// the one way to let it go around a slow step (withoutLock).
//
// Held exclusively by whoever may change the store; shared by readers,
// which run side by side and never change it. Not re-entrant. The end of
// every exclusive hold is the moment its changes are taken (store/change.h):
// undone when the request failed, else journaled as one entry.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vorda {

// Checking mode (VORDA_SAVE_CHECK=1 at start, as in every test): the lock's
// rules are checked and a breach ends the process with a message.
bool lockChecks();

namespace detail {
// The end of an exclusive hold, before the lock is let go
// (store/change.cpp: the hold's changes are taken).
void exclusiveHoldEnding();
}  // namespace detail

// Phase-fair: readers that arrive while a writer holds or waits for the
// lock wait, and are all let in when that writer lets go, before the next
// writer; a writer waits only for the readers already in. So a stream of
// reads never starves a sale, and a stream of sales never starves reads. It
// knows the thread that holds it exclusively, and a thread-local count of
// shared holds, so that holds can be checked.
class StoreLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(m_);
    if (writer_ || readers_ > 0) {
      ++writersWaiting_;
      writersCv_.wait(g, [&] { return !writer_ && readers_ == 0; });
      --writersWaiting_;
    }
    writer_ = true;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    std::lock_guard<std::mutex> g(m_);
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    if (this == &global()) detail::exclusiveHoldEnding();
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(m_);
    writer_ = false;
    if (readersWaiting_ > 0) {
      // The readers that queued behind this writer go in now, counted
      // before any writer can take the lock again.
      readers_ += readersWaiting_;
      readersWaiting_ = 0;
      ++phase_;
      readersCv_.notify_all();
    } else if (writersWaiting_ > 0) {
      writersCv_.notify_one();
    }
  }
  void lock_shared() {
    {
      std::unique_lock<std::mutex> g(m_);
      if (!writer_ && writersWaiting_ == 0) {
        ++readers_;
      } else {
        const uint64_t phase = phase_;
        ++readersWaiting_;
        readersCv_.wait(g, [&] { return phase_ != phase; });  // counted in by the writer's unlock
      }
    }
    ++sharedHolds_;
  }
  bool try_lock_shared() {
    {
      std::lock_guard<std::mutex> g(m_);
      if (writer_ || writersWaiting_ > 0) return false;
      ++readers_;
    }
    ++sharedHolds_;
    return true;
  }
  void unlock_shared() {
    --sharedHolds_;
    std::lock_guard<std::mutex> g(m_);
    if (--readers_ == 0 && writersWaiting_ > 0) writersCv_.notify_one();
  }
  // Whether this thread holds the lock exclusively. Only the holder ever
  // reads its own id here: a thread that does not hold the lock last wrote
  // "nobody" itself or sees another thread's id.
  bool heldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // Whether this thread holds the lock shared.
  bool heldSharedHere() const { return sharedHolds_ > 0; }
  // Whether this thread holds it only for reading: it must change nothing.
  bool readingHere() const { return sharedHolds_ > 0 && !heldHere(); }
  // Whether anyone is queued for the lock: a long task that lets it go now
  // and then waits until those queued have had their turn.
  bool queued() {
    std::lock_guard<std::mutex> g(m_);
    return writersWaiting_ > 0 || readersWaiting_ > 0;
  }

  // The store's lock (gLock), whose exclusive holds end in a change.
  static StoreLock& global();

 private:
  std::mutex m_;
  std::condition_variable readersCv_, writersCv_;
  bool writer_ = false;
  int readers_ = 0;          // readers in
  int readersWaiting_ = 0;   // readers queued behind a writer
  int writersWaiting_ = 0;
  uint64_t phase_ = 0;       // writers' unlocks that let readers in
  std::atomic<std::thread::id> owner_{};
  static inline thread_local int sharedHolds_ = 0;
};
// The global lock: guards the store and everything reached from it.
inline StoreLock gLock;
inline StoreLock& StoreLock::global() { return gLock; }

// For a task outside every request (the LAN discovery responder, the
// tunnel supervisor): runs f with gLock held and gives what it gives.
template <class F>
decltype(auto) underLock(F&& f) {
  std::lock_guard<StoreLock> g(gLock);
  return f();
}

// The caller must hold gLock exclusively. Checked in checking mode: a
// caller without it is logged with the function's name and the process
// ends (abort). Costs nothing otherwise. (The name comes from
// __builtin_FUNCTION: the clang of the fuzz build has no
// std::source_location.)
void requireLock(const char* caller = __builtin_FUNCTION());
// The caller must hold gLock, shared or exclusively: for code that only
// reads the store. Checked the same way.
void requireRead(const char* caller = __builtin_FUNCTION());
// Checking mode: a change asked for (db(), or a mark of one of the store's
// maps and lists) while this thread holds the lock only for reading would
// race with the other readers: the process ends with a message.
[[noreturn]] void changedWhileReading(const char* what);

// A hold of gLock for one request: shared for a route that changes
// nothing, exclusive for one that may.
class StoreHold {
 public:
  explicit StoreHold(bool shared);
  ~StoreHold();
  // No hold yet.
  StoreHold() = default;
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;
  bool shared() const { return state_ == State::Shared; }
  bool held() const { return state_ != State::None; }
  // From shared to exclusive. The lock is let go in between, so anything
  // read from the store before may have changed.
  void makeExclusive();
  // Lets the lock go before the end of the scope.
  void unlock();

 private:
  enum class State { None, Shared, Exclusive };
  State state_ = State::None;
};

// Releases the global lock (the caller holds it, exclusively or shared)
// for the life of the scope and takes it again, the same way, on every way
// out. What the request changed until now is taken as it stands (journaled;
// no longer undone on a failure: others change the store meanwhile), and
// the request's user (store/change.h) is set aside meanwhile, so that no
// one else's change is booked to this user; afterwards it is the stored
// user of the same id again, or nobody when that user has gone (or was
// never stored). Anything read from the store before, the caller's user
// included, may have changed or gone by the end.
class LockReleased {
 public:
  LockReleased();
  ~LockReleased();
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  bool shared_ = false;
};
// Runs a slow step that needs nothing from the store (network or device
// I/O, a child process) with the global lock released.
template <class F>
decltype(auto) withoutLock(F&& f) {
  LockReleased released;
  return f();
}

// Caches kept beside the store and filled by whoever reads first
// (DB::lookups: indexes, time orders, kept list replies). Readers holding
// gLock shared fill them side by side, so whether a fill is due and the
// fill itself are decided under this lock. While gLock is held shared the
// store stands still: a cache found in step stays in step, untouched, until
// the hold ends, so what it hands out (references included) may be read
// after this lock is let go. Taken after gLock, never before; re-entrant,
// as one cache is filled from another.
inline std::recursive_mutex gFillLock;
using FillGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace vorda
