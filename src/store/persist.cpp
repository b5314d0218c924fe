#include "store/persist.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "json/parallel.h"
#include "json/tracked.h"
#include "platform/files.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/journal.h"
#include "store/access.h"
#include "store/log.h"

namespace vorda {

std::string dbPath() { return dataDir() + "/db.json"; }

void makeDir(const std::string& dir) {
  // A folder that cannot be made fails the write of the file meant for it,
  // which says why.
  (void)platform::makeDirs(dir);
}

namespace {

std::string backupDir() { return dataDir() + "/backups"; }

std::mutex& inPlaceMu = *new std::mutex;
std::string& inPlace = *new std::string;
void setSnapshotInPlace(std::string identity) {
  std::lock_guard<std::mutex> g(inPlaceMu);
  inPlace = std::move(identity);
}

// The dirty signal: one slot, no data. The saver waits on it until the
// process ends, so it is never destroyed: destroying a condition variable
// with a waiter blocks, and a normal exit would hang in its destructor.
std::mutex& dirtyMu = *new std::mutex;
std::condition_variable& dirtyCv = *new std::condition_variable;
bool dirtySlot = false;

// Orders the writes of db.json.
std::mutex saveMu;
std::atomic<uint64_t> encodeSeq{0};
uint64_t writtenSeq = 0;  // under saveMu
std::atomic<uint64_t> writes{0};

// The store's file, its temporary file and the backups hold the shop's
// integration keys: readable by the owner only.
constexpr unsigned kStoreMode = 0600;

// Whether saving fails, read without a lock by the front door; the rest of
// the state under failMu. Never destroyed, as a save may still end while
// the process exits.
std::atomic<bool> failing{false};
std::mutex& failMu = *new std::mutex;
struct Failure {
  uint64_t seq = 0;    // the encoding whose save failed
  std::string cause;   // as logged
  std::string shown;   // what the shop is told
  std::chrono::steady_clock::time_point at;
};
Failure& lastFailure = *new Failure;

std::string shownFor(const Status& e) {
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

// Records a failed save and wakes the saver, which may be waiting for a
// change only, so that it tries again. Logs when saving starts failing or
// fails for another reason, not at every retry.
void noteFailure(uint64_t seq, const std::string& cause, std::string shown) {
  bool news;
  {
    std::lock_guard<std::mutex> g(failMu);
    news = !failing || cause != lastFailure.cause;
    lastFailure = Failure{seq, cause, std::move(shown), std::chrono::steady_clock::now()};
    failing = true;
  }
  if (news)
    logLine(fmt::format("save: {} (thử lại sau mỗi {} giây; tạm thời không nhận thay đổi)", cause,
                        std::chrono::duration_cast<std::chrono::seconds>(kSaveRetry).count()));
  { std::lock_guard<std::mutex> g(dirtyMu); }
  dirtyCv.notify_all();
}

// A save of encoding seq landed: saving works again unless what failed was
// a later encoding (an earlier one may still land after it).
void noteSuccess(uint64_t seq) {
  std::lock_guard<std::mutex> g(failMu);
  if (!failing || seq < lastFailure.seq) return;
  // Logged first: whoever sees saving work again finds it in the log.
  logLine("save: đã lưu được dữ liệu trở lại, nhận thay đổi như thường");
  failing = false;
  lastFailure = Failure{};
}

// When the saver should try a failed save again; nothing while saves work.
std::optional<std::chrono::steady_clock::time_point> retryDue() {
  std::lock_guard<std::mutex> g(failMu);
  if (!failing) return std::nullopt;
  return lastFailure.at + kSaveRetry;
}

// The checking mode and the slice size, read once from the environment.
struct SaveConfig {
  bool check = false;
};
constexpr size_t kCheckSliceBytes = 200;

const SaveConfig& saveConfig() {
  static const SaveConfig c = [] {
    SaveConfig c;
    const char* v = std::getenv("VORDA_SAVE_CHECK");
    c.check = v && *v && std::string_view(v) != "0";
    if (const char* s = std::getenv("VORDA_SLICE_BYTES"); s && *s)
      json::setSliceTarget(size_t(std::strtoull(s, nullptr, 10)));
    else if (c.check)
      json::setSliceTarget(kCheckSliceBytes);
    return c;
  }();
  return c;
}

using SteadyClock = std::chrono::steady_clock;

// Encodes the slices of the store's maps and lists that changed, until the
// deadline (caller holds the global lock). Gives whether all are done.
bool refreshStore(SteadyClock::time_point deadline, size_t* bytes = nullptr) {
  saveConfig();
  return json::refreshSlices(json::slicedFields(db()), deadline, bytes);
}

// In checking mode: the kept encoding must be the whole encoding's bytes.
void checkParts(const json::EncodedParts& parts) {
  const std::string whole = json::encode(db());
  const size_t at = parts.firstDifference(whole);
  if (at == std::string_view::npos) return;
  const std::string kept = parts.joined();
  const size_t from = at < 120 ? 0 : at - 120;
  logLine(fmt::format(
      "kiểm tra lưu: bản mã hoá giữ lại khác bản mã hoá toàn bộ tại byte {} (dài {} và {}):\n  giữ lại: {}\n  toàn bộ: {}",
      at, kept.size(), whole.size(), kept.substr(from, 240), whole.substr(from, 240)));
  std::abort();
}

// The store's encoding from its slices, which must be up to date (caller
// holds the global lock).
json::EncodedParts takeParts() {
  json::EncodedParts parts = json::encodeParts(db());
  if (saveConfig().check) checkParts(parts);
  return parts;
}

// The same, the slices brought up to date first.
json::EncodedParts encodeStore() {
  refreshStore(SteadyClock::time_point::max());
  return takeParts();
}

// Takes the global lock in steps (the caller must not hold it): each one
// encodes changed slices for at most kStepBudget; the step that finds every
// slice done calls last() under the same hold and ends. A failure to encode
// is given to failed() under the lock, and ends the steps too.
template <class Last, class Failed>
void inSteps(EncodeSteps* steps, Last&& last, Failed&& failed) {
  for (int step = 0;; ++step) {
    {
      std::lock_guard<StoreLock> g(gLock);
      const auto start = SteadyClock::now();
      const auto deadline = step < kBudgetedSteps ? start + kStepBudget : SteadyClock::time_point::max();
      bool done = false;
      try {
        done = refreshStore(deadline, steps ? &steps->bytesEncoded : nullptr);
        if (done) last();
      } catch (const std::exception& e) {
        failed(e.what());
        done = true;
      }
      if (steps)
        steps->holdsMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
      if (done) return;
    }
    // Requests waiting for the lock go first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string stampNow() {
  Civil c = Time::now().civil();
  return fmt::format("{:04d}-{:02d}-{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// How a large file written now goes to disk: a window at a time, letting
// the journal's flushes through between windows, so that sales made
// meanwhile wait for one window rather than for the whole file. A file
// written under the global lock (the exit's save, a backup asked for) goes
// out in one go: everyone is waiting for that holder to finish.
std::function<void()> besideTheJournal() {
  if (!journalActive() || gLock.heldHere()) return {};
  return journalFlushWaiting;
}

// Encodes the store as the backup file name (caller holds the global
// lock). An encoding failure leaves the parts empty and says why.
HeldBackup encodeBackup(std::string name) {
  HeldBackup b;
  b.name = std::move(name);
  try {
    b.parts = encodeStore();
  } catch (const std::exception& e) {
    b.encoded = Status::error(e.what());
  }
  return b;
}

// Writes an encoded backup into the backup folder, made first; an encoding
// that failed writes nothing. Failures are logged and given.
Status writeBackupFile(HeldBackup& b) {
  const std::string dir = backupDir();
  // The folder's own name must last as well as the file's.
  const Status made = platform::makeDirs(dir);
  Status written = b.encoded;
  if (written.ok()) written = made;
  if (written.ok()) {
    written = platform::writeFileAtomic(dir + "/" + b.name, b.parts.views, kStoreMode, {}, besideTheJournal());
    b.parts = {};
  }
  if (!written.ok()) logLine("Lỗi ghi bản sao lưu " + b.name + ": " + written.text());
  return written;
}

// Deletes the oldest backup files beyond 60 (names sort by their dates);
// what cannot be listed or deleted stays, for the next backup to try.
void pruneBackups() {
  const std::string dir = backupDir();
  Result<std::vector<std::string>> listed = platform::listDir(dir);
  if (!listed.ok()) return;
  std::vector<std::string> names;
  for (const std::string& n : *listed)
    if (n.size() >= 8 && n.compare(0, 3, "db-") == 0 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + 60 < names.size(); ++i) (void)platform::removeFile(dir + "/" + names[i]);
}

// A backup being written is name + ".tmp" until it is complete; one left
// by a process killed meanwhile is never completed, and only takes space.
void removeStaleBackupTemps() {
  const std::string dir = backupDir();
  Result<std::vector<std::string>> listed = platform::listDir(dir);
  if (!listed.ok()) return;
  for (const std::string& n : *listed)
    if (n.ends_with(".tmp")) (void)platform::removeFile(dir + "/" + n);
}

}  // namespace

Result<SaveJob> encodeForSave() {
  requireLock();
  // Numbered before the encoding, so that a failed one has its place in
  // the order too.
  const uint64_t seq = ++encodeSeq;
  try {
    SaveJob job;
    job.parts = encodeStore();
    job.seq = seq;
    job.journalSeq = journalLastSeq();
    return job;
  } catch (const std::exception& e) {
    noteFailure(seq, e.what(), shownForEncoding(e.what()));
    return Status::error(e.what());
  }
}

Result<SaveJob> encodeForSaveInSteps(EncodeSteps* steps) {
  std::optional<SaveJob> job;
  Status failed;
  inSteps(
      steps,
      [&] {
        SaveJob j;
        j.seq = ++encodeSeq;
        j.parts = takeParts();
        j.journalSeq = journalLastSeq();
        job = std::move(j);
      },
      [&](const std::string& err) {
        const uint64_t seq = ++encodeSeq;
        noteFailure(seq, err, shownForEncoding(err));
        failed = Status::error(err);
      });
  if (!job) return failed;
  return std::move(*job);
}

std::string encodeStoreText() {
  requireLock();
  return encodeStore().joined();
}

size_t TEST_storeCacheBytes() {
  size_t n = 0;
  for (const json::SliceCache* c : json::slicedFields(db())) n += c->cachedBytes();
  return n;
}

bool saveCheckMode() { return saveConfig().check; }

void requireLock(const char* caller) {
  if (!saveConfig().check || gLock.heldHere()) return;
  logLine(std::string("lock: ") + caller +
          (gLock.heldSharedHere() ? " called with the global lock held only for reading" : " called without the global lock"));
  std::abort();
}

void requireRead(const char* caller) {
  if (!saveConfig().check || gLock.heldHere() || gLock.heldSharedHere()) return;
  logLine(std::string("lock: ") + caller + " called without the global lock");
  std::abort();
}

namespace {

// writeSave with the save mutex held.
Status writeSaveHeld(const SaveJob& job) {
  if (job.seq < writtenSeq) return {};  // a later encoding is already on disk
  const std::string identity = snapshotIdentity(job.parts.views);
  Status written = platform::writeFileAtomic(dbPath(), job.parts.views, kStoreMode,
                                             [&] { return journalBeforeRename(identity, job.journalSeq); },
                                             besideTheJournal());
  journalAfterSave(written.ok());
  if (!written.ok()) {
    noteFailure(job.seq, written.text(), shownFor(written));
    return written;
  }
  setSnapshotInPlace(identity);
  writtenSeq = job.seq;
  ++writes;
  noteSuccess(job.seq);
  return {};
}

}  // namespace

Status writeSave(const SaveJob& job) {
  std::lock_guard<std::mutex> g(saveMu);
  return writeSaveHeld(job);
}

void noteJournalFailure(const Status& why) {
  // Numbered after every encoding so far: only a save encoded from now on,
  // which holds the change whose entry failed, mends it.
  const uint64_t seq = encodeSeq.load() + 1;
  noteFailure(seq, why.text(), shownFor(why));
}

Status saveNow() {
  Result<SaveJob> job = encodeForSave();
  if (!job.ok()) return job.status();
  return writeSave(*job);
}

std::string snapshotInPlace() {
  std::lock_guard<std::mutex> g(inPlaceMu);
  return inPlace;
}

bool saveFailing() { return failing.load(); }

std::string saveFailureText() {
  std::lock_guard<std::mutex> g(failMu);
  return failing ? lastFailure.shown : std::string();
}

Status flushStore() {
  std::lock_guard<StoreLock> g(gLock);
  return saveNow();
}

uint64_t TEST_savesWritten() { return writes.load(); }

void pruneSessions() {
  auto* sessions = db().sessions.ptr();
  if (!sessions) return;
  Time limit = Time::now().addSeconds(-5184000);
  for (auto it = sessions->begin(); it != sessions->end();) {
    if (it->second.t < limit)
      it = sessions->erase(it);
    else
      ++it;
  }
}

void loadDB() {
  // Before any backup of this process is written.
  removeStaleBackupTemps();
  Result<std::string> read = platform::readFile(dbPath(), json::kPadding);
  if (!read.ok() && read.status().code() == ENOENT) {
    auto fresh = std::make_unique<DB>();
    fresh->version = 1;
    ensure(*fresh);
    logLine("Tạo dữ liệu mới");
    {
      std::lock_guard<StoreLock> g(gLock);
      gStore = std::move(fresh);
      // A failure is logged, and the saver tries again.
      (void)saveNow();
    }
    return;
  }
  if (!read.ok()) fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", read.status().text()));
  std::string bytes = std::move(*read);
  setSnapshotInPlace(snapshotIdentity({bytes}));

  auto loaded = std::make_unique<DB>();
  try {
    json::decodePaddedParallel(bytes, *loaded);
  } catch (const json::DecodeError& e) {
    fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", e.what()));
  }
  bytes = std::string();
  ensure(*loaded);
  // The store becomes current only when complete, so nothing (the exit task
  // above all) can ever save a half-loaded store.
  std::lock_guard<StoreLock> g(gLock);
  gStore = std::move(loaded);
  pruneSessions();
}

namespace {
std::atomic<uint64_t> changes{0};
}  // namespace

uint64_t storeChanges() { return changes.load(); }

void markDirty() {
  ++changes;
  journalAppend();
  {
    std::lock_guard<std::mutex> g(dirtyMu);
    dirtySlot = true;
  }
  dirtyCv.notify_one();
}

bool TEST_dirtyPending() {
  std::lock_guard<std::mutex> g(dirtyMu);
  return dirtySlot;
}

void TEST_clearDirty() {
  std::lock_guard<std::mutex> g(dirtyMu);
  dirtySlot = false;
}

void saverLoop() {
  // The kept encoding is made at once, a step at a time, so that the first
  // save after the start encodes only what changed by then.
  inSteps(nullptr, [] {}, [](const std::string&) {});
  for (;;) {
    {
      // A change, or, while saving fails, the time to try again: the store
      // has to reach the disk without waiting for another change.
      std::unique_lock<std::mutex> l(dirtyMu);
      for (;;) {
        if (dirtySlot) break;
        auto due = retryDue();
        if (!due)
          dirtyCv.wait(l);
        else if (std::chrono::steady_clock::now() >= *due)
          break;
        else
          dirtyCv.wait_until(l, *due);
      }
      dirtySlot = false;
    }
    // Changes made meanwhile go into this save.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A failure is logged and shown, and tried again after kSaveRetry.
    if (Result<SaveJob> job = encodeForSaveInSteps(); job.ok()) (void)writeSave(*job);
  }
}

std::string doBackup(bool stamped) {
  const std::string name = "db-" + (stamped ? stampNow() : today()) + ".json";
  const std::string target = backupDir() + "/" + name;
  if (!stamped && platform::exists(target)) return target;
  HeldBackup b;
  b.name = name;
  inSteps(
      nullptr, [&] { b.parts = takeParts(); },
      [&](const std::string& err) { b.encoded = Status::error(err); });
  // A failed one is logged; the hourly task tries again an hour later.
  const bool encoded = b.encoded.ok();
  (void)writeBackupFile(b);
  if (encoded) pruneBackups();
  return target;
}

std::string backupNowName() {
  requireLock();
  HeldBackup b = encodeBackup("db-" + stampNow() + ".json");
  if (Status written = writeBackupFile(b); !written.ok())
    throw Status::error("Không ghi được bản sao lưu " + b.name + ": " + written.text(), written.code());
  return b.name;
}

HeldBackup holdBackup() {
  requireLock();
  return encodeBackup("db-" + stampNow() + ".json");
}

std::string replaceStore(std::unique_ptr<DB> next, HeldBackup& backup) {
  std::unique_ptr<DB> old = std::exchange(gStore, std::move(next));
  // With a journal, the new store is saved before any change to it is
  // written: the journal that follows the old db.json must never hold
  // changes of the new store. Entries wait meanwhile.
  std::optional<Result<SaveJob>> first;
  if (journalActive()) {
    first.emplace(encodeForSave());
    journalHoldForReplace();
  }
  // Held before the global lock is released: a save of the new store waits
  // for the backup of the old one, so db.json never holds the restored data
  // while the data it replaced is nowhere on disk.
  std::unique_lock<std::mutex> saves(saveMu);
  gLock.unlock();
  struct Retake {
    std::unique_lock<std::mutex>& saves;
    ~Retake() {
      saves.unlock();
      gLock.lock();
    }
  } retake{saves};
  old.reset();  // a large store takes a while to free
  if (writeBackupFile(backup).ok()) pruneBackups();
  if (first) {
    if (first->ok())
      (void)writeSaveHeld(**first);
    else
      journalAfterSave(false);
  }
  return backupDir() + "/" + backup.name;
}

void backupLoop() {
  for (;;) {
    doBackup(false);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void startSaverTasks() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread(saverLoop).detach();
    std::thread(backupLoop).detach();
  });
}

}  // namespace vorda
