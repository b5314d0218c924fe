#include "server/door.h"

#include <mutex>

#include "platform/platform.h"
#include "store/access.h"
#include "store/change.h"
#include "store/db.h"
#include "store/durability.h"
#include "store/helpers.h"
#include "store/persist.h"

namespace vorda {

namespace {

bool loopbackAtThisPort(std::string_view hostPort) {
  auto hp = splitHostPort(hostPort);
  if (!hp) return false;
  if (portNumber(*hp, 80) != webPort()) return false;
  return equalFold(hp->host, "localhost") || platform::isLoopbackIP(hp->host);
}

bool jsonBody(const Request& req) {
  std::string type = req.header("Content-Type");
  return equalFold(trimSpace(std::string_view(type).substr(0, type.find(';'))), "application/json");
}

// No Origin (not a browser's cross-site request), or this program's own.
bool ownOrigin(const Request& req) {
  for (const auto& [name, value] : req.headers)
    if (equalFold(name, "Origin") && !(value.starts_with("http://") && loopbackAtThisPort(value.substr(7))))
      return false;
  return true;
}

// An empty stored key opens nothing.
bool sameKey(const std::string& offered, const std::string& stored) {
  return !stored.empty() && !offered.empty() && sameSecret(offered, stored);
}

// The web-shop key: the X-Api-Key header only. A key in the address would
// stay in browser histories, proxy logs and Referer headers.
bool webKeyOffered(const Request& req) {
  std::string key = req.header("X-Api-Key");
  return storeLoaded() && sameKey(key, cdb().settings.publicApiKey);
}

std::string_view withoutWord(std::string_view s, std::string_view word) {
  return s.starts_with(word) ? s.substr(word.size()) : s;
}

// The key a bank notification offers: the Secure-Token header (Casso), else
// the Authorization header without its "Apikey" and "Bearer" words (SePay).
// Never the address: it would stay in the logs of every proxy on the way.
std::string offeredWebhookKey(const Request& req) {
  if (std::string token = req.header("Secure-Token"); !token.empty()) return token;
  return trimSpace(withoutWord(withoutWord(req.header("Authorization"), "Apikey"), "Bearer"));
}

bool webhookKeyOffered(const Request& req) {
  return storeLoaded() && sameKey(offeredWebhookKey(req), cdb().settings.bankWebhookKey);
}

void writeReply(Response& res, Reply& r, Change& change) {
  switch (r.kind) {
    case Reply::Kind::Ok: writeJSONText(res, 200, R"({"ok":true})"); break;
    case Reply::Kind::Json: writeJSONText(res, 200, std::move(r.json)); break;
    case Reply::Kind::Raw: break;
    case Reply::Kind::Shared:
      // The pieces stay as they are: the reply writer joins or compresses
      // them after the lock is released. A client keeps such a list and
      // asks whether it changed (its ETag) before taking it again.
      change.unlock();
      r.shared.literal("\n");
      res.status = 200;
      res.setParts(std::move(r.shared), kJSONType);
      res.setHeader("Cache-Control", "private, no-cache");
      break;
  }
}

// The reply goes out once the change's entries are on disk: the wait is
// after the lock, so one flush serves every request waiting meanwhile.
// Only a route that changes the store is refused when its entry failed: a
// login or a session's refresh rides in the next snapshot, as logging in
// stays possible while saves fail.
void awaitDurable(Response& res, Change& change, bool dirty) {
  if (Status s = change.durable(); !s.ok() && dirty) {
    // The reply that was to go: its body, and a session it would hand out.
    res.parts = {};
    res.body.clear();
    std::erase_if(res.headers, [](const auto& h) { return equalFold(h.first, "Set-Cookie"); });
    const std::string refusal = durability().refusal();
    writeErr(res, 503, refusal.empty() ? s.text() : refusal);
  }
}

// The guards that read the store, under the lock; the handler and its
// reply, through the request's Change.
void serve(const RouteInfo& info, const RouteBody& body, Request& req, Response& res, Change& change) {
  User* u = nullptr;
  switch (info.guard) {
    case Guard::User: {
      bool touchDue = false;
      u = currentUser(req, &touchDue);
      // A session's last use is written about once an hour: that request
      // holds the lock exclusively.
      if (touchDue) {
        change.makeWrite();
        u = currentUser(req);
      }
      if (!u) return writeErr(res, 401, "Vui lòng đăng nhập");
      if (!canAny(*u, info.perm))
        return writeErr(res, 403, info.denied.empty() ? "Tài khoản không có quyền thực hiện thao tác này" : info.denied);
      break;
    }
    case Guard::WebKey:
      if (!webKeyOffered(req)) return writeErr(res, 401, "Sai API key");
      u = &websiteUser();
      break;
    case Guard::WebhookKey:
      if (!webhookKeyOffered(req)) return writeErr(res, 401, "Sai khóa webhook");
      break;
    default: break;
  }
  // While the store cannot be saved a change is refused rather than
  // acknowledged and then lost (the bank sends a refused notification again
  // later).
  if (info.dirty && durability().refusing()) return writeErr(res, 503, durability().refusal());
  change.setUser(u);
  Reply r;
  try {
    // A handler that fails leaves the store as it found it. A refusal
    // keeps what came before it: some are meant to (a web-shop order
    // refused keeps its buyer, a variant group the rows before the refused
    // one).
    change.beginUndo();
    try {
      if (const auto* fn = std::get_if<HandlerFn>(&body)) {
        r = (*fn)(req, res, *u);
      } else {
        r = std::get<KeyFn>(body)(req);
      }
    } catch (const ApiErr&) {
      change.keep();
      throw;
    } catch (...) {
      change.rollback();
      throw;
    }
    change.keep();
  } catch (const ApiErr& e) {
    return writeRefusal(res, e);
  } catch (const Status& e) {
    return writeErr(res, 500, e.text());
  }
  // A route that says it changed the store tells the saver even when
  // nothing in it differs (the hold's end tells it of what does).
  if (info.dirty && r.changed) signalSaver();
  writeReply(res, r, change);
}

// One request behind a guard that reads the store: its Change holds the
// lock (shared for a route that changes nothing, so that readers run side
// by side), ends with the lock let go, and the reply waits for the
// change's entries.
void locked(const RouteInfo& info, const RouteBody& body, Request& req, Response& res) {
  Change change(!info.dirty && !info.exclusive ? Change::Mode::Read : Change::Mode::Write, info.dirty);
  serve(info, body, req, res, change);
  change.unlock();
  awaitDurable(res, change, info.dirty);
}

// ---- the body, decoded before the lock is taken. Decoded under it, a sale
// of millions of empty lines held every other request back for seconds;
// here it costs its own worker. A body of a MiB or more is decoded only for
// a caller the route lets in, asked under a short shared hold (locked()
// asks again): a caller without the right is not worth the parse. Smaller
// bodies, a sale's among them, are decoded at once rather than wait for the
// lock twice.
constexpr size_t kCheckedBody = size_t(1) << 20;

bool letIn(const RouteInfo& info, const Request& req) {
  StoreHold hold(true);
  switch (info.guard) {
    case Guard::User: {
      bool touchDue = false;  // asked for, so that nothing is written under the shared hold
      const User* u = currentUser(req, &touchDue);
      return u && canAny(*u, info.perm);
    }
    case Guard::WebKey: return webKeyOffered(req);
    case Guard::WebhookKey: return webhookKeyOffered(req);
    default: return true;
  }
}

void decodeUnlocked(const RouteInfo& info, void (*decode)(Request&), Request& req) {
  if (!decode || (req.body.size() >= kCheckedBody && !letIn(info, req))) return;
  decode(req);
}

void setWebShopHeaders(Response& res) {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "Content-Type, X-Api-Key");
}

}  // namespace

