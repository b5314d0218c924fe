#pragma once
// The tunnel supervisor: uses the copy of cloudflared or ngrok the system
// has installed, or else fetches a pinned release on first use and checks
// it, runs it tied to the server's life, follows its log to learn when the
// tunnel is up and where, and restarts it after it ends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "platform/status.h"

namespace vorda {

// Which copy of a tool runs, or why none can: the settings screen shows it
// beside the fields where the owner pins a release (keys in sorted order).
struct ToolState {
  std::string enteredSha256;   // the digest the owner entered, as entered
  std::string enteredVersion;  // the version the owner entered, as entered
  std::string path;            // the program that runs; empty when none can
  std::string source;          // one of the constants below
  static constexpr const char* kInstalled = "path";  // installed by the system, found on PATH
  static constexpr const char* kOwner = "owner";     // a download pinned by the owner's version and digest
  static constexpr const char* kBuild = "build";     // a download pinned by the build's version and digest
  static constexpr const char* kNone = "none";       // none of these: text says what to do
  std::string text;                                  // what is in use, or what to do
  std::string version;                               // the release a download fetches
};
JSON_FIELDS(ToolState, JF(enteredSha256), JF(enteredVersion), JF(path), JF(source), JF(text), JF(version))

struct TunnelTools {
  ToolState cloudflared;
  ToolState ngrok;
};
JSON_FIELDS(TunnelTools, JF(cloudflared), JF(ngrok))

// The tunnel state as GET /api/remote/status shows it (keys in sorted
// order). tools is what the last start found for each tool.
struct TunnelStatus {
  std::string error;
  int port = 0;
  int64_t progress = 0;
  std::string status;  // one of the constants below
  static constexpr const char* kOff = "off";
  static constexpr const char* kDownloading = "downloading";
  static constexpr const char* kStarting = "starting";
  static constexpr const char* kOnline = "online";
  static constexpr const char* kError = "error";
  TunnelTools tools;
  std::string url;
};
JSON_FIELDS(TunnelStatus, JF(error), JF(port), JF(progress), JF(status), JF(tools), JF(url))

TunnelStatus tunnelSnapshot();

// Where the build fetches a tool from: the publisher's download address of
// a release, "{version}" standing for the version; the release it pins and
// the SHA-256 digest (hex) the tool's executable must have before it is
// run. Without both a version and a digest the build pins nothing.
struct ToolSource {
  std::string url;
  std::string version;
  std::string sha256;
};

struct TunnelConfig {
  ToolSource cloudflared;  // the bare executable
  ToolSource ngrok;        // a ZIP archive holding the executable
  std::string searchPath;  // where an installed copy is looked for (PATH)
  std::string quickDomain = "trycloudflare.com";
  std::string dashboard = "https://dashboard.ngrok.com";
  std::chrono::milliseconds cloudflaredRestart{20000};
  std::chrono::milliseconds ngrokRestart{30000};
  std::chrono::milliseconds conflictRestart{15000};
  std::chrono::milliseconds conflictLongRestart{120000};
};
// The build's constants, each replaced by its environment variable when set
// (VORDA_CLOUDFLARED_URL, VORDA_CLOUDFLARED_VERSION, VORDA_CLOUDFLARED_SHA256
// and the same for VORDA_NGROK_), and PATH, read once at the first call.
TunnelConfig tunnelConfig();
// Tests only: another configuration (tools served on 127.0.0.1, short
// restart delays).
void TEST_setTunnelConfig(const TunnelConfig& c);

// The tools folder "TruyCapTuXa" in the data folder and the tools in it.
std::string toolsDir();
std::string cloudflaredPath();
std::string ngrokPath();

// (Re)starts remote access from the stored settings: stops the running
// tool, finds which copy of each tool would run (the state's tools), and
// when enabled starts the supervisor of the stored mode in a task of its
// own. Returns at once; call without gLock.
void startTunnel();
// Kills the running tool and sets the state "off". A download in progress
// runs to its end, but the run it belongs to then starts nothing.
void stopTunnel();

// Make sure the tool the stored settings name is installed, or present in
// the tools folder and passing its check; the failure's text is the
// state's error. Call without gLock.
Status downloadCloudflared();
Status downloadNgrok();

// Log line rules. The quick-tunnel address in a line of cloudflared's
// output, empty when there is none.
std::string quickTunnelAddress(std::string_view line, std::string_view domain);
// What one line of ngrok's log means.
struct NgrokLine {
  enum Kind { Ignore, Online, Conflict, Error } kind = Ignore;
  std::string text;  // Online: the public address; Error: the state's error text
};
NgrokLine readNgrokLine(std::string_view line, const std::string& ngrokDomain);
// The advice shown when the ngrok domain is in use by another agent.
std::string ngrokBusyMsg(const std::string& ngrokDomain);

}  // namespace vorda
