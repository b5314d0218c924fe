#pragma once
// Files and folders: replacing a file safely, writing a new one that
// nothing planted can redirect, reading one whole, and the few folder
// operations the store and the tools folder need.
//
// A failure is a Status whose text names the step and the path with the
// system's reason ("write /data/db.json.tmp: No space left on device") and
// carries the system's error number.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"
#include "platform/status.h"

namespace vorda::platform {

// Replaces the file at path with bytes in one step: they are written to
// path + ".tmp" (created with the permission bits mode, which a stale
// temporary file is given too), flushed to disk, renamed over path, and the
// new name is flushed into the folder (flushIntoParent). A crash at any moment leaves either the old or the new
// file whole. On failure the temporary file is removed, path is left as it
// was, and the failure is given.
Status writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);
// The same for bytes given in pieces, written in order; beforeRename, when
// given, runs once the temporary file is on disk and before the rename (the
// temporary file already has the identity, fileIdentity, that path will
// have): a failure there is the write's failure, and path is left as it was.
// between, when given, makes the write go to disk a window at a time
// (writeInWindows) and runs after each window.
Status writeFileAtomic(const std::string& path, const std::vector<std::string_view>& pieces, unsigned mode,
                       const std::function<Status()>& beforeRename = {}, const std::function<void()>& between = {});

// Writes the pieces to f at its offset and puts them on disk a window of
// kDiskWindow bytes at a time, each one on disk before the next is
// written, calling between() after each. The file's metadata still needs a
// flush (syncData, fsync). Left to the system, a file of hundreds of
// megabytes goes to the disk in one burst at its flush, and a small flush
// beside it (a journal entry a reply waits for) queues behind all of it;
// written so, it waits for one window at most, and between() can let such
// flushes through.
constexpr size_t kDiskWindow = size_t(256) << 10;
Status writeInWindows(const Handle& f, const std::vector<std::string_view>& pieces,
                      const std::function<void()>& between);

// Writes bytes to a new file at path, created with the permission bits
// mode, and flushes it to disk with its name (flushIntoParent); an existing
// file (or anything else at path, a link above all) is never overwritten or
// followed. On failure no partial file is left.
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// The whole file, with room for padding more bytes after its end in the
// string's buffer (a reader that looks ahead may touch them). Fails with
// ENOENT when there is no file.
Result<std::string> readFile(const std::string& path, size_t padding = 0);

// A regular file read whole, and when it last changed (seconds since 1970).
// A link at its last step is not followed, and anything but a regular file
// (a folder, a device, a pipe) is refused before a byte is read.
struct PlainFile {
  std::string bytes;
  int64_t modified = 0;
};
Result<PlainFile> readPlainFile(const std::string& path);

// Whether path names something that can be reached (links followed).
bool exists(const std::string& path);
// The size of the regular file at path (links followed); a failure when
// there is none, or it is something else.
Result<int64_t> regularFileSize(const std::string& path);
// The first executable regular file called name in the folders of
// searchPath (separated by ':', as in PATH), or empty when there is none.
// Only absolute folders are searched: an empty or relative entry would
// make the working folder decide what runs.
std::string findProgram(const std::string& name, const std::string& searchPath);

// Makes the folder and its missing parents (like mkdir -p) with the
// permission bits mode, each one it makes flushed into its parent
// (flushIntoParent); a failure when it is not a folder afterwards, or when
// a new one's name could not be flushed.
Status makeDirs(const std::string& dir, unsigned mode = 0755);
// The names in a folder, "." and ".." left out, in no defined order.
Result<std::vector<std::string>> listDir(const std::string& dir);
// Removes the file (never a folder).
Status removeFile(const std::string& path);

// Creates the file, or empties the one there, for writing, with the
// permission bits mode when it is made.
Result<Handle> createFile(const std::string& path, unsigned mode);
// Puts a file written under a temporary name in place: gives it the
// permission bits mode, then renames it over path in one step.
Status installFile(const std::string& tmp, const std::string& path, unsigned mode);

// Opens the file at path read-only, to flush it (syncData) beside the
// handle that writes it. Each open of a file hears of a failed write-back
// on its own: flushes made at once through several of them each learn of
// it, where through one the first to ask would take it from the others.
Result<Handle> openForSync(const std::string& path);
// Flushes the file's data (and what is needed to read it back) to disk.
Status syncData(const Handle& f, const std::string& path);
// Flushes the folder that holds path, so that the name path was just
// given (a file or folder made there, or renamed to it) lasts: until then a
// power cut may take the name, and with a folder everything in it, however
// well the file's own bytes were flushed. Every new name goes through here.
Status flushIntoParent(const std::string& path);
// Names the file at path as it is now: its device, inode, size and last
// change to the nanosecond. A file put in its place, or changed, has
// another name.
Result<std::string> fileIdentity(const std::string& path);

}  // namespace vorda::platform