User& websiteUser() {
  static User u = [] {
    User w;
    w.id = "website";
    w.name = "Website";
    w.role = "admin";
    w.active = true;
    return w;
  }();
  return u;
}

bool localAllowed(const Request& req) {
  if (!isLocal(req) || !loopbackAtThisPort(req.header("Host"))) return false;
  if (req.method == "GET" || req.method == "HEAD") return true;
  return jsonBody(req) && ownOrigin(req);
}

Handler door(Route route) {
  return [info = std::move(route.info), body = std::move(route.body), decode = route.decode](Request& req,
                                                                                           Response& res) {
    switch (info.guard) {
      case Guard::WebKey:
        // A web shop on another site reads every reply, refusals included.
        setWebShopHeaders(res);
        if (req.method == "OPTIONS") {
          res.status = 200;
          return;
        }
        decodeUnlocked(info, decode, req);
        return locked(info, body, req, res);
      case Guard::WebhookKey:
      case Guard::User:
        decodeUnlocked(info, decode, req);
        return locked(info, body, req, res);
      case Guard::LocalOnly:
        if (!localAllowed(req)) return writeErr(res, 403, kLocalOnlyText);
        [[fallthrough]];
      case Guard::Open:
      case Guard::Login:
        if (info.dirty && durability().refusing()) return writeErr(res, 503, durability().refusal());
        {
          // The handler takes the lock itself; its holds' entries are
          // this Change's.
          Change change{Change::NoLock{}};
          try {
            std::get<Handler>(body)(req, res);
          } catch (const ApiErr& e) {
            writeRefusal(res, e);
          } catch (const Status& e) {
            writeErr(res, 500, e.text());
          }
          awaitDurable(res, change, info.dirty);
        }
        return;
    }
  };
}

void addRoutes(Router& r, Routes routes) {
  for (Route& route : routes) {
    RouteInfo info = route.info;
    r.add(std::move(info), door(std::move(route)));
  }
}

Route openRoute(std::string pattern, Handler h) { return {{std::move(pattern), Guard::Open, "", false, ""}, std::move(h)}; }
Route loginRoute(std::string pattern, Handler h) {
  return {{std::move(pattern), Guard::Login, "", false, ""}, std::move(h)};
}
Route localRoute(std::string pattern, Handler h) {
  return {{std::move(pattern), Guard::LocalOnly, "", false, ""}, std::move(h)};
}
Route webKeyPreflight(std::string pattern) {
  // No handler: the door answers every OPTIONS request of a web-shop route.
  return {{std::move(pattern), Guard::WebKey, "", false, ""}, KeyFn()};
}
Route webKeyRoute(std::string pattern, KeyFn h, bool dirty) {
  return {{std::move(pattern), Guard::WebKey, "", dirty, ""}, std::move(h)};
}
Route webhookRoute(std::string pattern, KeyFn h, bool dirty) {
  return {{std::move(pattern), Guard::WebhookKey, "", dirty, ""}, std::move(h)};
}
Route userRoute(std::string pattern, std::string perm, HandlerFn h, bool dirty, std::string denied) {
  return {{std::move(pattern), Guard::User, std::move(perm), dirty, std::move(denied)}, std::move(h)};
}
Route exclusiveRoute(Route route) {
  route.info.exclusive = true;
  return route;
}

}  // namespace vorda
