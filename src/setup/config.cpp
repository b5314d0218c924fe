#include "setup/config.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/platform.h"
#include "setup/discovery.h"
#include "store/db.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda {

namespace {
std::atomic<Mode> gMode{Mode::Setup};
std::mutex cfgMu;
AppConfig gCfg;
std::atomic<bool> gServerPart{false};

std::string cfgPath() { return dataDir() + "/cauhinh.json"; }
}  // namespace

Mode currentMode() { return gMode.load(); }
void setMode(Mode m) { gMode.store(m); }

std::string modeName(Mode m) {
  switch (m) {
    case Mode::Server: return "server";
    case Mode::Client: return "client";
    case Mode::Setup: break;
  }
  return "setup";
}

AppConfig appConfig() {
  std::lock_guard<std::mutex> g(cfgMu);
  return gCfg;
}

void setAppConfig(const AppConfig& c) {
  std::lock_guard<std::mutex> g(cfgMu);
  gCfg = c;
}

std::string appConfigText(const AppConfig& c) {
  return "{\n \"mode\": " + json::encode(c.mode) + ",\n \"server\": " + json::encode(c.server) + "\n}";
}

void saveAppConfig() {
  // Written whole or not at all: a half-written file would read as no
  // choice made. A failure leaves the mode of this run as it is.
  if (auto err = platform::writeFileAtomic(cfgPath(), appConfigText(appConfig()), 0644))
    logLine("Lỗi ghi cauhinh.json: " + err->text);
}

void loadAppConfig() {
  AppConfig c;
  bool ok = false;
  std::ifstream in(cfgPath(), std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    try {
      json::decode(ss.str(), c);
      ok = true;
    } catch (const json::DecodeError&) {
    }
  }
  setAppConfig(c);
  if (ok && (c.mode == "server" || c.mode == "client")) {
    setMode(c.mode == "server" ? Mode::Server : Mode::Client);
    return;
  }
  if (::access(dbPath().c_str(), F_OK) == 0) {
    setAppConfig(AppConfig{"server", ""});
    saveAppConfig();
    setMode(Mode::Server);
    return;
  }
  setMode(Mode::Setup);
}

void startServerPart() {
  static std::once_flag once;
  std::call_once(once, [] {
    gServerPart = true;
    loadDB();
    startSaverTasks();
    startDiscoveryResponder();
  });
}

bool serverPartStarted() { return gServerPart.load(); }

Handler modeGate(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (currentMode() == Mode::Server) return next(req, res);
    const std::string& p = req.path;
    if (p.starts_with("/api/") && !p.starts_with("/api/setup/") && p != "/api/whoami")
      return writeErr(res, 503, "Máy này chưa phải máy chủ");
    static const char* pages[] = {"/", "/index.html", "/login.html", "/pos.html", "/ban-hang", "/pos", "/dang-nhap"};
    for (const char* page : pages)
      if (p == page) return res.redirect("/setup.html", 302);
    next(req, res);
  };
}

}  // namespace vorda
