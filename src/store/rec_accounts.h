#pragma once
// Accounts, sessions, the audit log, chain-app pair keys and the
// remote-access settings.
#include <string>

#include "json/json.h"

namespace vorda {

struct User {
  std::string id;
  std::string username;  // unique without regard to case, stored trimmed
  std::string name;
  std::string phone;
  std::string passHash;
  std::string salt;
  std::string role;  // "admin" holds every permission
  NullableList<std::string> perms;
  NullableList<std::string> branches;  // empty: every branch
  bool active = false;
  Time created;
  bool operator==(const User&) const = default;
};
JSON_FIELDS(User, JF(id), JF(username), JF(name), JF(phone), JF(passHash, json::omitEmpty),
            JF(salt, json::omitEmpty), JF(role), JF(perms), JF(branches), JF(active), JF(created))

// A login session, stored under the hash of its token.
struct Session {
  std::string u;  // user id
  Time t;         // last use
  bool operator==(const Session&) const = default;
};
JSON_FIELDS(Session, JF(u), JF(t))

struct AuditEntry {
  Time time;
  std::string user;  // acting user's name, or "Hệ thống"
  std::string action;
  std::string detail;
  std::string ref;
  bool operator==(const AuditEntry&) const = default;
};
JSON_FIELDS(AuditEntry, JF(time), JF(user), JF(action), JF(detail), JF(ref))

// A chain-app device paired with a long-lived token (only its hash is kept).
struct PairKey {
  std::string id;
  std::string name;
  std::string dev;
  std::string userId;
  std::string hash;
  Time created;
  Time lastUsed;
  std::string lastIp;
  bool operator==(const PairKey&) const = default;
};
JSON_FIELDS(PairKey, JF(id), JF(name), JF(dev, json::omitEmpty), JF(userId), JF(hash), JF(created), JF(lastUsed),
            JF(lastIp, json::omitEmpty))

struct RemoteCfg {
  bool enabled = false;
  std::string mode;  // "quick", "token" or "ngrok"
  std::string ngrokToken;  // secret, never sent to a browser
  std::string ngrokDomain;
  std::string token;  // secret, never sent to a browser
  std::string publicUrl;
  // The release of each tool to download and the SHA-256 digest its
  // executable must have, as the owner entered them; both empty: the
  // build's own.
  std::string cloudflaredVersion;
  std::string cloudflaredSha256;
  std::string ngrokVersion;
  std::string ngrokSha256;
  bool operator==(const RemoteCfg&) const = default;
};
JSON_FIELDS(RemoteCfg, JF(enabled), JF(mode), JF(ngrokToken, json::omitEmpty), JF(ngrokDomain),
            JF(token, json::omitEmpty), JF(publicUrl), JF(cloudflaredVersion, json::omitEmpty),
            JF(cloudflaredSha256, json::omitEmpty), JF(ngrokVersion, json::omitEmpty),
            JF(ngrokSha256, json::omitEmpty))

}  // namespace vorda
