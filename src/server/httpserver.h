#pragma once
// One listening HTTP server in front of a handler chain. Request bodies are
// read whole (up to kMaxBody; the rest is drained and the request marked)
// before the chain runs.
#include <memory>
#include <string>

#include "server/http.h"

namespace vorda {

class HttpServer {
 public:
  explicit HttpServer(Handler chain);
  ~HttpServer();
  // Limits the wait for a request's headers (seconds); none by default
  // beyond the keep-alive idle limit.
  void setHeaderReadTimeout(int seconds);
  // Opens the listener; gives an error text, empty on success. inUse tells
  // whether the address is already taken.
  std::string bind(const std::string& host, int port, bool* inUse = nullptr);
  // Serves until stop(); false when serving failed.
  bool serve();
  void stop();
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> svr_;
  Handler chain_;
  int port_ = 0;
};

}  // namespace vorda
