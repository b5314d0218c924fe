/*
 * Moves bytes over plain system calls and opens printer devices and TCP connections as owned
 * descriptors. A read or write that would block goes to waitReady, which sleeps in poll for the
 * time msLeft works out, and is then tried again. The helpers pass error numbers as plain ints, 0
 * for success, and systemError turns them into a Status at the edge. A new descriptor goes into a
 * Handle at once, so an early return closes it.
 */
#include "platform/io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/sys.h"

namespace vorda::platform {

using Clock = std::chrono::steady_clock;

Status systemError(int code) { return Status::error(std::strerror(code), code); }

// Gives poll its timeout: -1 waits without limit, 0 returns at once. Part of a millisecond is
// dropped, so 0.9 ms left counts as none, and a far deadline is capped at what an int holds.
int msLeft(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(std::min<int64_t>(left, INT_MAX)) : 0;
}

// Gives 0 or an error number. The time left is worked out anew on each turn, so interrupted waits
// do not add up past the deadline. A hang-up or error on the descriptor counts as ready, and the
// caller's next call on it gets the real reason.
int waitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    // poll reports a descriptor that is not open here, not as a failure of its own.
    if (p.revents & POLLNVAL) return EBADF;
    return 0;
  }
}

Handle::~Handle() {
  if (fd_ >= 0) ::close(fd_);
}

Handle& Handle::operator=(Handle&& o) noexcept {
  // Without this test, moving a handle onto itself would close the descriptor and then keep its
  // dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

int Handle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status Handle::close() {
  if (fd_ < 0) return {};
  // release() empties the handle before the close, so even after a failure the destructor cannot
  // close the same number again, which may belong to another file by then.
  int rc = ::close(release());
  return rc == 0 ? Status() : systemError(errno);
}

Status Handle::writeAll(std::string_view bytes, Deadline deadline) const {
  return writeAll(std::vector<std::string_view>{bytes}, deadline);
}

Status Handle::writeAll(const std::vector<std::string_view>& pieces, Deadline deadline) const {
  struct stat st {};
  // A peer that has gone must be an error of the write, never a signal
  // that ends the process.
  const bool socket = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  std::vector<iovec> iov;
  iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;
  // next is the first piece not yet queued, and iov holds the queued ones with bytes still to go;
  // the work is done when both run out.
  while (next < pieces.size() || !iov.empty()) {
    // One call takes at most IOV_MAX entries, so longer lists go in batches, topped up after each
    // write.
    while (next < pieces.size() && iov.size() < IOV_MAX) {
      // Empty pieces are left out, so that a result of 0 below can only mean that nothing was
      // taken.
      if (!pieces[next].empty()) iov.push_back(iovec{const_cast<char*>(pieces[next].data()), pieces[next].size()});
      ++next;
    }
    // Reached when the pieces that were left are all empty.
    if (iov.empty()) break;
    ssize_t n;
    if (socket) {
      msghdr m{};
      m.msg_iov = iov.data();
      m.msg_iovlen = iov.size();
      n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    } else {
      n = ::writev(fd_, iov.data(), int(iov.size()));
    }
    // Trying again here could loop forever.
    if (n == 0) return systemError(EIO);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError(errno);
      if (int e = waitReady(fd_, POLLOUT, deadline)) return systemError(e);
      continue;
    }
    // Drop what was written; a piece written in part stays, shortened.
    size_t done = size_t(n), k = 0;
    while (k < iov.size() && done >= iov[k].iov_len) done -= iov[k++].iov_len;
    // Example: of "abc" and "defg", 5 bytes were taken. The first piece uses up 3 and is dropped,
    // the other 2 shorten the second to "fg", and the next call starts there.
    if (k < iov.size()) {
      iov[k].iov_base = static_cast<char*>(iov[k].iov_base) + done;
      iov[k].iov_len -= done;
    }
    iov.erase(iov.begin(), iov.begin() + ptrdiff_t(k));
  }
  return {};
}

// May give fewer bytes than asked for; a caller that wants more calls again.
Result<size_t> Handle::read(char* into, size_t size) const {
  for (;;) {
    ssize_t n = ::read(fd_, into, size);
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError(errno);
    if (int e = waitReady(fd_, POLLIN, kNoDeadline)) return systemError(e);
  }
}

