#pragma once
// The front door: every route of the server enters through door(), which
// knows the route's guard, its permissions and whether it changes the
// store, and applies in one place
//   - the guard: a login with one of the route's permissions (401/403), the
//     web-shop or webhook key (401), a request made on this machine (403);
//   - one Change per request (store/change.h) for every guard that reads
//     the store: it holds the global lock, shared for a route that changes
//     nothing and exclusive for one that may, and the request's user;
//   - while saves fail, the refusal (503) of every route that changes the
//     store, whatever its guard, before its handler runs: a change is not
//     acknowledged and then lost;
//   - a handler that fails half-way (a failed Status, any exception) puts
//     the store back as it found it; a refusal (ApiErr) keeps what came
//     before it;
//   - a refusal (ApiErr) as 400 through writeRefusal, a failed Status as 500
//     with its text; anything else goes on to the recovery layer (logMW),
//     which answers 500 and keeps serving;
//   - the end of the lock's hold: what changed is one journal entry, and
//     the saver is told (also by a route that says it changed the store);
//   - the reply held, after the lock, until the request's entries are on
//     disk; a change whose entry failed is answered 503 instead;
//   - before the lock is taken (before the Change is opened), the decoding
//     of the JSON body of a route whose handler takes one (its refusal is
//     answered where the handler would have run), so that a large body
//     costs its own worker and not the wait of every other request.
// A handler that must not hold the lock for a slow step (an outside call,
// printing, a tunnel start) releases it with withoutLock (store/lock.h).
#include <string>
#include <variant>
#include <vector>

#include "server/http.h"

namespace vorda {

// What runs behind the door. Open, Login and LocalOnly routes write their
// own reply; a key route sees only the request (the web-shop handlers run
// as the built-in user Website); a user route is given its user.
using KeyFn = std::function<Reply(Request&)>;
using RouteBody = std::variant<Handler, KeyFn, HandlerFn>;

struct Route {
  RouteInfo info;
  RouteBody body;
  // Decodes the body into req.decoded before the lock is taken; null for a
  // route whose handler takes no body.
  void (*decode)(Request&) = nullptr;
};
using Routes = std::vector<Route>;

// What a handler takes from its request's body: the body decoded as Body
// (readJSON). A body read another way has a readBody of its own beside its
// type.
template <class Body>
void readBody(const Request& req, Body& body) {
  readJSON(req, body);
}

// Fills req.decoded with the request's Body, or req.decodeFailure.
template <class Body>
void decodeInto(Request& req) {
  try {
    Body body{};
    readBody(req, body);
    req.decoded = std::move(body);
  } catch (...) {
    req.decodeFailure = std::current_exception();
  }
}

// The request's Body as decoded before the lock (decoded now when it was
// not); the decoding's refusal is thrown here, where the handler's own
// refusals come from.
template <class Body>
Body& bodyOf(Request& req) {
  if (!req.decoded.has_value() && !req.decodeFailure) decodeInto<Body>(req);
  if (req.decodeFailure) std::rethrow_exception(req.decodeFailure);
  return std::any_cast<Body&>(req.decoded);
}

// Handlers that take their body.
template <class Body>
using BodyFn = std::function<Reply(Request&, Response&, User&, Body&)>;
template <class Body>
using KeyBodyFn = Reply (*)(Request&, Body&);

Route openRoute(std::string pattern, Handler h);
Route loginRoute(std::string pattern, Handler h);
Route localRoute(std::string pattern, Handler h);
// A pre-flight (OPTIONS) of the web-shop paths: the door answers it.
Route webKeyPreflight(std::string pattern);
Route webKeyRoute(std::string pattern, KeyFn h, bool dirty);
Route webhookRoute(std::string pattern, KeyFn h, bool dirty);
Route userRoute(std::string pattern, std::string perm, HandlerFn h, bool dirty, std::string denied = {});
// A route that changes nothing but needs the lock exclusively (RouteInfo's
// exclusive); every other route that changes nothing runs beside others.
Route exclusiveRoute(Route route);

// The same routes for handlers that take their body, decoded before the
// lock is taken.
template <class Body>
Route bodyRoute(std::string pattern, std::string perm, BodyFn<Body> h, bool dirty, std::string denied = {}) {
  HandlerFn fn = [h = std::move(h)](Request& req, Response& res, User& u) { return h(req, res, u, bodyOf<Body>(req)); };
  Route r = userRoute(std::move(pattern), std::move(perm), std::move(fn), dirty, std::move(denied));
  r.decode = &decodeInto<Body>;
  return r;
}
template <class Body>
Route userRoute(std::string pattern, std::string perm, Reply (*h)(Request&, Response&, User&, Body&), bool dirty,
                std::string denied = {}) {
  return bodyRoute<Body>(std::move(pattern), std::move(perm), h, dirty, std::move(denied));
}
template <class Body>
Route webKeyRoute(std::string pattern, KeyBodyFn<Body> h, bool dirty) {
  Route r = webKeyRoute(std::move(pattern), KeyFn([h](Request& req) { return h(req, bodyOf<Body>(req)); }), dirty);
  r.decode = &decodeInto<Body>;
  return r;
}
template <class Body>
Route webhookRoute(std::string pattern, KeyBodyFn<Body> h, bool dirty) {
  Route r = webhookRoute(std::move(pattern), KeyFn([h](Request& req) { return h(req, bodyOf<Body>(req)); }), dirty);
  r.decode = &decodeInto<Body>;
  return r;
}

// The route's handler: its body behind the door.
Handler door(Route route);
// Adds every route, each behind the door.
void addRoutes(Router& r, Routes routes);

inline constexpr const char* kLocalOnlyText = "Chỉ thực hiện trên chính máy này";

// Whether a request may use a local-only route: made on this machine (not
// through the remote listener, from a loopback peer) and addressed (Host)
// to a loopback name or address at this machine's web port, so that a web
// page whose own name was pointed at 127.0.0.1 cannot reach it. A change
// (any method but GET) also needs a JSON body and no Origin but this
// program's own, so that a page of another site open in this machine's
// browser cannot send it.
bool localAllowed(const Request& req);

// The built-in web-shop user: never stored, admin, no branch list.
User& websiteUser();

}  // namespace vorda
