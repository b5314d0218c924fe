#pragma once
// The journal: db.journal beside db.json, so that a change is on disk
// before its reply goes out, not only after the next save.
//
// Every hold of the global lock in which the store changed and the saver
// was told (markDirty) appends one entry: what the tracked maps and lists
// recorded as changed since the entry before (json/tracked.h: a map's keys
// with their records as they are now, or null for a removed one; a list
// from its lowest changed index on), and each small field (version, seq,
// settings, remote) whose value differs from the last entry's. An entry
// is the line "J <seq> <length> <crc32>" and its payload, a JSON object
// {"m":{field:{key:record|null}},"l":{field:{"from":n,"items":[…]}},
// "w":{field:value}}, on a line of its own.
//
// The entry is taken under the global lock, so entries are in the order of
// the changes: its number, and copies of the records it holds. They are
// encoded after the lock is let go (by the request itself, or by whoever
// writes the entry first), then written to the file and flushed to disk
// (fdatasync) by one of the waiting requests for every entry made so far
// (group commit), while a request whose entry came later can start the
// next flush beside it: each reply waits until its entry is on disk.
//
// The first line of the file names db.json files by what they hold
// (snapshotIdentity: their size and CRC-32), each with the number of the
// last entry it holds: the one in place and the one a save is about to put
// there. Just before a save renames its file over db.json, the journal is
// replaced (in one rename) by one that names both and holds every entry
// after the one in place; so a crash on either side of the save's rename
// finds the entries its db.json lacks. Named by content, the pair is the
// same pair wherever it is copied (another folder, disk or machine). A
// journal that names neither is older than db.json (or belongs to another
// store) and is ignored.
//
// At start the entries of a journal that follows db.json are applied in
// order; a torn or corrupt tail is cut at the last good entry (logged
// once); an entry that does not apply ends the start with a message and
// leaves both files as they were.
//
// A failed write or flush counts as a failed save (store/persist.h):
// changes are refused with the failure's text until a save lands and a
// fresh journal is in place. The change whose entry failed stays in memory
// and reaches disk with that save; it is answered 503, not acknowledged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vorda {

struct DB;

// Replays the data folder's journal into the loaded store and starts the
// journal (recording on) — once, after loadDB, before serving. Ends the
// process when an entry cannot be applied.
void startJournal();
// Whether a journal runs in this process.
bool journalActive();

// Makes an entry of what changed since the last one (caller holds the
// global lock exclusively; a no-op otherwise and while no journal runs).
// Remembered for the calling thread, which writes and waits for it with
// journalAwait once the lock is let go.
void journalAppend();
// Forgets what this thread appended and has not waited for.
void journalForget();
// Waits until this thread's last entry (and every one before it) is on
// disk; a failure when it could not be written or flushed. The caller does
// not hold the global lock.
Status journalAwait();

// Puts every entry written so far on disk, joining a flush that runs or
// making one; failures are left to the requests waiting for them. A large
// file written beside the journal (a save, a backup) calls it between the
// windows it writes (platform::writeInWindows), so that the replies
// waiting for their entries wait for one window, not for the whole file.
void journalFlushWaiting();

// The number of the last entry appended (caller holds the global lock):
// what an encoding of the store holds.
uint64_t journalLastSeq();
// A save holding the entries up to snapshotSeq, whose file has the
// identity given, is written and on disk, about to be renamed over db.json
// (caller holds the save mutex): the journal is replaced, in one rename, by
// one whose header names both the db.json in place and the new one, with
// every entry after the former.
Status journalBeforeRename(const std::string& identity, uint64_t snapshotSeq);

// What a db.json holds, as the journal names it: its size and CRC-32.
std::string snapshotIdentity(const std::vector<std::string_view>& pieces);
// The save's end (caller holds the save mutex): landed, the entries it holds
// are dropped from memory (the next replacement leaves them out) and a
// journal that failed works again; failed, a restore's hold ends with the
// journal shut until a save lands.
void journalAfterSave(bool landed);
// The store was replaced whole (a restore), caller holds the global lock:
// what the recorder knew is dropped, and no entry is written until the new
// store's first save has landed.
void journalHoldForReplace();

// Tests and benchmarks: the bytes of the entries after the db.json in place.
uint64_t journalBytes();

// Applies one entry's payload to a store (start-up replay; tests). Throws
// json::DecodeError when it does not fit the store.
void applyJournalPayload(DB& d, std::string_view payload);

}  // namespace vorda
