#pragma once
// Open descriptors of the system (files, devices, sockets, pipes) and the
// one way bytes are written to them: whole, in order, with partial writes
// and interrupted calls taken care of, and within a deadline where the
// other side may stop taking them (a printer, a peer). TCP connections to
// a peer and sockets handed to a library that listens on them.
//
// Failures are a Status whose text is the system's reason alone ("Broken
// pipe"); the caller adds what it was doing and to what.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vorda::platform {

using Deadline = std::chrono::steady_clock::time_point;
// No deadline: a write waits as long as the descriptor takes.
inline constexpr Deadline kNoDeadline = Deadline::max();

// One open descriptor, closed with its owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int fd) : fd_(fd) {}
  ~Handle();
  Handle(Handle&& o) noexcept : fd_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The descriptor, for a library that works on it (the HTTP engine);
  // still owned here.
  int get() const { return fd_; }
  // Gives the descriptor up: the caller (a library) closes it from now on.
  int release();
  // Closes now; a failure here may be the first news of a write that did
  // not reach the disk.
  Status close();

  // Writes every byte of the pieces, in order, before the deadline. On a
  // descriptor that does not block, waits until it takes more; a socket
  // whose peer has gone fails with EPIPE (no signal). A write that takes
  // nothing fails with EIO; the deadline passing with ETIMEDOUT.
  Status writeAll(const std::vector<std::string_view>& pieces, Deadline deadline = kNoDeadline) const;
  Status writeAll(std::string_view bytes, Deadline deadline = kNoDeadline) const;
  // Reads what is there, up to size bytes, waiting until something is: the
  // number read, 0 at the end.
  Result<size_t> read(char* into, size_t size) const;

 private:
  int fd_ = -1;
};

// Opens a printer's device for writing only: a parallel or USB printer, a
// serial port (ttyS, ttyACM, ttyUSB, rfcomm) or a pseudo-terminal standing
// for one; links are followed. Nothing is created, the device never
// becomes the process's terminal, and writes do not block (they wait
// through writeAll's deadline). Any other path (a file, a directory,
// /dev/null, a disk) fails with ENOTTY, or EISDIR, before it is opened.
Result<Handle> openPrinterDevice(const std::string& path);

// A TCP connection to "host:port" ("[v6 address]:port" for IPv6; the host
// may be a name), made within timeout, with Nagle's delay off. It does not
// block: writes wait through writeAll's deadline. Fails with ETIMEDOUT when
// no address answered in time, EINVAL for an address without a port.
Result<Handle> connectTcp(const std::string& address, std::chrono::milliseconds timeout);
// Tells the peer that nothing more is sent; what was sent is still read.
void endSending(const Handle& socket);

// A fresh IPv4 TCP socket, for a library that binds and listens on it.
// Like every descriptor made here, it is closed in child programs.
Result<Handle> tcpSocketV4();
// Keeps a descriptor a library made (an accepted connection) from reaching
// child programs: one held open there would keep the port open after the
// server ended.
void closeOnExec(int fd);

}  // namespace vorda::platform
