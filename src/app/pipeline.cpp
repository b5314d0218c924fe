#include "app/pipeline.h"

#include <algorithm>
#include <mutex>

#include "integrations/chain.h"
#include "remote/remote.h"
#include "remote/tunnel.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/helpers.h"

namespace vorda {

static Handler gChain;
static const Router* gRouter = nullptr;

namespace {

// What a route that needs no session takes at most: a login, a web-shop
// order, a choice of mode.
constexpr size_t kOpenBody = 1 << 20;

Response refusal(int status, const std::string& message) {
  Response r;
  writeErr(r, status, message);
  return r;
}

// Routes that exist for other sites: the web-shop API and the bank webhook
// (each with its key), and the chain app's own paths (token in a header,
// never the cookie).
bool forOtherSites(const std::string& path) {
  return path.starts_with("/api/public/") || path == "/api/bank/webhook" || path == "/api/login" ||
         path == "/api/whoami" || path.starts_with("/api/chain/");
}

bool changesState(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// host[:port] of an Origin header ("scheme://host[:port]").
std::string_view originHost(std::string_view origin) {
  size_t at = origin.find("://");
  return at == std::string_view::npos ? std::string_view() : origin.substr(at + 3);
}

// Whether a state-changing request came from a page of another site: the
// browser says so (Sec-Fetch-Site), or its Origin names a host other than
// the one asked (through the tunnel, the one the tool forwards for).
bool crossSite(const Request& req) {
  std::string fetchSite = req.header("Sec-Fetch-Site");
  if (equalFold(fetchSite, "cross-site")) return true;
  if (equalFold(fetchSite, "same-origin") || equalFold(fetchSite, "none")) return false;
  std::string origin = req.header("Origin");
  if (origin.empty()) return false;
  std::string_view host = originHost(origin);
  if (host.empty()) return true;  // "null": a sandboxed page or a file
  return !equalFold(host, req.header("Host")) &&
         !(isRemote(req) && equalFold(host, req.header("X-Forwarded-Host")));
}

// What a refused body's type is told: what the route takes.
const char* wrongTypeText(const std::string& path) {
  if (path.starts_with("/api/import/"))
    return "File nhập (CSV hoặc Excel .xlsx) phải gửi lên nguyên dạng, kèm kiểu của file (Content-Type: text/csv, "
           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet hoặc application/octet-stream)";
  if (path == "/api/upload")
    return "Ảnh (JPG, PNG, WEBP) phải gửi lên nguyên dạng, kèm kiểu của ảnh (Content-Type: image/jpeg, image/png "
           "hoặc image/webp)";
  if (path == "/api/restore") return "File sao lưu phải gửi lên nguyên dạng JSON (Content-Type: application/json)";
  return "Dữ liệu gửi lên phải ở dạng JSON (Content-Type: application/json)";
}

// Why a request is refused as a cross-site forgery; nothing when it is not
// one: a state-changing request from another site's page, or a body that
// is not JSON (a form of another site can send those without asking) to a
// route that reads JSON.
std::optional<Response> forgeryRefusal(const Request& req) {
  if (!changesState(req.method) || forOtherSites(req.path)) return std::nullopt;
  if (crossSite(req)) return refusal(403, "Yêu cầu từ trang web khác bị từ chối");
  if (!req.path.starts_with("/api/")) return std::nullopt;
  std::string type = req.header("Content-Type");
  std::string media = trimSpace(std::string_view(type).substr(0, type.find(';')));
  std::string length = req.header("Content-Length");
  bool hasBody = !req.body.empty() || (!length.empty() && length != "0") || !req.header("Transfer-Encoding").empty();
  if (!hasBody) return std::nullopt;
  if (equalFold(media, "application/json")) return std::nullopt;
  // Pictures and import files come as they are, but never as a form.
  bool file = req.path == "/api/upload" || req.path.starts_with("/api/import/");
  bool form = equalFold(media, "text/plain") || equalFold(media, "application/x-www-form-urlencoded") ||
              equalFold(media, "multipart/form-data") || media.empty();
  if (file && !form) return std::nullopt;
  return refusal(415, wrongTypeText(req.path));
}

// The cross-site layer of the chain.
Handler siteGate(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (auto r = forgeryRefusal(req)) {
      res = std::move(*r);
      return;
    }
    next(req, res);
  };
}

Admission admitHead(const Router& router, Request& req) {
  if (auto r = forgeryRefusal(req)) return {std::move(*r), 0};
  // Outside server mode only the setup's small requests are served.
  if (currentMode() != Mode::Server) return {std::nullopt, kOpenBody};
  std::optional<RouteInfo> route = router.find(req.method, req.path);
  if (!route) return {std::nullopt, kOpenBody};
  switch (route->guard) {
    case Guard::User: {
      std::lock_guard<StoreLock> g(gLock);
      if (!currentUser(req)) return {refusal(401, "Vui lòng đăng nhập"), 0};
      return {std::nullopt, bodyLimit(req.method, req.target)};
    }
    case Guard::LocalOnly:
      if (!isLocal(req)) return {refusal(403, "Chức năng này chỉ dùng trên máy chủ tại cửa hàng"), 0};
      return {std::nullopt, kOpenBody};
    case Guard::WebKey:
    case Guard::WebhookKey:
    case Guard::Open:
    case Guard::Login: break;
  }
  return {std::nullopt, kOpenBody};
}

}  // namespace

Handler lanChain(const Router& router) {
  gChain = chain({logMW, chainCORS, siteGate, modeGate}, router.handler());
  gRouter = &router;
  return gChain;
}

HeadCheck lanAdmission(const Router& router) {
  return [&router](Request& req) { return admitHead(router, req); };
}

HeadCheck remoteAdmission(const Router& router) {
  return [&router](Request& req) {
    Response res;
    if (!remotePermits(req, res)) return Admission{std::move(res), 0};
    req.remote = true;
    Admission a = admitHead(router, req);
    // The one larger body (a restore) is never taken from the tunnel.
    a.bodyLimit = std::min(a.bodyLimit, kMaxBody);
    return a;
  };
}

static void runServerExtras() {
  serveRemote(gChain, remoteAdmission(*gRouter));
  startTunnel();
}

void startServerExtras() {
  static std::once_flag once;
  std::call_once(once, runServerExtras);
}

}  // namespace vorda
