#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/routes.h"
#include "server/users.h"
#include "support/http_fixture.h"

namespace vorda {
namespace {

using testing::HttpFixture;
using testing::tokenHeader;

std::vector<RouteInfo> registered() {
  Router r;
  registerAll(r);
  return r.routes();
}

// A concrete request path for a pattern: {name} segments filled in.
std::pair<std::string, std::string> requestFor(const std::string& pattern) {
  std::string method = "GET", path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string::npos) {
    method = pattern.substr(0, sp);
    path = pattern.substr(sp + 1);
  }
  path = std::regex_replace(path, std::regex("\\{[^}]+\\}"), "x1");
  return {method, path};
}

httplib::Result send(httplib::Client& c, const std::string& method, const std::string& path,
                     const httplib::Headers& h) {
  if (method == "GET") return c.Get(path.c_str(), h);
  if (method == "POST") return c.Post(path.c_str(), h, "{}", "application/json");
  if (method == "PUT") return c.Put(path.c_str(), h, "{}", "application/json");
  if (method == "DELETE") return c.Delete(path.c_str(), h);
  ADD_FAILURE() << "method " << method;
  return c.Get(path.c_str(), h);
}

std::vector<std::string> permsOf(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  for (std::string p; std::getline(ss, p, '|');) out.push_back(p);
  return out;
}

// Routes other than GET that change nothing in the store, so that they go
// on while saves fail: logins (a session is cheap to lose), pre-flights,
// the mode switch (its own file), reconnecting the tunnel, the customer
// display, a backup copy (a file of its own), uploads of images and
// workbook downloads; and the pages. Printing is a change: opening the
// drawer goes into the audit log.
const std::set<std::string> kUnchanging = {
    "POST /api/login",      "POST /api/logout",  "OPTIONS /api/public/", "POST /api/setup/choose",
    "POST /api/remote/restart", "POST /api/display", "POST /api/backup/now",
    "POST /api/upload",     "POST /api/xlsx",    "/",
};

std::string methodOf(const std::string& pattern) {
  auto sp = pattern.find(' ');
  return sp == std::string::npos ? "" : pattern.substr(0, sp);
}

TEST(RouteTable, PermissionsExistAndChangesAreMarked) {
  std::set<std::string> names;
  for (const auto& p : kPerms) names.insert(p.name);
  std::set<std::string> listed;
  for (const auto& r : registered()) {
    SCOPED_TRACE(r.pattern);
    for (const auto& p : permsOf(r.perm)) EXPECT_TRUE(names.count(p)) << p;
    if (r.guard != Guard::User) {
      EXPECT_TRUE(r.perm.empty());
    }
    const std::string method = methodOf(r.pattern);
    if (method == "GET") {
      EXPECT_FALSE(r.dirty) << "a read never changes the store";
    } else if (kUnchanging.count(r.pattern)) {
      EXPECT_FALSE(r.dirty);
      listed.insert(r.pattern);
    } else {
      EXPECT_TRUE(r.dirty) << "changes the store unless listed";
    }
  }
  // The list names only routes that are there.
  EXPECT_EQ(listed, kUnchanging);
}

// Each route is reached by a request made from its own pattern, and no two
// routes take the same requests.
TEST(RouteTable, EveryRouteResolvesToItself) {
  std::vector<RouteInfo> routes = registered();
  Router marked;
  for (const auto& r : routes)
    marked.handle(r.pattern, [p = r.pattern](Request&, Response& res) { res.body = p; });
  std::set<std::string> shapes;
  for (const auto& r : routes) {
    auto [method, path] = requestFor(r.pattern);
    EXPECT_TRUE(shapes.insert(method + " " + path).second) << "two routes for " << r.pattern;
    Request req;
    req.method = method;
    req.setTarget(path);
    Response res;
    ASSERT_TRUE(marked.dispatch(req, res)) << r.pattern;
    EXPECT_EQ(res.body, r.pattern);
  }
}

TEST(RouteTable, WrappedRoutesNeedALoginAndOneOfTheirPermissions) {
  HttpFixture srv;
  auto c = srv.client();
  std::vector<std::string> all;
  for (const auto& p : kPerms) all.push_back(p.name);
  int n = 0;
  for (const auto& r : registered()) {
    if (r.guard != Guard::User) continue;
    auto [method, path] = requestFor(r.pattern);
    auto anon = send(c, method, path, {});
    ASSERT_TRUE(anon) << r.pattern;
    EXPECT_EQ(anon->status, 401) << r.pattern;
    EXPECT_EQ(anon->body, "{\"error\":\"Vui lòng đăng nhập\"}\n") << r.pattern;

    std::vector<std::string> listed = permsOf(r.perm);
    if (!listed.empty()) {
      std::vector<std::string> others;
      for (const auto& p : all)
        if (std::find(listed.begin(), listed.end(), p) == listed.end()) others.push_back(p);
      std::string lacking = "lack" + std::to_string(n);
      srv.addUser(lacking, "1234", "staff", others);
      auto refused = send(c, method, path, tokenHeader(srv.login(lacking, "1234")));
      EXPECT_EQ(refused->status, 403) << r.pattern;
    }
    // Any one name of the list is enough (the first and the last tried).
    for (const auto& one : {listed.empty() ? std::string() : listed.front(),
                            listed.empty() ? std::string() : listed.back()}) {
      std::string holder = "hold" + std::to_string(n++);
      srv.addUser(holder, "1234", "staff", one.empty() ? std::vector<std::string>{} : std::vector<std::string>{one});
      auto passed = send(c, method, path, tokenHeader(srv.login(holder, "1234")));
      ASSERT_TRUE(passed) << r.pattern;
      EXPECT_NE(passed->status, 401) << r.pattern << " with " << one;
      EXPECT_NE(passed->status, 403) << r.pattern << " with " << one;
    }
  }
}

}  // namespace
}  // namespace vorda
