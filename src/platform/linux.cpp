#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

// Writes, flushes and closes the temporary file.
std::optional<WriteError> writeTemp(const std::string& tmp, std::string_view bytes, unsigned mode) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failed("open", tmp);
  std::optional<WriteError> err;
  // A stale temporary file may have been made with other permissions.
  if (::fchmod(fd, mode) != 0)
    err = failed("chmod", tmp);
  else if (!writeAll(fd, bytes))
    err = failed("write", tmp);
  else if (::fsync(fd) != 0)
    err = failed("fsync", tmp);
  if (::close(fd) != 0 && !err) err = failed("close", tmp);
  return err;
}

}  // namespace

std::optional<WriteError> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::string tmp = path + ".tmp";
  std::optional<WriteError> err = writeTemp(tmp, bytes, mode);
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

}  // namespace vorda::platform
