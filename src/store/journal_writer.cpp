#include "store/journal_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "platform/files.h"
#include "store/db.h"
#include "store/durability.h"

namespace vorda::journal {

std::string journalPath() { return dataDir() + "/db.journal"; }

namespace {

constexpr unsigned kJournalMode = 0600;
// Flushes that may run beside the first.
constexpr int kSideFlushes = 2;

std::string journalTmp() { return journalPath() + ".tmp"; }

// One entry: as it stands in the file once made; until then what it holds.
// Whoever needs its bytes first makes it (its own request after the global
// lock is let go, else the flush or the rotation that writes it), with mu
// let go while encoding: made, it no longer changes.
struct Entry {
  uint64_t seq = 0;
  std::string bytes;
  std::shared_ptr<const Draft> draft;  // until made
  bool making = false;
  bool failed = false;  // could not be encoded: no file holds it, nor what follows it
  bool made() const { return !draft; }
};

// The journal of this process, all under mu. Entries stay in body until
// they are in the file and no snapshot being written needs them for the
// file that will follow it; only a flush holding `writing` (while no
// rotation runs) or a rotation takes them from its front, so that views of
// them stay valid with mu let go.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  bool active = false;
  platform::Handle file;
  // Flushes run side by side, each through a descriptor of its own on the
  // file in place (file is the first): a flush that starts while another
  // runs takes what was written since, instead of waiting for it to end.
  std::vector<platform::Handle> extra;
  std::vector<bool> busy = {false};  // file, then each extra: a flush runs through it
  std::mutex writing;                // held while one flush writes its bytes, before mu
  std::deque<Entry> body;
  size_t inFile = 0;        // how many entries of body are in the file
  uint64_t appended = 0;    // the last entry taken
  uint64_t flushingTo = 0;  // the highest entry a running flush covers
  // Snapshot frames to write with the next flush, and how many were queued
  // and are on disk.
  std::vector<std::string> marks;
  uint64_t marksQueued = 0, marksDurable = 0;
  bool replacing = false;  // a new file is put in place: no flush starts
  bool rotating = false;   // a new file is being written: nothing is taken from body
  bool held = false;       // a restore's snapshot is on its way
  std::multiset<uint64_t> snapshots;  // those encoded and not done: entries after the lowest are kept
  // The entries after the db.json in place, with their sizes: what a start
  // would replay.
  uint64_t inPlace = 0;
  std::deque<std::pair<uint64_t, uint64_t>> sizes;
  uint64_t replayBytes = 0;
  // Told when replayBytes reaches growBound (the snapshot policy's).
  uint64_t growBound = 0;
  std::function<void()> grown;
};
Journal& J = *new Journal;

bool flushesRunning() { return std::find(J.busy.begin(), J.busy.end(), true) != J.busy.end(); }

// The entry numbered seq, when it is still in memory (caller holds mu).
Entry* entryNumbered(uint64_t seq) {
  if (J.body.empty() || seq < J.body.front().seq || seq > J.body.back().seq) return nullptr;
  return &J.body[size_t(seq - J.body.front().seq)];
}

// How many entries of body are numbered up to seq.
size_t countThrough(uint64_t seq) {
  if (J.body.empty() || seq < J.body.front().seq) return 0;
  return size_t(std::min<uint64_t>(J.body.size(), seq - J.body.front().seq + 1));
}

std::vector<std::string_view> viewsOf(size_t from, size_t to) {
  std::vector<std::string_view> v;
  v.reserve(to - from);
  for (size_t i = from; i < to; ++i) v.push_back(J.body[i].bytes);
  return v;
}

// A write, a flush or an encoding failed: nothing not on disk yet counts
// as durable, nor anything after it, until a snapshot holds it.
void failUndurable(const Status& why) { durability().entriesFailed(durability().durableThrough() + 1, why); }

// Makes e, when no one has or is making it (caller holds mu, through l,
// which is let go while encoding). A value that cannot be encoded breaks
// the journal (the snapshot fails on that value too).
void make(std::unique_lock<std::mutex>& l, Entry& e) {
  if (e.made() || e.making) return;
  e.making = true;
  const std::shared_ptr<const Draft> draft = e.draft;
  l.unlock();
  std::string bytes;
  Status failed;
  try {
    bytes = entryFrame(e.seq, draft->payload());
  } catch (const std::exception& ex) {
    failed = Status::error(std::string("encode journal entry: ") + ex.what());
  }
  l.lock();
  e.bytes = std::move(bytes);
  e.draft.reset();
  e.making = false;
  if (e.seq > J.inPlace) {
    J.sizes.emplace_back(e.seq, e.bytes.size());
    const uint64_t before = J.replayBytes;
    J.replayBytes += e.bytes.size();
    if (J.grown && before < J.growBound && J.replayBytes >= J.growBound) J.grown();
  }
  if (!failed.ok()) {
    e.failed = true;
    durability().entriesFailed(e.seq, failed);
  }
  J.cv.notify_all();
}

// Makes every entry up to seq from body's index from on, waiting for those
// another thread is making (caller holds mu, through l).
void makeThrough(std::unique_lock<std::mutex>& l, size_t from, uint64_t seq) {
  for (;;) {
    Entry* pending = nullptr;
    for (size_t i = from; i < J.body.size() && J.body[i].seq <= seq; ++i)
      if (!J.body[i].made()) {
        pending = &J.body[i];
        break;
      }
    if (!pending) return;
    if (pending->making)
      J.cv.wait(l);
    else
      make(l, *pending);
  }
}

// The last entry up to seq before the first after entry `after` that
// could not be encoded: a file holds no entry after such a gap, since
// replay would stop at it (those up to `after` are in a snapshot).
uint64_t beforeGap(uint64_t seq, uint64_t after = 0) {
  for (const Entry& e : J.body) {
    if (e.seq > seq) break;
    if (e.failed && e.seq > after) return e.seq - 1;
  }
  return seq;
}

// Entries in the file that no snapshot being written needs go (caller
// holds mu and `writing`, no rotation runs).
void trim() {
  const uint64_t keepAfter = J.snapshots.empty() ? J.appended : *J.snapshots.begin();
  while (J.inFile > 0 && J.body.front().seq <= keepAfter) {
    J.body.pop_front();
    --J.inFile;
  }
}

// Waits until done() holds, flushing for everyone waiting when no flush
// runs that would make it hold; a failure when failed() gives one. Caller
// holds mu, through l.
template <class Done, class Failed>
Status flushUntil(std::unique_lock<std::mutex>& l, Done&& done, Failed&& failed) {
  for (;;) {
    if (done()) return {};
    if (Status f = failed(); !f.ok()) return f;
    const auto free = std::find(J.busy.begin(), J.busy.end(), false);
    if ((flushesRunning() && J.flushingTo >= J.appended && J.marks.empty()) || J.replacing ||
        free == J.busy.end()) {
      J.cv.wait(l);
      continue;
    }
    // This one flushes for everyone waiting, beside those running.
    const size_t slot = size_t(free - J.busy.begin());
    J.busy[slot] = true;
    J.flushingTo = std::max(J.flushingTo, J.appended);
    const platform::Handle& h = slot == 0 ? J.file : J.extra[slot - 1];
    l.unlock();
    // What is not in the file yet goes there first, one flush's bytes after
    // another's: once a flush has written its bytes, every entry before
    // them is in the file, and its flush puts them all on disk.
    uint64_t target = 0, marksTo = 0;
    Status s;
    {
      std::lock_guard<std::mutex> w(J.writing);
      l.lock();
      target = J.appended;
      makeThrough(l, J.inFile, target);
      // After a failed write or flush the file may end in part of an entry:
      // nothing more goes after it until a new file is in place.
      if (!durability().journalWriting()) {
        s = durability().journalFailure();
        l.unlock();
      } else {
        const size_t through = countThrough(beforeGap(target));
        std::vector<std::string_view> pending = viewsOf(J.inFile, through);
        std::vector<std::string> marks = std::move(J.marks);
        J.marks.clear();
        marksTo = J.marksQueued;
        for (const std::string& m : marks) pending.push_back(m);
        J.inFile = through;
        l.unlock();
        if (Status e = J.file.writeAll(pending); !e.ok())
          s = Status::error("write " + journalPath() + ": " + e.text(), e.code());
        l.lock();
        if (!J.rotating) trim();
        l.unlock();
      }
    }
    if (s.ok()) s = platform::syncData(h, journalPath());
    l.lock();
    J.busy[slot] = false;
    if (s.ok()) {
      durability().entriesDurable(beforeGap(target));
      J.marksDurable = std::max(J.marksDurable, marksTo);
    } else {
      failUndurable(s);
    }
    J.cv.notify_all();
  }
}

Status flushThrough(std::unique_lock<std::mutex>& l, uint64_t seq) {
  return flushUntil(
      l, [&] { return durability().entry(seq) == Durability::Entry::Durable; },
      [&] {
        return durability().entry(seq) == Durability::Entry::Failed ? durability().journalFailure() : Status();
      });
}

// Adds pieces to the journal's temporary file and flushes it; on failure
// the temporary file is removed. between, when given, makes the write go
// to disk a window at a time and runs after each window.
Status addToJournalTmp(const platform::Handle& f, const std::vector<std::string_view>& pieces,
                       const std::function<void()>& between = {}) {
  const std::string tmp = journalTmp();
  Status s = between ? platform::writeInWindows(f, pieces, between) : f.writeAll(pieces);
  if (!s.ok()) s = Status::error("write " + tmp + ": " + s.text(), s.code());
  if (s.ok()) s = platform::syncData(f, tmp);
  if (!s.ok()) (void)platform::removeFile(tmp);
  return s;
}

// A fresh temporary journal file holding pieces, flushed. Gives it open.
Result<platform::Handle> newJournalTmp(const std::vector<std::string_view>& pieces,
                                       const std::function<void()>& between = {}) {
  Result<platform::Handle> f = platform::createFile(journalTmp(), kJournalMode);
  if (!f.ok()) return f.status();
  if (Status s = addToJournalTmp(*f, pieces, between); !s.ok()) return s;
  return f;
}

// Puts the temporary file in the journal's place; on failure it is removed.
Status installJournalTmp() {
  Status s = platform::installFile(journalTmp(), journalPath(), kJournalMode);
  if (!s.ok()) (void)platform::removeFile(journalTmp());
  return s;
}

// Takes the file in place as the journal: written through f, flushed
// through f and a few more descriptors of its own (fewer when they cannot
// be opened: flushes then wait for each other). Caller holds mu.
void useJournalFile(platform::Handle f) {
  J.file = std::move(f);
  J.extra.clear();
  for (int i = 0; i < kSideFlushes; ++i) {
    Result<platform::Handle> h = platform::openForSync(journalPath());
    if (!h.ok()) break;
    J.extra.push_back(std::move(*h));
  }
  J.busy.assign(J.extra.size() + 1, false);
}

// The first line and the snapshot frame of a file that follows the
// snapshot.
std::string headerFor(uint64_t seq, const std::string& identity) {
  return std::string(kMagic) + "\n" + snapshotFrame(seq, identity);
}

// The db.json in place is now the snapshot holding seq: what a start would
// replay is what came after it (caller holds mu).
void snapshotInPlace(uint64_t seq) {
  J.inPlace = seq;
  while (!J.sizes.empty() && J.sizes.front().first <= seq) {
    J.replayBytes -= J.sizes.front().second;
    J.sizes.pop_front();
  }
}

}  // namespace

