#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/memory.h"
#include "platform/sys.h"
#include "platform/threads.h"

namespace vorda::platform {

namespace {

Status failed(const std::string& step, const std::string& path) { return failedStep(step, path, errno); }

Status notRegular(const std::string& path) { return Status::error(path + ": not a regular file", EINVAL); }

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Opens path with flags, gives it the permission bits mode (a file made
// before, or through a narrow umask, may have others), writes bytes,
// flushes and closes it. opened tells whether the open itself succeeded.
Status writeOpened(const std::string& path, const std::vector<std::string_view>& bytes, unsigned mode, int flags,
                   bool& opened, const std::function<void()>& between = {}) {
  Handle f(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
  opened = f.isOpen();
  if (!opened) return failed("open", path);
  Status err;
  if (::fchmod(f.get(), mode) != 0) {
    err = failed("chmod", path);
  } else if (Status w = between ? writeInWindows(f, bytes, between) : f.writeAll(bytes); !w.ok()) {
    err = failedStep("write", path, w.code());
  } else if (::fsync(f.get()) != 0) {
    err = failed("fsync", path);
  }
  if (Status c = f.close(); !c.ok() && err.ok()) err = failedStep("close", path, c.code());
  return err;
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  return writeFileAtomic(path, std::vector<std::string_view>{bytes}, mode);
}

Status writeFileAtomic(const std::string& path, const std::vector<std::string_view>& bytes, unsigned mode,
                       const std::function<Status()>& beforeRename, const std::function<void()>& between) {
  const std::string tmp = path + ".tmp";
  bool opened = false;
  Status err = writeOpened(tmp, bytes, mode, O_TRUNC, opened, between);
  if (err.ok() && beforeRename) err = beforeRename();
  if (err.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) err = failed("rename", tmp);
  if (!err.ok()) {
    // A partial file must not take the room the next attempt needs. When
    // the open itself failed there may be nothing, or something that is not
    // ours to remove (a folder), and unlink leaves a folder alone.
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself is lasting only once the folder is on disk.
  return flushIntoParent(path);
}

Status writeInWindows(const Handle& f, const std::vector<std::string_view>& pieces,
                      const std::function<void()>& between) {
  off_t at = ::lseek(f.get(), 0, SEEK_CUR);
  if (at < 0) return systemError(errno);
  std::vector<std::string_view> window;
  size_t filled = 0;
  auto flush = [&]() -> Status {
    if (filled == 0) return {};
    if (Status w = f.writeAll(window); !w.ok()) return w;
    // Written back and waited for; a file system without write-back
    // control (EINVAL) leaves it to the final flush.
    if (::sync_file_range(f.get(), at, off_t(filled),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        errno != EINVAL && errno != ESPIPE)
      return systemError(errno);
    at += off_t(filled);
    window.clear();
    filled = 0;
    if (between) between();
    return {};
  };
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      const size_t take = std::min(piece.size(), kDiskWindow - filled);
      window.push_back(piece.substr(0, take));
      filled += take;
      piece.remove_prefix(take);
      if (filled == kDiskWindow)
        if (Status s = flush(); !s.ok()) return s;
    }
  }
  return flush();
}

Status flushIntoParent(const std::string& path) {
  const std::string dir = folderOf(path);
  Handle d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.isOpen()) return failed("open", dir);
  // Some file systems cannot flush a folder (EINVAL): nothing more to do.
  if (::fsync(d.get()) != 0 && errno != EINVAL) return failed("fsync", dir);
  return {};
}

Result<Handle> openForSync(const std::string& path) {
  Handle f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.isOpen()) return failed("open", path);
  return f;
}

Status syncData(const Handle& f, const std::string& path) {
  if (::fdatasync(f.get()) != 0) return failed("fdatasync", path);
  return {};
}

Result<std::string> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed("stat", path);
  return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino)) + ":" +
         std::to_string(int64_t(st.st_size)) + ":" + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
         std::to_string(int64_t(st.st_mtim.tv_nsec));
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // Made here or not at all: an existing file, or a link, is left alone.
  bool opened = false;
  Status err = writeOpened(path, std::vector<std::string_view>{bytes}, mode, O_EXCL | O_NOFOLLOW, opened);
  if (err.ok()) err = flushIntoParent(path);
  if (!err.ok() && opened) ::unlink(path.c_str());
  return err;
}

