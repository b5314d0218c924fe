/*
 * Drives login, logout, sessions and device pairing on a running test server over HTTP, then looks
 * into the store to see what each request left behind. The fixture adds two probe routes that
 * answer with the name of the user a request was taken for, so their 200 or 401 tells whether a
 * token is accepted there. The test code holds gLock only around its own direct store access and
 * lets go of it before the next request. Two tests time an ordinary request while wrong passwords
 * are being answered, and the last two go through a second, remote listener to compare its rules
 * with those of the LAN port.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/remote.h"
#include "server/http.h"
#include "server/httpserver.h"
#include "server/session.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/ensure.h"
#include "store/persist.h"
#include "server/door.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::HttpFixture;
using testing::RemoteListener;
using testing::tokenHeader;

// Serves both reply forms: an ordinary login is read for token and user, a pairing for token, app
// and shop. The user stays raw JSON text, so a test can search it for a leaked passHash and for
// the exact order of its last keys.
struct LoginReply {
  std::string token;
  json::Raw user;
  std::string app;
  std::string shop;
};
JSON_FIELDS(LoginReply, JF(token), JF(user), JF(app), JF(shop))

// The user of a request, on an ordinary path and on one of the chain app's.
void meRoute(Router& r) {
  // One handler under two paths with an empty permission, so a different answer can come only from
  // the path: a pair token gets 200 under /api/chain/ and 401 on /t/me.
  auto me = [](Request&, Response&, User& u) { return replyJSON(u.username); };
  addRoutes(r, {userRoute("GET /t/me", "", me, false), userRoute("GET /api/chain/t-me", "", me, false)});
}

// Leaves pair and dev out of the object when they are empty, which makes the body an ordinary
// login. An empty pair name therefore cannot be sent through here; the blank-name case passes a
// single space instead.
std::string loginBody(const std::string& user, const std::string& pw, const std::string& pair = "",
                      const std::string& dev = "") {
  json::Object o;
  o.set("username", user).set("password", pw);
  if (!pair.empty()) o.set("pair", pair);
  if (!dev.empty()) o.set("dev", dev);
  return json::encode(o);
}

class Sessions : public ::testing::Test {
 protected:
  // Must stay declared before the client, which is made from it: members are initialised in the
  // order of declaration.
  HttpFixture srv{meRoute};
  httplib::Client c = srv.client();
};

TEST_F(Sessions, LoginReplyCookieAndStoredSession) {
  // Cleared first, so that the pending mark checked further down can only come from this login.
  TEST_clearDirty();
  auto res = c.Post("/api/login", loginBody("  ADMIN ", initialAdminPassword()), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  LoginReply r;
  json::decode(res->body, r);
  ASSERT_EQ(r.token.size(), 48u);
  EXPECT_EQ(r.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // rfind with position 0 matches only at the very start, so this is a prefix check. It also pins
  // the order of the keys: token before user, and active, branches, id inside it.
  EXPECT_EQ(res->body.rfind("{\"token\":\"" + r.token + "\",\"user\":{\"active\":true,\"branches\":null,\"id\":", 0), 0u)
      << res->body;
  EXPECT_NE(r.user.text.find("\"role\":\"admin\",\"username\":\"admin\"}"), std::string::npos);
  EXPECT_EQ(r.user.text.find("passHash"), std::string::npos);
  EXPECT_TRUE(TEST_dirtyPending());

  std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("qmt_tk=" + r.token + "; Path=/; Expires=", 0), 0u) << cookie;
  // SameSite=Lax: a page of another site cannot send it with a form.
  EXPECT_TRUE(cookie.ends_with(" GMT; HttpOnly; SameSite=Lax")) << cookie;
  // Only the year of the expiry is looked for; the exact time would depend on the moment the
  // server handled the request.
  int nextYear = Time::now().civil().year + 1;
  EXPECT_NE(cookie.find(std::to_string(nextYear)), std::string::npos) << cookie;
  // A login on the LAN port must not get Secure, since a browser would not send such a cookie back
  // over plain HTTP. The remote listener's cookie does carry it.
  for (const char* absent : {"Secure", "Max-Age"}) EXPECT_EQ(cookie.find(absent), std::string::npos);

  std::lock_guard<StoreLock> g(gLock);
  ASSERT_EQ(db().sessions.size(), 1u);
  const auto& [key, s] = *db().sessions.get().begin();
  // The map is keyed by the hash of the token, not by the token the client holds, so a lookup has
  // to hash first.
  EXPECT_EQ(key, tokHash("qmt-sess::", r.token));
  EXPECT_EQ(db().users[s.u].username, "admin");
}

// An unknown name, a wrong password and an inactive account must all give the same text, so the
// reply does not tell which of them it was. The four such cases stay below the eight failures an
// address may make; otherwise a 429 would come instead.
TEST_F(Sessions, RefusedLogins) {
  std::string id = srv.addUser("thu", "pass word", "staff");
  {
    std::lock_guard<StoreLock> g(gLock);
    db().users[id].active = false;
  }
  struct Case {
    std::string body;
    int status;
    // Only the beginning of the message: the reply to malformed JSON goes on with further text
    // after the colon.
    std::string error;
  } cases[] = {
      {loginBody("admin", "wrong"), 400, "Sai tên đăng nhập hoặc mật khẩu"},
      {loginBody("admin", initialAdminPassword() + " "), 400, "Sai tên đăng nhập hoặc mật khẩu"},
      {loginBody("thu", "pass word"), 400, "Sai tên đăng nhập hoặc mật khẩu"},  // inactive
      {loginBody("nobody", "x"), 400, "Sai tên đăng nhập hoặc mật khẩu"},
      {"not json", 400, "Dữ liệu gửi lên không hợp lệ: "},
  };
  for (const auto& cs : cases) {
    auto start = std::chrono::steady_clock::now();
    auto res = c.Post("/api/login", cs.body, "application/json");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status) << cs.body;
    EXPECT_EQ(res->body.rfind("{\"error\":\"" + cs.error, 0), 0u) << res->body;
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    // Picks out the refused credentials by their text. The malformed body is left untimed, as no
    // password was checked for it.
    if (cs.error.rfind("Sai", 0) == 0) {
      EXPECT_GE(took, std::chrono::milliseconds(400)) << cs.body;
    }
  }
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_TRUE(db().sessions.empty());
}

// A wrong password is answered after 400 ms, held back with no lock: the
// rest of the shop is served meanwhile, and guesses from one address wait
// side by side, not one behind the other.
TEST_F(Sessions, LatencyWrongPasswordsAreHeldBackWithoutAnyLock) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // Taken before the guessing starts, so the timed requests already hold a session and need no
  // login from an address that is collecting failures.
  std::string token = srv.adminToken();
  // Below the eight failures allowed per address, so each guess gets the delayed 400 and none is
  // turned away early.
  constexpr int kGuessers = 6;
  std::vector<std::thread> guessers;
  std::mutex mu;
  std::vector<Clock::duration> took;
  std::vector<Clock::time_point> answered;
  for (int i = 0; i < kGuessers; ++i)
    guessers.emplace_back([&] {
      auto gc = srv.client();
      auto t0 = Clock::now();
      auto res = gc.Post("/api/login", loginBody("admin", "sai"), "application/json");
      // Read before the mutex is taken, so that waiting for the other threads does not count as
      // server time.
      auto at = Clock::now();
      std::lock_guard<std::mutex> g(mu);
      answered.push_back(at);
      took.push_back(at - t0);
      EXPECT_TRUE(res && res->status == 400) << (res ? res->body : "no answer");
    });
  // Behind a guess's 400 ms delay a request would wait hundreds of ms.
  auto times = testing::timeGets(srv.port(), "/api/me", token, milliseconds(1500));
  // After the joins no thread writes to the two vectors any more, so they are read below without
  // the mutex.
  for (auto& t : guessers) t.join();
  EXPECT_LT(times.p99, 50) << "p99 of GET /api/me while passwords were guessed, ms";
  EXPECT_LT(times.worst, 300) << "slowest GET /api/me while passwords were guessed, ms";
  ASSERT_EQ(took.size(), size_t(kGuessers));
  for (auto t : took) EXPECT_GE(t, milliseconds(400));
  // Held back one behind the other, every answer would come 400 ms or more
  // after the one before (a busy machine only widens the gaps); side by side
  // some come together.
  std::sort(answered.begin(), answered.end());
  // Starts at the maximum so that the first gap replaces it. Answers at 405, 410 and 820 ms give
  // gaps of 5 and 410, so the closest is 5 and passes; answers at 400, 800 and 1200 ms would give
  // 400 and fail.
  Clock::duration closest = Clock::duration::max();
  for (size_t i = 1; i < answered.size(); ++i) closest = std::min(closest, answered[i] - answered[i - 1]);
  EXPECT_LT(closest, milliseconds(350)) << "the guesses were held back one at a time";
}

// More guessers at once than the server has workers: beyond the eight
// failures an address may make they are turned away at once, so no worker
// is tied up waiting and the shop is still served.
TEST_F(Sessions, LatencyWhileMoreGuessersThanWorkers) {
  using Clock = std::chrono::steady_clock;
  std::string token = srv.adminToken();
  // With at most eight delayed answers, at least 72 of these must be refused with 429.
  constexpr int kGuessers = 80;
  std::atomic<int> refused{0}, delayed{0};
  std::atomic<int64_t> slowestRefusalMs{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuessers; ++i)
    guessers.emplace_back([&] {
      auto gc = srv.client();
      auto t0 = Clock::now();
      auto res = gc.Post("/api/login", loginBody("admin", "sai"), "application/json");
      int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      // A guess without an answer goes into neither counter, so the sum checked after the joins
      // falls short and the test fails there.
      if (!res) return;
      if (res->status == 429) {
        ++refused;
        EXPECT_TRUE(res->body.find("quá nhiều lượt đăng nhập") != std::string::npos ||
                    res->body.find("Nhập sai mật khẩu quá nhiều lần") != std::string::npos)
            << res->body;
        int64_t prev = slowestRefusalMs.load();
        // Keeps the maximum without a lock. A failed exchange loads the current value into prev:
        // with ms 35 and prev 20, if another thread stores 50 first, prev becomes 50 and the loop
        // ends without lowering it.
        while (ms > prev && !slowestRefusalMs.compare_exchange_weak(prev, ms)) {
        }
      } else {
        EXPECT_EQ(res->status, 400) << res->body;
        ++delayed;
      }
    });
  auto times = testing::timeGets(srv.port(), "/api/me", token, std::chrono::milliseconds(1500));
  for (auto& t : guessers) t.join();
  EXPECT_LT(times.p99, 50) << "p99 of GET /api/me while guessers crowded the login, ms";
  EXPECT_LT(times.worst, 300) << "slowest GET /api/me while guessers crowded the login, ms";
  EXPECT_EQ(refused + delayed, kGuessers);
  EXPECT_LE(delayed.load(), 8) << "an address made more than eight failures";
  EXPECT_LT(slowestRefusalMs.load(), 400) << "a refused guess must not wait for its turn";
}

TEST_F(Sessions, LogoutDropsTheSessionAndTheCookie) {
  // Two separate sessions are sent in one request, one in the header and one in the cookie, and
  // logout must end both, not just the one it finds first.
  std::string a = srv.adminToken(), b = srv.adminToken();
  auto res = c.Post("/api/logout", {{"X-Token", a}, {"Cookie", "qmt_tk=" + b}}, "", "application/json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  EXPECT_EQ(res->get_header_value("Set-Cookie"), "qmt_tk=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(c.Get("/t/me", tokenHeader(a))->status, 401);
  EXPECT_EQ(c.Get("/t/me", tokenHeader(b))->status, 401);
  // Without any token logout still succeeds.
  EXPECT_EQ(c.Post("/api/logout", "", "application/json")->status, 200);
}

TEST_F(Sessions, TouchedOnlyAfterAnHour) {
  std::string token = srv.adminToken();
  std::string key = tokHash("qmt-sess::", token);
  // Backdates the session in the store and returns the exact time written, so the caller can tell
  // an untouched stamp from one rewritten with a near value.
  auto setAge = [&](int minutes) {
    std::lock_guard<StoreLock> g(gLock);
    Time t = Time::now().addSeconds(-60.0 * minutes);
    db().sessions.make()[key].t = t;
    return t;
  };
  Time stored = setAge(30);
  TEST_clearDirty();
  EXPECT_EQ(c.Get("/t/me", tokenHeader(token))->status, 200);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().sessions.get().at(key).t.identical(stored));
  }
  EXPECT_FALSE(TEST_dirtyPending());
  // Just past the hour: the same request that left a 30-minute-old stamp alone must now move it to
  // the present and mark the store for saving.
  setAge(61);
  EXPECT_EQ(c.Get("/t/me", tokenHeader(token))->status, 200);
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_LT(Time::now().sub(db().sessions.get().at(key).t), 5'000'000'000LL);
  EXPECT_TRUE(TEST_dirtyPending());
}

TEST_F(Sessions, PairingIssuesALongLivedToken) {
  auto res = c.Post("/api/login", loginBody("admin", initialAdminPassword(), "  Điện thoại chủ  ", "dev-1"),
                    "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  // The paired app takes its token from the body; no browser cookie is set, and no session is
  // stored either.
  EXPECT_FALSE(res->has_header("Set-Cookie"));
  LoginReply r;
  json::decode(res->body, r);
  EXPECT_EQ(r.app, "vorda-banle");
  EXPECT_EQ(r.shop, "CỬA HÀNG VORDA");
  // Three characters of prefix and 48 more, as long as an ordinary session token.
  ASSERT_EQ(r.token.size(), 51u);
  EXPECT_EQ(r.token.substr(0, 3), "pk_");
  EXPECT_EQ(res->body.rfind("{\"app\":\"vorda-banle\",\"shop\":", 0), 0u);
  {
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_EQ(db().pairKeys.size(), 1u);
    const PairKey& k = db().pairKeys.get()[0];
    EXPECT_EQ(k.name, "Điện thoại chủ");
    EXPECT_EQ(k.dev, "dev-1");
    EXPECT_EQ(k.hash, tokHash("vorda-pair::", r.token));
    EXPECT_TRUE(db().sessions.empty());
    const AuditEntry& a = db().audit.get().back();
    EXPECT_EQ(a.action, "Kết nối app Quản lý chuỗi");
    EXPECT_EQ(a.detail, "Điện thoại chủ - Quản trị");
    EXPECT_EQ(a.ref, "");
  }
  // The pair token opens the chain app's paths only; its logout ends it.
  EXPECT_EQ(c.Get("/api/chain/t-me", tokenHeader(r.token))->status, 200);
  EXPECT_EQ(c.Get("/t/me", tokenHeader(r.token))->status, 401);
  EXPECT_EQ(c.Post("/api/logout", tokenHeader(r.token), "", "application/json")->body, "{\"ok\":true}\n");
  EXPECT_EQ(c.Get("/api/chain/t-me", tokenHeader(r.token))->status, 401);
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().pairKeys.empty());
  }

  // A user without reports may not pair.
  srv.addUser("ban", "1234", "staff", {"pos"});
  // The password is right, so the 403 comes from the missing permission and not from the login
  // check.
  auto refused = c.Post("/api/login", loginBody("ban", "1234", "máy"), "application/json");
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "{\"error\":\"Tài khoản này không có quyền Báo cáo\"}\n");
}

TEST_F(Sessions, PairKeysOnePerDeviceNewestFifty) {
  std::string pw = initialAdminPassword();
  // The second login from the same device replaces the first key, so one remains.
  for (int i = 0; i < 2; ++i) c.Post("/api/login", loginBody("admin", pw, "A", "same"), "application/json");
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_EQ(db().pairKeys.size(), 1u);
  }
  // Devices d0 to d50 add 51 keys to the one from "same", 52 in all. The limit of 50 drops the two
  // oldest from the front, as new keys go to the back.
  for (int i = 0; i < 51; ++i)
    c.Post("/api/login", loginBody("admin", pw, "máy " + std::to_string(i), "d" + std::to_string(i)),
           "application/json");
  {
    std::lock_guard<StoreLock> g(gLock);
    ASSERT_EQ(db().pairKeys.size(), 50u);
    EXPECT_EQ(db().pairKeys.get().front().dev, "d1");  // "same" and d0 pushed out
    EXPECT_EQ(db().pairKeys.get().back().dev, "d50");
  }
  // The name is 46 characters long and is cut to 40, which leaves only the letters y. The next
  // login's name is blank once trimmed, so the default name takes its place.
  c.Post("/api/login", loginBody("admin", pw, std::string(45, 'y') + "ữ", "long"), "application/json");
  c.Post("/api/login", loginBody("admin", pw, " ", "blank"), "application/json");
  std::lock_guard<StoreLock> g(gLock);
  const auto& keys = db().pairKeys.get();
  EXPECT_EQ(keys[keys.size() - 2].name, std::string(40, 'y'));
  EXPECT_EQ(keys.back().name, "Điện thoại");
}

TEST_F(Sessions, PairTokenTouchedAtMostOncePerMinute) {
  auto res = c.Post("/api/login", loginBody("admin", initialAdminPassword(), "A", "x"), "application/json");
  LoginReply r;
  json::decode(res->body, r);
  // Half a minute old, so the next request must leave it alone. The address is recorded together
  // with the time, and is still empty then because pairing itself does not fill it in.
  Time old = Time::now().addSeconds(-30);
  {
    std::lock_guard<StoreLock> g(gLock);
    db().pairKeys.make()[0].lastUsed = old;
  }
  c.Get("/api/chain/t-me", tokenHeader(r.token));
  {
    std::lock_guard<StoreLock> g(gLock);
    EXPECT_TRUE(db().pairKeys.get()[0].lastUsed.identical(old));
    EXPECT_EQ(db().pairKeys.get()[0].lastIp, "");
    db().pairKeys.make()[0].lastUsed = Time::now().addSeconds(-61);
  }
  TEST_clearDirty();
  c.Get("/api/chain/t-me", tokenHeader(r.token));
  std::lock_guard<StoreLock> g(gLock);
  EXPECT_EQ(db().pairKeys.get()[0].lastIp, "127.0.0.1");
  EXPECT_TRUE(TEST_dirtyPending());
}

TEST_F(Sessions, RemoteLoginRulesAndThrottle) {
  RemoteListener remote(srv);
  auto rc = remote.client();
  // One user for each rule: no remote permission, the permission with a five-character password,
  // and the permission with six, the shortest length accepted from outside.
  srv.addUser("ban", "123456", "staff", {"pos"});
  srv.addUser("xa", "12345", "staff", {"remote"});
  srv.addUser("xa6", "123456", "staff", {"remote"});

  auto noRemote = rc.Post("/api/login", {{"Cf-Connecting-Ip", "203.0.113.1"}}, loginBody("ban", "123456"),
                          "application/json");
  EXPECT_EQ(noRemote->status, 403);
  EXPECT_EQ(noRemote->body,
            "{\"error\":\"Tài khoản này không được phép đăng nhập từ xa (cần quyền \\\"Truy cập từ xa\\\")\"}\n");
  auto shortPw =
      rc.Post("/api/login", {{"Cf-Connecting-Ip", "203.0.113.1"}}, loginBody("xa", "12345"), "application/json");
  EXPECT_EQ(shortPw->status, 403);
  EXPECT_EQ(shortPw->body,
            "{\"error\":\"Mật khẩu quá ngắn (cần ít nhất 6 ký tự). Hãy đổi mật khẩu tại cửa hàng.\"}\n");
  EXPECT_FALSE(loginBlocked("203.0.113.1"));

  auto ok = rc.Post("/api/login", loginBody("xa6", "123456"), "application/json");
  ASSERT_EQ(ok->status, 200);
  EXPECT_NE(ok->get_header_value("Set-Cookie").find("; HttpOnly; SameSite=Lax; Secure"), std::string::npos);
  EXPECT_EQ(ok->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(ok->get_header_value("Referrer-Policy"), "no-referrer");
  LoginReply r;
  json::decode(ok->body, r);
  EXPECT_EQ(rc.Get("/t/me", tokenHeader(r.token))->status, 200);
  // A session of a user without remote access is refused from outside.
  std::string local = srv.login("ban", "123456");
  // The same token is tried on both listeners: refused on the remote one, accepted on the LAN
  // port, so the session itself is valid.
  EXPECT_EQ(rc.Get("/t/me", tokenHeader(local))->status, 401);
  EXPECT_EQ(c.Get("/t/me", tokenHeader(local))->status, 200);

  // Eight failures from one address block the ninth attempt; through ngrok
  // counted under the address it appended last, trimmed.
  setForwarder(Forwarder::Ngrok);
  // A client can put entries of its own at the front of this header, so counting under the first
  // one would let it choose a new address for each guess.
  httplib::Headers fwd = {{"X-Forwarded-For", "10.0.0.1,  198.51.100.7 "}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rc.Post("/api/login", fwd, loginBody("xa6", "bad"), "application/json")->status, 400);
  // The right password this time: a blocked address is refused whatever it sends.
  auto blocked = rc.Post("/api/login", fwd, loginBody("xa6", "123456"), "application/json");
  EXPECT_EQ(blocked->status, 429);
  EXPECT_EQ(blocked->body, "{\"error\":\"Nhập sai mật khẩu quá nhiều lần. Thử lại sau 15 phút.\"}\n");
  EXPECT_TRUE(loginBlocked("198.51.100.7"));
  EXPECT_FALSE(loginBlocked("10.0.0.1"));
  // Failures on the LAN are counted apart: they block that address on the
  // LAN, never the remote listener's address of the same number.
  for (int i = 0; i < 8; ++i) c.Post("/api/login", loginBody("xa6", "bad"), "application/json");
  // The second argument false asks about the LAN count; without it the call asks about the remote
  // one.
  EXPECT_TRUE(loginBlocked("127.0.0.1", false));
  EXPECT_FALSE(loginBlocked("127.0.0.1"));
  // Put back so that the setting does not carry over into tests that run later in the same
  // process.
  setForwarder(Forwarder::None);
}

TEST_F(Sessions, RemoteGate) {
  RemoteListener remote(srv);
  auto rc = remote.client();
  for (const char* path : {"/api/print", "/api/printers", "/api/display", "/display.html", "/setup.html",
                           "/api/setup/info", "/api/backup", "/api/backup/now", "/api/restore", "/api/remote/config",
                           "/api/remote/pairs"}) {
    // Both methods must get the gate's own message, even where a path has no route for one of
    // them: the gate goes by the path here.
    for (const char* method : {"GET", "POST"}) {
      auto res = std::string(method) == "GET" ? rc.Get(path) : rc.Post(path, "", "application/json");
      EXPECT_EQ(res->status, 403) << method << " " << path;
      EXPECT_EQ(res->body, "{\"error\":\"Chức năng này chỉ dùng trên máy chủ tại cửa hàng\"}\n");
    }
  }
  // For these paths the method decides: changes are refused, while the GET further down gets past
  // the gate and ends in a plain 404.
  EXPECT_EQ(rc.Put("/api/settings", "{}", "application/json")->status, 403);
  EXPECT_EQ(rc.Delete("/api/branches/CN1")->status, 403);
  // Users and their rights change only on the shop's own network.
  EXPECT_EQ(rc.Post("/api/users", "{}", "application/json")->status, 403);
  EXPECT_EQ(rc.Delete("/api/users/x")->status, 403);
  // Reading stays possible, and pre-flights pass.
  EXPECT_EQ(rc.Get("/api/settings")->status, 404);
  EXPECT_NE(rc.Options("/api/branches")->status, 403);
  // The same paths on the LAN port are untouched by the gate.
  EXPECT_EQ(c.Get("/api/print")->status, 404);
  // Comes last because it changes how the server answers: the remote listener now says it is not
  // ready, even on a path it served before.
  setMode(Mode::Setup);
  EXPECT_EQ(rc.Get("/t/me")->body, "{\"error\":\"Máy chủ chưa sẵn sàng\"}\n");
}

}  // namespace
}  // namespace vorda
