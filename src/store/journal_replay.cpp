/*
 * Brings a freshly loaded store up to the last good journal entry and hands the result to the
 * journal's writer. replayAtLoad finds the entry number the loaded db.json reaches, applies the
 * entries after it in unbroken order and keeps their frames. changedAtLoad adds what the start
 * itself changed, and startJournal passes both on and clears them. The three share one static
 * AtLoad and must run in that order, because replayAtLoad resets it.
 */
#include "store/journal_replay.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "store/db.h"
#include "store/fields.h"
#include "store/journal.h"
#include "store/journal_format.h"
#include "store/journal_writer.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda::journal {

namespace {

// What the load found, for start(): the snapshot in place, the entries
// after it, and the start's own changes.
struct AtLoad {
  // Stays false when no load went through replayAtLoad; startJournal then does not signal the
  // saver.
  bool replayed = false;
  // The last entry db.json already holds, or 0 when there was no journal or it was refused.
  uint64_t snapshotSeq = 0;
  std::vector<Framed> kept;
  std::shared_ptr<Draft> startDraft;
};
AtLoad& atLoad() {
  static AtLoad a;
  return a;
}

// Starts from a default T, so members that writeLean left out come back with their default values.
// The path only serves the error text.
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
  // The walk over the fields has no early exit, so found turns the remaining visits into no-ops. f
  // is compiled for each field's type, void* included, which is why the appliers test the
  // container with if constexpr and throw in the other branch.
  bool found = false;
  eachStoreField([&](const auto& field, size_t) {
    if (found || field.key != name) return;
    found = true;
    auto& m = d.*(field.member);
    using M = std::remove_cvref_t<decltype(m)>;
    constexpr FieldGroup g = groupOf<M>();
    if constexpr (g == FieldGroup::Tracked)
      f(m, &m);
    else if constexpr (g == FieldGroup::NullableTracked)
      f(m, &m.make());
    else
      f(m, static_cast<void*>(nullptr));
  });
  if (!found) throw json::DecodeError("không có trường \"" + std::string(name) + "\"");
}

json::DecodeError notA(std::string_view name, const char* what) {
  return json::DecodeError("trường \"" + std::string(name) + "\" không phải " + what);
}

void applyMap(DB& d, std::string_view name, const json::Node& changes) {
  withField(d, name, [&](auto&, auto* c) {
    using C = std::remove_pointer_t<decltype(c)>;
    // Null erases the key; anything else replaces the whole record, keeping nothing of the old
    // one.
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
    // Maps have a value_type too, so the missing key_type is what tells a list apart.
    if constexpr (requires { typename C::value_type; } && !requires { typename C::key_type; }) {
      int64_t from = -1, drop = 0;
      std::optional<json::Node> items;
      // Anything but an integer becomes -1, and an unsigned value too large for int64_t turns
      // negative, so both fail the range checks below.
      auto whole = [](json::Node val) {
        if (val.kind() == json::Node::Kind::Int) return val.getInt();
        if (val.kind() == json::Node::Kind::UInt) return int64_t(val.getUInt());
        return int64_t(-1);
      };
      change.eachMember([&](std::string_view key, json::Node val) {
        if (key == "from") from = whole(val);
        if (key == "drop") drop = whole(val);
        if (key == "items") items = val;
      });
      const std::string what = "danh sách \"" + std::string(name) + "\": ";
      if (drop < 0 || size_t(drop) > c->size())
        throw json::DecodeError(what + "bỏ " + std::to_string(drop) + " phần tử đầu trong " +
                                std::to_string(c->size()));
      // from counts in the list as it is after the drop. With 5 elements, drop 2 and from 1, the
      // limit is 3: elements 2 and 3 go with the drop and resize, leaving the old third element,
      // and the items follow it. The drop was checked first, so the subtraction cannot wrap, and
      // both checks come before the list is touched.
      if (from < 0 || size_t(from) > c->size() - size_t(drop) || !items ||
          items->kind() != json::Node::Kind::Array)
        throw json::DecodeError(what + "vị trí " + std::to_string(from) + " ngoài " +
                                std::to_string(c->size() - size_t(drop)) + " phần tử");
      if (drop > 0) c->erase(c->begin(), c->begin() + drop);
      // Only ever shortens the list, since from is at most what the drop left.
      c->resize(size_t(from));
      items->eachItem([&](json::Node item) { c->push_back(readRecord<typename C::value_type>(item, name)); });
    } else {
      throw notA(name, "một danh sách");
    }
  });
}

