#include "app/pipeline.h"

#include <mutex>

#include "integrations/chain.h"
#include "remote/remote.h"
#include "remote/tunnel.h"
#include "setup/config.h"

namespace vorda {

static Handler gChain;

Handler lanChain(const Router& router) {
  gChain = chain({logMW, chainCORS, modeGate}, router.handler());
  return gChain;
}

static void runServerExtras() {
  serveRemote(gChain);
  startTunnel();
}

void startServerExtras() {
  static std::once_flag once;
  std::call_once(once, runServerExtras);
}

}  // namespace vorda
