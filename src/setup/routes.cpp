#include "setup/routes.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/files.h"
#include "platform/platform.h"
#include "setup/config.h"
#include "setup/discovery.h"
#include "setup/servercheck.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

// host[:port] names this machine's loopback at its web port (a Host header
// without a port means port 80).
bool loopbackAtThisPort(std::string_view hostPort) {
  auto hp = splitHostPort(hostPort);
  if (!hp) return false;
  const std::string& host = hp->host;
  if (portNumber(*hp, 80) != webPort()) return false;
  return equalFold(host, "localhost") || platform::isLoopbackIP(host);
}

bool jsonBody(const Request& req) {
  std::string type = req.header("Content-Type");
  return equalFold(trimSpace(std::string_view(type).substr(0, type.find(';'))), "application/json");
}

// No Origin (not a browser's cross-site request), or this program's own.
bool ownOrigin(const Request& req) {
  for (const auto& [name, value] : req.headers)
    if (equalFold(name, "Origin") && !(value.starts_with("http://") && loopbackAtThisPort(value.substr(7))))
      return false;
  return true;
}

std::string clientURL(const std::string& server) { return server + "/?maycon=" + std::to_string(webPort()); }

std::string errorText(const std::exception& e) { return e.what(); }

void handleWhoami(Request& req, Response& res) {
  json::Object o;
  Mode mode = currentMode();
  o.set("app", "vorda-banle").set("mode", modeName(mode)).set("version", kVersion);
  if (req.query("open") == "1" && isLocal(req)) {
    std::string page = "/setup.html";
    AppConfig cfg = appConfig();
    if (mode == Mode::Server) {
      page = "/";
    } else if (mode == Mode::Client && !cfg.server.empty()) {
      try {
        checkServer(cfg.server);
        page = clientURL(cfg.server);
      } catch (const std::exception&) {
        page = "/setup.html?loi=1";
      }
    }
    o.set("open", page);
  }
  // The CORS layer answers for this path already.
  if (res.header("Access-Control-Allow-Origin").empty()) res.setHeader("Access-Control-Allow-Origin", "*");
  writeJSON(res, o);
}

void handleSetupInfo(Request&, Response& res) {
  std::vector<std::string> lan;
  for (const auto& ip : servedIPs()) lan.push_back("http://" + ip + ":" + std::to_string(webPort()));
  const char* android = std::getenv("VORDA_ANDROID");
  json::Object o;
  o.set("android", android != nullptr && *android != 0)
      .set("hasData", platform::exists(dbPath()))
      .set("lan", lan)
      .set("mode", modeName(currentMode()))
      .set("server", appConfig().server)
      .set("version", kVersion);
  writeJSON(res, o);
}

void handleDiscover(Request&, Response& res) { writeJSON(res, discoverServers()); }

void handleCheckServer(Request& req, Response& res) {
  try {
    std::string url = normServer(req.query("url"));
    checkServer(url);
    writeJSON(res, json::Object().set("url", url));
  } catch (const std::runtime_error& e) {
    writeErr(res, 400, errorText(e));
  }
}

struct ChooseReq {
  std::string mode;
  std::string server;
};
JSON_FIELDS(ChooseReq, JF(mode), JF(server))

void chooseMode(const std::function<void()>& startExtras, Request& req, Response& res) {
  ChooseReq body;
  try {
    if (!req.bodyTooLarge) json::decodeFirst(req.body, body);
  } catch (const json::DecodeError&) {
    body = {};
  }
  if (body.mode == "client") {
    std::string server;
    try {
      server = normServer(body.server);
      checkServer(server);
    } catch (const std::runtime_error& e) {
      return writeErr(res, 400, errorText(e));
    }
    if (serverPartStarted()) {
      // What was changed last is on disk before the gate closes.
      std::lock_guard<std::mutex> g(gLock);
      (void)saveNow();  // a failure is logged, and the saver tries again
    }
    setAppConfig(AppConfig{"client", server});
    saveAppConfig();
    setMode(Mode::Client);
    return writeJSON(res, json::Object().set("go", clientURL(server)));
  }
  if (body.mode == "server") {
    // The store is loaded before the gate opens.
    startServerPart();
    if (std::string first = takeFirstAdminNotice(); !first.empty()) {
      std::fputs(("\n" + first).c_str(), stdout);
      std::fflush(stdout);
    }
    setAppConfig(AppConfig{"server", ""});
    saveAppConfig();
    setMode(Mode::Server);
    startExtras();
    return writeJSON(res, json::Object().set("go", "/"));
  }
  writeErr(res, 400, "Chế độ không hợp lệ");
}

}  // namespace

Handler localOnly(Handler h) {
  return [h = std::move(h)](Request& req, Response& res) {
    if (!isLocal(req) || !loopbackAtThisPort(req.header("Host"))) return writeErr(res, 403, kLocalOnlyText);
    h(req, res);
  };
}

Handler localChange(Handler h) {
  return localOnly([h = std::move(h)](Request& req, Response& res) {
    if (!jsonBody(req) || !ownOrigin(req)) return writeErr(res, 403, kLocalOnlyText);
    h(req, res);
  });
}

void registerSetupRoutes(Router& r, std::function<void()> startExtras) {
  r.handle("GET /api/whoami", handleWhoami, Guard::Open);
  r.handle("GET /api/setup/info", localOnly(handleSetupInfo), Guard::LocalOnly);
  r.handle("GET /api/setup/discover", localOnly(handleDiscover), Guard::LocalOnly);
  r.handle("GET /api/setup/check", localOnly(handleCheckServer), Guard::LocalOnly);
  r.handle("POST /api/setup/choose",
           localChange([startExtras = std::move(startExtras)](Request& req, Response& res) {
             chooseMode(startExtras, req, res);
           }),
           Guard::LocalOnly);
}

}  // namespace vorda
