#pragma once
// Requests and replies as the handlers see them, the router and the
// handler chain's layers. Every route enters through the door
// (server/door.h).
#include <any>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/tracked.h"
#include "json/parallel.h"
#include "store/access.h"

namespace vorda {

struct User;

// Largest request body read (50 MiB); a longer one is refused as invalid.
inline constexpr size_t kMaxBody = 52428800;

// Largest body of POST /api/restore (500 MiB): a whole store's file.
inline constexpr size_t kMaxRestoreBody = 524288000;
// The body cap of a request: kMaxRestoreBody for a restore, kMaxBody for
// any other.
size_t bodyLimit(std::string_view method, std::string_view target);

// The one path every gate and the router judge: decoded, with empty
// segments collapsed (a trailing slash stays: it names a subtree). Nothing
// for a path not starting with "/", or an API path with a "." or ".."
// segment or an encoded slash.
std::optional<std::string> normalPath(std::string_view raw);

// Header fields or query parameters in the order they came.
using Fields = std::vector<std::pair<std::string, std::string>>;

// One HTTP request. The body has been read whole (up to its bodyLimit)
// before any handler runs.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query string
  std::string path;    // decoded
  Fields params;       // query parameters, decoded
  Fields headers;
  std::string body;
  // The body was longer than bodyLimit, the most its route takes: it was
  // not kept.
  bool bodyTooLarge = false;
  size_t bodyLimit = kMaxBody;
  // The path has a "." or ".." segment, is not a path at all, or names an
  // API route with an encoded slash: it is refused before anything judges
  // it.
  bool badPath = false;
  // Came through the remote listener (set only by its gate).
  bool remote = false;
  // Host part of the peer address.
  std::string peer;
  std::map<std::string, std::string> pathValues;
  // The body as its route's handler takes it, decoded before the global
  // lock is taken (server/door.h), or the failure of that decoding.
  std::any decoded;
  std::exception_ptr decodeFailure;

  // Sets target, path (see normalPath) and params from a request target.
  void setTarget(std::string_view t);
  // First value of a header (names without regard to case), empty when
  // absent.
  std::string header(std::string_view name) const;
  // First value of a query parameter, empty when absent.
  std::string query(std::string_view name) const;
  // Value of the first cookie with that name, or nothing.
  std::optional<std::string> cookie(std::string_view name) const;
  // A {name} segment of the route's pattern.
  std::string pathValue(const std::string& name) const;
  std::string peerHost() const { return peer; }
};

// The reply a handler builds; the server adds Content-Length and the
// connection headers.
struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  // A body of shared pieces (a kept list, an embedded file) in place of
  // body: the reply writer (server/wire.h) joins or compresses them and
  // tags the reply by them.
  json::EncodedParts parts;

  // Adds a header (a name or value holding a line break is dropped).
  void setHeader(std::string_view name, std::string_view value);
  // First value of a header (names without regard to case), empty when
  // absent.
  std::string header(std::string_view name) const;
  // The body and its Content-Type, replacing an earlier one.
  void setContent(std::string content, std::string_view type);
  void setContent(const char* data, size_t size, std::string_view type);
  // A body of pieces and its Content-Type, replacing an earlier body.
  void setParts(json::EncodedParts pieces, std::string_view type);
  // Location, with a 3xx status (302 for any other).
  void redirect(std::string_view url, int status = 302);
};

using Handler = std::function<void(Request&, Response&)>;
using Layer = std::function<Handler(Handler)>;

// What a wrapped handler gives back.
struct Reply {
  enum class Kind { Ok, Json, Raw, Shared } kind = Kind::Ok;
  std::string json;
  // Kind::Shared: JSON made of pieces kept and shared with other replies;
  // joined into the response after the global lock is released.
  json::EncodedParts shared;
  // False when a route that may change the store changed nothing this
  // time: the saver is not signalled.
  bool changed = true;
};
// {"ok":true}
inline Reply okReply() { return {}; }
// JSON already made, shared with other replies (a cached list).
inline Reply sharedReply(json::EncodedParts parts) { return {Reply::Kind::Shared, {}, std::move(parts)}; }
// The handler has written its own reply (a download): nothing is added.
inline Reply rawReply() { return {Reply::Kind::Raw, {}, {}}; }
// JSON text already encoded.
inline Reply jsonReply(std::string text) { return {Reply::Kind::Json, std::move(text), {}}; }
// The reply of a call that turned out to change nothing.
inline Reply unchangedReply(Reply r) {
  r.changed = false;
  return r;
}
// The value as JSON, encoded now (under the global lock).
template <class T>
Reply replyJSON(const T& v) {
  return jsonReply(json::encode(v, 1024));
}
// As replyJSON, for replies of many megabytes: their long lists are encoded
// on several threads, so the lock is held for less time.
template <class T>
Reply replyLargeJSON(const T& v) {
  return jsonReply(json::encodeParallel(v));
}

// A wrapped handler: request, response, the logged-in user.
using HandlerFn = std::function<Reply(Request&, Response&, User&)>;

inline constexpr const char* kJSONType = "application/json; charset=utf-8";

