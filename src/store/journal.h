#pragma once
// The journal: db.journal beside db.json, so that a change is on disk
// before its reply goes out, not only after the next snapshot. Its pieces,
// each in a file of its own:
//   - store/journal_format.h: what the file holds, frame by frame;
//   - store/recorder.h: what one hold of the lock changed, as an entry's
//     draft (and what undoes it);
//   - store/change.h: where a request's entry is taken, and waited for;
//   - store/journal_writer.h: the file, written and flushed for every
//     waiting request at once, and written anew after each snapshot;
//   - store/journal_replay.h: the entries applied at start;
//   - store/durability.h: what is on disk and what failed, for the saver,
//     the journal and the door alike.

namespace vorda {

// Starts the journal on the store loadDB made (once, before serving):
// db.journal written anew for the db.json in place with the entries the
// load applied, then the start's own changes as the first entry. Nothing
// when the journal is off (journal::enabled).
void startJournal();

}  // namespace vorda
