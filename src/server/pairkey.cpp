#include <algorithm>

#include "server/session.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "store/utf8.h"

namespace vorda {

// Paired devices kept per user, the newest.
constexpr size_t kMaxPairKeys = 50;

std::string newPairKey(const User& u, const std::string& name, const std::string& dev) {
  requireLock();
  std::string token = randTok(kPairTokenPrefix);
  std::string n(utf8::prefix(trimSpace(name), 40, std::string::npos));
  if (n.empty()) n = "Điện thoại";
  // Never cut inside a character: a broken one would be stored as U+FFFD.
  std::string d(utf8::prefix(dev, std::string::npos, 64));
  auto& keys = db().pairKeys.make();
  // Only the user's own keys give way: another user's pairing, even from a
  // device of the same id, never ends them.
  auto own = [&](const PairKey& k) { return k.userId == u.id; };
  if (!d.empty()) erase_if(keys, [&](const PairKey& k) { return own(k) && k.dev == d; });
  Time now = Time::now();
  keys.push_back(PairKey{newID(), n, d, u.id, pairTokenHash(token), now, now, ""});
  size_t count = size_t(std::count_if(keys.begin(), keys.end(), own));
  for (auto it = keys.begin(); count > kMaxPairKeys && it != keys.end();) {
    if (own(*it)) {
      it = keys.erase(it);
      --count;
    } else {
      ++it;
    }
  }
  return token;
}

void dropPairKey(const std::string& token) {
  requireLock();
  if (!storeLoaded()) return;
  std::string h = pairTokenHash(token);
  const auto& keys = cdb().pairKeys.get();
  if (std::any_of(keys.begin(), keys.end(), [&](const PairKey& k) { return k.hash == h; }))
    erase_if(db().pairKeys.make(), [&](const PairKey& k) { return k.hash == h; });
}

}  // namespace vorda
