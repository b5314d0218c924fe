/*
 * Speaks to a loopback port over a bare socket, and reads memory and connection states from /proc.
 * Replies are received in pump, which appends to pending_, and reply() cuts one head and body off
 * its front. Bytes that arrive while sending or waiting for a close are therefore kept, and
 * several replies on one connection come out in order.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace vorda::testing {

std::string RawReply::header(const std::string& name) const {
  // The leading line break ties the match to the start of a line, so "Length" is not found inside
  // "Content-Length". The case must match too.
  std::string key = "\r\n" + name + ": ";
  auto at = head.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

Raw::Raw(int port, int receiveBuffer) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connecting, because the handshake settles how far the receive window can grow.
  if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int Raw::localPort() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

// The source is left with -1, so only one of the two closes the socket.
Raw::Raw(Raw&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pending_(std::move(o.pending_)) {}

Raw::~Raw() {
  if (fd_ >= 0) ::close(fd_);
}

bool Raw::send(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
    // test program.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

size_t Raw::sendUntilAnswered(std::string_view head, std::string_view filler, size_t limit) {
  return send(head) ? sendRepeated(filler, limit, true) : 0;
}

size_t Raw::sendUntilStalled(std::string_view filler, size_t limit) { return sendRepeated(filler, limit, false); }

size_t Raw::sendRepeated(std::string_view filler, size_t limit, bool untilAnswered) {
  size_t sent = 0, at = 0;
  while (sent < limit) {
    // Long without room in the socket: the peer no longer reads.
    pollfd p{fd_, short(untilAnswered ? POLLIN | POLLOUT : POLLOUT), 0};
    if (::poll(&p, 1, untilAnswered ? 10000 : 2000) <= 0) break;
    // A reply, or the peer's end: stop sending and keep what came.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      // poll reports a hangup or error even when not asked to, so this is reached in both modes;
      // only the one awaiting a reply reads.
      if (untilAnswered) pump(Ms(0));
      break;
    }
    // Goes on where the last send stopped, so the repeats join without a gap: after 7 bytes of a
    // 10-byte filler come the last 3, then at wraps to 0.
    std::string_view rest = filler.substr(at, std::min(filler.size() - at, limit - sent));
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += size_t(n);
    at = (at + size_t(n)) % filler.size();
  }
  return sent;
}

bool Raw::pump(Ms wait) {
  pollfd p{fd_, POLLIN, 0};
  // Silence counts as still open, so callers keep their own time limit.
  if (::poll(&p, 1, int(wait.count())) <= 0) return true;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) pending_.append(buf, size_t(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

std::optional<Raw::Clock::duration> Raw::waitClosed(Ms limit) {
  auto start = Clock::now();
  while (Clock::now() - start < limit)
    if (!pump(Ms(10))) return Clock::now() - start;
  return std::nullopt;
}

std::optional<RawReply> Raw::reply(bool toHead, Ms limit) {
  auto end = Clock::now() + limit;
  size_t headEnd;
  while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
    if (Clock::now() > end || !pump(Ms(10))) return std::nullopt;
  RawReply r;
  // Keeps the line break of the last header, which header() needs to find the value's end; the
  // blank line is dropped.
  r.head = pending_.substr(0, headEnd + 2);
  pending_.erase(0, headEnd + 4);
  // "HTTP/1.1 " is 9 characters, so the status digits start at offset 9.
  if (r.head.size() > 12) r.status = std::atoi(r.head.c_str() + 9);
  // Without a Content-Length this is 0, and whatever follows the head stays in pending_.
  size_t length = toHead ? 0 : size_t(std::atoll(r.header("Content-Length").c_str()));
  while (pending_.size() < length)
    if (Clock::now() > end || !pump(Ms(10))) return std::nullopt;
  r.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return r;
}

Resident residentOf(int pid) {
  Resident r;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    size_t* to = line.starts_with("VmRSS:") ? &r.now : line.starts_with("VmHWM:") ? &r.peak : nullptr;
    // Both labels are 6 characters long. The number is in kB: "VmRSS: 2048 kB" gives 2097152
    // bytes.
    if (to) *to = size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  }
  return r;
}

bool established(int localPort, int remotePort) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the titles
  while (std::getline(in, line)) {
    // "  n: 0100007F:1F90 0100007F:C350 01 ...": addresses and ports in hex,
    // then the state (01 established).
    char local[64], remote[64];
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
    // The port is the hex after the colon: 1F90 is 8080.
    auto port = [](const char* address) { return int(std::strtoul(std::strchr(address, ':') + 1, nullptr, 16)); };
    // A loopback connection has a line for each end, so the order of the ports picks the end asked
    // about.
    if (state == 1 && port(local) == localPort && port(remote) == remotePort) return true;
  }
  return false;
}

}  // namespace vorda::testing