template <class C>
concept MapOfRecords = requires { typename C::key_type; } && json::Record<typename C::mapped_type>;

// Records of which some members changed: each member named is set to its
// value, as a whole (not merged into what it held), the rest kept.
void applyPatch(DB& d, std::string_view name, const json::Node& changes) {
  withField(d, name, [&](auto&, auto* c) {
    using C = std::remove_pointer_t<decltype(c)>;
    if constexpr (MapOfRecords<C>) {
      using V = typename C::mapped_type;
      changes.eachMember([&](std::string_view key, json::Node members) {
        // A patch needs a record to start from; a missing one is a fault, not a reason to create
        // it.
        auto it = c->base().find(std::string(key));
        if (it == c->base().end() || members.kind() != json::Node::Kind::Object)
          throw json::DecodeError("bảng \"" + std::string(name) + "\": không có bản ghi \"" + std::string(key) + "\"");
        // Works on a copy, so the stored record is replaced once, after all its members have
        // decoded, and through the tracked container rather than its base.
        V rec = it->second;
        members.eachMember([&](std::string_view member, json::Node val) {
          bool known = false;
          json::eachField<V>([&](const auto& f) {
            if (known || f.key != member) return;
            known = true;
            using M = std::remove_cvref_t<decltype(rec.*(f.member))>;
            rec.*(f.member) = readRecord<M>(val, name);
          });
          if (!known)
            throw json::DecodeError("bảng \"" + std::string(name) + "\": không có trường \"" + std::string(member) +
                                    "\"");
        });
        c->insert_or_assign(std::string(key), std::move(rec));
      });
    } else {
      throw notA(name, "một bảng bản ghi");
    }
  });
}

void applyWhole(DB& d, std::string_view name, const json::Node& value) {
  // Assigns the field itself and ignores the container, so it works for fields of every group.
  withField(d, name, [&](auto& m, auto*) { m = readRecord<std::remove_cvref_t<decltype(m)>>(value, name); });
}

// Where the entries begin and which snapshot the file names for the
// db.json loaded, as its first kind of file ("vorda-journal 1 <seq> <id>
// <seq> <id>", the ids of db.json files on the disk) tells it.
std::optional<uint64_t> followsByFile(std::string_view head) {
  const std::string rest(head.substr(kMagicByFile.size()));
  unsigned long long a = 0, b = 0;
  char ida[128] = {}, idb[128] = {};
  // The width 127 leaves room for the terminator in each 128-byte buffer.
  if (std::sscanf(rest.c_str(), " %llu %127s %llu %127s", &a, ida, &b, idb) != 4) return std::nullopt;
  Result<std::string> mine = platform::fileIdentity(dbPath());
  if (!mine.ok()) return std::nullopt;
  // The second pair is tried first, so its number wins if both ids match.
  if (*mine == idb) return b;
  if (*mine == ida) return a;
  return std::nullopt;
}

void refused() {
  logLine("journal: db.journal không đi theo db.json hiện có (cũ hơn hoặc của tệp khác): bỏ qua");
}

}  // namespace

bool enabled() {
  // Read once and then fixed for the life of the process. Only the exact value 1 turns the journal
  // off; 0 or an empty value leaves it on.
  static const bool on = [] {
    const char* off = std::getenv("VORDA_BENCH_NO_JOURNAL");
    return !(off && std::string_view(off) == "1");
  }();
  return on;
}

// Changes d as it goes and undoes nothing when it throws, so after an exception the store may hold
// half an entry and must not be used.
void applyPayload(DB& d, std::string_view payload) {
  json::Document doc = json::Document::parse(payload);
  json::Node root = doc.root();
  if (root.kind() != json::Node::Kind::Object) throw json::DecodeError("mục nhật ký không phải một đối tượng");
  root.eachMember([&](std::string_view section, json::Node fields) {
    if (fields.kind() != json::Node::Kind::Object) throw json::DecodeError("mục nhật ký hỏng");
    fields.eachMember([&](std::string_view name, json::Node val) {
      if (section == "m")
        applyMap(d, name, val);
      else if (section == "p")
        applyPatch(d, name, val);
      else if (section == "l")
        applyList(d, name, val);
      else if (section == "w")
        applyWhole(d, name, val);
      else
        throw json::DecodeError("mục nhật ký có phần lạ \"" + std::string(section) + "\"");
    });
  });
}

