#include "server/session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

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

std::string requestToken(const Request& req) {
  std::string token = req.header("X-Token");
  if (token.empty()) token = req.cookie("qmt_tk").value_or("");
  return token;
}

// The paths the chain app calls with its pair token: a key kept on a phone
// for months opens the shop's summary, not its accounts or its backup.
static bool pairKeyPath(const Request& req) { return req.path.starts_with("/api/chain/"); }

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
    if (!pairKeyPath(req)) return nullptr;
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

void endSessions(const std::string& userId, const std::string& keepToken) {
  requireLock();
  const std::string keep = keepToken.empty() ? std::string() : tokHash(kSessPrefix, keepToken);
  if (const auto* sessions = cdb().sessions.ptr()) {
    std::vector<std::string> ended;
    for (const auto& [key, s] : *sessions)
      if (s.u == userId && key != keep) ended.push_back(key);
    if (!ended.empty()) {
      auto& stored = db().sessions.make();
      for (const auto& key : ended) stored.erase(key);
    }
  }
  const auto& keys = cdb().pairKeys.get();
  if (std::any_of(keys.begin(), keys.end(), [&](const PairKey& k) { return k.userId == userId; }))
    erase_if(db().pairKeys.make(), [&](const PairKey& k) { return k.userId == userId; });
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

// A user the login may be for, as the store had it when the name was
// looked up.
struct Candidate {
  std::string id;
  PasswordRecord password;
};

// The active users of that name (one, unless a restore brought two).
std::vector<Candidate> candidates(const std::string& name) {
  std::vector<Candidate> out;
  StoreHold hold(true);
  if (!storeLoaded()) return out;
  for (const auto& [id, u] : cdb().users)
    if (u.active && equalFold(u.username, name)) out.push_back({id, passwordRecord(u)});
  return out;
}

// The candidate's user, unless he was changed since the password was
// checked (deactivated, given another password, deleted): then the
// password checked may no longer be his. Caller holds gLock (checked).
User* unchanged(const Candidate& c) {
  requireLock();
  if (!storeLoaded()) return nullptr;
  auto it = db().users.find(c.id);
  if (it == db().users.end() || !it->second.active || passwordRecord(it->second) != c.password) return nullptr;
  return &it->second;
}

// What an unknown name is checked against, so that it takes as long as a
// known one and tells nothing about which names exist.
const PasswordRecord& stranger() {
  static const PasswordRecord r = hashPassword(randomHex(16));
  return r;
}

// The failure, on the audit list for the owner to see: the name tried and
// where from (the name cut short, as it is anybody's text).
void auditFailure(const std::string& name, const std::string& ip, bool remote) {
  std::lock_guard<StoreLock> lock(gLock);
  if (!storeLoaded()) return;
  std::string tried(utf8::prefix(name, 64, 256));
  auditAs("Hệ thống", "Đăng nhập sai", tried,
          "Tên đăng nhập \"" + tried + "\" từ " + (ip.empty() ? "?" : ip) + (remote ? " (từ xa)" : ""));
}

}  // namespace

void handleLogin(Request& req, Response& res) {
  LoginReq body;
  readJSON(req, body);
  const std::string ip = clientIP(req);
  const bool remote = isRemote(req);
  const std::string name = trimSpace(body.username);
  LoginAttempt attempt(remote, ip, name);
  if (attempt.refusal()) return writeErr(res, 429, attempt.refusal());

  // The password's key is derived with no lock held: it takes the better
  // part of a second, and the shop goes on meanwhile.
  std::vector<Candidate> found = candidates(name);
  const Candidate* match = nullptr;
  for (const Candidate& c : found)
    if (passwordMatches(c.password, body.password)) {
      match = &c;
      break;
    }
  if (found.empty()) (void)passwordMatches(stranger(), body.password);
  if (match) {
    // An old record is replaced now that the password is known.
    std::optional<PasswordRecord> renewed;
    if (passwordOutdated(match->password)) renewed = hashPassword(body.password);
    std::lock_guard<StoreLock> lock(gLock);
    if (User* u = unchanged(*match)) {
      if (renewed) setPassword(*u, *renewed);
      return admit(res, body, u, remote);
    }
  }
  attempt.failed();
  auditFailure(name, ip, remote);
  // Held back with no lock at all: a guesser waits, nobody else does.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  writeErr(res, 400, "Sai tên đăng nhập hoặc mật khẩu");
}

void handleLogout(Request& req, Response& res) {
  {
    std::lock_guard<StoreLock> lock(gLock);
    std::string header = req.header("X-Token");
    // The chain app's logout ends its pair key.
    if (isPairToken(header))
      dropPairKey(header);
    else if (!header.empty())
      dropToken(header);
    if (auto c = req.cookie("qmt_tk")) dropToken(*c);
  }
  res.setHeader("Set-Cookie", "qmt_tk=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  writeJSONText(res, 200, R"({"ok":true})");
}

}  // namespace vorda
