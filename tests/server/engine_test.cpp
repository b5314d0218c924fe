#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "process/proc_util.h"
#include "server/http.h"
#include "server/httpserver.h"
#include "support/http_fixture.h"
#include "support/raw_client.h"

namespace vorda {
namespace {

using testing::HttpFixture;
using testing::Listener;
using testing::Raw;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Larger than what the socket buffers of both sides hold.
constexpr size_t kBigReply = 16u << 20;

void testRoutes(Router& r) {
  r.handle("GET /t/echo/{n}", [](Request& req, Response& res) { res.setContent(req.pathValue("n"), "text/plain"); });
  // What arrived of the body: its size, whether it was too large, and the
  // body itself when short.
  r.handle("POST /t/body", [](Request& req, Response& res) {
    res.setContent(fmt::format("{} {} {}", req.body.size(), int(req.bodyTooLarge), req.body.size() <= 64 ? req.body : ""),
                    "text/plain");
  });
  r.handle("GET /t/big", [](Request&, Response& res) { res.setContent(std::string(kBigReply, 'b'), "text/plain"); });
}

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

std::string post(const std::string& path, const std::string& body) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", path, body.size(), body);
}

std::string postChunked(const std::string& path, const std::string& body, size_t piece) {
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < body.size(); i += piece) {
    std::string part = body.substr(i, piece);
    out += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
  }
  return out + "0\r\n\r\n";
}

TEST(RequestTarget, PathAndQueryAreDecoded) {
  struct Case {
    const char* target;
    const char* path;
    std::vector<std::pair<const char*, const char*>> query;  // name, first value
  } cases[] = {
      {"/api/products", "/api/products", {{"q", ""}}},
      {"/a%20b/c%2Fd?x=1&x=2", "/a b/c/d", {{"x", "1"}}},
      {"/s?q=c%C3%A0+ph%C3%AA&to=", "/s", {{"q", "cà phê"}, {"to", ""}}},
      // '+' is a blank only in the query; malformed escapes stay as sent.
      {"/a+b%zz%4?k=%4g&=lost&flag&k2=a=b", "/a+b%zz%4", {{"k", "%4g"}, {"flag", ""}, {"k2", "a=b"}, {"", ""}}},
  };
  for (const auto& c : cases) {
    Request req;
    req.setTarget(c.target);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.path, c.path) << c.target;
    for (const auto& [name, value] : c.query) EXPECT_EQ(req.query(name), value) << c.target << " " << name;
  }
  Request req;
  req.headers = {{"cookie", "a=1"}, {"X-TOKEN", "t1"}, {"x-token", "t2"}, {"Cookie", "qmt_tk=abc"}};
  EXPECT_EQ(req.header("X-Token"), "t1");
  EXPECT_EQ(req.cookie("qmt_tk"), "abc");
  EXPECT_EQ(req.cookie("b"), std::nullopt);
}

TEST(Engine, PipelinedRequestsAreAnsweredInOrder) {
  HttpFixture srv{testRoutes};
  Raw c(srv.port());
  ASSERT_TRUE(c.ok());
  // Four requests in one write; the third is a HEAD.
  ASSERT_TRUE(c.send(get("/t/echo/one") + post("/t/body", "hello") + "HEAD /t/echo/three HTTP/1.1\r\nHost: x\r\n\r\n" +
                     get("/t/echo/four", "Connection: close\r\n")));
  auto one = c.reply(), two = c.reply(), three = c.reply(true), four = c.reply();
  ASSERT_TRUE(one && two && three && four);
  EXPECT_EQ(one->body, "one");
  // A kept connection tells how long it is kept idle.
  EXPECT_EQ(one->header("Keep-Alive"), "timeout=5");
  EXPECT_EQ(two->body, "5 0 hello");
  EXPECT_EQ(three->status, 200);
  EXPECT_EQ(three->header("Content-Length"), "5");  // as for GET, without the body
  EXPECT_EQ(three->header("Content-Type"), "text/plain");
  EXPECT_EQ(four->body, "four");
  EXPECT_EQ(four->header("Connection"), "close");
  EXPECT_EQ(four->header("Keep-Alive"), "");
  EXPECT_TRUE(c.waitClosed(milliseconds(2000)));
  EXPECT_EQ(c.unread(), "");
}

