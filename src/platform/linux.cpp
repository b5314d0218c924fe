#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/spawn.h"

extern char** environ;

namespace vorda::platform {

namespace {

// The argument vector as posix_spawn wants it.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

}  // namespace

void openBrowser(const std::string& url) {
  // The URL travels as one argument: no shell ever sees it.
  const std::vector<std::string> args{"xdg-open", url};
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;
  pid_t pid;
  if (posix_spawnp(&pid, args[0].c_str(), &fa.fa, &attr.attr, argvOf(args).data(), environ) != 0) return;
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

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::vector<Ipv4Iface> ipv4Interfaces() {
  std::vector<Ipv4Iface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    Ipv4Iface f;
    f.name = i->ifa_name ? i->ifa_name : "";
    f.address = dotted(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
    f.netmask = dotted(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
    f.up = (i->ifa_flags & IFF_UP) != 0;
    f.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(f));
  }
  freeifaddrs(list);
  return out;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UdpSocket::open(int port, bool shared) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::strerror(errno);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (shared) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return why;
  }
  return "";
}

int UdpSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool UdpSocket::sendTo(const std::string& ip, int port, std::string_view bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (fd_ < 0 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return false;
  return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         ssize_t(bytes.size());
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(size_t max, std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, int(std::min<int64_t>(left.count(), 60000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) continue;
    Datagram d;
    d.bytes.resize(max);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = recvfrom(fd_, d.bytes.data(), max, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    d.bytes.resize(size_t(got));
    d.fromIP = dotted(from.sin_addr);
    d.fromPort = ntohs(from.sin_port);
    return d;
  }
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

double freshPageMicros(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  ::madvise(p, bytes, MADV_NOHUGEPAGE);
  const auto a = std::chrono::steady_clock::now();
  for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
  const auto b = std::chrono::steady_clock::now();
  ::munmap(p, bytes);
  return std::chrono::duration<double, std::micro>(b - a).count() / double(bytes / 4096);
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
  // Measured here: a fresh small page that costs about 2.5 µs makes a
  // large load faster in small pages than in huge ones; at 20 µs and more
  // huge pages win.
  constexpr double kDearPageMicros = 8;
  if (freshPageMicros(8u << 20) < kDearPageMicros) return;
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

// Writes the pieces in order, up to IOV_MAX of them per call.
bool writeAll(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<iovec> iov;
  iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;
  while (next < pieces.size() || !iov.empty()) {
    while (next < pieces.size() && iov.size() < IOV_MAX) {
      if (!pieces[next].empty())
        iov.push_back(iovec{const_cast<char*>(pieces[next].data()), pieces[next].size()});
      ++next;
    }
    if (iov.empty()) break;
    ssize_t n = ::writev(fd, iov.data(), int(iov.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Drop what was written; a piece written in part stays, shortened.
    size_t done = size_t(n), k = 0;
    while (k < iov.size() && done >= iov[k].iov_len) done -= iov[k++].iov_len;
    if (k < iov.size()) {
      iov[k].iov_base = static_cast<char*>(iov[k].iov_base) + done;
      iov[k].iov_len -= done;
    }
    iov.erase(iov.begin(), iov.begin() + ptrdiff_t(k));
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, std::vector<std::string_view>{bytes}); }

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Opens path with flags, gives it the permission bits mode (a file made
// before, or through a narrow umask, may have others), writes bytes,
// flushes and closes it. opened tells whether the open itself succeeded.
std::optional<WriteError> writeOpened(const std::string& path, const std::vector<std::string_view>& bytes,
                                      unsigned mode, int flags, bool& opened) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  opened = fd >= 0;
  if (fd < 0) return failed("open", path);
  std::optional<WriteError> err;
  if (::fchmod(fd, mode) != 0)
    err = failed("chmod", path);
  else if (!writeAll(fd, bytes))
    err = failed("write", path);
  else if (::fsync(fd) != 0)
    err = failed("fsync", path);
  if (::close(fd) != 0 && !err) err = failed("close", path);
  return err;
}

}  // namespace

std::optional<WriteError> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  return writeFileAtomic(path, std::vector<std::string_view>{bytes}, mode);
}

std::optional<WriteError> writeFileAtomic(const std::string& path, const std::vector<std::string_view>& bytes,
                                          unsigned mode) {
  const std::string tmp = path + ".tmp";
  bool opened = false;
  std::optional<WriteError> err = writeOpened(tmp, bytes, mode, O_TRUNC, opened);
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

std::optional<WriteError> writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // Made here or not at all: an existing file, or a link, is left alone.
  bool opened = false;
  auto err = writeOpened(path, std::vector<std::string_view>{bytes}, mode, O_EXCL | O_NOFOLLOW, opened);
  if (err && opened) ::unlink(path.c_str());
  return err;
}

namespace {

constexpr size_t kMaxCaptured = 1 << 20;

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Waits for the child until the deadline, then kills its process group.
// Gives the exit status, -1 for a signal; sets timedOut when it was killed.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timedOut) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout) {
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The input waits in an anonymous in-memory file, so the child reads it at
  // its own pace and a child that ends early can never break a pipe under
  // a writer.
  Fd in, outR, outW, errR, errW;
  in.fd = memfd_create("stdin", MFD_CLOEXEC);
  int out[2], err[2];
  if (in.fd < 0 || !writeAll(in.fd, input) || ::lseek(in.fd, 0, SEEK_SET) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  outR.fd = out[0], outW.fd = out[1];
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  errR.fd = err[0], errW.fd = err[1];
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.fa, in.fd, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&fa.fa, errW.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  SpawnAttr attr(true);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv.at(0).c_str(), &fa.fa, &attr.attr, argvOf(argv).data(), environ);
  in.reset(), outW.reset(), errW.reset();
  if (rc != 0) {
    run.startError = rc;
    return run;
  }
  run.started = true;
  pollfd fds[2] = {{outR.fd, POLLIN, 0}, {errR.fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int n = ::poll(fds, 2, int(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
        continue;
      }
      size_t keep = std::min(size_t(got), kMaxCaptured - std::min(kMaxCaptured, sinks[i]->size()));
      sinks[i]->append(buf, keep);
    }
  }
  run.status = reap(pid, deadline, run.timedOut);
  return run;
}

namespace {

constexpr auto kSpoolerTimeout = std::chrono::seconds(30);

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Why a spooler program did not do its work, in its own words when it gave
// any.
std::string reasonOf(const ProgramRun& r, const std::string& program) {
  if (!r.started)
    return r.startError == ENOENT ? "không tìm thấy lệnh " + program + " (CUPS chưa được cài)"
                                  : std::string(std::strerror(r.startError));
  if (r.timedOut) return program + " không trả lời sau " + std::to_string(kSpoolerTimeout.count()) + " giây";
  std::string said = trimmed(r.err.empty() ? r.out : r.err);
  return said.empty() ? program + " kết thúc với mã " + std::to_string(r.status) : said;
}

// The queues lpstat lists: its output's lines, trimmed, the empty ones left
// out; nothing when it did not run to success or no scheduler answers.
std::optional<std::vector<std::string>> listQueues(ProgramRun& r) {
  r = runProgram({"lpstat", "-e"}, {}, kSpoolerTimeout);
  if (!r.succeeded()) return std::nullopt;
  std::vector<std::string> names;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = std::min(r.out.find('\n', at), r.out.size());
    std::string line = trimmed(r.out.substr(at, nl - at));
    if (!line.empty()) names.push_back(std::move(line));
    at = nl + 1;
  }
  if (!names.empty()) return names;
  // lpstat -e succeeds silently also when the scheduler is not running.
  // Asking for the job list tells the two apart: a running scheduler
  // answers it (empty when it has no printers), a stopped one makes it fail.
  r = runProgram({"lpstat", "-o"}, {}, kSpoolerTimeout);
  if (!r.succeeded()) return std::nullopt;
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> printerQueues() {
  ProgramRun r;
  return listQueues(r);
}

std::optional<SpoolError> rawPrintQueue(const std::string& name, std::string_view job) {
  // lp takes an unknown queue only to refuse the job; asking the scheduler
  // first tells a missing printer apart from a refused job.
  ProgramRun list;
  auto queues = listQueues(list);
  if (!queues) return SpoolError{SpoolError::Step::Open, reasonOf(list, "lpstat")};
  if (std::find(queues->begin(), queues->end(), name) == queues->end())
    return SpoolError{SpoolError::Step::Open, "CUPS không có máy in này"};
  ProgramRun r = runProgram({"lp", "-d", name, "-o", "raw"}, job, kSpoolerTimeout);
  if (r.succeeded()) return std::nullopt;
  return SpoolError{r.timedOut ? SpoolError::Step::Send : SpoolError::Step::Refused, reasonOf(r, "lp")};
}

}  // namespace vorda::platform
