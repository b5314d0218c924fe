#pragma once
#include <map>
#include <string>

namespace vorda {

// Asks address + "/api/whoami" (2.5 s in all) whether it is a server of
// this system in server mode. Gives the reply's texts, or throws
// std::runtime_error with the message to show.
std::map<std::string, std::string> checkServer(const std::string& address);

}  // namespace vorda
