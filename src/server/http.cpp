/*
 * Turns a request target into the path and parameters that handlers read, picks the route to run,
 * and shapes replies. setTarget cleans the path through normalPath, the Router scores its patterns
 * against it, and dispatch fills pathValues before calling the winning handler. find shares that
 * matching, so a guard judged from the head belongs to the route that will run. The route table
 * has no lock of its own, so registration has to be finished before requests are dispatched.
 */
#include "server/http.h"

#include <cstdio>

#include "server/session.h"
#include "store/db.h"
#include "store/log.h"
#include "store/persist.h"

namespace vorda {

namespace {

// Folds ASCII letters only, by hand, so the result does not depend on the process locale.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The pointer refers into fields and is valid only until they change; null when no name matches.
const std::string* firstField(const Fields& fields, std::string_view name, bool anyCase) {
  for (const auto& [k, v] : fields)
    if (anyCase ? sameName(k, name) : k == name) return &v;
  return nullptr;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 maps 'A'-'F' onto 'a'-'f'; digits have already returned by then.
  c = char(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX sequences decoded (a malformed one is kept as it is); '+' is a blank
// in query parameters only.
std::string percentDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Decoding is a single pass: "%2541" becomes "%41" and is not decoded again. A '%' with fewer
    // than two characters after it is copied through.
    if (c == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out.push_back(char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(plusIsBlank && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

// Splits the decoded path at slashes and joins the non-empty segments again: "/api//users/"
// becomes "/api/users/". Decoding comes first, so "%2e%2e" is recognised as a ".." segment too.
std::optional<std::string> normalPath(std::string_view raw) {
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  std::string decoded = percentDecode(raw, false);
  // Looked for in the raw text, because after decoding "%2F" can no longer be told from a real
  // slash.
  bool encodedSlash = false;
  for (size_t i = 0; i + 2 < raw.size(); ++i)
    if (raw[i] == '%' && raw[i + 1] == '2' && (raw[i + 2] == 'f' || raw[i + 2] == 'F')) encodedSlash = true;
  std::string out;
  bool dotSegment = false;
  size_t i = 0;
  while (i < decoded.size()) {
    size_t slash = decoded.find('/', i);
    if (slash == std::string::npos) slash = decoded.size();
    std::string_view seg = std::string_view(decoded).substr(i, slash - i);
    if (seg == "." || seg == "..") dotSegment = true;
    if (!seg.empty()) {
      out.push_back('/');
      out.append(seg);
    }
    i = slash + 1;
  }
  // "/" and "//" leave out empty and become "/"; otherwise a trailing slash is put back because it
  // decides how the router matches.
  if (out.empty() || decoded.back() == '/') out.push_back('/');
  // Elsewhere a "." or ".." segment is a name no route has, so the router
  // and the gate still judge the same path; in the API both are refused.
  if ((encodedSlash || dotSegment) && (out == "/api" || out.starts_with("/api/"))) return std::nullopt;
  return out;
}

// May be called again on the same request: path, badPath and params are all replaced. On a refused
// path, path is empty and badPath set, while the parameters are still read.
void Request::setTarget(std::string_view t) {
  target = std::string(t);
  size_t q = t.find('?');
  std::optional<std::string> p = normalPath(t.substr(0, q));
  badPath = !p;
  path = p.value_or("");
  params.clear();
  if (q == std::string_view::npos) return;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Split before decoding, so an encoded '&' or '=' stays inside its key or value. "a=1&&b"
    // gives a="1" and b="", since an empty part is skipped and a missing '=' means an empty value.
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    if (key.empty()) continue;
    std::string_view val = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    params.emplace_back(percentDecode(key, true), percentDecode(val, true));
  }
}

std::string Request::header(std::string_view name) const {
  const std::string* v = firstField(headers, name, true);
  return v ? *v : "";
}

std::string Request::query(std::string_view name) const {
  const std::string* v = firstField(params, name, false);
  return v ? *v : "";
}

// Goes through each Cookie header in turn. A cookie that is present but empty gives an empty
// string, which differs from nothing.
std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [k, header] : headers) {
    if (!sameName(k, "Cookie")) continue;
    std::string_view v = header;
    while (!v.empty()) {
      size_t semi = v.find(';');
      std::string_view part = v.substr(0, semi);
      v = semi == std::string_view::npos ? std::string_view() : v.substr(semi + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view val = part.substr(eq + 1);
      // Only one surrounding pair of quotes is removed; the size test keeps a lone quote from
      // counting as both ends.
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      return std::string(val);
    }
  }
  return std::nullopt;
}

std::string Request::pathValue(const std::string& name) const {
  auto it = pathValues.find(name);
  return it == pathValues.end() ? "" : it->second;
}

void Response::setHeader(std::string_view name, std::string_view value) {
  auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  // A line break would end the header early and let the rest of the value pass as further headers
  // or body.
  if (breaks(name) || breaks(value)) return;
  // Appends without replacing: after two calls with one name both stay, and header returns the
  // first.
  headers.emplace_back(name, value);
}

std::string Response::header(std::string_view name) const {
  const std::string* v = firstField(headers, name, true);
  return v ? *v : "";
}

void Response::setContent(std::string content, std::string_view type) {
  body = std::move(content);
  // Pieces from an earlier setParts are dropped, as they would stand in place of the new body.
  parts = {};
  std::erase_if(headers, [](const auto& h) { return sameName(h.first, "Content-Type"); });
  setHeader("Content-Type", type);
}

void Response::setContent(const char* data, size_t size, std::string_view type) {
  setContent(std::string(data, size), type);
}

void Response::setParts(json::EncodedParts pieces, std::string_view type) {
  // Must come before parts is assigned, because setContent clears parts.
  setContent(std::string(), type);
  parts = std::move(pieces);
}

void Response::redirect(std::string_view url, int code) {
  status = code >= 300 && code < 400 ? code : 302;
  setHeader("Location", url);
}

namespace {

constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string httpDate(int64_t unixSec) {
  Civil u = Time::fromUnix(unixSec, 0, 0).civil();
  // Rounds down for instants before 1970 as well: -1 gives day -1, where plain division would give
  // day 0.
  int64_t dayNum = unixSec >= 0 ? unixSec / 86400 : (unixSec - 86399) / 86400;
  // The remainder lies between -6 and 6, and adding 11 makes it positive and shifts day 0 to index
  // 4, "Thu"; day -1 gives 10 % 7 = 3, "Wed".
  int wd = int(((dayNum % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekDays[wd], u.day, kMonths[u.month - 1],
                u.year, u.hour, u.minute, u.second);
  return buf;
}

std::optional<int64_t> parseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  // Gives -1 when a character is not a digit, which the range checks below then refuse.
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int day = num(5, 2), year = num(12, 4), h = num(17, 2), mi = num(20, 2), sec = num(23, 2);
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  // A second of 60 is let through for leap seconds; it counts as the first second of the next
  // minute.
  if (day < 1 || day > 31 || month == 0 || year < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60)
    return std::nullopt;
  return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + h * 3600 + mi * 60 + sec;
}

void writeJSONText(Response& res, int status, std::string json) {
  res.status = status;
  json.push_back('\n');
  // Moved, not copied: a reply of many megabytes is written under the lock.
  res.setContent(std::move(json), kJSONType);
}

void notFound(Response& res) {
  res.status = 404;
  res.setContent("404 page not found\n", "text/plain; charset=utf-8");
}

void writeErr(Response& res, int status, const std::string& message) {
  json::Object o;
  o.set("error", message);
  writeJSONText(res, status, json::encode(o));
}

void writeRefusal(Response& res, const ApiErr& e) {
  if (e.code.empty()) return writeErr(res, 400, e.what());
  json::Object o;
  o.set("code", e.code);
  o.set("error", std::string(e.what()));
  writeJSONText(res, 400, json::encode(o));
}

void refuseBody(const std::string& description) { throw fail("Dữ liệu gửi lên không hợp lệ: " + description); }

// Works on the target as sent, without decoding, so only this exact spelling of the path gets the
// larger cap.
size_t bodyLimit(std::string_view method, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return method == "POST" && path == "/api/restore" ? kMaxRestoreBody : kMaxBody;
}

void checkBodySize(const Request& req) {
  // Shifting by 20 bits turns bytes into MiB: 52428800 becomes 50.
  if (req.bodyTooLarge) refuseBody("dữ liệu vượt quá giới hạn " + std::to_string(req.bodyLimit >> 20) + " MiB");
}

// "[::1]:8080" gives host "::1" and port "8080". Without brackets the last colon separates the
// port, and with no colon the whole text is the host.
std::optional<HostPort> splitHostPort(std::string_view text) {
  HostPort hp;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = std::string(text.substr(1, close - 1));
    hp.bracketed = true;
    std::string_view after = text.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) hp.port = std::string(after.substr(1));
    return hp;
  }
  size_t colon = text.rfind(':');
  hp.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) hp.port = std::string(text.substr(colon + 1));
  return hp;
}

int portNumber(const HostPort& hp, int def) {
  if (hp.port.empty()) return def;
  // At most five digits reach stoi, so the value is at most 99999 and cannot overflow; "65536"
  // then fails the range test and gives 0.
  if (hp.port.size() > 5 || hp.port.find_first_not_of("0123456789") != std::string::npos) return 0;
  int n = std::stoi(hp.port);
  return n <= 65535 ? n : 0;
}

// ---------------------------------------------------------------- users

User* currentUser(const Request& req, bool* touchDue) {
  requireRead();
  std::string token = req.header("X-Token");
  // The cookie is consulted only when the header is missing or empty; a wrong token in the header
  // does not fall back to it.
  if (token.empty()) token = req.cookie("qmt_tk").value_or("");
  User* u = tokenUser(token, req, touchDue);
  if (!u || !u->active) return nullptr;
  // Checked on each request, so a user who loses the "remote" permission is turned away even with
  // a token that still resolves.
  if (isRemote(req) && !can(*u, "remote")) return nullptr;
  return u;
}

Handler logMW(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    try {
      next(req, res);
      return;
    } catch (const std::exception& e) {
      logLine(std::string("panic: ") + e.what());
    } catch (...) {
      logLine("panic: lỗi không xác định");
    }
    // Starts from a fresh response so that no header or half-built body from the failed handler is
    // sent with the 500.
    res = Response();
    res.status = 500;
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setContent("{\"error\":\"Lỗi hệ thống\"}\n", "text/plain; charset=utf-8");
  };
}

Handler chain(std::vector<Layer> layers, Handler last) {
  Handler h = std::move(last);
  // Wraps from the last layer inwards out: layers {A, B} around last give A(B(last)), so A sees
  // the request first.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

// ---------------------------------------------------------------- router

static std::vector<std::string> splitPath(const std::string& path, bool& subtree) {
  std::vector<std::string> segs;
  subtree = !path.empty() && path.back() == '/';
  size_t i = 1;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) segs.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return segs;
}

void Router::add(RouteInfo info, Handler h) {
  Route r;
  std::string path = info.pattern;
  // The text before the first blank is the method; a pattern without a blank keeps method empty
  // and serves them all.
  size_t sp = path.find(' ');
  if (sp != std::string::npos) {
    r.method = path.substr(0, sp);
    path = path.substr(sp + 1);
  }
  r.segs = splitPath(path, r.subtree);
  r.info = std::move(info);
  r.h = std::move(h);
  routes_.push_back(std::move(r));
}

void Router::handle(const std::string& pattern, Handler h) {
  add(RouteInfo{pattern, Guard::Open, "", false, ""}, std::move(h));
}

std::vector<RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  for (const auto& r : routes_) out.push_back(r.info);
  return out;
}

namespace {
// Specificity of a match, compared lexicographically: per segment 2 for a
// literal and 1 for a wildcard, then whether the path matched exactly
// rather than as a subtree, then whether the pattern names a method.
struct Score {
  std::vector<int> segs;
  int exact = 0;
  int method = 0;
  bool operator>(const Score& o) const {
    size_t n = std::max(segs.size(), o.segs.size());
    for (size_t i = 0; i < n; ++i) {
      // A missing segment counts as 0, so the longer pattern wins once the shared ones tie: for
      // "/api/users/7", "/api/users/{id}" scores 2,2,1 and beats "/api/" with 2.
      int a = i < segs.size() ? segs[i] : 0, b = i < o.segs.size() ? o.segs[i] : 0;
      if (a != b) return a > b;
    }
    if (exact != o.exact) return exact > o.exact;
    return method > o.method;
  }
};
}  // namespace

const Router::Route* Router::match(const std::string& method, const std::string& path,
                                   std::map<std::string, std::string>& bestValues) const {
  bool reqSubtreeSlash;
  std::vector<std::string> segs = splitPath(path, reqSubtreeSlash);
  const Route* best = nullptr;
  Score bestScore;
  for (const auto& r : routes_) {
    if (!r.method.empty() && r.method != method && !(r.method == "GET" && method == "HEAD")) continue;
    Score s;
    std::map<std::string, std::string> values;
    bool ok = true;
    if (r.subtree) {
      // The subtree "/api/" takes "/api/" and "/api/x" but not "/api". The pattern "/" has no
      // segments, so it takes any path.
      if (segs.size() < r.segs.size() || (segs.size() == r.segs.size() && !reqSubtreeSlash && !r.segs.empty()))
        ok = false;
    } else if (segs.size() != r.segs.size() || reqSubtreeSlash) {
      ok = false;
    }
    for (size_t i = 0; ok && i < r.segs.size(); ++i) {
      const std::string& p = r.segs[i];
      // A wildcard stands for exactly one segment and needs a name: "{}" is compared as literal
      // text.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        values[p.substr(1, p.size() - 2)] = segs[i];
        s.segs.push_back(1);
      } else if (p == segs[i]) {
        s.segs.push_back(2);
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    s.exact = r.subtree ? 0 : 1;
    s.method = r.method.empty() ? 0 : 1;
    // Strictly greater, so among patterns with equal scores the one registered first stays.
    if (!best || s > bestScore) {
      best = &r;
      bestScore = std::move(s);
      bestValues = std::move(values);
    }
  }
  return best;
}

bool Router::dispatch(Request& req, Response& res) const {
  std::map<std::string, std::string> values;
  // best points into routes_, and adding a route could move it, so none may be added while a
  // handler runs.
  const Route* best = match(req.method, req.path, values);
  if (!best) return false;
  req.pathValues = std::move(values);
  best->h(req, res);
  return true;
}

std::optional<RouteInfo> Router::find(const std::string& method, const std::string& path) const {
  std::map<std::string, std::string> values;
  const Route* r = match(method, path, values);
  if (!r) return std::nullopt;
  return r->info;
}

Handler Router::handler() const {
  // Captures the router by pointer, so the router must outlive the handler and stay where it is.
  return [this](Request& req, Response& res) {
    if (!dispatch(req, res)) notFound(res);
  };
}

}  // namespace vorda