bool active() { return J.active; }

void open(const std::string& identity, uint64_t snapshotSeq, std::vector<Framed> kept) {
  std::lock_guard<std::mutex> l(J.mu);
  J.active = true;
  J.appended = kept.empty() ? snapshotSeq : kept.back().seq;
  J.inPlace = snapshotSeq;
  if (identity.empty()) {
    // No db.json was written: nothing can follow it until a snapshot lands.
    for (Framed& e : kept) J.body.push_back(Entry{e.seq, std::move(e.bytes), nullptr});
    durability().entriesFailed(snapshotSeq + 1, Status::error("db.json: chưa ghi được"));
    return;
  }
  const std::string header = headerFor(snapshotSeq, identity);
  std::vector<std::string_view> pieces{header};
  for (const Framed& e : kept) {
    pieces.push_back(e.bytes);
    J.sizes.emplace_back(e.seq, e.bytes.size());
    J.replayBytes += e.bytes.size();
  }
  Result<platform::Handle> f = newJournalTmp(pieces);
  Status s = f.status();
  if (s.ok()) s = installJournalTmp();
  if (s.ok()) s = platform::flushIntoParent(journalPath());
  if (!s.ok()) {
    durability().entriesFailed(J.appended + 1, s);
    return;
  }
  useJournalFile(std::move(*f));
  durability().journalWhole(J.appended);
}

