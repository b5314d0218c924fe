#include "store/journal.h"

#include <zlib.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <concepts>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "json/json.h"
#include "json/parallel.h"
#include "json/tracked.h"
#include "platform/files.h"
#include "store/db.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda {

namespace {

constexpr unsigned kJournalMode = 0600;
constexpr std::string_view kMagic = "vorda-journal 2";
// Journals written before: db.json named by its file's identity
// (platform::fileIdentity), which a copy of the folder does not keep.
constexpr std::string_view kMagicByFile = "vorda-journal 1";
// Flushes that may run beside the first.
constexpr int kSideFlushes = 2;

std::string journalPath() { return dataDir() + "/db.journal"; }

// ---------------------------------------------------------------- payload

template <class M>
struct TrackedOf {
  using type = void;
};
template <class T>
struct TrackedOf<TrackedMap<T>> {
  using type = TrackedMap<T>;
};
template <class T>
struct TrackedOf<TrackedList<T>> {
  using type = TrackedList<T>;
};
template <class C>
struct TrackedOf<Nullable<C>> {
  using type = typename TrackedOf<C>::type;
};
template <class M>
inline constexpr bool kTracked = !std::is_void_v<typename TrackedOf<M>::type>;

template <class C>
C* containerOf(C& m) {
  return &m;
}
template <class C>
C* containerOf(Nullable<C>& m) {
  return m.ptr();
}

template <class M>
constexpr bool isNullable(const M*) {
  return false;
}
template <class C>
constexpr bool isNullable(const Nullable<C>*) {
  return true;
}

// The fields' number in the store's field list, for the baseline kept of
// the small ones and the presence of the nullable ones.
template <class F>
void eachStoreField(F&& f) {
  size_t i = 0;
  json::eachField<DB>([&](const auto& field) { f(field, i++); });
}

// {"name":value,…} of the pairs in members, each value written by value.
template <class Members, class F>
void writeObject(json::Writer& w, const Members& members, F&& value) {
  w.out.push_back('{');
  bool first = true;
  for (const auto& [name, v] : members) {
    if (!first) w.out.push_back(',');
    first = false;
    w.memberKey(name);
    value(v);
  }
  w.out.push_back('}');
}

// What one entry holds, taken under the global lock: the changed records of
// the maps and lists copied (a handful for a sale), the rest encoded at
// once. The copies are encoded into the payload after the lock is let go,
// so that the lock is held for copies, not for encoding.
struct JournalDraft {
  using Part = std::function<void(json::Writer&)>;  // writes a member's value
  std::vector<std::pair<std::string_view, Part>> maps, lists;
  std::vector<std::pair<std::string_view, std::string>> whole;  // encoded

  bool empty() const { return maps.empty() && lists.empty() && whole.empty(); }

