/*
 * Holds the process-wide mode and configuration, and keeps the configuration on disk as JSON in
 * the data directory. The mode is an atomic, so the gate can read it for every request without
 * taking the mutex that guards the configuration. The two are separate: setMode() does not touch
 * the file, and saveAppConfig() writes whatever setAppConfig() stored last, so a lasting switch
 * needs all three calls.
 */
#include "setup/config.h"

#include <atomic>
#include <mutex>

#include "platform/files.h"
#include "setup/discovery.h"
#include "store/db.h"
#include "store/log.h"
#include "store/persist.h"
#include "store/journal.h"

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
  if (Status written = platform::writeFileAtomic(cfgPath(), appConfigText(appConfig()), 0644); !written.ok())
    logLine("Lỗi ghi cauhinh.json: " + written.text());
}

void loadAppConfig() {
  AppConfig c;
  bool ok = false;
  // A file that cannot be read or decoded counts as no choice made.
  if (Result<std::string> text = platform::readFile(cfgPath()); text.ok()) {
    try {
      json::decode(*text, c);
      ok = true;
    } catch (const json::DecodeError&) {
    }
  }
  setAppConfig(c);
  // Any other mode text counts as no choice and falls through to the database check.
  if (ok && (c.mode == "server" || c.mode == "client")) {
    setMode(c.mode == "server" ? Mode::Server : Mode::Client);
    return;
  }
  // The result is saved, so the next start takes the branch above.
  if (platform::exists(dbPath())) {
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
    // Raised before the load: serverPartStarted() may be true while loading still runs, and only
    // the return of startServerPart() means that it is done.
    gServerPart = true;
    loadDB();
    startJournal();
    startSaverTasks();
    startDiscoveryResponder();
  });
}

bool serverPartStarted() { return gServerPart.load(); }

Handler modeGate(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    // Read per request, so a mode switch takes effect without installing the handlers again.
    if (currentMode() == Mode::Server) return next(req, res);
    const std::string& p = req.path;
    if (p.starts_with("/api/") && !p.starts_with("/api/setup/") && p != "/api/whoami")
      return writeErr(res, 503, "Máy này chưa phải máy chủ");
    // Compared as whole paths; /setup.html is not among them, so the redirect cannot loop.
    static const char* pages[] = {"/", "/index.html", "/login.html", "/pos.html", "/ban-hang", "/pos", "/dang-nhap"};
    for (const char* page : pages)
      if (p == page) return res.redirect("/setup.html", 302);
    next(req, res);
  };
}

}  // namespace vorda
