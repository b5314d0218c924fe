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
//    "l":{field:{"from":n,"items":[…]}},           a list from index n on
//    "w":{field:value}}                            a field taken whole
//
// Journals written before this format ("vorda-journal 1") begin with a
// line naming two db.json files by their identity on the disk
// (platform::fileIdentity) with the last entry each holds, then entries.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  std::vector<std::pair<std::string_view, Part>> maps, lists;
  std::vector<std::pair<std::string_view, std::string>> whole;  // encoded

  bool empty() const { return maps.empty() && lists.empty() && whole.empty(); }
  // The entry's payload; throws json::EncodeError for a value no JSON can
  // hold.
  std::string payload() const;
};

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
