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

TEST(RouteTable, RoutesOutsideTheWrapperAreTheListedOnes) {
  std::map<std::string, Guard> outside;
  for (const auto& r : registered())
    if (r.guard != Guard::Api) outside[r.pattern] = r.guard;
  std::map<std::string, Guard> want = {
      {"GET /api/whoami", Guard::Open},
      {"GET /api/setup/info", Guard::LocalOnly},
      {"GET /api/setup/discover", Guard::LocalOnly},
      {"GET /api/setup/check", Guard::LocalOnly},
      {"POST /api/setup/choose", Guard::LocalOnly},
      {"POST /api/login", Guard::OwnLogin},
      {"POST /api/logout", Guard::OwnLogin},
      {"GET /api/remote/config", Guard::OwnUser},
      {"PUT /api/remote/config", Guard::OwnUser},
      {"GET /api/remote/status", Guard::OwnUser},
      {"POST /api/remote/restart", Guard::OwnUser},
      {"/", Guard::Open},
  };
  EXPECT_EQ(outside, want);
}

TEST(RouteTable, EveryPatternIsUniqueAndNamesKnownPermissions) {
  std::set<std::string> seen;
  std::set<std::string> names;
  for (const auto& p : kPerms) names.insert(p.name);
  for (const auto& r : registered()) {
    EXPECT_TRUE(seen.insert(r.pattern).second) << "registered twice: " << r.pattern;
    if (r.perm.empty()) continue;
    for (const auto& p : permsOf(r.perm)) EXPECT_TRUE(names.count(p)) << r.pattern << ": " << p;
  }
}

TEST(RouteTable, WrappedRoutesNeedALoginAndOneOfTheirPermissions) {
  HttpFixture srv;
  auto c = srv.client();
  std::vector<std::string> all;
  for (const auto& p : kPerms) all.push_back(p.name);
  int n = 0;
  for (const auto& r : registered()) {
    if (r.guard != Guard::Api) continue;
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
