#pragma once
// The journal's writer: db.journal beside db.json, so that a change is on
// disk before its reply goes out, not only after the next snapshot.
//
// Every exclusive hold of the global lock that changed the store appends
// one entry (store/change.h takes it as the hold ends), so entries are in
// the order of the changes. An entry is taken as copies of what it holds
// and encoded after the lock is let go, by its own request or by whoever
// writes it first; then it is written to the file and flushed to disk
// (fdatasync) by one of the waiting requests for every entry made so far
// (group commit), while a request whose entry came later starts the next
// flush beside it (up to three at once, each through a descriptor of its
// own, so that each hears of a failed write-back): each reply waits until
// its entry is on disk.
//
// The file follows the snapshots (store/journal_format.h): a snapshot is
// named in it, on disk, before its db.json is renamed into place
// (markSnapshot); once it has landed, the file is written anew (in one
// rename) with only what came after it (snapshotLanded), so that its size
// is what a start would replay.
//
// What reached disk and what failed is told to the one durability state
// (store/durability.h): a failed write or flush, or an entry no JSON can
// hold, refuses that entry and every later one until a snapshot that holds
// them has landed and a file without the gap is in place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "store/journal_format.h"

namespace vorda::journal {

// The journal file of the data folder.
std::string journalPath();

// An entry as it stands in a file, kept when a journal is opened anew.
struct Framed {
  uint64_t seq = 0;
  std::string bytes;
};

// Opens the journal of the data folder: a fresh db.journal (in one rename)
// naming the db.json in place by identity as holding every entry up to
// snapshotSeq, followed by kept (the entries after it, in order), and
// entries taken from then on, numbered on after the last of them. The
// failure to write it counts as a failed save. Caller holds the global
// lock (or owns the store: before serving).
void open(const std::string& identity, uint64_t snapshotSeq, std::vector<Framed> kept);
// Whether a journal runs in this process.
bool active();

// Takes an entry (caller holds the global lock exclusively); gives its
// number. Waits while a restore's first snapshot is on its way.
uint64_t append(std::shared_ptr<const Draft> draft);
// The number of the last entry taken (caller holds the global lock): what
// an encoding of the store holds.
uint64_t lastSeq();
// Waits until entry seq (and every one before it) is on disk, making and
// writing it when no one has; a failure when it never will be. The caller
// does not hold the global lock.
Status await(uint64_t seq);
// Puts every entry taken so far on disk, joining a flush that runs or
// making one; failures are left to the requests waiting for them. A large
// file written beside the journal (a snapshot, a backup) calls it between
// the windows it writes, so that the replies waiting for their entries
// wait for one window, not for the whole file.
void flushWaiting();

// A snapshot holding the entries up to seq was encoded (caller holds the
// global lock): the entries after it are kept in memory for the file that
// follows it, until snapshotDone.
void snapshotEncoded(uint64_t seq);
// The snapshot's file (with that identity) is on disk, about to be renamed
// over db.json: it is named in the journal, on disk. A failure stops the
// rename. Nothing is written while the journal is broken: nothing acked
// then lies beyond what the snapshot holds.
Status markSnapshot(uint64_t seq, const std::string& identity);
// The snapshot's end: landed (renamed, its name on disk), the journal is
// written anew with what follows it; failed, its entries are let go.
void snapshotDone(uint64_t seq, const std::string& identity, bool landed);
// A snapshot encoded and never written (a later one landed first): its
// entries are let go.
void snapshotDropped(uint64_t seq);

// A restore replaces the store (caller holds the global lock): no entry is
// taken until replaceDone, once the new store's first snapshot (which the
// caller encoded at the current number) is written or has failed. Failed,
// entries are refused until a snapshot lands.
void holdForReplace();
void replaceDone(bool landed);

// The bytes of the entries after the db.json in place: what a start would
// replay.
uint64_t bytesToReplay();
// Calls wake (holding the journal's own lock: wake must not wait for
// anything that calls the journal) each time the bytes a start would
// replay reach bound.
void onGrown(uint64_t bound, std::function<void()> wake);

}  // namespace vorda::journal
