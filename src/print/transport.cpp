// Delivery of print jobs: raw TCP to a LAN printer, a printer device, and
// the spooler's printer queue.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/platform.h"
#include "print/print.h"
#include "store/access.h"

namespace vorda {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(4);
constexpr auto kWriteTimeout = std::chrono::seconds(15);

constexpr const char* kSendFailed = "Lỗi gửi dữ liệu tới máy in: ";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for events or the deadline passes; the error
// number of a failure (ETIMEDOUT at the deadline), 0 when ready.
int waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    if (p.revents & POLLNVAL) return EBADF;
    return 0;
  }
}

// Writes the whole job to a non-blocking descriptor before the deadline;
// a job sent only in part is a failure. Sockets are written without
// SIGPIPE, so a printer closing the connection is an error, not the end of
// the process. Gives the error number, 0 when all was written.
int writeAll(int fd, std::string_view bytes, bool socket, Clock::time_point deadline) {
  size_t off = 0;
  while (off < bytes.size()) {
    const size_t len = bytes.size() - off;
    ssize_t n = socket ? ::send(fd, bytes.data() + off, len, MSG_NOSIGNAL) : ::write(fd, bytes.data() + off, len);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int e = waitReady(fd, POLLOUT, deadline)) return e;
  }
  return 0;
}

std::string timeoutText(int e, std::chrono::seconds limit) {
  return e == ETIMEDOUT ? "quá " + std::to_string(limit.count()) + " giây chưa gửi xong" : std::strerror(e);
}

// A connected socket to host:port, or -1, within the connection time-out.
int dial(const std::string& address) {
  const auto deadline = Clock::now() + kConnectTimeout;
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find("]:");
    if (close == std::string::npos) return -1;
    host = address.substr(1, close - 1), port = address.substr(close + 2);
  } else {
    size_t colon = address.find(':');
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) return -1;
    host = address.substr(0, colon), port = address.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0 && msLeft(deadline) > 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 &&
        (errno != EINPROGRESS || waitReady(fd, POLLOUT, deadline) != 0 ||
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

void sendLan(const std::string& addr, const std::string& job) {
  const std::string address = lanAddress(addr);
  Fd s{dial(address)};
  if (s.fd < 0) throw fail("Không kết nối được máy in " + address + " (kiểm tra IP, cùng mạng, máy in đã bật)");
  if (int e = writeAll(s.fd, job, true, Clock::now() + kWriteTimeout)) throw fail(kSendFailed + timeoutText(e, kWriteTimeout));
  // Nothing more goes out; the printer reads to the end of the job.
  ::shutdown(s.fd, SHUT_WR);
}

void writeDevice(const std::string& path, const std::string& job) {
  // Opened for writing only, never created; not blocking, so that a printer
  // that takes no more data meets the write deadline instead of holding
  // the request for ever.
  Fd f{::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) throw fail("Không mở được " + path + ": " + std::strerror(errno));
  // Only a printer device takes a job: a regular file (the store itself,
  // say) or anything else is left as it was before a byte is written.
  struct stat st{};
  if (::fstat(f.fd, &st) != 0 || !S_ISCHR(st.st_mode))
    throw fail(path + " không phải là thiết bị máy in - hãy nhập đường dẫn thiết bị (vd /dev/usb/lp0)");
  if (int e = writeAll(f.fd, job, false, Clock::now() + kWriteTimeout))
    throw Status::error("Lỗi ghi " + path + ": " + timeoutText(e, kWriteTimeout));
}

// A queue name goes into the spooler's argument vector: one that could
// read as an option, or that holds control characters, is refused.
bool acceptableQueueName(const std::string& name) {
  if (name.front() == '-') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void printQueue(const std::string& name, const std::string& job) {
  auto err = platform::rawPrintQueue(name, job);
  if (!err) return;
  switch (err->step) {
    case platform::SpoolError::Step::Open: throw fail("Không mở được máy in \"" + name + "\": " + err->text);
    case platform::SpoolError::Step::Refused: throw fail("Máy in từ chối lệnh in: " + err->text);
    case platform::SpoolError::Step::Send: break;
  }
  throw fail(kSendFailed + err->text);
}

}  // namespace

std::string lanAddress(const std::string& addr) {
  return addr.find(':') == std::string::npos ? addr + ":9100" : addr;
}

void checkTarget(const PrintTarget& t) {
  if (t.mode == "lan") {
    if (t.addr.empty()) throw fail("Chưa nhập địa chỉ IP máy in");
  } else if (t.mode == "device") {
    if (t.device.empty()) throw fail("Chưa nhập đường dẫn thiết bị máy in (vd /dev/usb/lp0)");
  } else if (t.mode == "windows") {
    if (t.name.empty()) throw fail("Chưa chọn máy in Windows");
    if (!acceptableQueueName(t.name)) throw fail("Tên máy in không hợp lệ");
  } else {
    throw fail(
        "Chế độ in đang là \"In qua trình duyệt\" - hãy chọn máy in LAN / Windows trong "
        "Thiết lập");
  }
}

void deliver(const PrintTarget& t, const std::string& job) {
  checkTarget(t);
  if (t.mode == "lan")
    sendLan(t.addr, job);
  else if (t.mode == "device")
    writeDevice(t.device, job);
  else
    printQueue(t.name, job);
}

}  // namespace vorda