// Status 200 with value as JSON and a newline.
void writeJSONText(Response& res, int status, std::string json);
template <class T>
void writeJSON(Response& res, const T& v) {
  writeJSONText(res, 200, json::encode(v, 1024));
}
// {"error": message} with the status.
void writeErr(Response& res, int status, const std::string& message);
// A refusal: 400 {"error": message}, with its "code" beside when it has one.
void writeRefusal(Response& res, const ApiErr& e);
// The plain-text 404 of unknown paths.
void notFound(Response& res);

// An instant as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate(int64_t unixSec);
// The instant of an HTTP date in that form; nothing for any other text.
std::optional<int64_t> parseHttpDate(std::string_view text);

// Decodes the request body into target (first JSON value only) within the
// bounds of a request body (json::Bounds::Body; top bounds a list or map
// that is the body itself); refusals are ApiErr "Dữ liệu gửi lên không hợp
// lệ: …". A route's handler is given its body decoded before the lock is
// taken (server/door.h) rather than calling this under it.
template <class T>
void readJSON(const Request& req, T& target, json::UpTo top = {});
void refuseBody(const std::string& description);
void checkBodySize(const Request& req);

template <class T>
void readJSON(const Request& req, T& target, json::UpTo top) {
  checkBodySize(req);
  try {
    json::decodeFirst(req.body, target, json::Bounds::Body, top);
  } catch (const json::DecodeError& e) {
    refuseBody(e.what());
  }
}

// "host[:port]" or "[IPv6]:port" taken apart (brackets dropped); nothing
// when brackets are unbalanced or followed by anything but ":port". The
// port may be empty or anything, for the caller to judge.
struct HostPort {
  std::string host;
  std::string port;
  bool bracketed = false;
};
std::optional<HostPort> splitHostPort(std::string_view text);
// The port as a number (def when none is written); 0 when it is not a
// port from 1 to 65535 in digits.
int portNumber(const HostPort& hp, int def);

// Whether the request came through the remote listener's gate.
bool isRemote(const Request& req);
// The tunnel tool that forwards to the remote listener now. Only the header
// that tool itself sets tells a remote client's address: one a client wrote
// is passed on untouched by the other tool.
enum class Forwarder { None, Cloudflared, Ngrok };
void setForwarder(Forwarder f);
Forwarder forwarder();
// The address that login failures are counted under: for a remote request
// the header of the running tool (cloudflared's Cf-Connecting-Ip, or the
// last X-Forwarded-For entry, which ngrok appends), otherwise, or when that
// is empty, the peer's host.
std::string clientIP(const Request& req);
// The request was made on the server machine itself: not through the
// remote listener, and from a loopback address.
bool isLocal(const Request& req);

// The user of the request's token (X-Token header, else the qmt_tk cookie),
// when active and, for a remote request, allowed remote access. Caller
// holds gLock; under a shared hold nothing is written, and touchDue (when
// given) tells whether the token's last use is due to be written (see
// tokenUser).
User* currentUser(const Request& req, bool* touchDue = nullptr);

// The recovery layer: an unexpected failure below is logged with "panic:"
// and answered 500 {"error":"Lỗi hệ thống"}; the process keeps serving.
Handler logMW(Handler next);

// How a route is guarded (see server/door.h).
enum class Guard {
  Open,        // anyone; the handler runs without the lock
  Login,       // login and logout: they order the login lock before the
               // global lock and take it themselves
  LocalOnly,   // a request made on this machine to this program, without
               // the lock (the setup routes)
  WebKey,      // the shop's web-site key (the public web-shop API)
  WebhookKey,  // the bank's webhook key
  User,        // a logged-in user with one of the route's permissions
};

struct RouteInfo {
  std::string pattern;
  Guard guard = Guard::User;
  // Guard::User: names joined with "|", any one suffices; empty = any user.
  std::string perm;
  // A successful call changes the store.
  bool dirty = false;
  // Guard::User: the text of the 403 when it is not the common one.
  std::string denied;
  // Changes nothing, yet holds the lock exclusively: it brings the store's
  // kept encoding up to date (a backup). Every other route that is not
  // dirty holds it shared, beside other readers.
  bool exclusive = false;
};

// Method-and-path routing. Patterns: "GET /api/users/{id}" (method and
// path), "/api/remote/pairs" (every method), a path ending in "/" matches
// its whole subtree, "/" matches everything else. The most specific pattern
// wins: a literal segment beats {name}, a longer exact path beats a subtree,
// a pattern with a method beats one without; GET patterns serve HEAD too.
class Router {
 public:
  void add(RouteInfo info, Handler h);
  // A handler as it is, open to anyone: for the engine's own tests. The
  // server's routes go through the door (server/door.h).
  void handle(const std::string& pattern, Handler h);
  // Runs the matching route; false when none matches.
  bool dispatch(Request& req, Response& res) const;
  // The route a request with this method and (normalised) path would run,
  // so that its guard and body limit can be judged from the head.
  std::optional<RouteInfo> find(const std::string& method, const std::string& path) const;
  Handler handler() const;
  // Every registered route, in registration order.
  std::vector<RouteInfo> routes() const;

 private:
  struct Route {
    RouteInfo info;
    std::string method;  // empty: every method
    std::vector<std::string> segs;
    bool subtree = false;
    Handler h;
  };
  std::vector<Route> routes_;
  const Route* match(const std::string& method, const std::string& path,
                     std::map<std::string, std::string>& values) const;
};

// Builds the handler chain from layers, outermost first.
Handler chain(std::vector<Layer> layers, Handler last);

}  // namespace vorda