// A request to /t/body and what the route says it got.
struct BodyCase {
  const char* what;
  std::string request;
  std::string reply;
};

// Sends each request in turn on c, each answered before the next.
void expectBodies(Raw& c, const std::vector<BodyCase>& cases) {
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(k.request)) << k.what;
    auto r = c.reply();
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, 200) << k.what;
    EXPECT_EQ(r->body, k.reply) << k.what;
  }
}

TEST(Engine, BodiesAreReadWholeAndOversizedOnesRefusedOrDrained) {
  HttpFixture srv{testRoutes};
  // Without a head check: every body may reach bodyLimit.
  Listener server(srv.chainHandler());
  std::string atCap(kMaxBody, 'x'), overCap(kMaxBody + 1, 'x');
  const std::vector<BodyCase> cases = {
      {"with a length", post("/t/body", "xin chào"), "9 0 xin chào"},
      {"chunked", postChunked("/t/body", "xin chào các bạn", 3), "20 0 xin chào các bạn"},
      {"exactly the cap", post("/t/body", atCap), "52428800 0 "},
      // A chunked body tells its size only as it comes: drained and marked.
      {"chunked over the cap", postChunked("/t/body", overCap, 1 << 20), "0 1 "},
  };
  // All on one connection: each drained body leaves it usable.
  Raw c(server.port());
  ASSERT_TRUE(c.ok());
  expectBodies(c, cases);
  // A client that asks before sending its body is told to go on.
  ASSERT_TRUE(c.send("POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  auto goOn = c.reply();
  ASSERT_TRUE(goOn);
  EXPECT_EQ(goOn->status, 100);
  ASSERT_TRUE(c.send("ok"));
  auto after = c.reply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "2 0 ok");
  // A declared length over the cap is judged from the head: before one
  // byte of the body is sent, the route answers a body too large, and the
  // connection ends.
  ASSERT_TRUE(c.send(fmt::format("POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kMaxBody + 1)));
  auto refused = c.reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "0 1 ");
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed(milliseconds(5000)));
}

// A chunked body's extensions and trailer fields are bytes the server
// reads and holds: they count against the body's limit as its data does.
TEST(Engine, ChunkExtensionsAndTrailersCountAgainstTheLimit) {
  HttpFixture srv{testRoutes};
  constexpr size_t kLimit = 32 << 10;
  Listener server(srv.chainHandler(), {}, [](Request&) { return Admission{std::nullopt, kLimit}; });
  auto chunked = [](const std::string& chunks) {
    return "POST /t/body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
  };
  auto extended = [](int chunks, size_t extension) {
    std::string out;
    for (int i = 0; i < chunks; ++i) out += "1;e=" + std::string(extension, 'e') + "\r\nx\r\n";
    return out;
  };
  const std::string field = "X-T: " + std::string(20 << 10, 't') + "\r\n";
  Raw c(server.port());
  ASSERT_TRUE(c.ok());
  expectBodies(c, {
      {"short extensions", chunked(extended(3, 10) + "0\r\n\r\n"), "3 0 xxx"},
      {"extensions past the limit", chunked(extended(20, 4000) + "0\r\n\r\n"), "0 1 "},
      {"a short trailer", chunked("2\r\nab\r\n0\r\nX-T: 1\r\n\r\n"), "2 0 ab"},
      {"trailers past the limit", chunked("2\r\nab\r\n0\r\n" + field + field + "\r\n"), "0 1 "},
  });
}

// What the head decides on the LAN listener and the remote one: the reply
// comes while the client has sent nothing of its body.
TEST(Admission, RefusedHeadsAreAnsweredBeforeTheirBodies) {
  HttpFixture srv;
  testing::RemoteListener remote(srv);
  std::string token = srv.adminToken();
  std::string admin = "X-Token: " + token + "\r\n";
  auto head = [](const std::string& method, const std::string& path, size_t length, const std::string& extra = "") {
    return fmt::format("{} {} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n{}Content-Length: {}\r\n\r\n",
                       method, path, extra, length);
  };
  constexpr size_t k50 = 50u << 20, k300 = 300u << 20;
  struct Case {
    const char* what;
    bool remote;
    std::string head;
    int status;
  } cases[] = {
      {"no session, a big body", false, head("POST", "/api/customers", k50), 401},
      {"no session, a restore", false, head("POST", "/api/restore", k300), 401},
      {"a forged token", false, head("PUT", "/api/settings", k50, "X-Token: forged\r\n"), 401},
      {"a route without a session takes 1 MiB", false, head("POST", "/api/login", 2u << 20), 400},
      {"a body the route cannot take", false, head("POST", "/api/customers", kMaxBody + 1, admin), 400},
      {"a GET with a body", false, head("GET", "/api/me", 10, admin), 400},
      {"a local-only route from afar", true, head("POST", "/api/restore", k300, admin), 403},
      {"the settings from afar", true, head("PUT", "/api/settings", k50, admin), 403},
      {"no session from afar", true, head("POST", "/api/customers", k50), 401},
  };
  for (const auto& k : cases) {
    Raw c(k.remote ? remote.port() : srv.port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(k.head)) << k.what;
    auto r = c.reply(false, milliseconds(5000));
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    EXPECT_TRUE(r->body.starts_with("{\"error\":\"")) << k.what << ": " << r->body;
    EXPECT_EQ(r->header("Connection"), "close") << k.what;
    EXPECT_TRUE(c.waitClosed(milliseconds(5000))) << k.what;
  }
  // An admitted head goes on to its body as before.
  Raw ok(srv.port());
  std::string customer = R"({"name":"Lan"})";
  ASSERT_TRUE(ok.send(head("POST", "/api/customers", customer.size(), admin) + customer));
  auto created = ok.reply();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200) << created->body;
}

// The gate judges the path the router routes: no spelling of a gated
// route reaches it from the tunnel.
TEST(RemoteGate, EverySpellingOfAGatedRouteIsRefused) {
  HttpFixture srv;
  testing::RemoteListener remote(srv);
  std::string token = srv.adminToken();
  const std::pair<const char*, const char*> gated[] = {
      {"GET", "/api/backup"},         {"POST", "/api/backup/now"},   {"POST", "/api/restore"},
      {"GET", "/api/remote/config"},  {"PUT", "/api/remote/config"}, {"GET", "/api/remote/pairs"},
      {"GET", "/api/printers"},       {"POST", "/api/display"},      {"POST", "/api/print"},
      {"PUT", "/api/settings"},       {"POST", "/api/branches"},     {"GET", "/api/setup/info"},
  };
  // Each spelling of /api/x: the route as it is, then the ones the router
  // once read as the same route.
  auto spellings = [](std::string p) {
    std::string rest = p.substr(p.find('/', 1));
    std::string first = p.substr(0, p.find('/', 1));
    return std::vector<std::string>{p,        "/" + p,    "//" + p,           first + "/" + rest,
                                    "/%2F" + p.substr(1), first + "/." + rest, first + "/x/.." + rest};
  };
  int refused = 0, tried = 0;
  for (const auto& [method, path] : gated) {
    for (const std::string& spelled : spellings(path)) {
      ++tried;
      Raw c(remote.port());
      // A body only where the route takes one: a GET with a body is refused
      // for that alone.
      bool get = std::string_view(method) == "GET";
      ASSERT_TRUE(c.send(fmt::format("{} {} HTTP/1.1\r\nHost: x\r\nX-Token: {}\r\nContent-Type: application/json\r\n"
                                     "Content-Length: {}\r\n\r\n{}",
                                     method, spelled, token, get ? 0 : 2, get ? "" : "{}")));
      auto r = c.reply(false, milliseconds(5000));
      ASSERT_TRUE(r) << method << " " << spelled;
      bool ok = r->status == 403 || r->status == 400;
      EXPECT_TRUE(ok) << method << " " << spelled << ": " << r->status << " " << r->body.substr(0, 200);
      refused += ok;
    }
  }
  EXPECT_EQ(refused, tried);
  // On the LAN the same spellings reach the route itself.
  Raw lan(srv.port());
  ASSERT_TRUE(lan.send(get("//api//backup", "X-Token: " + token + "\r\n")));
  auto r = lan.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Bodies in flight share one budget: past it, the oldest body still
// arriving is dropped with a reply, and the newer one completes.
TEST(Engine, TheOldestSlowBodyIsDroppedPastTheBudget) {
  HttpFixture srv{testRoutes};
  Listener server(srv.chainHandler());
  HttpServer::TEST_setBodyBudget(8u << 20);
  constexpr size_t kBody = 6u << 20, kSent = 5u << 20;
  std::string headOf = fmt::format("POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", kBody);
  Raw oldest(server.port()), newer(server.port());
  ASSERT_TRUE(oldest.send(headOf + std::string(kSent, 'a')));
  // All of it taken in before the newer one starts: then the newer one is
  // what pushes the two past the budget.
  ASSERT_TRUE(proc::waitUntil([&] { return HttpServer::TEST_bodyBytesHeld() >= kSent; }, milliseconds(30000)));
  ASSERT_TRUE(newer.send(headOf + std::string(kSent, 'b')));
  auto dropped = oldest.reply();
  HttpServer::TEST_setBodyBudget(0);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->status, 503);
  EXPECT_EQ(dropped->body, "{\"error\":\"Máy chủ đang nhận quá nhiều dữ liệu cùng lúc, vui lòng gửi lại sau\"}\n");
  ASSERT_TRUE(newer.send(std::string(kBody - kSent, 'b')));
  auto done = newer.reply();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, fmt::format("{} 0 ", kBody));
}

