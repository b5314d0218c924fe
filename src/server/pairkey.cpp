#include "server/session.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "store/utf8.h"

namespace vorda {

std::string newPairKey(const User& u, const std::string& name, const std::string& dev) {
  requireLock();
  std::string token = randTok(kPairTokenPrefix);
  std::string n(utf8::prefix(trimSpace(name), 40, std::string::npos));
  if (n.empty()) n = "Điện thoại";
  // Never cut inside a character: a broken one would be stored as U+FFFD.
  std::string d(utf8::prefix(dev, std::string::npos, 64));
  auto& keys = db().pairKeys.make();
  if (!d.empty()) erase_if(keys, [&](const PairKey& k) { return k.dev == d; });
  Time now = Time::now();
  keys.push_back(PairKey{newID(), n, d, u.id, pairTokenHash(token), now, now, ""});
  if (keys.size() > 50) keys.erase(keys.begin(), keys.end() - 50);
  return token;
}

}  // namespace vorda
