#pragma once
#include "server/http.h"

namespace vorda {

// The request was made on the server machine itself: not through the
// remote listener, and from a loopback address.
bool isLocal(const Request& req);

}  // namespace vorda
