#include "server/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorda {

namespace {

// Every connection of a shop's devices keeps a worker while it is alive.
constexpr size_t kWorkers = 96;

Request makeRequest(const httplib::Request& raw) {
  Request r;
  r.raw = &raw;
  r.method = raw.method;
  r.path = raw.path;
  return r;
}

// Why a listener on host:port cannot be opened: "in use" or another error.
std::string probeListen(const std::string& host, int port, bool* inUse) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (host.empty() || host == "0.0.0.0")
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    ::close(s);
    return "địa chỉ không hợp lệ: " + host;
  }
  std::string err;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EADDRINUSE && inUse) *inUse = true;
    err = std::strerror(errno);
  } else {
    err = "không mở được cổng";
  }
  ::close(s);
  return err;
}

}  // namespace

HttpServer::HttpServer(Handler chain) : svr_(std::make_unique<httplib::Server>()), chain_(std::move(chain)) {
  auto& s = *svr_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_tcp_nodelay(true);
  // One listener per port: the library's default would let a second copy
  // share the port instead of failing to open it.
  s.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(300, 0);
  s.set_write_timeout(300, 0);

  auto run = [this](const httplib::Request& raw, httplib::Response& res) {
    Request req = makeRequest(raw);
    chain_(req, res);
  };
  // Requests without a body go straight to the chain.
  s.set_pre_routing_handler([run](const httplib::Request& raw, httplib::Response& res) {
    const std::string& m = raw.method;
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") return httplib::Server::HandlerResponse::Unhandled;
    run(raw, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [this](const httplib::Request& raw, httplib::Response& res, const httplib::ContentReader& reader) {
    Request req = makeRequest(raw);
    reader([&](const char* data, size_t len) {
      if (req.body.size() + len > kMaxBody) {
        req.bodyTooLarge = true;  // drain the rest so the connection stays usable
      } else {
        req.body.append(data, len);
      }
      return true;
    });
    if (req.bodyTooLarge) req.body.clear();
    chain_(req, res);
  };
  s.Post(".*", withBody);
  s.Put(".*", withBody);
  s.Patch(".*", withBody);
  s.Delete(".*", withBody);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setHeaderReadTimeout(int seconds) { svr_->set_read_timeout(seconds, 0); }

std::string HttpServer::bind(const std::string& host, int port, bool* inUse) {
  if (inUse) *inUse = false;
  if (port == 0) {
    int p = svr_->bind_to_any_port(host);
    if (p <= 0) return probeListen(host, 0, inUse);
    port_ = p;
    return {};
  }
  if (port < 0 || port > 65535 || !svr_->bind_to_port(host, port)) return probeListen(host, port, inUse);
  port_ = port;
  return {};
}

bool HttpServer::serve() { return svr_->listen_after_bind(); }

void HttpServer::stop() {
  if (svr_ && svr_->is_running()) svr_->stop();
}

}  // namespace vorda
