/*
 * Keeps the finished handler chain and serves the remote listener through it, so setServerChain
 * must run before startServerExtras.
 */
#include "server/extras.h"

#include <mutex>

#include "remote/remote.h"

namespace vorda {

static Handler gChain;

void setServerChain(Handler h) { gChain = std::move(h); }

static void runServerExtras() { serveRemote(gChain); }

void startServerExtras() {
  static std::once_flag once;
  std::call_once(once, runServerExtras);
}

}  // namespace vorda
