#pragma once
// What differs between the shop's Windows PC and this machine: opening the
// browser, console stop signals, LAN addresses, writing files safely and
// the open-file limit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::platform {

// Opens the URL in the desktop's browser without waiting; failures ignored.
void openBrowser(const std::string& url);

// This machine's LAN addresses as dotted IPv4 text, in interface order;
// falls back to the private address of the default route.
std::vector<std::string> localIPs();

// Keeps the stop requests (interrupt, terminate, hang-up of the console)
// from killing the process so that waitForStopRequest can take them. Call
// before any thread starts.
void holdStopRequests();
// Blocks until the first stop request arrives.
void waitForStopRequest();

// Lets the process hold as many open files as the system allows: every
// client connection holds one, and a burst of them must not starve the
// rest.
void raiseOpenFileLimit();

// Why a file could not be written: the step and path with the system's
// reason ("write /data/db.json.tmp: No space left on device"), and the
// system's error number behind it.
struct WriteError {
  std::string text;
  int code = 0;
  // No room left on the disk (or in the user's quota).
  bool diskFull() const;
};

// Replaces the file at path with bytes in one step: they are written to
// path + ".tmp" (created with the permission bits mode, which a stale
// temporary file is given too), flushed to disk, renamed over path, and the
// folder is flushed. A crash at any moment leaves either the old or the new
// file whole. On failure the temporary file is removed, path is left as it
// was, and the failure is given.
std::optional<WriteError> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace vorda::platform
