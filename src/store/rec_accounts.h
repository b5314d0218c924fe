#pragma once
// Accounts, sessions, the audit log, chain-app pair keys and the
// remote-access settings.
#include <string>

#include "json/json.h"
#include "store/bounds.h"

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
  // How passHash was derived (store/helpers.h); empty: the old single
  // SHA-256. Written beside the hash.
  std::string passKdf;
  bool operator==(const User&) const = default;
};
JSON_FIELDS(User, JF(id, bound::word), JF(username, bound::name), JF(name, bound::name), JF(phone, bound::word),
            JF(passHash, json::omitEmpty, bound::link), JF(salt, json::omitEmpty, bound::link),
            JF(passKdf, json::omitEmpty, bound::word), JF(role, bound::word), JF(perms), JF(branches), JF(active),
            JF(created))

// A login session, stored under the hash of its token.
struct Session {
  std::string u;  // user id
  Time t;         // last use
  bool operator==(const Session&) const = default;
};
JSON_FIELDS(Session, JF(u, bound::word), JF(t))

struct AuditEntry {
  Time time;
  std::string user;  // acting user's name, or "Hệ thống"
  std::string action;
  std::string detail;
  std::string ref;
  bool operator==(const AuditEntry&) const = default;
};
JSON_FIELDS(AuditEntry, JF(time), JF(user, bound::name), JF(action, bound::name), JF(detail, bound::note),
            JF(ref, bound::name))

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
JSON_FIELDS(PairKey, JF(id, bound::word), JF(name, bound::name), JF(dev, json::omitEmpty, bound::name),
            JF(userId, bound::word), JF(hash, bound::link), JF(created), JF(lastUsed),
            JF(lastIp, json::omitEmpty, bound::word))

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
JSON_FIELDS(RemoteCfg, JF(enabled), JF(mode, bound::word), JF(ngrokToken, json::omitEmpty, bound::link),
            JF(ngrokDomain, bound::name), JF(token, json::omitEmpty, bound::link), JF(publicUrl, bound::link),
            JF(cloudflaredVersion, json::omitEmpty, bound::word), JF(cloudflaredSha256, json::omitEmpty, bound::word),
            JF(ngrokVersion, json::omitEmpty, bound::word), JF(ngrokSha256, json::omitEmpty, bound::word))

}  // namespace vorda
