#pragma once
// Session tokens, their storage by hash, login and logout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace vorda {

struct User;

// The stored form of a token: SHA-256 of prefix + token, lower-case hex.
std::string tokHash(const std::string& prefix, const std::string& token);
// prefix + 48 random lower-case hexadecimal characters.
std::string randTok(const std::string& prefix);
// Pair tokens of the chain app begin with "pk_" and are stored by
// pairTokenHash; any other token is a session's.
inline constexpr const char* kPairTokenPrefix = "pk_";
inline bool isPairToken(std::string_view token) { return token.starts_with(kPairTokenPrefix); }
std::string pairTokenHash(const std::string& token);
// Stores a new session for the user and signals the saver.
std::string newSession(const User& u);
// The token a request offers: the X-Token header, else the qmt_tk cookie.
std::string requestToken(const Request& req);
// The user of a session or pair token, touching its last use when it is
// old (a session's after an hour, a pair key's after a minute); caller holds
// gLock. A pair token opens only the chain app's paths (/api/chain/…):
// anywhere else it is no login at all. Under a shared hold nothing is
// touched: touchDue (when given) is set when a touch is due, for the caller
// to ask again holding the lock exclusively.
User* tokenUser(const std::string& token, const Request& req, bool* touchDue = nullptr);
// Removes the session of a token and signals the saver.
void dropToken(const std::string& token);
// Ends every session and pair key of the user but the session of keepToken
// (the request's own, when a user changes his own password): after a
// password change, a reset or a deactivation nobody goes on with the old
// password's logins. Signals the saver. Caller holds gLock (checked).
void endSessions(const std::string& userId, const std::string& keepToken = {});
// Issues a pair token for a device of the chain app and signals the saver:
// one key per device and user, the user's newest 50 kept (another user's
// pairing never pushes a key out). Caller holds gLock (checked).
std::string newPairKey(const User& u, const std::string& name, const std::string& dev);
// Removes the pair key of a token (the app logged out) and signals the
// saver. Caller holds gLock (checked).
void dropPairKey(const std::string& token);

// The login throttle. Failed logins are counted per address and per user
// name, those of the LAN and those of the remote listener apart (guessers
// from the internet never lock anyone out of the shop's own machines): 8
// from one address, or 16 for one user name, within 15 minutes refuse every
// further attempt there (429) until the oldest is 15 minutes old. One
// device alone is thus blocked before it can block a user for the others.
// Its own lock, always taken last.
// Whether the address is blocked now.
bool loginBlocked(const std::string& ip, bool remote = true);
// Tests only: forgets every failure counted (a fresh server's throttle).
void TEST_clearLoginThrottle();
// At most this many logins are under way at once; more are answered 429
// straight away.
inline constexpr int kMaxLoginsAtOnce = 32;
// One login as the throttle sees it. It is counted as a failure from the
// start, in one step with the check, and taken back at its end unless
// failed() was called: parallel guesses cannot all slip past the limit.
class LoginAttempt {
 public:
  LoginAttempt(bool remote, const std::string& ip, const std::string& username);
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;
  // Null when the attempt may go on; else the message of its 429.
  const char* refusal() const { return refusal_; }
  // Keeps the attempt counted: no user of that name has that password.
  void failed() { failed_ = true; }

 private:
  std::string addressKey_, userKey_;
  uint64_t id_ = 0;
  const char* refusal_ = nullptr;
  bool failed_ = false;
};

// POST /api/login and POST /api/logout, behind the door as Guard::Login:
// they take the global lock themselves. A login derives the password's key
// with the lock released, and holds back a failure without it.
void handleLogin(Request& req, Response& res);
void handleLogout(Request& req, Response& res);

}  // namespace vorda
