/*
 * Keeps one failure state under a single mutex, fed by save results and journal results alike. A
 * failure passes through fail(), which records it, turns refusing on and wakes the saver;
 * saveLanded() turns it off again, but only for an encoding that is new enough and once no journal
 * gap remains. So after a journal failure journalWhole() has to come before the saveLanded() that
 * ends the refusal.
 */
#include "store/durability.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/log.h"

namespace vorda {

Durability& durability() {
  // Never destroyed: a save or a flush may still end while the process
  // exits.
  static Durability& d = *new Durability;
  return d;
}

std::string shownForWrite(const Status& e) {
  if (e.diskFull())
    return "Không lưu được dữ liệu: ổ đĩa đầy. Tạm thời không nhận thay đổi; hãy giải phóng dung lượng ổ đĩa, "
           "hệ thống sẽ tự lưu lại.";
  return "Không lưu được dữ liệu: lỗi ghi tệp (" + e.text() +
         "). Tạm thời không nhận thay đổi; hãy kiểm tra ổ đĩa và thư mục dữ liệu, hệ thống sẽ tự lưu lại.";
}

std::string shownForEncoding(const std::string& what) {
  return "Không lưu được dữ liệu: có giá trị không ghi được (" + what +
         "). Tạm thời không nhận thay đổi; hãy báo cho người quản trị.";
}

std::string Durability::refusal() const {
  std::lock_guard<std::mutex> g(mu_);
  return refusing_ ? failure_.shown : std::string();
}

void Durability::fail(uint64_t encoding, const std::string& cause, std::string shown) {
  bool news;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A retry that fails for the same reason is not news, so the log gets one line rather than one
    // every two seconds.
    news = !refusing_ || cause != failure_.cause;
    failure_ = Failure{encoding, cause, std::move(shown), Clock::now()};
    refusing_ = true;
  }
  if (news)
    logLine(fmt::format("save: {} (thử lại sau mỗi {} giây; tạm thời không nhận thay đổi)", cause,
                        std::chrono::duration_cast<std::chrono::seconds>(kSaveRetry).count()));
  // Runs after the lock is released: a callback that asks retryDue() would otherwise block on mu_
  // forever.
  if (wake_) wake_();
}

void Durability::saveFailed(uint64_t encoding, const std::string& cause, std::string shown) {
  fail(encoding, cause, std::move(shown));
}

void Durability::saveLanded(uint64_t encoding) {
  std::lock_guard<std::mutex> g(mu_);
  // While the journal's file has a gap, changes stay refused until a
  // snapshot puts one without it in place.
  if (!refusing_ || encoding < failure_.encoding || failedFrom_ != 0) return;
  // Logged first: whoever sees saving work again finds it in the log.
  logLine("save: đã lưu được dữ liệu trở lại, nhận thay đổi như thường");
  refusing_ = false;
  failure_ = Failure{};
}

std::optional<Durability::Clock::time_point> Durability::retryDue() const {
  std::lock_guard<std::mutex> g(mu_);
  if (!refusing_) return std::nullopt;
  return failure_.at + kSaveRetry;
}

void Durability::entriesDurable(uint64_t seq) {
  std::lock_guard<std::mutex> g(mu_);
  // With failedFrom_ at 8, a report of 10 counts only as 7.
  if (failedFrom_ != 0) seq = std::min(seq, failedFrom_ - 1);
  if (seq > durable_) durable_ = seq;
}

void Durability::entriesFailed(uint64_t seq, const Status& why) {
  // In journalFailure_ ok stands for no failure, so an ok reason is replaced by a general error.
  const Status cause = why.ok() ? Status::error("journal") : why;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (journalFailure_.ok()) logLine("journal: " + cause.text());
    if (failedFrom_ == 0 || seq < failedFrom_) failedFrom_ = seq;
    journalFailure_ = cause;
  }
  // Only a save encoded from now on holds the change whose entry failed.
  fail(encodings_.load() + 1, cause.text(), shownForWrite(cause));
}

void Durability::journalWhole(uint64_t seq) {
  std::lock_guard<std::mutex> g(mu_);
  if (failedFrom_ != 0) {
    // With a gap from 8 and a snapshot through 12, entries 8 to 12 go on answering Failed although
    // durable_ becomes 12: their changes were already refused.
    refusedFrom_ = refusedTo_ == 0 ? failedFrom_ : std::min(refusedFrom_, failedFrom_);
    refusedTo_ = std::max(refusedTo_, seq);
    failedFrom_ = 0;
  }
  if (!journalFailure_.ok()) logLine("journal: ghi được nhật ký trở lại");
  journalFailure_ = Status();
  if (seq > durable_) durable_ = seq;
}

Durability::Entry Durability::entry(uint64_t seq) const {
  std::lock_guard<std::mutex> g(mu_);
  // Asked before durable_, which after journalWhole() covers the refused entries too.
  if (refusedTo_ != 0 && seq >= refusedFrom_ && seq <= refusedTo_) return Entry::Failed;
  if (seq <= durable_) return Entry::Durable;
  if (failedFrom_ != 0 && seq >= failedFrom_) return Entry::Failed;
  return Entry::Pending;
}

bool Durability::journalWriting() const {
  std::lock_guard<std::mutex> g(mu_);
  return failedFrom_ == 0;
}

Status Durability::journalFailure() const {
  std::lock_guard<std::mutex> g(mu_);
  // A Status that is ok never leaves here, so the result can be passed on as an error.
  return journalFailure_.ok() ? Status::error("journal") : journalFailure_;
}

}  // namespace vorda
