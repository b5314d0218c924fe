#pragma once
// A typed server address in its one form, and the check that it is a server
// of this system.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorda {

// "host[:port]" or "[IPv6]:port" taken apart (brackets dropped); nothing
// when brackets are unbalanced or followed by anything but ":port". The
// port may be empty or anything, for the caller to judge.
struct HostPort {
  std::string host;
  std::string port;
  bool bracketed = false;
};
std::optional<HostPort> splitHostPort(std::string_view text);
// The port as a number (def when none is written); 0 when it is not a
// port from 1 to 65535 in digits.
int portNumber(const HostPort& hp, int def);

// "http://" + host + ":" + port (8899 when none is given; an IPv6 host in
// brackets) from what was typed: with or without a scheme, which is dropped
// with the user, path, query and fragment. Throws std::runtime_error with
// the message to show.
std::string normServer(const std::string& text);

// Asks address + "/api/whoami" (2.5 s in all) whether it is a server of
// this system in server mode. Gives the reply's texts, or throws
// std::runtime_error with the message to show.
std::map<std::string, std::string> checkServer(const std::string& address);

}  // namespace vorda
