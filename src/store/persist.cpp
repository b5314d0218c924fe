#include "store/persist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/log.h"

namespace vorda {

namespace {

std::string dbPath() { return dataDir() + "/db.json"; }
std::string backupDir() { return dataDir() + "/backups"; }

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The dirty signal: one slot, no data. The saver waits on it until the
// process ends, so it is never destroyed: destroying a condition variable
// with a waiter blocks, and a normal exit would hang in its destructor.
std::mutex& dirtyMu = *new std::mutex;
std::condition_variable& dirtyCv = *new std::condition_variable;
bool dirtySlot = false;

// Orders the writes of db.json.
std::mutex saveMu;
std::atomic<uint64_t> encodeSeq{0};
uint64_t writtenSeq = 0;  // under saveMu
std::atomic<uint64_t> writes{0};

bool writeAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void makeDir(const std::string& dir) {
  // Parents first, like mkdir -p; failures show up when the file is written.
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
}

std::string encodeStore() { return json::encode(db(), 1 << 20); }

std::string stampNow() {
  Civil c = Time::now().civil();
  return fmt::format("{:04d}-{:02d}-{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

std::string writeFileAtomic(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errnoText("open " + tmp);
  // A stale temporary file may have been made with wider permissions.
  ::fchmod(fd, 0600);
  if (!writeAll(fd, bytes)) {
    std::string e = errnoText("write " + tmp);
    ::close(fd);
    return e;
  }
  if (::fsync(fd) != 0) {
    std::string e = errnoText("fsync " + tmp);
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return errnoText("close " + tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return errnoText("rename " + tmp);
  int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::optional<SaveJob> encodeForSave() {
  try {
    SaveJob job;
    job.bytes = encodeStore();
    job.seq = ++encodeSeq;
    return job;
  } catch (const std::exception& e) {
    logLine(std::string("save: ") + e.what());
    return std::nullopt;
  }
}

void writeSave(const SaveJob& job) {
  std::lock_guard<std::mutex> g(saveMu);
  if (job.seq < writtenSeq) return;  // a later encoding is already on disk
  std::string err = writeFileAtomic(dbPath(), job.bytes);
  if (!err.empty()) {
    logLine("save: " + err);
    return;
  }
  writtenSeq = job.seq;
  ++writes;
}

void saveNow() {
  if (auto job = encodeForSave()) writeSave(*job);
}

uint64_t savesWritten() { return writes.load(); }

void pruneSessions() {
  auto* sessions = db().sessions.ptr();
  if (!sessions) return;
  Time limit = Time::now().addSeconds(-5184000);
  for (auto it = sessions->begin(); it != sessions->end();) {
    if (it->second.t < limit)
      it = sessions->erase(it);
    else
      ++it;
  }
}

void loadDB() {
  auto fresh = std::make_unique<DB>();
  fresh->version = 1;
  ensure(*fresh);

  std::string path = dbPath();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    logLine("Tạo dữ liệu mới");
    {
      std::lock_guard<std::mutex> g(gLock);
      gStore = std::move(fresh);
      saveNow();
    }
    return;
  }
  if (fd < 0) fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", errnoText("open " + path)));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(size_t(st.st_size) + 64);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = errnoText("read " + path);
      ::close(fd);
      fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", e));
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fd);

  auto loaded = std::make_unique<DB>();
  try {
    json::decode(bytes, *loaded);
  } catch (const json::DecodeError& e) {
    fatal(fmt::sprintf("Lỗi đọc dữ liệu db.json: %s", e.what()));
  }
  bytes.clear();
  bytes.shrink_to_fit();
  ensure(*loaded);
  // The store becomes current only when complete, so nothing (the exit task
  // above all) can ever save a half-loaded store.
  std::lock_guard<std::mutex> g(gLock);
  gStore = std::move(loaded);
  pruneSessions();
}

void markDirty() {
  {
    std::lock_guard<std::mutex> g(dirtyMu);
    dirtySlot = true;
  }
  dirtyCv.notify_one();
}

bool dirtyPending() {
  std::lock_guard<std::mutex> g(dirtyMu);
  return dirtySlot;
}

void clearDirty() {
  std::lock_guard<std::mutex> g(dirtyMu);
  dirtySlot = false;
}

void saverLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> l(dirtyMu);
      dirtyCv.wait(l, [] { return dirtySlot; });
      dirtySlot = false;
    }
    // Changes made meanwhile go into this save.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::optional<SaveJob> job;
    {
      std::lock_guard<std::mutex> g(gLock);
      job = encodeForSave();
    }
    if (job) writeSave(*job);
  }
}

std::string doBackup(bool stamped) {
  std::string dir = backupDir();
  makeDir(dir);
  std::string target = dir + "/db-" + (stamped ? stampNow() : today()) + ".json";
  if (!stamped && ::access(target.c_str(), F_OK) == 0) return target;
  std::string bytes;
  {
    std::lock_guard<std::mutex> g(gLock);
    try {
      bytes = encodeStore();
    } catch (const std::exception&) {
      return target;
    }
  }
  writeFileAtomic(target, bytes);
  bytes.clear();

  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() >= 8 && n.compare(0, 3, "db-") == 0 && n.compare(n.size() - 5, 5, ".json") == 0)
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + 60 < names.size(); ++i) ::unlink((dir + "/" + names[i]).c_str());
  return target;
}

std::string backupNowName() {
  std::string dir = backupDir();
  makeDir(dir);
  std::string name = "db-" + stampNow() + ".json";
  try {
    writeFileAtomic(dir + "/" + name, encodeStore());
  } catch (const std::exception&) {
  }
  return name;
}

void backupLoop() {
  for (;;) {
    doBackup(false);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void startSaverTasks() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread(saverLoop).detach();
    std::thread(backupLoop).detach();
  });
}

}  // namespace vorda
