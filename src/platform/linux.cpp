#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/platform.h"

extern char** environ;

namespace vorda::platform {

void openBrowser(const std::string& url) {
  // The URL travels as one argument: no shell ever sees it.
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with default signal handling and nothing blocked: the
  // server itself holds back the stop signals and ignores SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return;
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
}

static std::string dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

// Whether a dotted IPv4 address lies in 10/8, 172.16/12 or 192.168/16.
static bool isPrivateIPv4(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  uint32_t v = ntohl(a.s_addr);
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168);
}

std::vector<std::string> localIPs() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr) continue;
      if (i->ifa_addr->sa_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(sa->sin_addr.s_addr) >> 24) == 127) continue;
        out.push_back(dotted(sa->sin_addr));
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
        if (!IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr)) continue;
        in_addr a{};
        std::memcpy(&a, sa->sin6_addr.s6_addr + 12, 4);
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        out.push_back(dotted(a));
      }
    }
    freeifaddrs(list);
  }
  if (!out.empty()) return out;
  // No address on any interface: ask the routing table which local address
  // would reach a public resolver. Connecting a UDP socket sends nothing.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return out;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &dst.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      std::string ip = dotted(local.sin_addr);
      if (isPrivateIPv4(ip)) out.push_back(ip);
    }
  }
  close(s);
  return out;
}

static sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void holdStopRequests() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer closing a connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

void waitForStopRequest() {
  sigset_t set = stopSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

void useHugePageHeap(char** argv) {
  constexpr std::string_view kSetting = "glibc.malloc.hugetlb=";
  const char* now = std::getenv("GLIBC_TUNABLES");
  std::string tunables = now ? now : "";
  if (tunables.find(kSetting) != std::string::npos) return;  // in force (or chosen otherwise)
  // "always" gives huge pages without asking; "never" gives none.
  char mode[128] = {};
  if (int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC); fd >= 0) {
    ssize_t n = ::read(fd, mode, sizeof mode - 1);
    ::close(fd);
    if (n <= 0) mode[0] = 0;
  }
  if (!std::strstr(mode, "[madvise]")) return;
  tunables += (tunables.empty() ? "" : ":") + std::string(kSetting) + "1";
  // By its own path, so that the process keeps its name.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  ::execv(self, argv);
  // Not run anew: go on with small pages.
}

void raiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

bool WriteError::diskFull() const { return code == ENOSPC || code == EDQUOT; }

namespace {

WriteError failed(const std::string& step, const std::string& path) {
  int e = errno;
  return WriteError{step + " " + path + ": " + std::strerror(e), e};
}

bool writeAll(int fd, std::string_view bytes) {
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
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes what produce hands on into the temporary file, flushes and closes
// it; an exception from produce removes it and goes on.
std::optional<WriteError> writeTemp(const std::string& tmp, unsigned mode,
                                    const std::function<void(const Put&)>& produce) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failed("open", tmp);
  std::optional<WriteError> err;
  // A stale temporary file may have been made with other permissions.
  if (::fchmod(fd, mode) != 0) err = failed("chmod", tmp);
  const Put put = [&](std::string_view bytes) {
    if (err) return false;
    if (!writeAll(fd, bytes)) err = failed("write", tmp);
    return !err;
  };
  try {
    if (!err) produce(put);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (!err && ::fsync(fd) != 0) err = failed("fsync", tmp);
  if (::close(fd) != 0 && !err) err = failed("close", tmp);
  return err;
}

}  // namespace

std::optional<WriteError> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  return writeFileAtomicFrom(path, mode, [bytes](const Put& put) { put(bytes); });
}

std::optional<WriteError> writeFileAtomicFrom(const std::string& path, unsigned mode,
                                              const std::function<void(const Put&)>& produce) {
  const std::string tmp = path + ".tmp";
  std::optional<WriteError> err = writeTemp(tmp, mode, produce);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = failed("rename", tmp);
  if (err) {
    // A partial file must not take the room the next attempt needs. When
    // the open itself failed there may be nothing, or something that is not
    // ours to remove (a folder), and unlink leaves a folder alone.
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself is lasting only once the folder is on disk.
  const std::string dir = folderOf(path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return failed("open", dir);
  // Some file systems cannot flush a folder (EINVAL): nothing more to do.
  if (::fsync(dfd) != 0 && errno != EINVAL) err = failed("fsync", dir);
  ::close(dfd);
  return err;
}

std::optional<Forked> Forked::start(const std::function<int(int channel)>& work, std::string& err) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    err = std::string("socketpair: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    err = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // Killed when the forking thread ends, which it does only with the
    // process; a parent gone before this line is caught by the second test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    int status = 127;
    try {
      status = work(fds[1]);
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  return Forked(pid, fds[0]);
}

Forked::Forked(Forked&& o) noexcept : pid_(std::exchange(o.pid_, -1)), channel_(std::exchange(o.channel_, -1)) {}

Forked& Forked::operator=(Forked&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
    pid_ = std::exchange(o.pid_, -1);
    channel_ = std::exchange(o.channel_, -1);
  }
  return *this;
}

Forked::~Forked() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  finish();
}

bool Forked::send(std::string_view bytes) {
  size_t off = 0;
  while (channel_ >= 0 && off < bytes.size()) {
    // A copy already gone must not end this process with SIGPIPE.
    ssize_t n = ::send(channel_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return channel_ >= 0;
}

Forked::Result Forked::finish() {
  Result r;
  if (channel_ >= 0) {
    ::shutdown(channel_, SHUT_WR);
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(channel_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      r.answer.append(buf, size_t(n));
    }
    ::close(std::exchange(channel_, -1));
  }
  if (pid_ > 0) {
    int status = 0;
    rusage u{};
    while (::wait4(pid_, &status, 0, &u) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.maxRssKb = u.ru_maxrss;
    r.minorFaults = u.ru_minflt;
  }
  return r;
}

}  // namespace vorda::platform
