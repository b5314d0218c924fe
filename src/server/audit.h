#pragma once
#include <string>

namespace vorda {

// Appends an audit entry under the current user's name ("Hệ thống" when no
// user is in the current-user slot); keeps the newest 25,000 once the log
// passes 30,000. Does not signal the saver. Caller holds gLock.
void audit(const std::string& action, const std::string& ref, const std::string& detail);

}  // namespace vorda
