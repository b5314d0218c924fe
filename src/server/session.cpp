#include "server/session.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "store/access.h"
#include "server/users.h"
#include "store/db.h"
#include "store/helpers.h"
#include "store/persist.h"
#include "store/utf8.h"

namespace vorda {

static const char* kSessPrefix = "qmt-sess::";
static const char* kPairPrefix = "vorda-pair::";

std::string tokHash(const std::string& prefix, const std::string& token) { return sha256Hex(prefix + token); }

std::string randTok(const std::string& prefix) { return prefix + randomHex(24); }

std::string pairTokenHash(const std::string& token) { return tokHash(kPairPrefix, token); }

std::string newSession(const User& u) {
  requireLock();
  std::string token = randTok("");
  db().sessions.make()[tokHash(kSessPrefix, token)] = Session{u.id, Time::now()};
  return token;
}

// The user for the request: handlers that may change the store may change
// it, so it is marked then; a reader (a shared hold) marks nothing and
// changes nothing through it.
static User* userById(const std::string& id) {
  if (!gLock.heldHere()) {
    auto it = cdb().users.find(id);
    return it == cdb().users.end() ? nullptr : const_cast<User*>(&it->second);
  }
  auto it = db().users.find(id);
  return it == db().users.end() ? nullptr : &it->second;
}

User* tokenUser(const std::string& token, const Request& req, bool* touchDue) {
  requireRead();
  if (token.empty() || !storeLoaded()) return nullptr;
  const bool mayTouch = gLock.heldHere();
  // Whether the last use, as old as age, is written now.
  auto touchNow = [&](int64_t age, int64_t after) {
    if (age <= after) return false;
    if (!mayTouch && touchDue) *touchDue = true;
    return mayTouch;
  };
  Time now = Time::now();
  if (isPairToken(token)) {
    std::string h = pairTokenHash(token);
    const auto& keys = cdb().pairKeys.get();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].hash != h) continue;
      if (touchNow(now.sub(keys[i].lastUsed), 60'000'000'000LL)) {
        PairKey& k = db().pairKeys.make()[i];
        k.lastUsed = now;
        k.lastIp = clientIP(req);
      }
      return userById(keys[i].userId);
    }
    return nullptr;
  }
  const auto* sessions = cdb().sessions.ptr();
  if (!sessions) return nullptr;
  auto it = sessions->find(tokHash(kSessPrefix, token));
  if (it == sessions->end()) return nullptr;
  if (touchNow(now.sub(it->second.t), 3600'000'000'000LL)) {
    db().sessions.make().edit(it).t = now;
  }
  return userById(it->second.u);
}

void dropToken(const std::string& token) {
  requireLock();
  if (token.empty() || !storeLoaded()) return;
  if (auto* sessions = db().sessions.ptr()) sessions->erase(tokHash(kSessPrefix, token));
}

namespace {

struct LoginReq {
  std::string username;
  std::string password;
  std::string pair;  // name of the paired device; empty for a normal login
  std::string dev;   // the paired device's identifier
};
JSON_FIELDS(LoginReq, JK(username, "Username"), JK(password, "Password"), JF(pair), JF(dev))

struct LoginReply {
  std::string token;
  UserView user;
};
JSON_SORTED_FIELDS(LoginReply, JF(token), JF(user))

struct PairReply {
  std::string app;
  std::string shop;
  std::string token;
  UserView user;
};
JSON_SORTED_FIELDS(PairReply, JF(app), JF(shop), JF(token), JF(user))

// "Expires" text of a cookie: one calendar year after now, in GMT.
std::string cookieExpiry() {
  Civil c = Time::now().civil();
  return httpDate(Time::local(c.year + 1, c.month, c.day, c.hour, c.minute, c.second).unix());
}

User* findLogin(const LoginReq& body) {
  std::string name = trimSpace(body.username);
  for (auto& [id, u] : db().users)
    if (equalFold(u.username, name) && u.active && u.passHash == hashPw(u.salt, body.password)) return &u;
  return nullptr;
}

// The rest of a login with the right password; caller holds gLock (checked).
void admit(Response& res, const LoginReq& body, User* u, bool remote) {
  requireLock();
  if (remote && !can(*u, "remote"))
    return writeErr(res, 403, "Tài khoản này không được phép đăng nhập từ xa (cần quyền \"Truy cập từ xa\")");
  if (remote && utf8::length(body.password) < 6)
    return writeErr(res, 403, "Mật khẩu quá ngắn (cần ít nhất 6 ký tự). Hãy đổi mật khẩu tại cửa hàng.");
  if (!body.pair.empty()) {
    if (!can(*u, "reports")) return writeErr(res, 403, "Tài khoản này không có quyền Báo cáo");
    std::string token = newPairKey(*u, body.pair, body.dev);
    audit("Kết nối app Quản lý chuỗi", "", trimSpace(body.pair) + " - " + u->name);
    return writeJSON(res, PairReply{"vorda-banle", cdb().settings.shopName, token, publicUser(*u)});
  }
  std::string token = newSession(*u);
  std::string cookie = "qmt_tk=" + token + "; Path=/; Expires=" + cookieExpiry() + "; HttpOnly; SameSite=Lax";
  if (remote) cookie += "; Secure";
  res.setHeader("Set-Cookie", cookie);
  writeJSON(res, LoginReply{token, publicUser(*u)});
}

}  // namespace

void handleLogin(Request& req, Response& res) {
  LoginReq body;
  readJSON(req, body);
  std::string ip = clientIP(req);
  bool remote = isRemote(req);
  // A remote attempt is counted as a failure from the start and taken back
  // unless it turns out to be one; the check and the count are one step, so
  // parallel guesses cannot all slip past the limit.
  std::optional<uint64_t> attempt;
  if (remote && !(attempt = loginReserve(ip)))
    return writeErr(res, 429, "Nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.");
  bool failed = false;
  struct Settle {
    const std::string& ip;
    const std::optional<uint64_t>& attempt;
    const bool& failed;
    ~Settle() {
      if (attempt && !failed) loginRelease(ip, *attempt);
    }
  } settle{ip, attempt, failed};

  // Logins run one at a time, so password guesses are served one after
  // another; the delay of a failed one is waited out under this lock only,
  // never under gLock, which the rest of the shop needs meanwhile. Order:
  // loginLock, then gLock.
  // Each login waiting here holds a worker: beyond a few at once the rest
  // are turned away at once, so guessers can never tie up every worker.
  static std::atomic<int> queued{0};
  struct Queued {
    Queued() { ++queued; }
    ~Queued() { --queued; }
  } inQueue;
  if (queued.load() > kMaxQueuedLogins)
    return writeErr(res, 429, "Đang có quá nhiều lượt đăng nhập cùng lúc. Vui lòng thử lại sau ít giây.");
  static std::mutex loginLock;
  std::lock_guard<std::mutex> serial(loginLock);
  {
    std::lock_guard<StoreLock> lock(gLock);
    if (User* u = storeLoaded() ? findLogin(body) : nullptr) return admit(res, body, u, remote);
  }
  failed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  writeErr(res, 400, "Sai tên đăng nhập hoặc mật khẩu");
}

void handleLogout(Request& req, Response& res) {
  {
    std::lock_guard<StoreLock> lock(gLock);
    std::string header = req.header("X-Token");
    if (!header.empty() && !isPairToken(header)) dropToken(header);
    if (auto c = req.cookie("qmt_tk")) dropToken(*c);
  }
  res.setHeader("Set-Cookie", "qmt_tk=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  writeJSONText(res, 200, R"({"ok":true})");
}

}  // namespace vorda
