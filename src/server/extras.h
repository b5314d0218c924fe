#pragma once
#include "server/http.h"

namespace vorda {

// The complete handler chain of the LAN listener, set once by start-up; the
// remote listener serves through it.
void setServerChain(Handler h);

// Once per process (start-up in server mode, or the switch to server mode):
// starts the remote listener.
void startServerExtras();

}  // namespace vorda
