/*
 * Gives the program what it needs from Linux: the machine's addresses, UDP datagrams, stop
 * signals, process limits, and the running of other programs. Printing rests on the last:
 * listQueues and rawPrintQueue call lpstat and lp through runProgram, which feeds the input,
 * gathers the output and leaves the child's end to reap, and reasonOf words what went wrong. IPv4
 * addresses are passed around as dotted text or host-order numbers, with network order kept to the
 * system structures. holdStopRequests must run before other threads start, since they inherit its
 * signal mask, and before waitForStopRequest.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include "platform/io.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/sys.h"

extern char** environ;

namespace vorda::platform {

namespace {

// The argument vector as posix_spawn wants it.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, which must outlive the vector and stay unchanged.
  // The null at the end marks where the list stops.
  std::vector<char*> v;
  for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

}  // namespace

// Returns without waiting for the browser, and a failure to start it is not reported. The child's
// output goes to /dev/null, so it does not mix with this program's own.
void openBrowser(const std::string& url) {
  // The URL travels as one argument: no shell ever sees it.
  const std::vector<std::string> args{"xdg-open", url};
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;
  pid_t pid;
  if (posix_spawnp(&pid, args[0].c_str(), &fa.fa, &attr.attr, argvOf(args).data(), environ) != 0) return;
  // Someone has to collect the child's exit status, or it stays a zombie for as long as this
  // process runs. The thread does only that, so nothing needs to join it.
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

std::optional<uint32_t> parseIPv4(const std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string formatIPv4(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  return dotted(a);
}

// The bare address only: brackets or a zone such as "%eth0" make it false.
bool isIPv6Literal(const std::string& text) {
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool isLoopbackIP(const std::string& text) {
  if (auto v4 = parseIPv4(text)) return (*v4 >> 24) == 127;
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
}

AddressCache::AddressCache(Source source, std::chrono::milliseconds maxAge, Clock clock)
    : source_(std::move(source)), maxAge_(maxAge), clock_(std::move(clock)) {}

// The lock is held while the source is read, so threads that find the list too old at the same
// moment cause one read and share its result. Callers get a copy, which a later refresh does not
// touch.
std::vector<std::string> AddressCache::get() {
  std::lock_guard<std::mutex> g(mu_);
  auto now = clock_();
  // An empty list is kept for maxAge_ like any other. The age counts from before the read began,
  // and a maxAge_ of zero reads on every call.
  if (!readAt_ || now - *readAt_ >= maxAge_) {
    ips_ = source_();
    readAt_ = now;
  }
  return ips_;
}

// The addresses as the system has them now.
static std::vector<std::string> readLocalIPs() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface can be listed without an address.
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
      // Only a private address is taken from this guess; with any other the list stays empty.
      if (isPrivateIPv4(ip)) out.push_back(ip);
    }
  }
  close(s);
  return out;
}

std::vector<std::string> localIPs() {
  // Made on the first call and shared by all later ones, so the interfaces are read at most once
  // per kAddressAge however often this is called.
  static AddressCache cache(readLocalIPs, kAddressAge);
  return cache.get();
}

std::string hostName() {
  // The last byte is never handed out and stays zero, because a name that had to be cut may come
  // back without its end mark.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Unlike localIPs, this reads the system on each call and keeps loopback and stopped interfaces,
// marked by their flags. An interface with several IPv4 addresses appears once for each. A failure
// gives an empty list.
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

// Opening again first closes the old socket. Port 0 lets the system choose one, which port() then
// tells. After a failure the object is closed, and open may be called again.
Status UdpSocket::open(int port, bool shared) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return systemError(errno);
  int on = 1;
  // Without this the system refuses to send to a broadcast address.
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // Each datagram tells where it was sent and on which interface it came.
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Has to be set before bind; it lets several sockets hold the same port when each of them asks
  // for it.
  if (shared) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The reason is taken before the close, which may change errno.
    Status why = systemError(errno);
    ::close(fd_);
    fd_ = -1;
    return why;
  }
  return {};
}

int UdpSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// True means that the system took the whole datagram, not that it arrived. Both addresses must be
// dotted IPv4, as no name is looked up; a bad one gives false and nothing is sent.
bool UdpSocket::sendTo(const std::string& ip, int port, std::string_view bytes, const std::string& fromIP) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (fd_ < 0 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return false;
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr m{};
  m.msg_name = &a;
  m.msg_namelen = sizeof a;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  // Names the local address the datagram leaves from, which matters on a machine with several. The
  // interface index stays 0, so routing still picks the way out. With fromIP empty no control data
  // is attached and the system chooses the source.
  if (!fromIP.empty()) {
    in_pktinfo info{};
    if (inet_pton(AF_INET, fromIP.c_str(), &info.ipi_spec_dst) != 1) return false;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  return sendmsg(fd_, &m, 0) == ssize_t(bytes.size());
}

// Gives nothing when the deadline passes, the socket is not open or a call fails; the caller is
// not told which. An interrupted call is tried again against the same deadline.
std::optional<UdpSocket::Datagram> UdpSocket::receive(size_t max, std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // One wait lasts a minute at most, which keeps the number within an int. When it runs out, the
    // loop looks at the deadline again.
    int n = poll(&p, 1, int(std::min<int64_t>(left.count(), 60000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) continue;
    Datagram d;
    // A datagram longer than max is cut to it, and the rest is lost.
    d.bytes.resize(max);
    sockaddr_in from{};
    iovec iov{d.bytes.data(), max};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd_, &m, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // got may be 0: an empty datagram is valid and is handed on with its sender.
    d.bytes.resize(size_t(got));
    d.fromIP = dotted(from.sin_addr);
    d.fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      // Copied out, because the data in the control buffer need not be aligned for the structure.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // This is the destination in the packet's own header, so a broadcast shows up as the
      // broadcast address and not as this machine's.
      d.toIP = dotted(info.ipi_addr);
      char name[IF_NAMESIZE] = {};
      if (if_indextoname(unsigned(info.ipi_ifindex), name)) d.iface = name;
    }
    return d;
  }
}

// The same set is blocked and waited for: sigwait needs its signals blocked, or their default
// action would end the process.
static sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Threads started later inherit the mask. One started earlier would still let a stop signal
// through and end the process.
void holdStopRequests() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer closing a connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

// A signal that came after holdStopRequests but before this call stays pending and ends the wait
// at once. Which of the three it was is not passed on.
void waitForStopRequest() {
  sigset_t set = stopSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

// Counts the cores this process may run on, which taskset or a container's CPU set can make fewer
// than the machine has. Where the mask cannot be read, the count from the standard library is
// used; the answer is at least 1.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void raiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  // A process may raise its soft limit up to the hard one without special rights. When that fails,
  // the old limit stays.
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

Result<std::string> programPath() {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink sets errno only when it fails, so an empty result is given a code of its own.
  if (n <= 0) return failedStep("readlink", "/proc/self/exe", n < 0 ? errno : ENOENT);
  // The length comes from n because readlink writes no end mark.
  return std::string(self, size_t(n));
}

namespace {

// The most kept of each output stream, 1 MiB.
constexpr size_t kMaxCaptured = 1 << 20;

// Waits for the child until the deadline, then kills its process group.
// Gives the exit status, -1 for a signal; sets timedOut when it was killed.
int reap(pid_t pid, Deadline deadline, bool& timedOut) {
  int status = 0;
  for (;;) {
    // Asked before the clock is read, so a child that has already ended is not counted as timed
    // out. waitpid has no timeout of its own, hence the short sleeps between looks.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The negative number means the whole process group, so helpers the child started end with
      // it; this needs the child to lead a group of its own. The wait after the kill has no
      // deadline, as SIGKILL cannot be held off by the child, and it leaves no zombie.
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

// A pipe's two ends, closed on every way out.
struct Pipe {
  Handle read, write;
  Status open() {
    int fds[2];
    // Close-on-exec from the start: a program another thread starts at this moment would otherwise
    // inherit the write end, and the reader would not see the output end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return systemError(errno);
    read = Handle(fds[0]), write = Handle(fds[1]);
    return {};
  }
};

}  // namespace

// Runs the program to its end or to the timeout, which covers input, output and exit together. A
// failure means that it could not be started or its files not set up; a bad exit status or a
// timeout comes back inside the ProgramRun. argv must name at least the program, or at(0) throws.
Result<ProgramRun> runProgram(const std::vector<std::string>& argv, std::string_view input,
                              std::chrono::milliseconds timeout) {
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The input waits in an anonymous in-memory file, so the child reads it at
  // its own pace and a child that ends early can never break a pipe under
  // a writer.
  Handle in(memfd_create("stdin", MFD_CLOEXEC));
  if (!in.isOpen()) return systemError(errno);
  if (Status s = in.writeAll(input); !s.ok()) return s;
  // Writing left the offset at the end, and the child shares that offset, so without this it would
  // find no input.
  if (::lseek(in.get(), 0, SEEK_SET) != 0) return systemError(errno);
  Pipe out, err;
  if (Status s = out.open(); !s.ok()) return s;
  if (Status s = err.open(); !s.ok()) return s;
  FileActions fa;
  // The copies at 0, 1 and 2 stay open in the child, though the originals are close-on-exec.
  // Everything from 3 up is closed there, including what a library opened without that flag.
  posix_spawn_file_actions_adddup2(&fa.fa, in.get(), 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.fa, err.write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  SpawnAttr attr(true);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv.at(0).c_str(), &fa.fa, &attr.attr, argvOf(argv).data(), environ);
  // Only the child holds these now, so its output ends when it ends.
  in = Handle(), out.write = Handle(), err.write = Handle();
  // posix_spawnp returns its error number and does not use errno. A missing program gives ENOENT,
  // which reasonOf looks for.
  if (rc != 0) return systemError(rc);
  // Both pipes are watched at once: if one were read to its end first, a child that fills the
  // other would stop and never finish.
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    int left = msLeft(deadline);
    // The time is up: what has been read so far is kept, and reap ends the child.
    if (left <= 0) break;
    int n = ::poll(fds, 2, left);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      // A hang-up counts too: the read then gives what is left in the pipe, and 0 after that.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
        continue;
      }
      // Output past the limit is still read, so the child does not stall on a full pipe, but it is
      // dropped: with 1048570 bytes stored and 8192 read, only 6 are kept.
      size_t keep = std::min(size_t(got), kMaxCaptured - std::min(kMaxCaptured, sinks[i]->size()));
      sinks[i]->append(buf, keep);
    }
  }
  // A child may close its output and run on, so the wait here is still bound by the deadline.
  run.status = reap(pid, deadline, run.timedOut);
  return run;
}

namespace {

constexpr auto kSpoolerTimeout = std::chrono::seconds(30);

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // "  a b\n" starts at 2 and ends at 4, which gives "a b". Text of nothing but blanks has no
  // start and gives an empty string.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Why a spooler program did not do its work, in its own words when it gave
// any; ETIMEDOUT when it did not end in time.
Status reasonOf(const Result<ProgramRun>& r, const std::string& program) {
  if (!r.ok()) {
    const int e = r.status().code();
    return Status::error(e == ENOENT ? "không tìm thấy lệnh " + program + " (CUPS chưa được cài)" : r.status().text(),
                         e);
  }
  if (r->timedOut)
    return Status::error(program + " không trả lời sau " + std::to_string(kSpoolerTimeout.count()) + " giây",
                         ETIMEDOUT);
  // The error stream comes first, and the normal output is used when that is empty. With neither,
  // the message carries the exit status, which is -1 for a child ended by a signal.
  std::string said = trimmed(r->err.empty() ? r->out : r->err);
  return Status::error(said.empty() ? program + " kết thúc với mã " + std::to_string(r->status) : said);
}

// r.ok() alone says only that the program was run, not that it ended well.
bool ranToSuccess(const Result<ProgramRun>& r) { return r.ok() && r->succeeded(); }

// The queues lpstat lists: its output's lines, trimmed, the empty ones left
// out; a failure when it did not run to success or no scheduler answers.
Result<std::vector<std::string>> listQueues() {
  Result<ProgramRun> r = runProgram({"lpstat", "-e"}, {}, kSpoolerTimeout);
  if (!ranToSuccess(r)) return reasonOf(r, "lpstat");
  std::vector<std::string> names;
  const std::string& out = r->out;
  size_t at = 0;
  while (at < out.size()) {
    // A last line without a newline ends at the size of the text: in "A\nB" the lines end at 1 and
    // 3, and at then becomes 4, which stops the loop.
    size_t nl = std::min(out.find('\n', at), out.size());
    std::string line = trimmed(out.substr(at, nl - at));
    if (!line.empty()) names.push_back(std::move(line));
    at = nl + 1;
  }
  if (!names.empty()) return names;
  // lpstat -e succeeds silently also when the scheduler is not running.
  // Asking for the job list tells the two apart: a running scheduler
  // answers it (empty when it has no printers), a stopped one makes it fail.
  r = runProgram({"lpstat", "-o"}, {}, kSpoolerTimeout);
  if (!ranToSuccess(r)) return reasonOf(r, "lpstat");
  // Empty here, and a success: the scheduler runs but has no queues.
  return names;
}

}  // namespace

// Nothing means that the queues could not be asked for; an empty list means that there are none.
std::optional<std::vector<std::string>> printerQueues() {
  auto queues = listQueues();
  if (!queues.ok()) return std::nullopt;
  return std::move(*queues);
}

Status openPrinterQueue(const std::string& name) {
  // lp takes an unknown queue only to refuse the job; asking the scheduler
  // first tells a missing printer apart from a refused job.
  auto queues = listQueues();
  if (!queues.ok()) return queues.status();
  // The name must match exactly, upper and lower case included.
  if (std::find(queues->begin(), queues->end(), name) == queues->end())
    return Status::error("CUPS không có máy in này");
  return {};
}

// The job reaches lp on its standard input, as no file is named, and "raw" asks CUPS to pass the
// bytes on without converting them. Success means that lp accepted the job, not that it is on
// paper.
Status rawPrintQueue(const std::string& name, std::string_view job) {
  Result<ProgramRun> r = runProgram({"lp", "-d", name, "-o", "raw"}, job, kSpoolerTimeout);
  if (ranToSuccess(r)) return {};
  return reasonOf(r, "lp");
}

}  // namespace vorda::platform
