#pragma once
// The journal's format: what db.journal holds, piece by piece.
//
// The file is the line "vorda-journal 2", then frames one after another:
//   J <seq> <length> <crc32>\n<payload>\n   an entry: change number seq
//   S <seq> <length> <crc32>\n<identity>\n  a snapshot: the db.json whose
//                                            identity this is holds every
//                                            entry up to seq
// Length and CRC-32 (eight hexadecimal digits) are those of the payload, so
// that a torn or corrupt frame is found and the file is cut at the last
// good one. Entries are numbered one after another and stand in the file in
// their order; a snapshot frame is written, and on disk, before its
// db.json is renamed into place, so that the db.json found after a crash
// on either side of the rename is named in the file.
//
// A snapshot's identity is what its file holds, not where it lies: its
// size and CRC-32, so that a copy of the data folder anywhere is the same
// pair, and a db.json of other bytes is another snapshot.
//
// An entry's payload is one JSON object of what one change made to the
// store, sections and fields in the store's order:
//   {"m":{field:{key:record|null}},               records of a map, null for one gone
//    "p":{field:{key:{member:value,…}}},           records of a map of which only
//                                                  those members changed (each
//                                                  member's whole value)
//    "l":{field:{"drop":k,"from":n,"items":[…]}}, a list's first k elements gone
//                                                  (none when absent), then the
//                                                  list from index n on
//    "w":{field:value}}                            a field taken whole
// so that a sale's entry holds what it changed: its invoice, its moves, a
// product's stock figures and not its whole record, the audit list's new
// rows and how many old ones went.
//
// Journals written before this format ("vorda-journal 1") begin with a
// line naming two db.json files by their identity on the disk
// (platform::fileIdentity) with the last entry each holds, then entries.
#include <cstdint>
#include <concepts>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"

namespace vorda::journal {

inline constexpr std::string_view kMagic = "vorda-journal 2";
inline constexpr std::string_view kMagicByFile = "vorda-journal 1";

// What one entry holds, taken under the global lock: the records it names
// copied (a handful for a sale), the rest encoded at once. The copies are
// encoded into the payload after the lock is let go.
struct Draft {
  using Part = std::function<void(json::Writer&)>;  // writes a member's value
  std::vector<std::pair<std::string_view, Part>> maps, patches, lists;
  std::vector<std::pair<std::string_view, std::string>> whole;  // encoded

  bool empty() const { return maps.empty() && patches.empty() && lists.empty() && whole.empty(); }
  // The entry's payload; throws json::EncodeError for a value no JSON can
  // hold.
  std::string payload() const;
};

// {key:value,…} of items (pairs or tuples, the key first); value(item)
// writes each one's value.
template <class Items, class F>
void writeKeyed(json::Writer& w, const Items& items, F&& value) {
  w.out.push_back('{');
  bool first = true;
  for (const auto& item : items) {
    if (!first) w.out.push_back(',');
    first = false;
    w.memberKey(std::get<0>(item));
    value(item);
  }
  w.out.push_back('}');
}

// A value as an entry holds it: a record without the members that hold
// their default value (replay reads each record into a fresh one, where
// they have it), the records inside it alike; anything else as the store's
// file has it. A sale's lines carry a dozen empty members each.
template <class T>
void writeLean(json::Writer& w, const T& v);

namespace detail {
template <class T>
struct Lean {
  static constexpr bool list = false, map = false, nullable = false;
};
template <class E>
struct Lean<std::vector<E>> {
  static constexpr bool list = true, map = false, nullable = false;
};
template <class E>
struct Lean<std::map<std::string, E>> {
  static constexpr bool list = false, map = true, nullable = false;
};
template <class C>
struct Lean<Nullable<C>> {
  static constexpr bool list = false, map = false, nullable = true;
};
}  // namespace detail

template <class T>
void writeLean(json::Writer& w, const T& v) {
  if constexpr (json::Record<T>) {
    static const T blank{};
    w.out.push_back('{');
    bool first = true;
    json::eachField<T>([&](const auto& f) {
      const auto& m = v.*(f.member);
      if constexpr (std::equality_comparable<std::remove_cvref_t<decltype(m)>>)
        if (m == blank.*(f.member)) return;
      if (!first) w.out.push_back(',');
      first = false;
      w.memberKey(f.key);
      writeLean(w, m);
    });
    w.out.push_back('}');
  } else if constexpr (detail::Lean<T>::list) {
    w.out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) w.out.push_back(',');
      writeLean(w, v[i]);
    }
    w.out.push_back(']');
  } else if constexpr (detail::Lean<T>::map) {
    writeKeyed(w, v, [&](const auto& kv) { writeLean(w, kv.second); });
  } else if constexpr (detail::Lean<T>::nullable) {
    if (const auto* c = v.ptr())
      writeLean(w, *c);
    else
      w.null();
  } else {
    json::write(w, v);
  }
}

// A frame of the file, as it stands there.
std::string entryFrame(uint64_t seq, std::string_view payload);
std::string snapshotFrame(uint64_t seq, std::string_view identity);

// One frame read from a journal's text at offset at: its kind ('J' or
// 'S'), number and payload, or why it is not a whole, intact frame.
struct Frame {
  char kind = 0;
  uint64_t seq = 0;
  std::string_view payload;
  size_t end = 0;  // just after it
  std::string fault;
};
Frame parseFrame(std::string_view text, size_t at);

// What a db.json holds, as the journal names it.
std::string snapshotIdentity(const std::vector<std::string_view>& pieces);

}  // namespace vorda::journal
