/*
 * Follows requests through the server's checks to their replies: the mode gate, cross-site
 * refusals, tokens, permissions, the refusal of changes while saving fails, body reading and the
 * handler's own result. The fixture adds small routes that end in different ways, and tables of
 * requests are compared by status, body, headers and the pending-save flag. The store is shared
 * with the server's threads, so a test takes gLock to touch it and lets go before the next
 * request. The last test drives a Router alone, without a server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "store/access.h"
#include "server/door.h"
#include "server/http.h"
#include "setup/config.h"
#include "store/db.h"
#include "store/persist.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::HttpFixture;
using testing::tokenHeader;

// The body that /t/echo reads and writes back, which shows how decoding treats key case, missing
// fields and wrong types.
struct Echo {
  std::string name;
  // Stays 0 when the body leaves it out, and the reply then says "qty":0.
  double qty = 0;
};
JSON_FIELDS(Echo, JF(name), JF(qty))

// Routes that exercise every way out of the door.
void testRoutes(Router& r) {
  auto hello = [](Request&, Response&, User& u) { return replyJSON(u.username); };
  // The second argument names the permissions: empty admits a user who is merely logged in, and
  // '|' separates names of which one is enough. The last argument is true for the routes that
  // stand for changes.
  addRoutes(r, {
      userRoute("GET /t/any", "", hello, false),
      userRoute("GET /t/orders", "orders", hello, false),
      userRoute("GET /t/posorders", "pos|orders", hello, false),
      userRoute("POST /t/write", "", [](Request&, Response&, User&) { return okReply(); }, true),
      userRoute("POST /t/unchanged", "", [](Request&, Response&, User&) { return unchangedReply(okReply()); }, true),
      userRoute("POST /t/refuse", "", [](Request&, Response&, User&) -> Reply { throw fail("Không được"); }, true),
      userRoute("POST /t/fault", "", [](Request&, Response&, User&) -> Reply { throw Status::error("ổ đĩa đầy"); },
                true),
      userRoute("POST /t/panic", "",
                [](Request&, Response&, User&) -> Reply {
                  // at(3) on an empty vector throws std::out_of_range, which stands for an
                  // exception no handler planned for.
                  std::vector<int> v;
                  return replyJSON(v.at(3));
                },
                true),
      userRoute("POST /t/echo", "",
                [](Request& req, Response&, User&) {
                  Echo e;
                  // A body that cannot be read ends the handler here, and the caller gets a 400.
                  readJSON(req, e);
                  return replyJSON(e);
                },
                false),
  });
  // Outside the door: takes the lock itself and audits.
  r.handle("POST /t/system-audit", [](Request&, Response& res) {
    std::lock_guard<StoreLock> g(gLock);
    // Nobody is logged in on this route, so the entry is recorded under "Hệ thống". A later test
    // uses that to see that no user of an earlier request was left behind.
    audit("Thử", "", "");
    writeJSONText(res, 200, R"({"ok":true})");
  });
}

class Pipeline : public ::testing::Test {
 protected:
  // Adds testRoutes to the server's usual ones, so tests can also call paths such as /api/me and
  // /api/users.
  HttpFixture srv{testRoutes};
};

TEST_F(Pipeline, NoOrUnknownTokenIs401) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  // The last two rows use a valid token and still expect 401: a token in the query string is not
  // read, and once a header token is present the cookie does not make up for it.
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string path;
  } cases[] = {
      {"no token", {}, "/t/any"},
      {"unknown header token", {{"X-Token", "deadbeef"}}, "/t/any"},
      {"unknown cookie", {{"Cookie", "qmt_tk=deadbeef"}}, "/t/any"},
      {"token in the query string", {}, "/t/any?token=" + token},
      {"unknown header beats a valid cookie", {{"X-Token", "nope"}, {"Cookie", "qmt_tk=" + token}}, "/t/any"},
  };
  for (const auto& cs : cases) {
    auto res = c.Get(cs.path.c_str(), cs.headers);
    ASSERT_TRUE(res) << cs.what;
    EXPECT_EQ(res->status, 401) << cs.what;
    EXPECT_EQ(res->body, "{\"error\":\"Vui lòng đăng nhập\"}\n") << cs.what;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
  // The token has to be found between other cookies.
  auto ok = c.Get("/t/any", {{"Cookie", "a=b; qmt_tk=" + token + "; c=d"}});
  EXPECT_EQ(ok->status, 200);
  // The reverse of the last row above: with both present, the header decides.
  auto header = c.Get("/t/any", {{"X-Token", token}, {"Cookie", "qmt_tk=nope"}});
  EXPECT_EQ(header->status, 200);
}

TEST_F(Pipeline, InactiveOrDeletedUsersLoseTheirTokens) {
  std::string id = srv.addUser("thu", "1234", "staff");
  std::string token = srv.login("thu", "1234");
  auto c = srv.client();
  EXPECT_EQ(c.Get("/t/any", tokenHeader(token))->status, 200);
  {
    // The block ends the lock before the next request. The server needs the same lock to answer,
    // so holding it here would leave both sides waiting.
    std::lock_guard<StoreLock> g(gLock);
    db().users[id].active = false;
  }
  EXPECT_EQ(c.Get("/t/any", tokenHeader(token))->status, 401);
  {
    std::lock_guard<StoreLock> g(gLock);
    // Active again before the removal, so that the next 401 is not owed to the flag.
    db().users[id].active = true;
    db().users.erase(id);
  }
  EXPECT_EQ(c.Get("/t/any", tokenHeader(token))->status, 401);
}

TEST_F(Pipeline, PermissionListsAdmitAnyOneName) {
  srv.addUser("pos", "1234", "staff", {"pos"});
  srv.addUser("none", "1234", "staff", {});
  srv.addUser("boss", "1234", "admin", {});
  std::map<std::string, std::string> tok = {
      {"pos", srv.login("pos", "1234")}, {"none", srv.login("none", "1234")}, {"boss", srv.login("boss", "1234")}};
  // An admin passes with an empty permission list, while a staff user with an empty list gets no
  // further than /t/any. The user "pos" passes "pos|orders" through one of the two names but fails
  // "orders" alone.
  struct Case {
    const char* user;
    const char* path;
    int status;
  } cases[] = {
      {"pos", "/t/posorders", 200}, {"pos", "/t/orders", 403},  {"pos", "/t/any", 200},
      {"none", "/t/any", 200},      {"none", "/t/posorders", 403}, {"boss", "/t/orders", 200},
      {"boss", "/t/posorders", 200},
  };
  auto c = srv.client();
  for (const auto& cs : cases) {
    auto res = c.Get(cs.path, tokenHeader(tok[cs.user]));
    EXPECT_EQ(res->status, cs.status) << cs.user << " " << cs.path;
    if (cs.status == 403) {
      EXPECT_EQ(res->body, "{\"error\":\"Tài khoản không có quyền thực hiện thao tác này\"}\n");
    }
  }
}

TEST_F(Pipeline, ResultsErrorsAndTheSaveSignal) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  // A plain reply signals a save, and one wrapped in unchangedReply does not. A thrown fail()
  // becomes a 400 and a thrown Status::error a 500, each with its own text, and neither signals a
  // save.
  struct Case {
    const char* path;
    int status;
    const char* body;
    bool dirty;
  } cases[] = {
      {"/t/write", 200, "{\"ok\":true}\n", true},
      {"/t/unchanged", 200, "{\"ok\":true}\n", false},
      {"/t/refuse", 400, "{\"error\":\"Không được\"}\n", false},
      {"/t/fault", 500, "{\"error\":\"ổ đĩa đầy\"}\n", false},
  };
  for (const auto& cs : cases) {
    // Without this the flag raised by /t/write would still be up for the cases after it.
    TEST_clearDirty();
    auto res = c.Post(cs.path, tokenHeader(token), "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status) << cs.path;
    EXPECT_EQ(res->body, cs.body) << cs.path;
    EXPECT_EQ(TEST_dirtyPending(), cs.dirty) << cs.path;
  }
}

// While the store cannot be saved, a change is refused after the login and
// permission checks and before its handler runs; reading and logging in go
// on, and GET /api/me carries the reason in its sorted place.
TEST_F(Pipeline, ChangesAreRefusedWhileSavingFails) {
  std::string admin = srv.adminToken();
  srv.addUser("pos", "1234", "staff", {"pos"});
  std::string staff = srv.login("pos", "1234");
  auto c = srv.client();
  // Saves fail from here until end() is called further down. Both tokens were fetched before that.
  testing::FailingSaves failing(srv);
  ASSERT_TRUE(saveFailing());
  const std::string text = saveFailureText();
  EXPECT_NE(text.find("Không lưu được dữ liệu: lỗi ghi tệp"), std::string::npos) << text;

  // A complete user: the same body is accepted at the end of the test, so the 503 is not owed to
  // its content.
  const std::string newUser = R"({"username":"moi","name":"Mới","password":"1234","active":true})";
  // The first three rows send the same request and differ only in the token, so each stops at a
  // later check: 401, 403, then 503. The staff user may change their own password, and so reaches
  // the 503 as well.
  struct Case {
    const char* what;
    std::string token;
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"no login", "", "POST", "/api/users", 401},
      {"no permission", staff, "POST", "/api/users", 403},
      {"a change", admin, "POST", "/api/users", 503},
      {"a change of any user", staff, "PUT", "/api/me/password", 503},
      {"reading", admin, "GET", "/api/users", 200},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    TEST_clearDirty();
    auto res = std::string(cs.method) == "GET"    ? c.Get(cs.path, tokenHeader(cs.token))
               : std::string(cs.method) == "PUT" ? c.Put(cs.path, tokenHeader(cs.token), "{}", "application/json")
                                                 : c.Post(cs.path, tokenHeader(cs.token), newUser, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status) << res->body;
    if (cs.status == 503) {
      EXPECT_EQ(res->body, "{\"error\":" + json::encode(text) + "}\n");
    }
    EXPECT_FALSE(TEST_dirtyPending());
  }
  {
    // The refused requests must have left no user behind. The lock is needed because the server's
    // threads use the same store.
    std::lock_guard<StoreLock> g(gLock);
    for (const auto& [id, u] : db().users) EXPECT_NE(u.username, "moi");
  }
  EXPECT_FALSE(srv.login("pos", "1234").empty());

  // Fetches /api/me, leaves its raw values in top and returns the keys. std::map gives them
  // sorted, so finding them at rising positions in the body shows that it was written in that
  // order.
  auto meKeys = [&](std::map<std::string, json::Raw>& top) {
    auto res = c.Get("/api/me", tokenHeader(staff));
    EXPECT_EQ(res->status, 200);
    top.clear();
    json::decode(res->body, top);
    std::vector<std::string> keys;
    for (const auto& [k, v] : top) keys.push_back(k);
    // Written in that sorted order.
    size_t at = 0;
    // The first key stands at position 1, behind the opening brace, so starting from 0 suits the
    // strict comparison. The closing quote and colon in the search keep "user" from matching
    // "users".
    for (const auto& k : keys) {
      size_t next = res->body.find("\"" + k + "\":");
      EXPECT_GT(next, at) << k;
      at = next;
    }
    return keys;
  };
  std::map<std::string, json::Raw> top;
  std::vector<std::string> keys = meKeys(top);
  EXPECT_EQ(keys, (std::vector<std::string>{"allPerms", "branches", "categories", "customerGroups", "deliveryPartners",
                                            "ips", "local", "remote", "saveError", "settings", "user", "users",
                                            "version"}));
  // Raw keeps the value as JSON text, so it is compared with the encoded message, quotes included.
  EXPECT_EQ(top["saveError"].text, json::encode(text));

  // Saving works again: changes go through and the key is gone.
  ASSERT_TRUE(failing.end().ok());
  EXPECT_FALSE(saveFailing());
  auto res = c.Post("/api/users", tokenHeader(admin), newUser, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(TEST_dirtyPending());
  keys = meKeys(top);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "saveError"), 0);
  // The 13 keys listed above without saveError.
  EXPECT_EQ(keys.size(), 12u);
}

TEST_F(Pipeline, UnexpectedFailureIs500AndReleasesTheLock) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  TEST_clearDirty();
  auto res = c.Post("/t/panic", tokenHeader(token), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "{\"error\":\"Lỗi hệ thống\"}\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(TEST_dirtyPending());
  // The lock is free again and the current-user slot is empty.
  auto next = c.Post("/t/system-audit", "", "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  // Taken only after the reply has arrived, since the handler above needs the lock too.
  std::lock_guard<StoreLock> g(gLock);
  ASSERT_FALSE(db().audit.empty());
  EXPECT_EQ(db().audit.get().back().user, "Hệ thống");
}

TEST_F(Pipeline, ReadingBodies) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  // Keys match in any case, so "NAME" fills name, and what follows the first JSON value is
  // ignored. A cut-off object, a wrong type and an empty body are each a 400 with the same opening
  // words.
  struct Case {
    std::string body;
    int status;
    std::string reply;  // exact, or a prefix for errors
  } cases[] = {
      {R"({"NAME":"Cà phê","qty":1.5})", 200, "{\"name\":\"Cà phê\",\"qty\":1.5}\n"},
      {R"({"name":"a"} trailing data)", 200, "{\"name\":\"a\",\"qty\":0}\n"},
      {R"({"name":"a",)", 400, "{\"error\":\"Dữ liệu gửi lên không hợp lệ: "},
      {R"({"qty":"nhiều"})", 400, "{\"error\":\"Dữ liệu gửi lên không hợp lệ: trường \\\"qty\\\""},
      {"", 400, "{\"error\":\"Dữ liệu gửi lên không hợp lệ: "},
  };
  for (const auto& cs : cases) {
    auto res = c.Post("/t/echo", tokenHeader(token), cs.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status) << cs.body;
    // The reply is cut to the length of the expected text, so an error row can give just its
    // beginning and leave the parser's own wording open.
    EXPECT_EQ(res->body.substr(0, cs.reply.size()), cs.reply) << cs.body << " -> " << res->body;
  }
}

TEST_F(Pipeline, BodiesOverTheCapAreRefused) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  // 60u << 20 is 62,914,560 bytes of name alone, over the cap of 50 MiB, which is 52,428,800.
  std::string big = "{\"name\":\"" + std::string(60u << 20, 'x') + "\"}";
  // Judged from its declared length, as readJSON refuses a body past its
  // cap; the client that sends it all anyway still reads the reply.
  auto res = c.Post("/t/echo", tokenHeader(token), big, "application/json");
  ASSERT_TRUE(res);
  // Too large a body gets the same 400 as an unreadable one, not a 413.
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "{\"error\":\"Dữ liệu gửi lên không hợp lệ: dữ liệu vượt quá giới hạn 50 MiB\"}\n");
  // The client goes on with the next request.
  EXPECT_EQ(c.Get("/t/any", tokenHeader(token))->status, 200);
}

TEST_F(Pipeline, ModeGateOutsideServerMode) {
  // In this mode API calls get a 503 with a JSON error, while the pages get a 302 to /setup.html.
  // The aliases are redirected just as the files behind them are.
  setMode(Mode::Setup);
  auto c = srv.client();
  auto api = c.Get("/api/products");
  EXPECT_EQ(api->status, 503);
  EXPECT_EQ(api->body, "{\"error\":\"Máy này chưa phải máy chủ\"}\n");
  EXPECT_EQ(c.Post("/api/login", "{}", "application/json")->status, 503);
  for (const char* page : {"/", "/index.html", "/login.html", "/pos.html", "/ban-hang", "/pos", "/dang-nhap"}) {
    auto res = c.Get(page);
    EXPECT_EQ(res->status, 302) << page;
    EXPECT_EQ(res->get_header_value("Location"), "/setup.html") << page;
  }
  // Let through: the setup routes, whoami and every other path (the
  // customer display is served).
  setWebPort(srv.port());
  EXPECT_EQ(c.Get("/api/setup/info")->status, 200);
  EXPECT_EQ(c.Get("/api/whoami")->status, 200);
  EXPECT_EQ(c.Get("/display.html")->status, 200);
  // The pre-flight of the login is answered before the gate.
  EXPECT_EQ(c.Options("/api/login")->status, 204);
  // Client mode is gated too. No token is sent, so a 503 in place of a 401 shows that the gate
  // comes before the login check.
  setMode(Mode::Client);
  EXPECT_EQ(c.Get("/api/me")->status, 503);
}

TEST_F(Pipeline, CorsForTheChainAppPaths) {
  auto c = srv.client();
  // The pre-flight needs no token: browsers send it without the page's own headers.
  for (const char* path : {"/api/login", "/api/whoami", "/api/chain/summary"}) {
    auto res = c.Options(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << path;
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"),
              "Content-Type, X-Token, ngrok-skip-browser-warning");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(res->get_header_value("Access-Control-Max-Age"), "86400");
  }
  // A path outside that group has no OPTIONS route, so it ends as a 404 without the header that
  // would open it to other sites.
  auto other = c.Options("/api/products");
  EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(other->status, 404);
  // The actual reply needs the header as well, or the browser would hide it from the calling page.
  // The login itself need not succeed for this check.
  auto login = c.Post("/api/login", R"({"username":"x","password":"y"})", "application/json");
  EXPECT_EQ(login->get_header_value("Access-Control-Allow-Origin"), "*");
}

// A page of another site may hold the shop's cookie; what it can send
// without asking first (a form, text) and what its Origin shows are
// refused, the routes made for other sites are not.
TEST_F(Pipeline, CrossSiteRequestsAreRefused) {
  std::string token = srv.adminToken();
  auto c = srv.client();
  // The server's port is known only at run time, so its own origin is put together from it.
  std::string own = "http://127.0.0.1:" + std::to_string(srv.port());
  std::string customer = R"({"name":"Khách"})";
  // 415 answers a content type that is not taken and 403 a foreign origin. The 400 of the picture
  // upload and the login, and the 401 of the web-shop API, come from later steps and so show that
  // the request was let through. The upload gets the customer JSON as its picture, hence its 400.
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    std::string type;
    int status;
  } cases[] = {
      {"a text form with the cookie", "/api/customers", {{"Cookie", "qmt_tk=" + token}}, "text/plain", 415},
      {"an urlencoded form", "/api/customers", {{"Cookie", "qmt_tk=" + token}}, "application/x-www-form-urlencoded", 415},
      {"JSON from another origin", "/api/customers", {{"Cookie", "qmt_tk=" + token}, {"Origin", "http://evil.example"}},
       "application/json", 403},
      {"a sandboxed page", "/api/customers", {{"X-Token", token}, {"Origin", "null"}}, "application/json", 403},
      {"the browser says cross-site", "/api/customers", {{"X-Token", token}, {"Sec-Fetch-Site", "cross-site"}},
       "application/json", 403},
      {"the shop's own page", "/api/customers", {{"Cookie", "qmt_tk=" + token}, {"Origin", own}}, "application/json", 200},
      {"the browser says same-origin", "/api/customers", {{"X-Token", token}, {"Sec-Fetch-Site", "same-origin"}},
       "application/json", 200},
      {"a picture upload", "/api/upload", {{"X-Token", token}}, "image/jpeg", 400},
      {"a picture as a form", "/api/upload", {{"X-Token", token}}, "multipart/form-data; boundary=x", 415},
      {"the chain app's login", "/api/login", {{"Origin", "http://app.example"}}, "text/plain", 400},
      {"the web-shop API", "/api/public/orders", {{"Origin", "http://shop.example"}}, "text/plain", 401},
  };
  for (const auto& k : cases) {
    auto res = c.Post(k.path.c_str(), k.headers, customer, k.type.c_str());
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what << ": " << res->body;
  }
  // Reading is never refused.
  auto read = c.Get("/api/me", {{"X-Token", token}, {"Origin", "http://evil.example"}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
}

TEST(Router, MostSpecificPatternWins) {
  Router r;
  std::string hit;
  // Makes a handler that writes its name and the {id} value into hit. The name is copied into the
  // handler, which outlives this call; hit is shared by reference.
  auto mark = [&](std::string name) {
    return [&hit, name](Request& req, Response&) { hit = name + ":" + req.pathValue("id"); };
  };
  r.handle("GET /api/items/{id}", mark("get-id"));
  // Registered after the {id} pattern and still chosen for "new": a literal segment beats a
  // placeholder whatever the order.
  r.handle("GET /api/items/new", mark("get-new"));
  // Without a method it takes the requests that no pattern with a method claims, such as DELETE;
  // GET goes to the one above.
  r.handle("/api/items/new", mark("any-new"));
  r.handle("POST /api/items/{id}/cancel", mark("cancel"));
  // The trailing slash makes this match everything below the path, not just the path itself.
  r.handle("OPTIONS /api/public/", mark("public-tree"));
  // Catches what is left, including known paths asked with a method they have no pattern for.
  r.handle("/", mark("pages"));
  // HEAD is answered by the GET pattern. "/api/items/" goes to the pages because {id} does not
  // match an empty segment. Where the pattern has no {id}, nothing follows the colon.
  struct Case {
    const char* method;
    const char* path;
    const char* want;
  } cases[] = {
      {"GET", "/api/items/abc", "get-id:abc"},
      {"HEAD", "/api/items/abc", "get-id:abc"},
      {"GET", "/api/items/new", "get-new:"},
      {"DELETE", "/api/items/new", "any-new:"},
      {"POST", "/api/items/x1/cancel", "cancel:x1"},
      {"GET", "/api/items/x1/cancel", "pages:"},
      {"POST", "/api/items/abc", "pages:"},
      {"OPTIONS", "/api/public/orders/HD1", "public-tree:"},
      {"GET", "/api/public/orders", "pages:"},
      {"GET", "/api/items/", "pages:"},
      {"GET", "/pos.html", "pages:"},
  };
  for (const auto& cs : cases) {
    Request req;
    req.method = cs.method;
    req.path = cs.path;
    Response res;
    // Cleared so that a dispatch which runs no handler cannot pass on the previous case's value.
    hit.clear();
    EXPECT_TRUE(r.dispatch(req, res));
    EXPECT_EQ(hit, cs.want) << cs.method << " " << cs.path;
  }
  Router empty;
  Request req;
  req.method = "GET";
  req.path = "/x";
  Response res;
  // With no pattern to match, dispatch reports false and leaves the answer to its caller.
  EXPECT_FALSE(empty.dispatch(req, res));
}

}  // namespace
}  // namespace vorda
