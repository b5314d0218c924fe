#pragma once
// One listening HTTP server in front of a handler chain. Connections are
// served asynchronously: an idle or slow client costs a socket and a
// buffer, never a thread; the chain runs on a fixed pool of workers, since
// handlers may wait for the global lock. A request's head is judged before
// its body is read (see Admission); an admitted body is read whole (up to
// its limit; a chunked one past it is drained and the request marked)
// before the chain runs. A connection holds at most a bounded read buffer,
// its head (at most 64 KiB in at most 100 fields) and its body up to the
// limit, in which a chunked body's extensions and trailer count. A body
// coding other than one "chunked" is refused. Pipelined requests are
// answered in order. Every refusal is a reply with a message, after which
// the connection closes.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/status.h"
#include "server/http.h"

namespace vorda {

// How long a client may take; a connection past one of them is closed.
struct HttpDeadlines {
  // A request head, counted from its first byte.
  std::chrono::milliseconds head{15000};
  // The wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idle{5000};
  // A body may take head plus its length at this rate, and a reply the
  // same for its size. 64 KiB/s is far below any shop network or tunnel
  // (a 50 MiB body gets some 14 minutes), so only a client that has all
  // but stopped is cut off.
  size_t minBytesPerSecond = 64 * 1024;
};

// What a request's head decides before any byte of its body is read: a
// body of at most bodyLimit bytes may follow, or the refusal is the reply
// and the connection closes (what the client still sends is dropped). A
// body declared longer than the limit is not read: the request goes on
// marked bodyTooLarge, its route answers that in its own way (as readJSON
// does, for most), and the connection closes after the reply.
struct Admission {
  std::optional<Response> refusal;
  size_t bodyLimit = kMaxBody;
};
// Judges the head of a request that carries a body: method, target, path,
// headers and peer are set. Runs on a worker, so it may take the global
// lock.
using HeadCheck = std::function<Admission(Request&)>;

// Bodies being read, over every server of the process, hold at most this
// much; past it the oldest other bodies still arriving are dropped (their
// clients get 503). A single body may always reach its own limit.
inline constexpr size_t kBodyBudget = size_t(256) << 20;

class HttpServer {
 public:
  // Without a check, a body's limit is bodyLimit(method, target).
  explicit HttpServer(Handler chain, HeadCheck check = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Tests only (the server runs with the defaults above): other deadlines,
  // before serve().
  void TEST_setDeadlines(const HttpDeadlines& d);
  // Tests only: another budget for the bodies in flight (0: the default).
  static void TEST_setBodyBudget(size_t bytes);
  // Tests only: the bytes of bodies in flight the budget counts now.
  static size_t TEST_bodyBytesHeld();
  // Opens the listener (port 0: any free port). A failure's code is
  // EADDRINUSE when the address is already taken.
  Status bind(const std::string& host, int port);
  // Serves until stop(); false when there is no listener.
  bool serve();
  // Ends serve(); callable from any thread, also before serve().
  void stop();
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace vorda
