#pragma once
// A typed server address in its one form, and the check that it is a server
// of this system.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace vorda {

// "http://" + host + ":" + port (8899 when none is given; an IPv6 host in
// brackets) from what was typed: with or without a scheme, which is dropped
// with the user, path, query and fragment. Refuses (ApiErr) with the
// message to show.
std::string normServer(const std::string& text);

// Asks address + "/api/whoami" (2.5 s in all) whether it is a server of
// this system in server mode. Gives the reply's texts, or refuses (ApiErr)
// with the message to show.
std::map<std::string, std::string> checkServer(const std::string& address);

}  // namespace vorda
