#include "remote/remote.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "server/httpserver.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/log.h"

namespace vorda {

int remotePort() { return webPort() + 50; }

bool isRemote(const Request& req) { return req.remote; }

std::string clientIP(const Request& req) {
  if (isRemote(req)) {
    std::string cf = req.header("Cf-Connecting-Ip");
    if (!cf.empty()) return cf;
    std::string xff = req.header("X-Forwarded-For");
    std::string first = trimSpace(std::string_view(xff).substr(0, xff.find(',')));
    if (!first.empty()) return first;
  }
  return req.peerHost();
}

namespace {
std::mutex throttleMu;
std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> failures;
constexpr auto kWindow = std::chrono::seconds(900);
}  // namespace

bool loginBlocked(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  auto& list = failures[ip];
  auto now = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::time_point> kept;
  for (auto t : list)
    if (now - t < kWindow) kept.push_back(t);
  list = std::move(kept);
  return list.size() >= 8;
}

void loginFailed(const std::string& ip) {
  std::lock_guard<std::mutex> g(throttleMu);
  failures[ip].push_back(std::chrono::steady_clock::now());
}

Handler remoteHandler(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    static const char* localOnly[] = {"/api/setup/", "/setup.html", "/api/remote/", "/api/restore", "/api/backup",
                                      "/api/print",  "/api/printers", "/api/display", "/display.html"};
    for (const char* p : localOnly)
      if (req.path.starts_with(p)) return writeErr(res, 403, "Chức năng này chỉ dùng trên máy chủ tại cửa hàng");
    if (req.method != "GET" && req.method != "OPTIONS" &&
        (req.path.starts_with("/api/settings") || req.path.starts_with("/api/branches")))
      return writeErr(res, 403, "Thiết lập cửa hàng chỉ thay đổi được trên máy chủ tại cửa hàng");
    if (currentMode() != Mode::Server) return writeErr(res, 503, "Máy chủ chưa sẵn sàng");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    req.remote = true;
    next(req, res);
  };
}

void serveRemote(Handler handler) {
  auto server = std::make_shared<HttpServer>(remoteHandler(std::move(handler)));
  std::string err = server->bind("127.0.0.1", remotePort());
  if (!err.empty()) {
    logLine("Không mở được cổng truy cập từ xa: " + err);
    return;
  }
  std::thread([server] { server->serve(); }).detach();
}

}  // namespace vorda