// Nothing is refused by dropping the connection: each refusal says why.
TEST(Engine, EveryRefusalIsAReplyWithAMessage) {
  HttpFixture srv;
  std::string token = srv.adminToken();
  std::string longName(70000, 'a');
  std::string body = R"({"name":")" + longName + R"(","sheet":"S","rows":[["a"]]})";
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string error;  // the start of the message
  } cases[] = {
      {"a header over 64 KiB", get("/api/me", "X-Long: " + longName + "\r\n"), 431, "Phần đầu của yêu cầu quá lớn"},
      {"not HTTP", "GET /api/me HTTP/1.1\r\nHost x\r\n\r\n", 400, "Yêu cầu không đúng định dạng HTTP"},
      {"101 header fields", get("/api/me", [] {
         std::string fields;
         for (int i = 0; i < 100; ++i) fields += "X-" + std::to_string(i) + ": 1\r\n";
         return fields;
       }()),
       431, "Phần đầu của yêu cầu có quá nhiều trường (tối đa 100)"},
      {"a path with ..", get("/api/x/../backup", "X-Token: " + token + "\r\n"), 400, "Đường dẫn không hợp lệ"},
  };
  for (const auto& k : cases) {
    Raw c(srv.port());
    ASSERT_TRUE(c.send(k.request)) << k.what;
    auto r = c.reply(false, milliseconds(5000));
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_TRUE(r->body.starts_with("{\"error\":\"" + k.error)) << k.what << ": " << r->body;
  }
  // A table named with 70,000 characters is still a file to download.
  Raw c(srv.port());
  ASSERT_TRUE(c.send(fmt::format("POST /api/xlsx HTTP/1.1\r\nHost: x\r\nX-Token: {}\r\nContent-Type: application/json\r\n"
                                 "Content-Length: {}\r\n\r\n{}",
                                 token, body.size(), body)));
  auto r = c.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=" + std::string(120, 'a') + ".xlsx");
}

