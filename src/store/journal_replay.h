#pragma once
// The journal at start: what db.journal holds beyond the db.json loaded is
// applied to the store before it serves, and the journal then runs on.
//
// The file names snapshots by what they hold (store/journal_format.h); the
// last snapshot frame that names the db.json loaded says which entries it
// holds, and those after it are applied in order. A torn or corrupt tail
// is cut at the last good frame (logged once); an entry that does not
// follow on from the one before ends the entries applied there. A journal
// that names no snapshot matching db.json is older than it, or of another
// store: it is refused with its message and nothing of it applied. An
// entry that does not apply ends the start with a message, every file left
// as it was. A journal written before snapshots were named by their bytes
// ("vorda-journal 1") names db.json by its file, and is read the same way.
#include <memory>
#include <string>
#include <string_view>

namespace vorda {

struct DB;

namespace journal {

struct Draft;

// Whether this process journals its changes (the benchmark's reference
// switches it off with VORDA_BENCH_NO_JOURNAL=1).
bool enabled();

// Applies the entries of the data folder's journal that the db.json whose
// identity is given lacks to d (loaded from it, not yet serving); what the
// journal keeps for the file that follows is kept for start(). Ends the
// process when an entry cannot be applied.
void replayAtLoad(DB& d, const std::string& identity);
// What the start itself changed in the store after the replay (defaults
// made, old sessions pruned): the first entry once the journal starts.
void changedAtLoad(std::shared_ptr<Draft> draft);

// Applies one entry's payload to a store. Throws json::DecodeError when it
// does not fit the store.
void applyPayload(DB& d, std::string_view payload);

}  // namespace journal
}  // namespace vorda
