#pragma once
// The tunnel supervisor: fetches cloudflared or ngrok on first use, checks
// it, runs it tied to the server's life, follows its log to learn when the
// tunnel is up and where, and restarts it after it ends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "platform/status.h"

namespace vorda {

// The tunnel state as GET /api/remote/status shows it (keys in sorted
// order).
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
  std::string url;
};
JSON_FIELDS(TunnelStatus, JF(error), JF(port), JF(progress), JF(status), JF(url))

TunnelStatus tunnelSnapshot();

// Where a tool is fetched from and the SHA-256 digest (lower-case hex) its
// file must have before it is run.
struct ToolSource {
  std::string url;
  std::string sha256;
};

struct TunnelConfig {
  ToolSource cloudflared;  // the bare executable
  ToolSource ngrok;        // a ZIP archive holding the executable
  std::string quickDomain = "trycloudflare.com";
  std::string dashboard = "https://dashboard.ngrok.com";
  std::chrono::milliseconds cloudflaredRestart{20000};
  std::chrono::milliseconds ngrokRestart{30000};
  std::chrono::milliseconds conflictRestart{15000};
  std::chrono::milliseconds conflictLongRestart{120000};
};
// The build's constants, each replaced by its environment variable when set
// (VORDA_CLOUDFLARED_URL, VORDA_CLOUDFLARED_SHA256, VORDA_NGROK_URL,
// VORDA_NGROK_SHA256), read once at the first call.
TunnelConfig tunnelConfig();
// Tests only: another configuration (tools served on 127.0.0.1, short
// restart delays).
void TEST_setTunnelConfig(const TunnelConfig& c);

// The tools folder "TruyCapTuXa" in the data folder and the tools in it.
std::string toolsDir();
std::string cloudflaredPath();
std::string ngrokPath();

// (Re)starts remote access from the stored settings: stops the running
// tool, and when enabled starts the supervisor of the stored mode in a task
// of its own. Returns at once; call without gLock.
void startTunnel();
// Kills the running tool and sets the state "off". A download in progress
// runs to its end, but the run it belongs to then starts nothing.
void stopTunnel();

// Make sure the tool file is present and passes its check; the failure's
// text is the state's error.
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