TEST(Engine, ConnectionsPastADeadlineAreClosed) {
  HttpFixture srv{testRoutes};
  HttpDeadlines quick;
  quick.head = milliseconds(1000);
  quick.idle = milliseconds(500);
  HttpDeadlines slowBodies = quick;
  slowBodies.minBytesPerSecond = 1000;
  std::string full = get("/t/echo/1");
  struct Step {
    int atMs;
    std::string bytes;
  };
  auto trickle = [](const std::string& s, int everyMs, int fromMs = 0) {
    std::vector<Step> steps;
    for (size_t i = 0; i < s.size(); ++i) steps.push_back({fromMs + int(i) * everyMs, s.substr(i, 1)});
    return steps;
  };
  auto slowBody = [](size_t length, int pieces, int everyMs) {
    std::vector<Step> steps = {{0, fmt::format("POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", length)}};
    for (int i = 0; i < pieces; ++i) steps.push_back({i * everyMs, std::string(length / size_t(pieces), 'x')});
    return steps;
  };
  struct Case {
    const char* what;
    HttpDeadlines deadlines;
    std::vector<Step> steps;
    bool answered;
    int closedFromMs, closedToMs;  // after the connection was opened
  } cases[] = {
      {"nothing sent", quick, {}, false, 400, 1300},
      {"half a head", quick, {{0, full.substr(0, 20)}}, false, 900, 1800},
      {"a head a byte at a time", quick, trickle(full, 100), false, 900, 1800},
      {"idle after a reply", quick, {{0, full}}, true, 400, 1300},
      // 1 s plus 2000 bytes at 1000 bytes a second, then cut.
      {"a body slower than its allowance", slowBodies, slowBody(2000, 20, 200), false, 2900, 3800},
      // 1 s plus 1000 bytes at 1000 a second: long past the head deadline.
      {"a slow body within its allowance", slowBodies, slowBody(1000, 10, 150), true, 1700, 2700},
  };
  for (const auto& k : cases) {
    Listener server(srv.chainHandler(), k.deadlines);
    Raw c(server.port());
    ASSERT_TRUE(c.ok());
    auto opened = Clock::now();
    bool closed = false;
    for (const auto& s : k.steps) {
      auto wait = std::chrono::duration_cast<milliseconds>(opened + milliseconds(s.atMs) - Clock::now());
      if (wait.count() > 0 && c.waitClosed(wait)) {
        closed = true;
        break;
      }
      c.send(s.bytes);
    }
    if (!closed) {
      ASSERT_TRUE(c.waitClosed(milliseconds(10000))) << k.what;
    }
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - opened).count();
    EXPECT_EQ(c.reply(false, milliseconds(0)).has_value(), k.answered) << k.what;
    EXPECT_GE(took, k.closedFromMs) << k.what;
    EXPECT_LE(took, k.closedToMs) << k.what;
  }
}