  // {"m":{…},"l":{…},"w":{…}}, sections and members in the store's order.
  std::string payload() const {
    json::Writer w;
    w.out.push_back('{');
    bool firstSection = true;
    auto section = [&](std::string_view key, const auto& members, auto&& value) {
      if (members.empty()) return;
      if (!firstSection) w.out.push_back(',');
      firstSection = false;
      w.memberKey(key);
      writeObject(w, members, value);
    };
    auto run = [&](const Part& part) { part(w); };
    section("m", maps, run);
    section("l", lists, run);
    section("w", whole, [&](const std::string& enc) { w.raw(enc); });
    w.out.push_back('}');
    return std::move(w.out);
  }
};

// The small fields' values as of the last take, compared by value where
// their type can be (cheaper than encoding them at every entry), else by
// their encoding; the nullable containers' presence.
struct Baseline {
  std::vector<std::any> values;
  std::vector<std::string> encodings;
  std::vector<char> present;  // 0 unknown, 1 absent, 2 present
  bool taken = false;
};

// Whether the small field m differs from the baseline's slot i (which then
// takes its value); enc is its encoding when it does.
template <class M>
bool smallChanged(const M& m, Baseline& b, size_t i, std::string& enc) {
  if constexpr (std::equality_comparable<M>) {
    if (const M* was = std::any_cast<M>(&b.values[i]); was && *was == m) return false;
    enc = json::encode(m);
    b.values[i] = m;
    return true;
  } else {
    enc = json::encode(m);
    if (enc == b.encodings[i]) return false;
    b.encodings[i] = enc;
    return true;
  }
}

// A tracked container's changes taken into the draft: the records of the
// changed keys, or the list from its lowest changed index, copied; the whole
// container encoded when it was replaced or made anew.
template <class C>
void takeInto(C& c, std::string_view name, JournalDraft& d) {
  auto changes = c.takeChanges();
  if (changes.all) {
    d.whole.emplace_back(name, json::encode(c.base()));
    return;
  }
  if constexpr (requires { changes.keys; }) {
    if (changes.keys.empty()) return;
    using V = typename C::mapped_type;
    std::vector<std::pair<std::string, std::optional<V>>> records;
    records.reserve(changes.keys.size());
    for (std::string& k : changes.keys) {
      auto it = c.base().find(k);
      records.emplace_back(std::move(k), it == c.base().end() ? std::nullopt : std::optional<V>(it->second));
    }
    d.maps.emplace_back(name, [records = std::move(records)](json::Writer& w) {
      writeObject(w, records, [&](const std::optional<V>& rec) {
        if (rec)
          json::write(w, *rec);
        else
          w.null();
      });
    });
  } else {
    if (changes.from == size_t(-1)) return;
    const auto& v = c.base();
    const size_t from = std::min(changes.from, v.size());
    using V = typename C::value_type;
    std::vector<V> items(v.begin() + ptrdiff_t(from), v.end());
    d.lists.emplace_back(name, [from, items = std::move(items)](json::Writer& w) {
      w.out.append("{\"from\":");
      w.integer(int64_t(from));
      w.out.append(",\"items\":[");
      json::writeItems(w, items.begin(), items.end(), true);
      w.out.append("]}");
    });
  }
}

// What changed in d since the last take, into a draft (left empty when
// nothing did). The first take only sets the baseline: it drops what the
// containers recorded and keeps the small fields as they are.
JournalDraft takeJournalDraft(DB& d, Baseline& b) {
  JournalDraft draft;
  const bool first = !b.taken;
  b.taken = true;
  eachStoreField([&](const auto& f, size_t i) {
    auto& m = d.*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if (b.values.size() <= i) {
      b.values.resize(i + 1);
      b.encodings.resize(i + 1);
      b.present.resize(i + 1, 0);
    }
    if constexpr (kTracked<M>) {
      if constexpr (isNullable(static_cast<const M*>(nullptr))) {
        const char present = m.isNull() ? 1 : 2;
        if (present != b.present[i]) {
          b.present[i] = present;
          if (!first) draft.whole.emplace_back(f.key, json::encode(m));
          if (auto* c = m.ptr()) (void)c->takeChanges();
          return;
        }
      }
      if (auto* c = containerOf(m)) {
        if (first)
          (void)c->takeChanges();
        else
          takeInto(*c, f.key, draft);
      }
    } else {
      std::string enc;
      if (smallChanged(m, b, i, enc) && !first) draft.whole.emplace_back(f.key, std::move(enc));
    }
  });
  return draft;
}

template <class T>
T readRecord(const json::Node& n, std::string_view path) {
  T x{};
  json::ReadCtx c;
  c.push(path);
  json::read(n, x, c);
  if (!c.error().empty()) throw json::DecodeError(c.error());
  return x;
}

// Calls f(member, container) for the store's field called name: container
// is its tracked container (made present when nullable), or null for a
// field that has none. A name the store has no field for is a fault.
template <class F>
void withField(DB& d, std::string_view name, F&& f) {
  bool found = false;
  json::eachField<DB>([&](const auto& field) {
    if (found || field.key != name) return;
    found = true;
    auto& m = d.*(field.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (kTracked<M>) {
      if constexpr (isNullable(static_cast<const M*>(nullptr)))
        f(m, &m.make());
      else
        f(m, &m);
    } else {
      f(m, static_cast<void*>(nullptr));
    }
  });
  if (!found) throw json::DecodeError("không có trường \"" + std::string(name) + "\"");
}

json::DecodeError notA(std::string_view name, const char* what) {
  return json::DecodeError("trường \"" + std::string(name) + "\" không phải " + what);
}

void applyMap(DB& d, std::string_view name, const json::Node& changes) {
  withField(d, name, [&](auto&, auto* c) {
    using C = std::remove_pointer_t<decltype(c)>;
    if constexpr (requires { typename C::key_type; }) {
      changes.eachMember([&](std::string_view key, json::Node val) {
        if (val.isNull())
          c->erase(std::string(key));
        else
          c->insert_or_assign(std::string(key), readRecord<typename C::mapped_type>(val, name));
      });
    } else {
      throw notA(name, "một bảng");
    }
  });
}

void applyList(DB& d, std::string_view name, const json::Node& change) {
  withField(d, name, [&](auto&, auto* c) {
    using C = std::remove_pointer_t<decltype(c)>;
    if constexpr (requires { typename C::value_type; } && !requires { typename C::key_type; }) {
      int64_t from = -1;
      std::optional<json::Node> items;
      change.eachMember([&](std::string_view key, json::Node val) {
        if (key == "from" && val.kind() == json::Node::Kind::Int) from = val.getInt();
        if (key == "from" && val.kind() == json::Node::Kind::UInt) from = int64_t(val.getUInt());
        if (key == "items") items = val;
      });
      if (from < 0 || size_t(from) > c->size() || !items || items->kind() != json::Node::Kind::Array)
        throw json::DecodeError("danh sách \"" + std::string(name) + "\": vị trí " + std::to_string(from) +
                                " ngoài " + std::to_string(c->size()) + " phần tử");
      c->resize(size_t(from));
      items->eachItem([&](json::Node item) { c->push_back(readRecord<typename C::value_type>(item, name)); });
    } else {
      throw notA(name, "một danh sách");
    }
  });
}

void applyWhole(DB& d, std::string_view name, const json::Node& value) {
  withField(d, name, [&](auto& m, auto*) { m = readRecord<std::remove_cvref_t<decltype(m)>>(value, name); });
}

}  // namespace

void applyJournalPayload(DB& d, std::string_view payload) {
  json::Document doc = json::Document::parse(payload);
  json::Node root = doc.root();
  if (root.kind() != json::Node::Kind::Object) throw json::DecodeError("mục nhật ký không phải một đối tượng");
  root.eachMember([&](std::string_view section, json::Node fields) {
    if (fields.kind() != json::Node::Kind::Object) throw json::DecodeError("mục nhật ký hỏng");
    fields.eachMember([&](std::string_view name, json::Node val) {
      if (section == "m")
        applyMap(d, name, val);
      else if (section == "l")
        applyList(d, name, val);
      else if (section == "w")
        applyWhole(d, name, val);
      else
        throw json::DecodeError("mục nhật ký có phần lạ \"" + std::string(section) + "\"");
    });
  });
}

namespace {

// ---------------------------------------------------------------- file

uint32_t crcOf(std::string_view s) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

}  // namespace

std::string snapshotIdentity(const std::vector<std::string_view>& pieces) {
  // Runs of about kRun bytes each get their CRC on a thread of their own,
  // joined in order after.
  constexpr size_t kRun = size_t(16) << 20;
  struct Run {
    std::vector<std::string_view> parts;
    size_t size = 0;
    uLong crc = 0;
  };
  std::vector<Run> runs(1);
  size_t total = 0;
  for (std::string_view p : pieces) {
    while (!p.empty()) {
      if (runs.back().size >= kRun) runs.emplace_back();
      const std::string_view part = p.substr(0, kRun - runs.back().size);
      runs.back().parts.push_back(part);
      runs.back().size += part.size();
      total += part.size();
      p.remove_prefix(part.size());
    }
  }
  json::runTasks(runs.size(), [&](size_t i) {
    uLong c = crc32(0L, Z_NULL, 0);
    for (std::string_view part : runs[i].parts)
      c = crc32_z(c, reinterpret_cast<const Bytef*>(part.data()), part.size());
    runs[i].crc = c;
  });
  uLong crc = crc32(0L, Z_NULL, 0);
  for (const Run& r : runs) crc = crc32_combine(crc, r.crc, z_off_t(r.size));
  return fmt::format("{}-{:08x}", total, uint32_t(crc));
}

namespace {

std::string frame(uint64_t seq, std::string_view payload) {
  std::string out = fmt::format("J {} {} {:08x}\n", seq, payload.size(), crcOf(payload));
  out.append(payload);
  out.push_back('\n');
  return out;
}

// The header names two snapshots: the db.json in place when the file was
// written, and the one about to replace it (the same twice when none is).
// Whichever of them db.json is at start decides which entries it holds.
struct Snapshot {
  uint64_t seq = 0;  // the last entry it holds
  std::string identity;
};
std::string headerLine(const Snapshot& now, const Snapshot& next) {
  return fmt::format("{} {} {} {} {}\n", kMagic, now.seq, now.identity, next.seq, next.identity);
}

// One entry: as it stands in the file once made; until then what it holds.
// Whoever needs its bytes first makes it (its own request after the global
// lock is let go, else the flush or the save that writes it), with mu let
// go while encoding: made, it no longer changes.
struct Entry {
  uint64_t seq = 0;
  std::string bytes;
  std::shared_ptr<const JournalDraft> draft;  // until made
  bool making = false;
  bool failed = false;  // could not be encoded: no file holds it, nor what follows it
  bool made() const { return !draft; }
};
// Views of entries [from, to): a deque's elements stay where they are while
// others are added at its end or taken from its front, so these stay valid
// with mu let go as long as the entries are not taken.
std::vector<std::string_view> viewsOf(const std::deque<Entry>& entries, size_t from, size_t to) {
  std::vector<std::string_view> v;
  v.reserve(to - from);
  for (size_t i = from; i < to; ++i) v.push_back(entries[i].bytes);
  return v;
}
// How many entries of body are numbered up to seq.
size_t countThrough(const std::deque<Entry>& body, uint64_t seq) {
  if (body.empty() || seq < body.front().seq) return 0;
  return size_t(std::min<uint64_t>(body.size(), seq - body.front().seq + 1));
}
// A journal file's pieces: the header, then the first n entries of body.
std::vector<std::string_view> filePieces(const std::string& header, const std::deque<Entry>& body, size_t n) {
  std::vector<std::string_view> v{header};
  for (size_t i = 0; i < n; ++i) v.push_back(body[i].bytes);
  return v;
}

// The journal of this process. Everything under mu; the store-side state
// (base, the recorder) under the global lock.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  bool active = false;
  platform::Handle file;
  Snapshot current;            // the db.json in place, the entries after it in body
  std::deque<Entry> body;      // the entries after current; only a save takes from its front
  uint64_t bodyBytes = 0;      // their size
  std::mutex writing;          // held while one flush writes its bytes, before mu
  size_t inFile = 0;           // how many entries of body are in the file
  uint64_t appended = 0;  // the last entry added
  uint64_t durable = 0;   // the last entry on disk
  uint64_t failedFrom = 0;  // entries from here on failed (0: none)
  Status broken;            // why nothing is written until the next rotation
  // Flushes run side by side, each through a descriptor of its own on the
  // file in place (file is the first): a flush that starts while another
  // runs takes what was written since, instead of waiting for it to end.
  // Each open of the file hears of a write-back failure on its own, so each
  // of them learns of one.
  std::vector<platform::Handle> extra;  // flushing only
  std::vector<bool> busy = {false};     // file, then each extra: a flush runs through it
  uint64_t flushingTo = 0;  // the highest entry a running flush covers
  bool replacing = false;   // a save puts a new file in place: no flush starts
  bool held = false;  // a restore's save is on its way
  std::optional<Snapshot> pending;  // the db.json being put in place
  // Under the global lock.
  Baseline base;
};
Journal& J = *new Journal;

struct Ticket {
  uint64_t seq = 0;
  Status failed;
};
thread_local Ticket mine;

std::string journalTmp() { return journalPath() + ".tmp"; }

// Adds pieces to the journal's temporary file and flushes it; on failure
// the temporary file is removed.
// between, when given, makes the write go to disk a window at a time
// (platform::writeInWindows) and runs after each window.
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

// Writes a journal file of header and body under its temporary name,
// flushes it and puts it in place (caller holds mu). Gives the open file.
Result<platform::Handle> writeJournalFile(const std::string& header, const std::deque<Entry>& body) {
  Result<platform::Handle> f = newJournalTmp(filePieces(header, body, body.size()));
  if (!f.ok()) return f.status();
  if (Status s = installJournalTmp(); !s.ok()) return s;
  if (Status s = platform::flushIntoParent(journalPath()); !s.ok()) return s;
  return f;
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

// Why entries are refused since a write or flush failed.
Status brokenStatus() { return J.broken.ok() ? Status::error("journal") : J.broken; }

bool flushesRunning() { return std::find(J.busy.begin(), J.busy.end(), true) != J.busy.end(); }

void breakJournal(const Status& why) {
  if (J.broken.ok()) logLine("journal: " + why.text());
  J.broken = why.ok() ? Status::error("journal") : why;
  noteJournalFailure(J.broken);
}

// A write, a flush or an encoding failed: the journal breaks, and no entry
// not on disk yet counts as durable until a save puts a whole file in place.
void failUndurable(const Status& why) {
  if (J.failedFrom == 0) J.failedFrom = J.durable + 1;
  breakJournal(why);
}

// What is in the store now is the baseline of the next entry (caller holds
// the global lock and mu).
void takeBaseline() {
  J.base = Baseline{};
  (void)takeJournalDraft(db(), J.base);
}

// One entry of a journal's text: its number and payload, or why it is not
// a complete, intact entry.
struct Parsed {
  uint64_t seq = 0;
  std::string_view payload;
  size_t end = 0;  // just after it
  std::string fault;
};

Parsed parseEntry(std::string_view text, size_t at) {
  Parsed p;
  const size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos) return p.fault = "dòng đầu mục bị cắt", p;
  std::string_view head = text.substr(at, nl - at);
  unsigned long long seq = 0, len = 0;
  unsigned crc = 0;
  char tail = 0;
  const std::string h(head);
  if (std::sscanf(h.c_str(), "J %llu %llu %8x%c", &seq, &len, &crc, &tail) != 3)
    return p.fault = "dòng đầu mục hỏng", p;
  const size_t start = nl + 1;
  if (text.size() < start + len + 1) return p.fault = "mục bị cắt", p;
  std::string_view payload = text.substr(start, len);
  if (text[start + len] != '\n' || crcOf(payload) != crc) return p.fault = "mục sai mã kiểm tra", p;
  p.seq = seq;
  p.payload = payload;
  p.end = start + len + 1;
  return p;
}

}  // namespace

