#pragma once
// What is durable and what has failed, in one state that the saver, the
// journal and the door all read.
//
// Every acknowledged change is in db.json or in db.journal. The journal
// tells here up to which entry everything is on disk, and from which entry
// on nothing can be (its file failed: a write or a flush that did not
// happen, an entry no JSON could hold); a save tells when it landed or
// failed. While anything has failed, the door refuses every change (503)
// with the text the shop is shown (GET /api/me carries it too), the saver
// tries again every kSaveRetry, and only a save whose encoding came after
// the failure mends it. The log says so once when saving starts failing
// (again when the reason changes) and once when it works again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/status.h"

namespace vorda {

// How long the saver waits before it tries a failed save again.
inline constexpr std::chrono::milliseconds kSaveRetry{2000};

class Durability {
 public:
  using Clock = std::chrono::steady_clock;

  // ---- the door and GET /api/me
  bool refusing() const { return refusing_.load(); }
  // What the shop is told while refusing; empty otherwise.
  std::string refusal() const;

  // ---- saves
  // Numbers an encoding of the store: encodings are written in that order.
  uint64_t nextEncoding() { return ++encodings_; }
  // A save of that encoding failed: cause is logged, shown is what the shop
  // is told.
  void saveFailed(uint64_t encoding, const std::string& cause, std::string shown);
  // A save of that encoding landed: saving works again unless what failed
  // was a later encoding.
  void saveLanded(uint64_t encoding);
  // When the saver should try again; nothing while nothing failed.
  std::optional<Clock::time_point> retryDue() const;
  // Called when the saver should wake (a failure to retry).
  void onFailure(std::function<void()> wake) { wake_ = std::move(wake); }

  // ---- the journal
  // Every entry up to seq is on disk (past a failure, only those before it).
  void entriesDurable(uint64_t seq);
  // Entries from seq on can no longer reach disk through the journal: the
  // change whose entry failed, and every one after it, are refused; why
  // counts as a failed save, mended by a save encoded from now on.
  void entriesFailed(uint64_t seq, const Status& why);
  // A snapshot holding every entry up to seq is on disk with its name, and
  // the journal's file that follows it holds everything after seq that was
  // appended (no gap): the journal works again, and entries up to seq are
  // durable. Entries refused before stay refused.
  void journalWhole(uint64_t seq);
  uint64_t durableThrough() const { return durable_.load(); }
  // Whether entry seq is on disk, or will never be (failed), or neither yet.
  enum class Entry { Durable, Failed, Pending };
  Entry entry(uint64_t seq) const;
  // Whether the journal may write to its file (nothing failed since its
  // last whole file).
  bool journalWriting() const;
  // Why the journal's entries are refused.
  Status journalFailure() const;

 private:
  void fail(uint64_t encoding, const std::string& cause, std::string shown);

  std::atomic<bool> refusing_{false};
  std::atomic<uint64_t> encodings_{0};
  std::atomic<uint64_t> durable_{0};
  mutable std::mutex mu_;
  struct Failure {
    uint64_t encoding = 0;  // a save of a later encoding mends it
    std::string cause;      // as logged
    std::string shown;      // what the shop is told
    Clock::time_point at;
  } failure_;
  uint64_t failedFrom_ = 0;  // entries from here on are not on disk and will not be (0: none)
  uint64_t refusedFrom_ = 0, refusedTo_ = 0;  // entries refused before the journal was whole again
  Status journalFailure_;
  std::function<void()> wake_;
};

Durability& durability();

// What the shop is told for a failed write.
std::string shownForWrite(const Status& e);
// What the shop is told for a value no JSON can hold.
std::string shownForEncoding(const std::string& what);

}  // namespace vorda
