#include "sales/attempts.h"

#include <algorithm>
#include <utility>

#include "store/access.h"

namespace vorda {

namespace {

// A user's attempts lie together in the map, under this prefix.
std::string prefixOf(const User& user) { return user.id + '\n'; }

}  // namespace

const std::string* answeredAttempt(const User& user, const std::string& key, std::string_view kind) {
  requireLock();
  if (key.empty()) return nullptr;
  // The POS sends 32 characters; anything far longer is no key of its.
  if (key.size() > 64) throw fail("Mã lần thanh toán không hợp lệ");
  const auto* attempts = cdb().attempts.ptr();
  if (!attempts) return nullptr;
  auto it = attempts->find(prefixOf(user) + key);
  if (it == attempts->end() || it->second.kind != kind) return nullptr;
  return &it->second.id;
}

void rememberAttempt(const User& user, const std::string& key, std::string_view kind, const std::string& id) {
  requireLock();
  if (key.empty()) return;
  auto& attempts = db().attempts.make();
  const std::string prefix = prefixOf(user);
  // One walk over the user's own attempts counts them and finds the oldest
  // and the newest: the new one comes after the newest even where the clock
  // is coarse or was set back, so the oldest is always the one to drop.
  size_t count = 0;
  const auto& all = std::as_const(attempts);
  auto oldest = all.end();
  Time newest;
  for (auto it = all.lower_bound(prefix); it != all.end() && it->first.starts_with(prefix); ++it) {
    ++count;
    if (oldest == all.end() || it->second.time < oldest->second.time) oldest = it;
    newest = std::max(newest, it->second.time);
  }
  Time now = Time::now();
  if (count && !(newest < now)) now = newest.addNanos(1);
  const std::string at = prefix + key;
  if (all.find(at) == all.end() && count >= kKeptAttempts) attempts.erase(oldest);
  attempts[at] = Attempt{user.id, std::string(kind), id, now};
}

}  // namespace vorda
