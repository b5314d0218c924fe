#pragma once
// One listening HTTP server in front of a handler chain. Connections are
// served asynchronously: an idle or slow client costs a socket and a
// buffer, never a thread; the chain runs on a fixed pool of workers, since
// handlers may wait for the global lock. Request bodies are read whole (up
// to its bodyLimit; the rest is drained and the request marked) before the chain
// runs. Pipelined requests are answered in order.
#include <chrono>
#include <memory>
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

class HttpServer {
 public:
  explicit HttpServer(Handler chain);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Tests only (the server runs with the defaults above): other deadlines,
  // before serve().
  void TEST_setDeadlines(const HttpDeadlines& d);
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
