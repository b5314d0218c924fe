#pragma once
// What differs between the shop's Windows PC and this machine: opening the
// browser, console stop signals and LAN addresses.
#include <string>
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

}  // namespace vorda::platform
