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
  if (!d.empty()) erase_if(keys, [&](const PairKey& k) { return k.dev == d; });
  Time now = Time::now();
  keys.push_back(PairKey{newID(), n, d, u.id, pairTokenHash(token), now, now, ""});
  if (keys.size() > 50) keys.erase(keys.begin(), keys.end() - 50);
  markDirty();
  return token;
}

}  // namespace vorda