bool journalActive() { return J.active; }

void startJournal() {
  // The benchmark's reference (the server as it was without a journal):
  // not a setting of the shop's.
  if (const char* off = std::getenv("VORDA_BENCH_NO_JOURNAL"); off && std::string_view(off) == "1") return;
  std::lock_guard<StoreLock> g(gLock);
  const std::string path = journalPath();
  const std::string inPlace = snapshotInPlace();
  Result<std::string> identity =
      inPlace.empty() ? Result<std::string>(Status::error("db.json: chưa ghi được")) : Result<std::string>(inPlace);
  uint64_t snapshot = 0, next = 1;
  std::deque<Entry> kept;
  Result<std::string> text = platform::readFile(path);
  if (!text.ok() && text.status().code() != ENOENT)
    fatal("Lỗi đọc nhật ký db.journal: " + text.status().text());
  if (text.ok() && identity.ok()) {
    std::string_view t = *text;
    const size_t nl = t.find('\n');
    std::string_view head = t.substr(0, nl == std::string_view::npos ? t.size() : nl);
    // "vorda-journal 2 <seq> <identity> <seq> <identity>"; a journal of
    // the first kind names db.json by its file, as it lies here.
    bool follows = false;
    const bool byFile = head.starts_with(kMagicByFile);
    if ((head.starts_with(kMagic) || byFile) && nl != std::string_view::npos) {
      std::string rest(head.substr(kMagic.size()));
      unsigned long long a = 0, b = 0;
      char ida[128] = {}, idb[128] = {};
      Result<std::string> mine = byFile ? platform::fileIdentity(dbPath()) : identity;
      if (mine.ok() && std::sscanf(rest.c_str(), " %llu %127s %llu %127s", &a, ida, &b, idb) == 4) {
        if (*mine == idb) {
          follows = true;
          snapshot = b;
        } else if (*mine == ida) {
          follows = true;
          snapshot = a;
        }
      }
    }
    if (!follows) {
      logLine("journal: db.journal không đi theo db.json hiện có (cũ hơn hoặc của tệp khác): bỏ qua");
    } else {
      next = snapshot + 1;
      size_t at = nl + 1;
      size_t applied = 0;
      while (at < t.size()) {
        Parsed p = parseEntry(t, at);
        if (!p.fault.empty()) {
          logLine(fmt::format("journal: cắt phần cuối hỏng của db.journal tại byte {} ({}); giữ {} mục", at, p.fault,
                              applied));
          break;
        }
        if (p.seq < next) {  // held by db.json already
          at = p.end;
          continue;
        }
        if (p.seq != next) {
          logLine(fmt::format("journal: cắt phần cuối của db.journal tại byte {} (mục số {} thay vì {}); giữ {} mục",
                              at, p.seq, next, applied));
          break;
        }
        try {
          applyJournalPayload(db(), p.payload);
        } catch (const std::exception& e) {
          fatal(fmt::format("Lỗi áp dụng nhật ký db.journal, mục số {}: {}. Chưa thay đổi tệp nào; hãy báo cho người "
                            "quản trị.",
                            p.seq, e.what()));
        }
        kept.push_back(Entry{p.seq, std::string(t.substr(at, p.end - at)), nullptr});
        ++applied;
        ++next;
        at = p.end;
      }
      if (applied > 0) logLine(fmt::format("journal: đã áp dụng {} mục của db.journal", applied));
    }
  }
  std::unique_lock<std::mutex> l(J.mu);
  J.active = true;
  J.appended = J.durable = next - 1;
  // The journal made anew: the good entries under a header for db.json as
  // it is, a torn tail cut.
  if (!identity.ok()) {
    breakJournal(identity.status());
  } else {
    J.current = Snapshot{snapshot, *identity};
    Result<platform::Handle> f = writeJournalFile(headerLine(J.current, J.current), kept);
    if (!f.ok()) {
      breakJournal(f.status());
    } else {
      useJournalFile(std::move(*f));
      J.body = std::move(kept);
      J.bodyBytes = 0;
      for (const Entry& e : J.body) J.bodyBytes += e.bytes.size();
      J.inFile = J.body.size();
    }
  }
  // What is in memory now is the baseline of the first entry.
  json::setRecording(true);
  takeBaseline();
  const bool replayed = !J.body.empty();
  l.unlock();
  if (replayed) markDirty();  // the replayed entries go into a save soon
}

