/*
 * Answers the setup page's requests: what this machine is, which servers exist, and the switch of
 * mode. Typed addresses pass through normServer() and then checkServer(), whose refusals are
 * thrown as ApiErr and leave these handlers uncaught; only handleWhoami() catches one, to turn it
 * into a page with an error mark. The next page is named in the JSON ("open" or "go") instead of
 * being sent as a redirect.
 */
#include "setup/routes.h"

#include <cstdio>
#include <cstdlib>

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

std::string clientURL(const std::string& server) { return server + "/?maycon=" + std::to_string(webPort()); }

struct ChooseReq {
  std::string mode;
  std::string server;
};
JSON_FIELDS(ChooseReq, JF(mode), JF(server))

}  // namespace

void handleWhoami(Request& req, Response& res) {
  json::Object o;
  Mode mode = currentMode();
  o.set("app", "vorda-banle").set("mode", modeName(mode)).set("version", kVersion);
  // Only a local caller asking with open=1 gets a page, and only a client with a stored server
  // pays for it with a network check.
  if (req.query("open") == "1" && isLocal(req)) {
    std::string page = "/setup.html";
    AppConfig cfg = appConfig();
    if (mode == Mode::Server) {
      page = "/";
    } else if (mode == Mode::Client && !cfg.server.empty()) {
      try {
        // Called just for its refusal; the reply is not needed.
        checkServer(cfg.server);
        page = clientURL(cfg.server);
      } catch (const ApiErr&) {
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
  std::string url = normServer(req.query("url"));
  checkServer(url);
  writeJSON(res, json::Object().set("url", url));
}

void chooseMode(const std::function<void()>& startExtras, Request& req, Response& res) {
  ChooseReq body;
  try {
    if (!req.bodyTooLarge) json::decodeFirst(req.body, body);
  } catch (const json::DecodeError&) {
    // Decoding may have filled a field before it failed. Cleared, the body names no mode and ends
    // in the 400 below, as a body that is too large does.
    body = {};
  }
  if (body.mode == "client") {
    std::string server = normServer(body.server);
    // Throws before anything has changed, so an unreachable server leaves the mode and the saved
    // configuration as they were.
    checkServer(server);
    // A failure is logged, and the saver tries again.
    if (serverPartStarted()) (void)flushStore();
    setAppConfig(AppConfig{"client", server});
    saveAppConfig();
    setMode(Mode::Client);
    return writeJSON(res, json::Object().set("go", clientURL(server)));
  }
  if (body.mode == "server") {
    // The store is loaded before the gate opens.
    startServerPart();
    if (std::string first = takeFirstAdminNotice(); !first.empty()) {
      // Flushed at once, so that the notice does not linger in the buffer when stdout is not a
      // terminal.
      std::fputs(("\n" + first).c_str(), stdout);
      std::fflush(stdout);
    }
    setAppConfig(AppConfig{"server", ""});
    saveAppConfig();
    // Switched last, once the configuration is in place, since from here on the gate lets requests
    // through.
    setMode(Mode::Server);
    // Runs each time server mode is chosen, even if it already was; nothing here guards against a
    // second call.
    startExtras();
    return writeJSON(res, json::Object().set("go", "/"));
  }
  writeErr(res, 400, "Chế độ không hợp lệ");
}

}  // namespace vorda
