#pragma once
// A client socket driven by hand, for what an HTTP client will not do:
// half a head, a byte at a time, several requests in one write, framing of
// its own (chunk extensions, trailers, codings), not reading a reply.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::testing {

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
  // A header's value as the server wrote its name; empty when absent.
  std::string header(const std::string& name) const;
};

class Raw {
 public:
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;

  // Connects to 127.0.0.1:port (ok() tells whether it did).
  explicit Raw(int port, int receiveBuffer = 0);
  Raw(Raw&& o) noexcept;
  ~Raw();
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The port of this end.
  int localPort() const;

  // Sends all of data; false once the peer no longer takes it.
  bool send(std::string_view data);

  // Sends head, then filler again and again, until a reply has begun to
  // come, the peer stops taking bytes, or limit bytes of filler have gone
  // (whichever is first); the bytes of filler sent. What arrived is kept
  // for reply().
  size_t sendUntilAnswered(std::string_view head, std::string_view filler, size_t limit);

  // Sends filler again and again, reading nothing, until the peer has
  // taken no byte for a while (it stopped reading) or limit bytes have
  // gone; the bytes sent.
  size_t sendUntilStalled(std::string_view filler, size_t limit);

  // Reads what arrives within the wait; false once the peer has closed.
  bool pump(Ms wait);

  // Waits up to limit for the peer to close; the time it took, or nothing.
  // What arrived meanwhile is kept.
  std::optional<Clock::duration> waitClosed(Ms limit);

  // One reply: its head, and a body of its Content-Length (none for a
  // reply to HEAD).
  std::optional<RawReply> reply(bool toHead = false, Ms limit = Ms(30000));

  const std::string& unread() const { return pending_; }

 private:
  // Sends filler again and again, up to limit bytes, until a reply begins
  // (untilAnswered) or the peer stops taking bytes.
  size_t sendRepeated(std::string_view filler, size_t limit, bool untilAnswered);

  int fd_;
  std::string pending_;
};

// The resident memory of a process, from /proc: now and at its peak, in
// bytes (0 when it cannot be read).
struct Resident {
  size_t now = 0, peak = 0;
};
Resident residentOf(int pid);

// Whether the IPv4 TCP connection from localPort to remotePort is
// established, from /proc: false once that end has been closed, though its
// peer has not read what was sent before the close.
bool established(int localPort, int remotePort);

}  // namespace vorda::testing
