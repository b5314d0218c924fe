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
#include "store/change.h"
#include "store/durability.h"
#include "store/helpers.h"
#include "store/journal_replay.h"
#include "store/journal_writer.h"
#include "store/access.h"
#include "store/log.h"
#include "store/recorder.h"
#include "store/snapshot_policy.h"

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
// Under dirtyMu too: a snapshot asked for, and when the changes pending
// came.
bool snapshotAsked = false;
SnapshotPolicy::Clock::time_point firstChange, lastChange;

// Orders the writes of db.json.
std::mutex saveMu;
uint64_t writtenSeq = 0;  // under saveMu
std::atomic<uint64_t> writes{0};

// The store's file, its temporary file and the backups hold the shop's
// integration keys: readable by the owner only.
constexpr unsigned kStoreMode = 0600;

// Wakes the saver, which may be waiting for a change only.
void wakeSaver() {
  { std::lock_guard<std::mutex> g(dirtyMu); }
  dirtyCv.notify_all();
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
// is given to failed() under the lock, and ends the steps too. Gives false,
// having done nothing, when there is no store (yet, or any more).
template <class Last, class Failed>
bool inSteps(EncodeSteps* steps, Last&& last, Failed&& failed) {
  for (int step = 0;; ++step) {
    {
      std::lock_guard<StoreLock> g(gLock);
      if (!storeLoaded()) return false;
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
      if (done) return true;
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
  if (!journal::active() || gLock.heldHere()) return {};
  return journal::flushWaiting;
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
  const uint64_t seq = durability().nextEncoding();
  try {
    SaveJob job;
    job.parts = encodeStore();
    job.seq = seq;
    job.journalSeq = journal::lastSeq();
    journal::snapshotEncoded(job.journalSeq);
    return job;
  } catch (const std::exception& e) {
    durability().saveFailed(seq, e.what(), shownForEncoding(e.what()));
    return Status::error(e.what());
  }
}

Result<SaveJob> encodeForSaveInSteps(EncodeSteps* steps) {
  std::optional<SaveJob> job;
  Status failed = Status::error("no store");
  inSteps(
      steps,
      [&] {
        SaveJob j;
        j.seq = durability().nextEncoding();
        j.parts = takeParts();
        j.journalSeq = journal::lastSeq();
        journal::snapshotEncoded(j.journalSeq);
        job = std::move(j);
      },
      [&](const std::string& err) {
        durability().saveFailed(durability().nextEncoding(), err, shownForEncoding(err));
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

namespace {

// writeSave with the save mutex held.
Status writeSaveHeld(const SaveJob& job) {
  if (job.seq < writtenSeq) {
    // A later encoding is already on disk.
    journal::snapshotDropped(job.journalSeq);
    return {};
  }
  const std::string identity = journal::snapshotIdentity(job.parts.views);
  // Named in the journal, on disk, before the rename: a crash on either
  // side of it finds the entries its db.json lacks.
  Status written = platform::writeFileAtomic(dbPath(), job.parts.views, kStoreMode,
                                             [&] { return journal::markSnapshot(job.journalSeq, identity); },
                                             besideTheJournal());
  journal::snapshotDone(job.journalSeq, identity, written.ok());
  if (!written.ok()) {
    durability().saveFailed(job.seq, written.text(), shownForWrite(written));
    return written;
  }
  setSnapshotInPlace(identity);
  writtenSeq = job.seq;
  ++writes;
  durability().saveLanded(job.seq);
  return {};
}

}  // namespace

Status writeSave(const SaveJob& job) {
  std::lock_guard<std::mutex> g(saveMu);
  return writeSaveHeld(job);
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

bool saveFailing() { return durability().refusing(); }

std::string saveFailureText() { return durability().refusal(); }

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
  const std::string identity = journal::snapshotIdentity({bytes});
  setSnapshotInPlace(identity);

  auto loaded = std::make_unique<DB>();
  try {
    json::decodePaddedParallel(bytes, *loaded);
  } catch (const json::DecodeError& e) {
    fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", e.what()));
  }
  bytes = std::string();
  // The store as it was at the last acknowledged change: db.json and the
  // journal's entries after it.
  journal::replayAtLoad(*loaded, identity);
  // The store becomes current only when complete, so nothing (the exit task
  // above all) can ever save a half-loaded store. What the start itself
  // changes is the journal's first entry once it runs.
  std::lock_guard<StoreLock> g(gLock);
  gStore = std::move(loaded);
  ensure(db());
  pruneSessions();
  journal::changedAtLoad(recorder().take(true).draft);
}

namespace {
std::atomic<uint64_t> changes{0};
}  // namespace

uint64_t storeChanges() { return changes.load(); }

void signalSaver() {
  ++changes;
  {
    std::lock_guard<std::mutex> g(dirtyMu);
    lastChange = SnapshotPolicy::Clock::now();
    if (!std::exchange(dirtySlot, true)) firstChange = lastChange;
  }
  dirtyCv.notify_one();
}

void askSnapshot() {
  {
    std::lock_guard<std::mutex> g(dirtyMu);
    snapshotAsked = true;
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
    // A snapshot due by the policy (store/snapshot_policy.h), or, while
    // saving fails, the time to try again: the store has to reach the disk
    // without waiting for another change.
    for (;;) {
      // Read before dirtyMu: the journal may wake the saver holding its own
      // lock.
      const uint64_t journalBytes = journal::active() ? journal::bytesToReplay() : 0;
      std::unique_lock<std::mutex> l(dirtyMu);
      SnapshotPolicy::State st;
      st.pending = dirtySlot;
      st.asked = snapshotAsked;
      st.journaling = journal::active();
      st.journalBytes = journalBytes;
      st.firstChange = firstChange;
      st.lastChange = lastChange;
      std::optional<SnapshotPolicy::Clock::time_point> due = snapshotPolicy().due(st);
      if (auto retry = durability().retryDue(); retry && (!due || *retry < *due)) due = retry;
      if (due && SnapshotPolicy::Clock::now() >= *due) {
        dirtySlot = snapshotAsked = false;
        break;
      }
      if (!due)
        dirtyCv.wait(l);
      else
        dirtyCv.wait_until(l, *due);
    }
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
  if (!inSteps(
          nullptr, [&] { b.parts = takeParts(); },
          [&](const std::string& err) { b.encoded = Status::error(err); }))
    return target;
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
  // The owner asked for a copy of the store: db.json gets one too, so that
  // a start after it replays nothing from before.
  askSnapshot();
  return b.name;
}

HeldBackup holdBackup() {
  requireLock();
  return encodeBackup("db-" + stampNow() + ".json");
}

std::string replaceStore(std::unique_ptr<DB> next, HeldBackup& backup) {
  std::unique_ptr<DB> old = std::exchange(gStore, std::move(next));
  // The new store as it is is the recorder's baseline: it reaches disk
  // whole, in its first snapshot.
  recorder().follow(gStore.get());
  // With a journal, the new store is saved before any change to it is
  // written: the journal that follows the old db.json must never hold
  // changes of the new store. Entries wait meanwhile.
  std::optional<Result<SaveJob>> first;
  if (journal::active()) {
    first.emplace(encodeForSave());
    journal::holdForReplace();
  }
  // Held before the global lock is released: a save of the new store waits
  // for the backup of the old one, so db.json never holds the restored data
  // while the data it replaced is nowhere on disk.
  std::unique_lock<std::mutex> saves(saveMu);
  // The lock is let go as withoutLock lets it go: the request's user, of
  // the old store, is set aside.
  Change* change = Change::current();
  if (change) change->lockLetGo();
  gLock.unlock();
  struct Retake {
    std::unique_lock<std::mutex>& saves;
    Change* change;
    ~Retake() {
      saves.unlock();
      gLock.lock();
      if (change) change->lockTakenAgain();
    }
  } retake{saves, change};
  old.reset();  // a large store takes a while to free
  if (writeBackupFile(backup).ok()) pruneBackups();
  if (first) journal::replaceDone(first->ok() && writeSaveHeld(**first).ok());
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
    durability().onFailure(wakeSaver);
    journal::onGrown(snapshotPolicy().journalBound, wakeSaver);
    std::thread(saverLoop).detach();
    std::thread(backupLoop).detach();
  });
}

}  // namespace vorda
