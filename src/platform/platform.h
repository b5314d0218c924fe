#pragma once
// What differs between the shop's Windows PC and this machine: opening the
// browser, console stop signals, LAN addresses and the open-file limit.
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

// Lets the process hold as many open files as the system allows: every
// client connection holds one, and a burst of them must not starve the
// rest.
void raiseOpenFileLimit();

}  // namespace vorda::platform