TEST(Engine, AReaderThatStopsReadingALargeReplyIsCutOff) {
  HttpFixture srv{testRoutes};
  HttpDeadlines d;
  d.head = milliseconds(1000);
  d.minBytesPerSecond = 4u << 20;  // 16 MiB: 5 s
  Listener server(srv.chainHandler(), d);
  // One that keeps reading gets it all.
  auto whole = server.client().Get("/t/big");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), kBigReply);
  Raw c(server.port(), 64 << 10);
  ASSERT_TRUE(c.send(get("/t/big")));
  // Read nothing until the server has given up its end: read meanwhile,
  // the reply would come whole.
  ASSERT_TRUE(proc::waitUntil([&] { return !testing::established(server.port(), c.localPort()); },
                                 milliseconds(30000)));
  ASSERT_TRUE(c.waitClosed(milliseconds(30000)));
  EXPECT_LT(c.unread().size(), kBigReply);
}

TEST(Engine, KeptAliveConnectionsCloseAfterFiveIdleSeconds) {
  HttpFixture srv{testRoutes};
  Raw c(srv.port());
  ASSERT_TRUE(c.send(get("/t/echo/1")));
  ASSERT_TRUE(c.reply());
  auto idle = c.waitClosed(milliseconds(10000));
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, milliseconds(4500));
  EXPECT_LE(*idle, milliseconds(6500));
}

