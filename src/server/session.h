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
// The user of a session or pair token, touching its last use when it is
// old (a session's after an hour, a pair key's after a minute); caller holds
// gLock. Under a shared hold nothing is touched: touchDue (when given) is
// set when a touch is due, for the caller to ask again holding the lock
// exclusively.
User* tokenUser(const std::string& token, const Request& req, bool* touchDue = nullptr);
// Removes the session of a token and signals the saver.
void dropToken(const std::string& token);
// Issues a pair token for a device of the chain app (one key per device, the
// newest 50 kept) and signals the saver. Caller holds gLock (checked).
std::string newPairKey(const User& u, const std::string& name, const std::string& dev);

// The remote-login throttle: eight failed remote logins from one address
// within 15 minutes block it. Its own lock, always taken last.
// Whether ip is blocked now.
bool loginBlocked(const std::string& ip);
// Reserves an attempt for ip in one step with the check: nothing when ip is
// blocked, else the attempt, already counted as a failure until
// loginRelease takes it back (a right password, or a refusal that does not
// count). Parallel guesses therefore cannot all pass the check.
std::optional<uint64_t> loginReserve(const std::string& ip);
void loginRelease(const std::string& ip, uint64_t attempt);

// Logins served one at a time may queue up to this many; more at once are
// answered 429 straight away.
inline constexpr int kMaxQueuedLogins = 8;

// POST /api/login and POST /api/logout, behind the door as Guard::Login:
// they take the global lock themselves, a login after the login lock.
void handleLogin(Request& req, Response& res);
void handleLogout(Request& req, Response& res);

}  // namespace vorda