namespace {

// A regular file from this size on is read on several threads.
constexpr size_t kParallelRead = 64u << 20;
constexpr unsigned kReaders = 4;
constexpr size_t kReadPiece = 8u << 20;

// Reads the first n bytes of the file into `into` on kReaders threads, each
// taking pieces in turn: the copies from the system's cache run side by
// side. Gives how many bytes from the start were read without a gap (fewer
// than n when the file is shorter now), or the first error.
Result<size_t> readAtOnce(const Handle& f, char* into, size_t n) {
  const size_t pieces = (n + kReadPiece - 1) / kReadPiece;
  std::atomic<size_t> next{0};
  std::atomic<size_t> shortAt{n};
  std::atomic<int> error{0};
  auto work = [&] {
    for (size_t k; !error && (k = next++) < pieces;) {
      const size_t from = k * kReadPiece, to = std::min(n, from + kReadPiece);
      size_t at = from;
      while (at < to) {
        const ssize_t got = ::pread(f.get(), into + at, to - at, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          int none = 0;
          error.compare_exchange_strong(none, errno);
          return;
        }
        if (got == 0) break;
        at += size_t(got);
      }
      if (at < to) {
        size_t seen = shortAt.load();
        while (at < seen && !shortAt.compare_exchange_weak(seen, at)) {
        }
      }
    }
  };
  runWorkers(kReaders, work);
  if (error) return Status::error("read", error);
  return shortAt.load();
}

// The rest of an open file, sized from st, with room for padding more bytes.
Result<std::string> readOpened(const Handle& f, const struct stat& st, const std::string& path, size_t padding) {
  std::string bytes;
  const size_t expect = st.st_size > 0 ? size_t(st.st_size) : 0;
  constexpr size_t kStep = 4096;
  reserveLarge(bytes, expect + kStep + padding);
  size_t have = 0;
  if (S_ISREG(st.st_mode) && expect >= kParallelRead) {
    // The buffer's pages are faulted in on several threads first (each
    // costs the system a clearing), then filled on several threads; what
    // the file holds beyond its size at the start is read after, in order.
    {
      Prefault pages({{bytes.data(), bytes.capacity()}}, kReaders);
      pages.finish();
    }
    bytes.resize(expect);
    Result<size_t> got = readAtOnce(f, bytes.data(), expect);
    if (!got.ok()) return failedStep("read", path, got.status().code());
    have = *got;
    if (::lseek(f.get(), off_t(have), SEEK_SET) < 0) return failed("seek", path);
  }
  for (;;) {
    if (bytes.capacity() - have < padding + kStep) {
      bytes.resize(have);
      bytes.reserve(2 * bytes.capacity());
    }
    // Read straight into the buffer, past what it holds so far.
    bytes.resize(bytes.capacity() - padding);
    Result<size_t> n = f.read(bytes.data() + have, bytes.size() - have);
    if (!n.ok()) return failedStep("read", path, n.status().code());
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

Result<std::string> readFile(const std::string& path, size_t padding) {
  Handle f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.isOpen()) return failed("open", path);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) st.st_size = 0;
  return readOpened(f, st, path, padding);
}

Result<PlainFile> readPlainFile(const std::string& path) {
  // Not blocking: a pipe planted here must not hold the open until a
  // writer comes; it is refused below like anything else.
  Handle f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.isOpen()) return failed("open", path);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return failed("stat", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  Result<std::string> bytes = readOpened(f, st, path, 0);
  if (!bytes.ok()) return bytes.status();
  return PlainFile{std::move(*bytes), int64_t(st.st_mtim.tv_sec)};
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Result<int64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed("stat", path);
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  return int64_t(st.st_size);
}

std::string findProgram(const std::string& name, const std::string& searchPath) {
  for (size_t from = 0; from <= searchPath.size();) {
    size_t colon = searchPath.find(':', from);
    if (colon == std::string::npos) colon = searchPath.size();
    std::string dir = searchPath.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

Status makeDirs(const std::string& dir, unsigned mode) {
  // Parents first; one that exists already, or that this user may not make
  // but is there, is passed by: only the folder itself decides.
  // Each one made here is flushed into its parent before the next is made
  // in it, so that a power cut never keeps a folder whose parent is gone.
  int last = 0;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    const std::string step = dir.substr(0, i);
    last = ::mkdir(step.c_str(), mode) == 0 ? 0 : errno;
    if (last == 0)
      if (Status named = flushIntoParent(step); !named.ok()) return named;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failedStep("mkdir", dir, last ? last : ENOTDIR);
}

Result<std::vector<std::string>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return failed("open", dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return failed("remove", path);
  return {};
}

Result<Handle> createFile(const std::string& path, unsigned mode) {
  Handle f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f.isOpen()) return failed("open", path);
  return f;
}

Status installFile(const std::string& tmp, const std::string& path, unsigned mode) {
  if (::chmod(tmp.c_str(), mode) != 0) return failed("chmod", tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed("rename " + tmp, path);
  return {};
}

}  // namespace vorda::platform
