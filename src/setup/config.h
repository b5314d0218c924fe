#pragma once
// The machine's mode (setup, server or client), its configuration file
// cauhinh.json, the server part and the mode gate.
#include <string>

#include "json/json.h"
#include "server/http.h"

namespace vorda {

struct AppConfig {
  std::string mode;    // "server" or "client"
  std::string server;  // a client's server address; empty otherwise
};
JSON_FIELDS(AppConfig, JF(mode), JF(server))

enum class Mode { Setup, Server, Client };

Mode currentMode();
void setMode(Mode m);
// "setup", "server" or "client".
std::string modeName(Mode m);
AppConfig appConfig();
void setAppConfig(const AppConfig& c);

// Reads cauhinh.json and decides the mode (a machine that already has a
// db.json is a server).
void loadAppConfig();
// Writes the configuration in one step; a failure is logged and otherwise
// ignored.
void saveAppConfig();
// cauhinh.json's exact form: indented by one blank, no trailing newline.
std::string appConfigText(const AppConfig& c);

// Loads the store and starts the saver and backup tasks and the discovery
// responder, once per process;
// a second caller waits until the first has finished loading.
void startServerPart();
bool serverPartStarted();

// Outside server mode: API calls get 503 and the app pages go to the setup
// page.
Handler modeGate(Handler next);

}  // namespace vorda