namespace {

// Character devices a receipt printer is reached through: a parallel port
// (lp), a USB printer (usb/lp), a serial port (ttyS, ttyACM, ttyUSB), a
// Bluetooth serial link (rfcomm) and a pseudo-terminal standing for a
// virtual serial port. Anything else (a disk, /dev/null, a terminal) is not.
bool printerDevice(const struct stat& st) {
  // Block devices have major numbers of their own that overlap these, so the kind is checked
  // before the number.
  if (!S_ISCHR(st.st_mode)) return false;
  unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
  switch (major) {
    case 6: case 166: case 188: case 216: return true;
    case 180: return minor < 16;
    // Linux keeps its text consoles below minor 64 of this major: tty1 (4, 1) is refused, ttyS0
    // (4, 64) passes.
    case 4: return minor >= 64;
    default: return major >= 136 && major <= 143;
  }
}

}  // namespace

Result<Handle> openPrinterDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!printerDevice(st)) return systemError(ENOTTY);
  // O_NONBLOCK also keeps the open itself from waiting for a serial line's carrier. It stays set,
  // so a full device gives EAGAIN and writeAll can keep its deadline.
  Handle h(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!h.isOpen()) return systemError(errno);
  // The name may have been pointed elsewhere between the look and the open.
  struct stat opened {};
  if (::fstat(h.get(), &opened) != 0) return systemError(errno);
  // Both looks must agree on the device number, so a swap to another printer is refused too.
  if (!printerDevice(opened) || opened.st_rdev != st.st_rdev) return systemError(ENOTTY);
  return h;
}

namespace {

// host and port of "host:port" or "[v6]:port"; false when either is missing.
bool splitAddress(const std::string& address, std::string& host, std::string& port) {
  // "[::1]:9100" has its "]:" at 4, which gives the host "::1" and the port "9100".
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find("]:");
    if (close == std::string::npos) return false;
    host = address.substr(1, close - 1), port = address.substr(close + 2);
  } else {
    size_t colon = address.find(':');
    // With a second colon it would be unclear where an IPv6 address ends and the port begins, so
    // such an address needs the brackets.
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) return false;
    host = address.substr(0, colon), port = address.substr(colon + 1);
  }
  return !host.empty() && !port.empty();
}

}  // namespace

// Tries the addresses of the name one after another, all against one deadline, and keeps the first
// that connects. When none does, the reason given is that of the last one tried.
Result<Handle> connectTcp(const std::string& address, std::chrono::milliseconds timeout) {
  const Deadline deadline = Clock::now() + timeout;
  std::string host, port;
  if (!splitAddress(address, host, port)) return systemError(EINVAL);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return Status::error(::gai_strerror(rc), rc == EAI_SYSTEM ? errno : 0);
  // Stands when the lookup has used up the time and no address is tried at all.
  int last = ETIMEDOUT;
  Handle h;
  for (addrinfo* a = found; a && !h.isOpen() && msLeft(deadline) > 0; a = a->ai_next) {
    Handle s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.isOpen()) {
      last = errno;
      continue;
    }
    int e = 0;
    if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
      e = errno;
      if (e == EINPROGRESS) {
        // The socket turns writable when the attempt ends, well or badly; SO_ERROR then puts its
        // outcome, 0 or an error number, into e.
        e = waitReady(s.get(), POLLOUT, deadline);
        socklen_t len = sizeof e;
        if (e == 0 && ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
      }
    }
    // A socket that failed is closed at the end of this turn, before the next address is tried.
    if (e == 0)
      h = std::move(s);
    else
      last = e;
  }
  ::freeaddrinfo(found);
  if (!h.isOpen()) return systemError(last);
  int one = 1;
  ::setsockopt(h.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return h;
}

void endSending(const Handle& socket) { ::shutdown(socket.get(), SHUT_WR); }

Result<Handle> tcpSocketV4() {
  Handle h(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!h.isOpen()) return systemError(errno);
  return h;
}

// The flags are read first so that the others stay as they are.
void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace vorda::platform