// d must hold exactly the db.json that identity names, with no other changes yet, or the patches
// and list positions would meet the wrong data.
void replayAtLoad(DB& d, const std::string& identity) {
  if (!enabled()) return;
  AtLoad& out = atLoad();
  out = AtLoad{};
  out.replayed = true;
  Result<std::string> read = platform::readFile(journalPath());
  if (!read.ok()) {
    // A missing file is normal and means there is nothing to replay. Other read errors are fatal,
    // since going on would drop entries that may be there.
    if (read.status().code() != ENOENT) fatal("Lỗi đọc nhật ký db.journal: " + read.status().text());
    return;
  }
  const std::string_view text = *read;
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return refused();
  const std::string_view head = text.substr(0, nl);
  const size_t body = nl + 1;

  // The snapshot the file names for this db.json: the last frame naming
  // it (a later one holds more of the same entries).
  std::optional<uint64_t> snapshot;
  if (head == kMagic) {
    // A first pass that only looks for the snapshot's name. It stops quietly at a bad frame, as
    // the second pass reports the cut.
    for (size_t at = body; at < text.size();) {
      Frame f = parseFrame(text, at);
      if (!f.fault.empty()) break;
      if (f.kind == 'S' && f.payload == identity) snapshot = f.seq;
      at = f.end;
    }
  } else if (head.starts_with(kMagicByFile)) {
    snapshot = followsByFile(head);
  }
  if (!snapshot) return refused();

  // With a snapshot at 40, entries up to 40 are skipped and 41 is applied; if 43 comes next,
  // replay stops there and keeps 41.
  uint64_t next = *snapshot + 1;
  size_t applied = 0;
  for (size_t at = body; at < text.size();) {
    Frame f = parseFrame(text, at);
    if (!f.fault.empty()) {
      logLine(fmt::format("journal: cắt phần cuối hỏng của db.journal tại byte {} ({}); giữ {} mục", at, f.fault,
                          applied));
      break;
    }
    if (f.kind == 'S' || f.seq < next) {  // a snapshot's name, or held by db.json already
      at = f.end;
      continue;
    }
    // A higher number means an entry is absent. Later ones build on it, so none of them can be
    // applied.
    if (f.seq != next) {
      logLine(fmt::format("journal: cắt phần cuối của db.journal tại byte {} (mục số {} thay vì {}); giữ {} mục", at,
                          f.seq, next, applied));
      break;
    }
    try {
      applyPayload(d, f.payload);
    } catch (const std::exception& e) {
      fatal(fmt::format("Lỗi áp dụng nhật ký db.journal, mục số {}: {}. Chưa thay đổi tệp nào; hãy báo cho người "
                        "quản trị.",
                        f.seq, e.what()));
    }
    // Copies the frame byte for byte, header and closing newline included, because text views a
    // buffer that ends with this function.
    out.kept.push_back(Framed{f.seq, std::string(text.substr(at, f.end - at))});
    ++applied;
    ++next;
    at = f.end;
  }
  out.snapshotSeq = *snapshot;
  if (applied > 0) logLine(fmt::format("journal: đã áp dụng {} mục của db.journal", applied));
}

// An empty draft is dropped, so it takes no entry number. A second call replaces the earlier
// draft.
void changedAtLoad(std::shared_ptr<Draft> draft) {
  if (draft && !draft->empty()) atLoad().startDraft = std::move(draft);
}

}  // namespace vorda::journal

namespace vorda {

void startJournal() {
  if (!journal::enabled()) return;
  journal::AtLoad& a = journal::atLoad();
  std::string identity = snapshotInPlace();
  if (identity.empty() && platform::exists(dbPath())) {
    // Started on a store put in place without loadDB (a benchmark): named
    // by the db.json on disk.
    if (Result<std::string> bytes = platform::readFile(dbPath()); bytes.ok())
      identity = journal::snapshotIdentity({*bytes});
  }
  // Taken after the file is read and its checksum computed, so that slow work does not hold the
  // lock.
  std::lock_guard<StoreLock> g(gLock);
  // The replayed entries go in before the start's own draft, which was made on top of them.
  journal::open(identity, a.snapshotSeq, std::move(a.kept));
  if (a.startDraft) journal::append(std::move(a.startDraft));
  // The entries applied are pending for the next snapshot, which the
  // snapshot policy spaces like any other change's.
  if (a.replayed && journal::lastSeq() > a.snapshotSeq) signalSaver();
  // Lets go of the kept frames and leaves no moved-from state behind.
  a = journal::AtLoad{};
}

}  // namespace vorda
