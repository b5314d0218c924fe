#include "integrations/chain.h"

#include "server/session.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "store/utf8.h"

namespace vorda {

std::string newPairKey(const User& u, const std::string& name, const std::string& dev) {
  std::string token = randTok(kPairTokenPrefix);
  std::string n = trimSpace(name);
  if (utf8::length(n) > 40) {
    size_t i = 0;
    for (int k = 0; k < 40; ++k) i += utf8::decode(n, i).second;
    n.resize(i);
  }
  if (n.empty()) n = "Điện thoại";
  std::string d = dev.substr(0, 64);
  auto& keys = db().pairKeys.make();
  if (!d.empty()) std::erase_if(keys, [&](const PairKey& k) { return k.dev == d; });
  Time now = Time::now();
  keys.push_back(PairKey{newID(), n, d, u.id, pairTokenHash(token), now, now, ""});
  if (keys.size() > 50) keys.erase(keys.begin(), keys.end() - 50);
  markDirty();
  return token;
}

Handler chainCORS(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/api/whoami" || p == "/api/login" || p.starts_with("/api/chain/")) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, X-Token, ngrok-skip-browser-warning");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Max-Age", "86400");
      if (req.method == "OPTIONS") {
        res.status = 204;
        return;
      }
    }
    next(req, res);
  };
}

}  // namespace vorda