void journalForget() { mine = Ticket{}; }

void journalAppend() {
  if (!J.active || !gLock.heldHere()) return;
  std::unique_lock<std::mutex> l(J.mu);
  J.cv.wait(l, [] { return !J.held; });
  if (!J.broken.ok()) {
    // Left recorded: the change rides in the first entry once the journal
    // works again, or in the save that mends it.
    mine.failed = J.broken;
    return;
  }
  std::shared_ptr<JournalDraft> draft;
  try {
    draft = std::make_shared<JournalDraft>(takeJournalDraft(db(), J.base));
  } catch (const std::exception& e) {
    // A value that cannot be encoded: the save fails on it too.
    Status why = Status::error(std::string("encode journal entry: ") + e.what());
    breakJournal(why);
    mine.failed = why;
    return;
  }
  if (draft->empty()) {
    mine.seq = std::max(mine.seq, J.appended);
    return;
  }
  // Made and written to the file after the global lock is let go, before
  // the flush that puts it on disk.
  const uint64_t seq = J.appended + 1;
  J.body.push_back(Entry{seq, {}, std::move(draft)});
  J.appended = seq;
  mine.seq = seq;
}

namespace {

// The entry numbered seq, when it is still in memory (caller holds mu).
Entry* entryNumbered(uint64_t seq) {
  if (J.body.empty() || seq < J.body.front().seq || seq > J.body.back().seq) return nullptr;
  return &J.body[size_t(seq - J.body.front().seq)];
}

// Makes e, when no one has or is making it (caller holds mu, through l,
// which is let go while encoding). A value that cannot be encoded breaks
// the journal: nothing not on disk yet counts as durable (the save fails on
// that value too).
void make(std::unique_lock<std::mutex>& l, Entry& e) {
  if (e.made() || e.making) return;
  e.making = true;
  const std::shared_ptr<const JournalDraft> draft = e.draft;
  l.unlock();
  std::string bytes;
  Status failed;
  try {
    bytes = frame(e.seq, draft->payload());
  } catch (const std::exception& ex) {
    failed = Status::error(std::string("encode journal entry: ") + ex.what());
  }
  l.lock();
  e.bytes = std::move(bytes);
  e.draft.reset();
  e.making = false;
  J.bodyBytes += e.bytes.size();
  if (!failed.ok()) {
    e.failed = true;
    failUndurable(failed);
  }
  J.cv.notify_all();
}

// The last entry up to seq before the first that could not be encoded: a
// file holds no entry after such a gap, since replay would stop at it.
uint64_t beforeGap(uint64_t seq) {
  for (const Entry& e : J.body) {
    if (e.seq > seq) break;
    if (e.failed) return e.seq - 1;
  }
  return seq;
}

// Makes every entry up to seq that is not in the file, waiting for those
// another thread is making (caller holds mu, through l).
void makeThrough(std::unique_lock<std::mutex>& l, uint64_t seq) {
  for (;;) {
    Entry* pending = nullptr;
    for (size_t i = J.inFile; i < J.body.size() && J.body[i].seq <= seq; ++i)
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

// Waits until entry seq (and every one before it) is on disk, flushing for
// everyone waiting when no flush runs; a failure when it could not be.
// Caller holds mu, through l.
Status flushThrough(std::unique_lock<std::mutex>& l, uint64_t seq) {
  for (;;) {
    if (J.durable >= seq) return {};
    if (J.failedFrom != 0 && seq >= J.failedFrom) return brokenStatus();
    const auto free = std::find(J.busy.begin(), J.busy.end(), false);
    if ((flushesRunning() && J.flushingTo >= seq) || J.replacing || free == J.busy.end()) {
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
    uint64_t target = 0;
    Status s;
    {
      std::lock_guard<std::mutex> w(J.writing);
      l.lock();
      target = J.appended;
      makeThrough(l, target);
      // After a failed write or flush the file may end in part of an entry:
      // nothing more goes after it until a save puts a new file in place.
      if (J.failedFrom != 0) {
        s = brokenStatus();
        l.unlock();
      } else {
        const size_t through = countThrough(J.body, target);
        const std::vector<std::string_view> pending = viewsOf(J.body, J.inFile, through);
        J.inFile = through;
        l.unlock();
        if (Status e = J.file.writeAll(pending); !e.ok())
          s = Status::error("write " + journalPath() + ": " + e.text(), e.code());
      }
    }
    if (s.ok()) s = platform::syncData(h, journalPath());
    l.lock();
    J.busy[slot] = false;
    if (s.ok()) {
      // Past a failure nothing counts as on disk until the journal is
      // whole again.
      J.durable = std::max(J.durable, J.failedFrom == 0 ? target : std::min(target, J.failedFrom - 1));
    } else {
      failUndurable(s);
    }
    J.cv.notify_all();
  }
}

}  // namespace

Status journalAwait() {
  Ticket t = std::exchange(mine, Ticket{});
  if (!t.failed.ok()) return t.failed;
  if (t.seq == 0) return {};
  std::unique_lock<std::mutex> l(J.mu);
  // Its own entry first, beside the other requests making theirs.
  if (Entry* e = entryNumbered(t.seq)) make(l, *e);
  return flushThrough(l, t.seq);
}

void journalFlushWaiting() {
  if (!J.active) return;
  std::unique_lock<std::mutex> l(J.mu);
  // A failure is the waiting requests' to answer.
  (void)flushThrough(l, J.appended);
}

uint64_t journalLastSeq() {
  std::lock_guard<std::mutex> l(J.mu);
  return J.appended;
}

void journalHoldForReplace() {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  // The new store is the baseline: what it holds reaches disk with its
  // first save.
  takeBaseline();
  J.held = true;
}

Status journalBeforeRename(const std::string& identity, uint64_t snapshotSeq) {
  if (!J.active) return {};
  const std::string* id = &identity;
  // Every entry after the db.json in place, under a header that names it
  // and the one about to replace it: a crash on either side of the rename
  // finds what its db.json lacks. The file is written and flushed with the
  // journal's mutex let go, so that changes are journaled meanwhile: first
  // the bulk (megabytes while sales go on), flushes into the file in place
  // going on beside it; then, with flushes held back, what was added
  // meanwhile, the rename and the folder's flush. Only this save takes
  // entries from the front of the body (the caller holds the save mutex),
  // so the views stay valid.
  std::unique_lock<std::mutex> l(J.mu);
  const std::string header = headerLine(J.current, Snapshot{snapshotSeq, *id});
  const uint64_t appended = J.appended;
  makeThrough(l, appended);
  const size_t bulk = countThrough(J.body, beforeGap(appended));
  const std::vector<std::string_view> pieces = filePieces(header, J.body, bulk);
  l.unlock();
  Result<platform::Handle> f = newJournalTmp(pieces, journalFlushWaiting);
  if (!f.ok()) return f.status();
  l.lock();
  // No flush of the file in place may be running when it is replaced, nor
  // start before the new one is in place with its name on disk.
  J.replacing = true;
  struct Replaced {
    ~Replaced() {
      J.replacing = false;
      J.cv.notify_all();
    }
  } replaced;
  J.cv.wait(l, [] { return !flushesRunning(); });
  const uint64_t appendedNow = J.appended;
  makeThrough(l, appendedNow);
  const uint64_t copiedSeq = beforeGap(appendedNow);
  const size_t copied = countThrough(J.body, copiedSeq);
  const std::vector<std::string_view> since = viewsOf(J.body, bulk, copied);
  l.unlock();
  Status s = since.empty() ? Status() : addToJournalTmp(*f, since);
  if (s.ok()) s = installJournalTmp();
  if (!s.ok()) {
    l.lock();
    return s;
  }
  // From here on the new file is the journal: later entries go there even if
  // the folder's flush fails (the save then fails and is tried again).
  const Status named = platform::flushIntoParent(journalPath());
  l.lock();
  useJournalFile(std::move(*f));
  J.inFile = copied;
  J.pending = Snapshot{snapshotSeq, *id};
  if (!named.ok()) {
    // The new file may not be the one found after a crash: nothing more
    // counts as on disk until a save puts one in place whose name is.
    failUndurable(named);
    return named;
  }
  // Everything copied is in the new file, on disk under its name. After an
  // entry that could not be encoded nothing more is: the journal works again
  // with the next save whose file has no gap, once this one has landed and
  // taken the entry away.
  J.durable = std::max(J.durable, copiedSeq);
  J.failedFrom = copiedSeq == appendedNow ? 0 : copiedSeq + 1;
  return {};
}

void journalAfterSave(bool landed) {
  if (!J.active) return;
  std::lock_guard<std::mutex> l(J.mu);
  if (landed && J.pending) {
    J.current = *J.pending;
    while (!J.body.empty() && J.body.front().seq <= J.current.seq) {
      J.bodyBytes -= J.body.front().bytes.size();
      J.body.pop_front();
      if (J.inFile > 0) --J.inFile;
    }
    if (J.failedFrom == 0) {
      if (!J.broken.ok()) logLine("journal: ghi được nhật ký trở lại");
      J.broken = Status();
    } else {
      // The file it put in place stops before an entry that could not be
      // encoded: a save encoded from now on writes one without the gap.
      noteJournalFailure(brokenStatus());
    }
  } else if (J.held) {
    // A restored store whose first save failed: nothing of it may follow
    // the old db.json, so entries wait for a save that lands.
    breakJournal(Status::error("lưu dữ liệu khôi phục không được"));
  }
  J.pending.reset();
  J.held = false;
  J.cv.notify_all();
}

uint64_t journalBytes() {
  std::lock_guard<std::mutex> l(J.mu);
  return J.bodyBytes;
}

}  // namespace vorda