// Connections that send half a request head and stop, and ones that send a
// byte a second, on the LAN listener and on the remote one: each costs a
// socket, not a worker, so other clients are answered at once; all are
// closed 15 s after their first byte.
TEST(Engine, LatencyWithStalledAndTricklingClients) {
  constexpr int kStalled = 500, kTrickling = 200;
  platform::raiseOpenFileLimit();
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4 * (kStalled + kTrickling) + 256) GTEST_SKIP() << "too few open files allowed";

  HttpFixture srv;
  testing::RemoteListener remote(srv);
  std::string token = srv.adminToken();
  std::string head = get("/api/me", "X-Token: " + token + "\r\n");
  struct Client {
    Raw conn;
    Clock::time_point opened;
    std::optional<Clock::time_point> closed;
  };
  std::vector<Client> stalled, trickling;
  for (int port : {srv.port(), remote.port()}) {
    for (int i = 0; i < kStalled + kTrickling; ++i) {
      Client c{Raw(port), Clock::now(), {}};
      ASSERT_TRUE(c.conn.ok());
      ASSERT_TRUE(c.conn.send(head.substr(0, i < kStalled ? 30 : 1)));
      (i < kStalled ? stalled : trickling).push_back(std::move(c));
    }
  }
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    for (size_t sent = 1; !done; ++sent) {
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(milliseconds(10));
      for (auto& c : trickling) c.conn.send(head.substr(sent % head.size(), 1));
    }
  });

  // Once one request has passed the burst of connections waiting to be
  // accepted, the server has taken them all in.
  for (int port : {srv.port(), remote.port()}) testing::timeGets(port, "/api/me", token, milliseconds(0));

  // A worker tied up by a stalled client would hold requests for seconds, up
  // to the 15 s head deadline.
  testing::GetTimes lan, far;
  std::thread other([&] { far = testing::timeGets(remote.port(), "/api/me", token, milliseconds(5000)); });
  lan = testing::timeGets(srv.port(), "/api/me", token, milliseconds(5000));
  other.join();
  for (auto [t, where] : {std::pair{&lan, "LAN"}, std::pair{&far, "remote"}}) {
    EXPECT_LT(t->p99, 50) << "p99 of " << t->count << " GET /api/me on the " << where << " listener, ms";
    EXPECT_LT(t->worst, 1000) << "slowest GET /api/me on the " << where << " listener, ms";
  }

  // Then each is closed, by the head deadline, without a reply.
  std::vector<Client*> open;
  for (auto* list : {&stalled, &trickling})
    for (auto& c : *list) open.push_back(&c);
  auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (!open.empty() && Clock::now() < giveUp) {
    std::vector<pollfd> fds;
    for (auto* c : open) fds.push_back({c->conn.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 50);
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char b[256];
      ssize_t n = ::recv(fds[i].fd, b, sizeof b, MSG_DONTWAIT);
      EXPECT_LE(n, 0) << "a reply to an unfinished request: " << std::string(b, size_t(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EAGAIN) continue;
      open[i]->closed = Clock::now();
      open.erase(open.begin() + long(i));
    }
  }
  done = true;
  trickler.join();
  EXPECT_TRUE(open.empty()) << open.size() << " still open";
  for (auto* list : {&stalled, &trickling}) {
    double first = 1e9, last = 0;
    for (auto& c : *list) {
      if (!c.closed) continue;
      double s = std::chrono::duration<double>(*c.closed - c.opened).count();
      first = std::min(first, s);
      last = std::max(last, s);
    }
    EXPECT_GE(first, 14.5) << (list == &stalled ? "stalled" : "trickling");
    EXPECT_LE(last, 17.5) << (list == &stalled ? "stalled" : "trickling");
  }
}

}  // namespace
}  // namespace vorda
