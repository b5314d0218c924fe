#include "remote/remote.h"

#include <thread>

#include "server/httpserver.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/log.h"

namespace vorda {

int remotePort() { return webPort() + 50; }

bool remotePermits(const Request& req, Response& res) {
  // The path is the normalised one the router routes, so a prefix here
  // covers every spelling of it.
  static const char* localOnly[] = {"/api/setup/", "/setup.html", "/api/remote/", "/api/restore", "/api/backup",
                                    "/api/print",  "/api/printers", "/api/display", "/display.html"};
  if (req.badPath) {
    writeErr(res, 400, "Đường dẫn không hợp lệ");
    return false;
  }
  for (const char* p : localOnly)
    if (req.path.starts_with(p)) {
      writeErr(res, 403, "Chức năng này chỉ dùng trên máy chủ tại cửa hàng");
      return false;
    }
  // Only reading passes here: GET and OPTIONS, by name. A HEAD is not let
  // through as a GET would be.
  if (req.method != "GET" && req.method != "OPTIONS" &&
      (req.path.starts_with("/api/settings") || req.path.starts_with("/api/branches"))) {
    writeErr(res, 403, "Thiết lập cửa hàng chỉ thay đổi được trên máy chủ tại cửa hàng");
    return false;
  }
  if (currentMode() != Mode::Server) {
    writeErr(res, 503, "Máy chủ chưa sẵn sàng");
    return false;
  }
  return true;
}

Handler remoteHandler(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (!remotePermits(req, res)) return;
    res.setHeader("X-Frame-Options", "DENY");
    res.setHeader("Referrer-Policy", "no-referrer");
    req.remote = true;
    next(req, res);
  };
}

void serveRemote(Handler handler, HeadCheck check) {
  auto server = std::make_shared<HttpServer>(remoteHandler(std::move(handler)), std::move(check));
  if (Status bound = server->bind("127.0.0.1", remotePort()); !bound.ok()) {
    logLine("Không mở được cổng truy cập từ xa: " + bound.text());
    return;
  }
  std::thread([server] { server->serve(); }).detach();
}

}  // namespace vorda