uint64_t append(std::shared_ptr<const Draft> draft) {
  std::unique_lock<std::mutex> l(J.mu);
  J.cv.wait(l, [] { return !J.held; });
  const uint64_t seq = J.appended + 1;
  J.body.push_back(Entry{seq, {}, std::move(draft)});
  J.appended = seq;
  return seq;
}

uint64_t lastSeq() {
  std::lock_guard<std::mutex> l(J.mu);
  return J.appended;
}

Status await(uint64_t seq) {
  if (seq == 0 || !J.active) return {};
  std::unique_lock<std::mutex> l(J.mu);
  seq = std::min(seq, J.appended);
  // Its own entry first, beside the other requests making theirs.
  if (Entry* e = entryNumbered(seq)) make(l, *e);
  return flushThrough(l, seq);
}

void flushWaiting() {
  if (!J.active) return;
  std::unique_lock<std::mutex> l(J.mu);
  // A failure is the waiting requests' to answer.
  (void)flushThrough(l, J.appended);
}

void snapshotEncoded(uint64_t seq) {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  J.snapshots.insert(seq);
}

Status markSnapshot(uint64_t seq, const std::string& identity) {
  if (!J.active) return {};
  std::unique_lock<std::mutex> l(J.mu);
  if (!durability().journalWriting()) return {};
  J.marks.push_back(snapshotFrame(seq, identity));
  const uint64_t mine = ++J.marksQueued;
  return flushUntil(
      l, [&] { return J.marksDurable >= mine; },
      [&] { return durability().journalWriting() ? Status() : durability().journalFailure(); });
}

