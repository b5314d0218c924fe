#pragma once
// The chain-management companion app: the CORS layer for the paths it calls
// from another origin, the shop's sales summary it reads, and the list of
// paired phones with their revocation (pair tokens are issued with the
// login).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "server/http.h"
#include "store/db.h"

namespace vorda {

// Cross-origin headers and pre-flight answers for /api/whoami, /api/login
// and /api/chain/…; every other request passes unchanged.
Handler chainCORS(Handler next);

// One entry of the summary's best sellers, by line name.
struct ChainItem {
  std::string name;
  double qty = 0;
  double amt = 0;
};
JSON_FIELDS(ChainItem, JF(name), JF(qty), JF(amt))

// The sales summary of a period compared with the one before (keys in byte
// order).
struct ChainSummary {
  std::string app = "vorda-banle";
  Time at;
  std::map<std::string, double> byMethod;  // cash, transfer, card; deposit and debt when added to
  int64_t count = 0;
  double discount = 0;
  std::string from;
  int64_t guests = 0;
  int64_t open = 0;
  int64_t openAmount = 0;
  double payable = 0;
  double prev = 0;
  double receivable = 0;
  double returns = 0;
  double revenue = 0;
  std::string shop;
  int64_t tables = 0;
  std::string to;  // the last day included
  std::string today;
  std::vector<ChainItem> top;  // at most 5, largest amount first
  std::string user;
  std::string version;
  int64_t voids = 0;
};
JSON_SORTED_FIELDS(ChainSummary, JF(app), JF(at), JF(byMethod), JF(count), JF(discount), JF(from), JF(guests), JF(open),
                   JF(openAmount), JF(payable), JF(prev), JF(receivable), JF(returns), JF(revenue), JF(shop),
                   JF(tables), JF(to), JF(today), JF(top), JF(user), JF(version), JF(voids))

// The summary for r ("today" or empty, "yday", "week", "month"; anything
// else counts as today) at the local time now, for the requesting user.
ChainSummary chainSummary(const std::string& r, const Time& now, const User& user);

// A paired phone as the settings screen lists it.
struct PairKeyView {
  std::string id;
  std::string name;
  std::string user;  // the pairing user's name, "?" once that user is gone
  Time created;
  Time lastUsed;
  std::string lastIp;
};
JSON_FIELDS(PairKeyView, JF(id), JF(name), JF(user), JF(created), JF(lastUsed), JF(lastIp))

// Body of POST /api/remote/pairs: the key to revoke.
struct PairRevokeReq {
  std::string id;
};
JSON_FIELDS(PairRevokeReq, JF(id, bound::word))

// Removes the pair key of that id (its token stops working at once),
// audited; false when there was none (nothing changed).
bool revokePairKey(const std::string& id);
std::vector<PairKeyView> pairKeyViews();

// GET /api/chain/summary?r=
Reply handleChainSummary(Request& req, Response& res, User& u);
// GET /api/remote/pairs: the paired phones.
Reply handlePairKeys(Request& req, Response& res, User& u);
// POST /api/remote/pairs {id}: revokes, then lists.
Reply handleRevokePairKey(Request& req, Response& res, User& u, PairRevokeReq& body);

}  // namespace vorda
