/*
 * Puts the store back when a request ends without keep(). The constructor publishes log_ through
 * json::tUndo for the tracked containers to fill and copies the other fields itself; the
 * destructor restores the outer log, then rolls back unless the lock was released meanwhile.
 */
#include "store/undo.h"

#include <atomic>
#include <exception>

#include "store/db.h"
#include "store/log.h"

namespace vorda {

namespace {
std::atomic<uint64_t> epochs{0};
thread_local bool released = false;
}  // namespace

StoreUndo::StoreUndo(bool on) : on_(on && storeLoaded() && gLock.heldHere()) {
  if (!on_) return;
  store_ = gStore.get();
  log_.lo = store_;
  log_.hi = reinterpret_cast<const char*>(store_) + sizeof(DB);
  log_.epoch = ++epochs;
  json::eachField<DB>([&](const auto& f) {
    auto& m = store_->*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (json::isTracked<M>) {
      // Kept by the container itself.
    } else if constexpr (requires { m.ptr(); }) {
      using C = std::remove_pointer_t<decltype(m.ptr())>;
      if constexpr (json::isTracked<C>) {
        // Nulls are pushed too, so that rollback, walking the fields in the same order, finds each
        // by its index.
        present_.push_back(m.ptr());
        if (m.isNull()) small_.push_back([&m] { m.setNull(); });
      } else {
        small_.push_back([&m, v = m]() mutable { m = std::move(v); });
      }
    } else {
      small_.push_back([&m, v = m]() mutable { m = std::move(v); });
    }
  });
  outer_ = std::exchange(json::tUndo, &log_);
  released = false;
}

StoreUndo::~StoreUndo() {
  if (!on_) return;
  json::tUndo = outer_;
  const bool wasReleased = std::exchange(released, false);
  if (kept_ || wasReleased) return;
  rollback();
}

void StoreUndo::lockReleased() {
  json::UndoLog* u = json::tUndo;
  if (!u) return;
  released = true;
  u->steps.clear();
  // An empty address range matches no container, so later changes add no steps.
  u->lo = u->hi = nullptr;  // nothing more is kept
}

void StoreUndo::rollback() {
  // A store replaced meanwhile (a restore) is not the one the steps know.
  if (gStore.get() != store_) return;
  size_t k = 0;
  bool same = true;
  json::eachField<DB>([&](const auto& f) {
    auto& m = store_->*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (!json::isTracked<M> && requires { m.ptr(); }) {
      using C = std::remove_pointer_t<decltype(m.ptr())>;
      if constexpr (json::isTracked<C>) {
        // A container null at the start may have been made since: small_ sets it null again. One
        // present must keep its address, as the steps were recorded against it.
        if (present_[k] && m.ptr() != present_[k]) same = false;
        ++k;
      }
    }
  });
  if (!same) {
    logLine("undo: a container of the store was replaced during the failed request; its changes stay");
    return;
  }
  try {
    // Newest first, so each step meets the state its change left; small_ follows, since its
    // setNull may drop a container that steps still refer to.
    for (auto it = log_.steps.rbegin(); it != log_.steps.rend(); ++it) (*it)();
    for (auto& put : small_) put();
  } catch (const std::exception& e) {
    logLine(std::string("undo: putting the store back failed: ") + e.what());
  }
  store_->lookups = Lookups{};
}

}  // namespace vorda
