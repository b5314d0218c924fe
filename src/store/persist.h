#pragma once
// Loading and saving db.json, the saver task and the daily backups.
//
// A save encodes the store under the global lock (only what changed since
// the last encoding: the store's large maps and lists keep the rest,
// json/tracked.h) and writes it outside that lock, under a save mutex of its
// own: db.json.tmp is written
// and flushed to disk, renamed over db.json, and the folder is flushed, so a
// crash at any moment leaves a complete db.json. Every encoding carries a
// number; a write whose encoding is older than the last one written is
// dropped, so a later encoding never lands before an earlier one.
//
// A save that fails (a full disk, a write error, a value that cannot be
// encoded) is retried by the saver every kSaveRetry, with the store as it is
// then, until one lands. What failed, and what is refused meanwhile, is the
// one durability state (store/durability.h) that the journal shares.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/tracked.h"
#include "platform/status.h"
#include "store/durability.h"

namespace vorda {

struct DB;

// Builds the store at the start of the server part: loads db.json, or
// creates and saves a fresh one. Ends the process on an unusable file.
void loadDB();

// An encoded store waiting to be written: the pieces of its encoding, most
// of them slices kept from earlier saves (json/tracked.h), in order.
struct SaveJob {
  json::EncodedParts parts;
  uint64_t seq = 0;
  uint64_t journalSeq = 0;  // the last journal entry the encoding holds
};
// Encodes the store (caller holds the global lock; checked): the slices of its large
// maps and lists that changed since the last encoding, on several threads,
// and the other fields. A store that cannot be encoded is a failure, which
// counts as a failed save.
Result<SaveJob> encodeForSave();
// What encodeForSaveInSteps did: how long each hold of the global lock
// lasted, and the bytes of slices encoded.
struct EncodeSteps {
  std::vector<double> holdsMs;
  size_t bytesEncoded = 0;
};
// The same, taking the global lock itself (the caller must not hold it):
// each hold encodes changed slices for at most kStepBudget and lets waiting
// requests in between; the hold that finds every slice done takes the
// encoding. After kBudgetedSteps holds, one more does whatever is left: a
// safety net only, as each hold encodes far more than requests can change
// in the pause after it. A first save of a large store (nothing kept yet,
// its memory fresh) takes a few dozen holds.
Result<SaveJob> encodeForSaveInSteps(EncodeSteps* steps = nullptr);
inline constexpr std::chrono::milliseconds kStepBudget{40};
inline constexpr int kBudgetedSteps = 1000;
// Writes an encoded store to db.json (caller need not hold the global lock).
// Succeeds when the job landed or a later one had.
Status writeSave(const SaveJob& job);
// Encodes and writes at once (caller holds the global lock, or owns the
// store exclusively).
Status saveNow();
// Takes the global lock and saves at once (the mode switch: what was
// changed last is on disk before the gate closes).
Status flushStore();
// The whole store as one text, encoded as a save encodes it (caller holds
// the global lock; checked); throws json::EncodeError when it cannot be encoded.
std::string encodeStoreText();
// Tests and benchmarks only: the bytes the store's kept encoding holds
// (caller holds the global lock; checked).
size_t TEST_storeCacheBytes();

// Checking mode (VORDA_SAVE_CHECK=1 in the environment at start): every
// save and backup also encodes the store whole and compares it with the
// encoding made from the kept slices, byte for byte; a difference is logged
// and ends the process (abort), as it would mean a change that no mark
// caught. Slices are then cut small (VORDA_SLICE_BYTES, default 200 bytes
// in this mode) so that a small store has many. The tests run with it on.
bool saveCheckMode();

// Whether changes are refused since a save or the journal failed.
bool saveFailing();
// While saving fails, what the shop is told (refused changes, GET /api/me);
// empty otherwise.
std::string saveFailureText();

// Tells the saver the store changed; never waits for the saver. Every
// exclusive hold of the lock that changed the store calls it as it ends
// (store/change.h). The saver writes db.json when the snapshot policy says
// (store/snapshot_policy.h), not after every change.
void signalSaver();
// Asks the saver for a snapshot now, whatever the policy says (the owner's
// "backup now"); never waits for it.
void askSnapshot();
// How many times the saver was told since start (read under the global
// lock, which the changes are made under).
uint64_t storeChanges();
// Starts the saver and backup tasks once per process.
void startSaverTasks();
void saverLoop();
void backupLoop();

// Writes a backup; the caller must not hold the global lock. Gives the path.
std::string doBackup(bool stamped);
// Writes a stamped backup while the caller holds the global lock (checked). Gives the
// file name; a backup that could not be encoded or written fails with a
// thrown Status saying why, so that no one is told of a file that is not there.
std::string backupNowName();

// A stamped backup encoded, not yet written, or why encoding failed.
struct HeldBackup {
  std::string name;
  json::EncodedParts parts;
  Status encoded;
};
// Encodes the store as a stamped backup (caller holds the global lock; checked).
HeldBackup holdBackup();
// Makes next the store (caller holds the global lock; checked), then writes backup
// (the store it replaces, taken by holdBackup under the same hold of the
// lock) and prunes old backups beyond 60, with the global lock released
// meanwhile and taken again before returning. No save of the new store
// lands before the backup is written; a failed backup is logged and does
// not undo the replacement. Gives the backup's path.
std::string replaceStore(std::unique_ptr<DB> next, HeldBackup& backup);

// Removes sessions unused for more than 60 days (store owned exclusively or
// global lock held).
void pruneSessions();

// Tests only: whether a change is signalled and not yet taken by the saver;
// and taking it without saving.
bool TEST_dirtyPending();
void TEST_clearDirty();

// Tests and benchmarks only: completed writes of db.json since start.
uint64_t TEST_savesWritten();

// The identity (snapshotIdentity) of the db.json in place, as the load
// read it or the last save wrote it; empty when there is none.
std::string snapshotInPlace();

// The store's file in the data folder.
std::string dbPath();
// Makes dir and its missing parents, like mkdir -p; failures show up when a
// file in it is written.
void makeDir(const std::string& dir);

}  // namespace vorda
