#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "server/session.h"
#include "store/helpers.h"
#include "store/utf8.h"

namespace vorda {

namespace {
using Clock = std::chrono::steady_clock;
struct Failure {
  Clock::time_point at;
  uint64_t id;  // the attempt that recorded it, so that it alone can be taken back
};
std::mutex throttleMu;
// By key: "lan " or "remote " and an address, or "lan user " / "remote
// user " and a user name folded to one case.
std::map<std::string, std::vector<Failure>> failures;
uint64_t lastAttempt = 0;
std::atomic<int> inProgress{0};
constexpr auto kWindow = std::chrono::seconds(900);
constexpr size_t kMaxPerAddress = 8;
// Above the limit of one address: one device alone cannot lock a user out of
// the others.
constexpr size_t kMaxPerUser = 2 * kMaxPerAddress;
// Keys kept before those whose failures are all old are swept away.
constexpr size_t kSweepAbove = 4096;

const char* const kAddressBlocked = "Nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.";
const char* const kUserBlocked = "Tài khoản này bị nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.";
const char* const kTooMany = "Đang có quá nhiều lượt đăng nhập cùng lúc. Vui lòng thử lại sau ít giây.";

std::string addressKey(bool remote, const std::string& ip) { return (remote ? "remote " : "lan ") + ip; }
std::string userKey(bool remote, const std::string& username) {
  // A name of any length is one key of bounded size.
  return (remote ? "remote user " : "lan user ") + std::string(utf8::prefix(foldCase(username), 64, 256));
}

bool old(const Failure& f) { return Clock::now() - f.at >= kWindow; }

// The failures of key within the window, older ones dropped; caller holds
// throttleMu.
std::vector<Failure>& recent(const std::string& key) {
  auto& list = failures[key];
  std::erase_if(list, old);
  return list;
}

// Drops the keys whose failures are all old, once there are many: names
// guessed at random leave one each. Caller holds throttleMu.
void sweep() {
  if (failures.size() <= kSweepAbove) return;
  for (auto it = failures.begin(); it != failures.end();) {
    std::erase_if(it->second, old);
    it = it->second.empty() ? failures.erase(it) : std::next(it);
  }
}

void release(const std::string& key, uint64_t attempt) {
  auto it = failures.find(key);
  if (it != failures.end()) std::erase_if(it->second, [&](const Failure& f) { return f.id == attempt; });
}
}  // namespace

bool loginBlocked(const std::string& ip, bool remote) {
  std::lock_guard<std::mutex> g(throttleMu);
  return recent(addressKey(remote, ip)).size() >= kMaxPerAddress;
}

void TEST_clearLoginThrottle() {
  std::lock_guard<std::mutex> g(throttleMu);
  failures.clear();
}

LoginAttempt::LoginAttempt(bool remote, const std::string& ip, const std::string& username)
    : addressKey_(addressKey(remote, ip)), userKey_(userKey(remote, username)) {
  // Each attempt holds a worker while its password is derived and while a
  // failure is held back: beyond a few at once the rest are turned away at
  // once, so guessers can never tie up every worker.
  if (++inProgress > kMaxLoginsAtOnce) {
    refusal_ = kTooMany;
    return;
  }
  std::lock_guard<std::mutex> g(throttleMu);
  sweep();
  auto& byAddress = recent(addressKey_);
  auto& byUser = recent(userKey_);
  if (byAddress.size() >= kMaxPerAddress) {
    refusal_ = kAddressBlocked;
  } else if (byUser.size() >= kMaxPerUser) {
    refusal_ = kUserBlocked;
  } else {
    id_ = ++lastAttempt;
    byAddress.push_back({Clock::now(), id_});
    byUser.push_back({Clock::now(), id_});
  }
}

LoginAttempt::~LoginAttempt() {
  --inProgress;
  if (id_ == 0 || failed_) return;
  std::lock_guard<std::mutex> g(throttleMu);
  release(addressKey_, id_);
  release(userKey_, id_);
}

}  // namespace vorda
