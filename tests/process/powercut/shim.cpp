// A stand-in for a file system that keeps, at a power cut, only what was
// flushed: preloaded into the server (LD_PRELOAD), it lets every fsync and
// fdatasync through and, when one succeeds, notes what that flush made
// lasting. A folder's flush keeps its names as they are then (name, kind
// and inode); a file's flush keeps its bytes as they are then. What was
// on disk below the root when the process started counts as flushed.
//
// Notes go to the folder VORDA_POWERCUT_NOTES, each written whole under a
// temporary name and renamed, so that a kill at any moment leaves whole
// notes: dir-<inode> (one line per name: "d <inode> <name>" or
// "f <inode> <name>"), data-<inode> (the bytes), and root (the inode of
// VORDA_POWERCUT_ROOT). tests/process/powercut.h rebuilds from them the
// folder as such a disk would hold it after the cut.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex mu;
// The notes' folder; empty: nothing is noted. Made on first use: the
// constructor below may run before the library's other globals are.
std::string& notesDir() {
  static std::string dir;
  return dir;
}

bool writeAllFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The note called name holds bytes, in one step.
void putNote(const std::string& name, const std::string& bytes) {
  const std::string path = notesDir() + "/" + name, tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool ok = writeAllFd(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), path.c_str());
}

// The names of the open folder dirFd, as a dir- note.
std::string listing(int dirFd) {
  std::string out;
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      out += "d " + std::to_string(st.st_ino) + " " + name + "\n";
    else if (S_ISREG(st.st_mode))
      out += "f " + std::to_string(st.st_ino) + " " + name + "\n";
  }
  ::closedir(d);
  return out;
}

// The bytes of the open file fd, read from its start through a
// descriptor of its own (fd may be open for writing only).
std::string contents(int fd) {
  std::string out;
  const int r = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (r < 0) return out;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(r, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    at += n;
  }
  ::close(r);
  return out;
}

// What a successful flush of fd made lasting (caller holds mu).
void noteFlushed(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    putNote("dir-" + std::to_string(st.st_ino), listing(fd));
  else if (S_ISREG(st.st_mode))
    putNote("data-" + std::to_string(st.st_ino), contents(fd));
}

// Everything below the open folder dirFd as it is now (caller holds mu).
void noteTree(int dirFd) {
  noteFlushed(dirFd);
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    int child = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    struct stat st {};
    if (::fstat(child, &st) == 0) {
      if (S_ISDIR(st.st_mode))
        noteTree(child);
      else if (S_ISREG(st.st_mode))
        noteFlushed(child);
    }
    ::close(child);
  }
  ::closedir(d);
}

__attribute__((constructor)) void start() {
  const char* n = std::getenv("VORDA_POWERCUT_NOTES");
  const char* r = std::getenv("VORDA_POWERCUT_ROOT");
  if (!n || !*n || !r || !*r) return;
  std::lock_guard<std::mutex> g(mu);
  notesDir() = n;
  // A process that runs itself anew keeps the notes of the first.
  struct stat st {};
  if (::stat((notesDir() + "/root").c_str(), &st) == 0) return;
  int root = ::open(r, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  struct stat rs {};
  if (::fstat(root, &rs) == 0) {
    noteTree(root);
    putNote("root", std::to_string(rs.st_ino));
  }
  ::close(root);
}

int flushed(int fd, long call) {
  const long rc = ::syscall(call, fd);
  if (rc == 0 && !notesDir().empty()) {
    const int saved = errno;
    std::lock_guard<std::mutex> g(mu);
    noteFlushed(fd);
    errno = saved;
  }
  return int(rc);
}

}  // namespace

extern "C" int fsync(int fd) { return flushed(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return flushed(fd, SYS_fdatasync); }