namespace {
// The snapshot encoded at seq no longer needs the entries after it.
void letGo(uint64_t seq) {
  if (auto it = J.snapshots.find(seq); it != J.snapshots.end()) J.snapshots.erase(it);
}
}  // namespace

void snapshotDropped(uint64_t seq) {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  letGo(seq);
}

void snapshotDone(uint64_t seq, const std::string& identity, bool landed) {
  if (!J.active) return;
  std::unique_lock<std::mutex> l(J.mu);
  letGo(seq);
  if (!landed) return;
  snapshotInPlace(seq);
  // The file written anew: the snapshot's frame and every entry after it,
  // up to the first that could not be encoded. First the bulk, flushes
  // into the file in place going on beside it (and the entries they write
  // stay in body meanwhile); then, with flushes held back, what came
  // meanwhile, the rename and the folder's flush.
  J.rotating = true;
  struct Rotated {
    ~Rotated() { J.rotating = false; }
  } rotated;
  const std::string header = headerFor(seq, identity);
  const uint64_t appended = J.appended;
  const size_t first = countThrough(seq);
  makeThrough(l, first, appended);
  const size_t bulk = countThrough(beforeGap(appended, seq));
  std::vector<std::string_view> pieces{header};
  for (size_t i = first; i < bulk; ++i) pieces.push_back(J.body[i].bytes);
  l.unlock();
  Result<platform::Handle> f = newJournalTmp(pieces, flushWaiting);
  l.lock();
  // A file that cannot be written leaves the one in place, which names
  // this snapshot too: the next snapshot tries again.
  if (!f.ok()) return;
  J.replacing = true;
  struct Replaced {
    ~Replaced() {
      J.replacing = false;
      J.cv.notify_all();
    }
  } replaced;
  J.cv.wait(l, [] { return !flushesRunning(); });
  const uint64_t appendedNow = J.appended;
  makeThrough(l, bulk, appendedNow);
  const uint64_t copiedSeq = beforeGap(appendedNow, seq);
  const size_t copied = countThrough(copiedSeq);
  const std::vector<std::string_view> since = viewsOf(bulk, copied);
  l.unlock();
  Status s = since.empty() ? Status() : addToJournalTmp(*f, since);
  if (s.ok()) s = installJournalTmp();
  if (!s.ok()) {
    l.lock();
    return;
  }
  // From here on the new file is the journal: later entries go there even
  // if the folder's flush fails.
  const Status named = platform::flushIntoParent(journalPath());
  l.lock();
  useJournalFile(std::move(*f));
  // The entries the snapshot holds, and those copied, leave memory, but
  // for those a snapshot still being written needs.
  const uint64_t keepAfter = J.snapshots.empty() ? copiedSeq : std::min(copiedSeq, *J.snapshots.begin());
  while (!J.body.empty() && J.body.front().seq <= keepAfter) J.body.pop_front();
  J.inFile = countThrough(copiedSeq);
  if (!named.ok()) {
    // The new file may not be the one found after a crash: nothing more
    // counts as on disk until a snapshot puts one in place whose name is.
    failUndurable(named);
    return;
  }
  // Everything copied is on disk under its name. After an entry that could
  // not be encoded nothing more is: the journal works again with the next
  // snapshot whose file has no gap.
  durability().journalWhole(seq);
  durability().entriesDurable(copiedSeq);
  if (copiedSeq != appendedNow) durability().entriesFailed(copiedSeq + 1, Status::error("encode journal entry"));
}

void holdForReplace() {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  J.held = true;
}

void replaceDone(bool landed) {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  // A restored store whose first snapshot failed: nothing of it may follow
  // the old db.json, so entries are refused until a snapshot lands.
  if (!landed) durability().entriesFailed(J.appended + 1, Status::error("lưu dữ liệu khôi phục không được"));
  J.held = false;
  J.cv.notify_all();
}

void onGrown(uint64_t bound, std::function<void()> wake) {
  std::lock_guard<std::mutex> l(J.mu);
  J.growBound = bound;
  J.grown = std::move(wake);
}

uint64_t bytesToReplay() {
  std::lock_guard<std::mutex> l(J.mu);
  return J.replayBytes;
}

}  // namespace vorda::journal
